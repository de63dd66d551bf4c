// upload on Chromium: files from the project folder into file inputs, the input found by
// locator, label or wrapper, the pieces the bytes travel in, the refusals before any file is
// read, the protected-env refusals and the audit entry.
#include "audit/audit.hpp"
#include "fixtures/page_tools.hpp"
#include "json/value_fwd.hpp"

namespace velkor {
namespace {

// Fixture with a project folder of its own that the host session is allowed to upload from. Every
// check on what arrived reads the live page through the two helpers below, so it does not rest on
// the tool's answer alone.
class PageToolsUpload : public testing::PageToolsTest {
 protected:
  // The base set-up runs first because state_ is used at the end. Sizes matter here: "\x89PNG
  // fake" is 9 bytes, as the escape is one byte and stops at P, and "plain text" is 10. The two
  // .bin files sit on either side of 3 MiB: 3 * 1024 * 1024 = 3145728, and one byte more.
  void SetUp() override {
    PageToolsTest::SetUp();
    project_.write("shots/a.png", "\x89PNG fake");
    project_.write("notes/b.txt", "plain text");
    project_.write("exact.bin", std::string(3145728, 'e'));
    project_.write("over.bin", std::string(3145729, 'o'));
    state_->host_session().set_project_folder(project_.path());
  }
  // splice(0) returns the page's event log and empties it, so each call yields only what was
  // logged since the previous call.
  json::Value events(const std::string& tab) { return page_value(tab, "window.events.splice(0)"); }
  // Gives one "name:size:type" string per file, in the input's own order. The id is pasted into
  // the script between single quotes, so it must not contain one.
  json::Value files_of(const std::string& tab, const std::string& id) {
    return page_value(tab, "Array.from(document.getElementById('" + id +
                               "').files).map(f => f.name + ':' + f.size + ':' + f.type)");
  }

  testing::TempDir project_{"velkor-upload-project"};
};

TEST_F(PageToolsUpload, FilesReachTheInput) {
  const std::string tab = open_page("/upload.html");
  // One relative and one absolute path in the same call: both must resolve, and the page sees only
  // the base name.
  const json::Value got =
      value("upload", {{"tabId", tab},
                       {"locator", {{"css", "#many"}}},
                       {"paths", {"shots/a.png", (project_.path() / "notes/b.txt").string()}}});
  EXPECT_EQ(got["uploaded"],
            (json::Value{{{"name", "a.png"}, {"size", 9}, {"type", "image/png"}},
                         {{"name", "b.txt"}, {"size", 10}, {"type", "text/plain"}}}))
      << got.dump();
  // 9 + 10 bytes, the sum over both files.
  EXPECT_EQ(got["bytes"], 19);
  EXPECT_EQ(got["pageHolds"], 2);
  EXPECT_EQ(got["target"]["id"], "many");
  EXPECT_EQ(got["navigated"], false);
  EXPECT_FALSE(got.contains("accept"));
  EXPECT_EQ(got["next"],
            "the files are attached to the input and the page was told (input, change); click the "
            "page's own button to send the form");
  // The same facts read from the DOM, in the order the paths were passed.
  EXPECT_EQ(files_of(tab, "many"), (json::Value{"a.png:9:image/png", "b.txt:10:text/plain"}));
  // One input and one change for the whole upload, not a pair per file.
  EXPECT_EQ(events(tab), (json::Value{"input:many", "change:many"}));
  EXPECT_EQ(label("upload",
                  {{"tabId", tab}, {"locator", {{"css", "#many"}}}, {"paths", {"shots/a.png"}}}),
            "the result of upload in tab " + tab);
  // What the input held is replaced.
  EXPECT_EQ(files_of(tab, "many"), json::Value{"a.png:9:image/png"});

  // Pieces of at most 3 MiB: exactly 3 MiB is one piece, a byte more is two.
  value("upload",
        {{"tabId", tab}, {"locator", {{"css", "#many"}}}, {"paths", {"exact.bin", "over.bin"}}});
  // Both files must come out at their full size with the order kept, whether sent whole or in two
  // pieces. An unhandled last piece of a single byte would show as 3145728 for over.bin.
  EXPECT_EQ(files_of(tab, "many"), (json::Value{"exact.bin:3145728:application/octet-stream",
                                                "over.bin:3145729:application/octet-stream"}));
  EXPECT_EQ(page_value(tab, "document.getElementById('many').files[1].size"), 3145729);

  // The audit entry names the origin, the files and the bytes.
  bool audited = false;
  const std::string log = testing::read_file(dir_.path() / "audit.log");
  // Walks the log line by line and parses each as its own JSON value. Only lines closed by a
  // newline are read: a tail without one ends the loop, so a half-written entry is never parsed.
  for (std::size_t start = 0;;) {
    const std::size_t end = log.find('\n', start);
    if (end == std::string::npos) break;
    const json::Value line = json::Value::parse(log.substr(start, end - start));
    // The log's name for the tool is upload_files, while the calls above use upload.
    if (line["tool"] == "upload_files") {
      audited = true;
      EXPECT_EQ(line["detail"]["origin"], server_.origin());
      EXPECT_TRUE(line["detail"]["files"].is_array());
    }
    start = end + 1;
  }
  // Without this the test would pass on a log with no upload entry, since the checks inside the
  // loop would never run.
  EXPECT_TRUE(audited);
}

TEST_F(PageToolsUpload, TheInputFoundThroughALabelOrAWrapper) {
  const std::string tab = open_page("/upload.html");
  // The locator matches the label, and the file lands in the input with id one. A file outside the
  // accept list is still attached: the mismatch is reported as a note, not refused.
  const json::Value by_label = value(
      "upload", {{"tabId", tab}, {"locator", {{"css", "label"}}}, {"paths", {"notes/b.txt"}}});
  EXPECT_EQ(by_label["foundVia"], "label") << by_label.dump();
  EXPECT_EQ(by_label["accept"], "image/*,.pdf");
  EXPECT_EQ(by_label["acceptNote"],
            "the input's accept is \"image/*,.pdf\"; the page may reject: b.txt");
  EXPECT_EQ(files_of(tab, "one"), json::Value{"b.txt:10:text/plain"});
  // The wrapper is not an input itself, so the file input is looked for among its descendants.
  const json::Value wrapped = value(
      "upload", {{"tabId", tab}, {"locator", {{"css", "#wrap"}}}, {"paths", {"shots/a.png"}}});
  EXPECT_EQ(wrapped["foundVia"], "descendant") << wrapped.dump();

  EXPECT_EQ(error("upload", {{"tabId", tab},
                             {"locator", {{"css", "#one"}}},
                             {"paths", {"shots/a.png", "notes/b.txt"}}}),
            "the file input takes one file (it has no multiple attribute): pass one path");
  EXPECT_EQ(
      error("upload", {{"tabId", tab}, {"locator", {{"css", "#off"}}}, {"paths", {"shots/a.png"}}}),
      "the file input is disabled");
  // This selector matches more than one input, and the tool asks for a choice instead of taking
  // the first.
  const std::string several = error(
      "upload",
      {{"tabId", tab}, {"locator", {{"css", "input[type=file]"}}}, {"paths", {"shots/a.png"}}});
  EXPECT_NE(several.find("Pass nth (0-based) or a ref"), std::string::npos) << several;
  // The log was not drained before, so it covers the whole test: the two uploads that worked, in
  // order, and nothing from the three refused calls.
  EXPECT_EQ(events(tab), (json::Value{"input:one", "change:one", "input:inside", "change:inside"}));
}

TEST_F(PageToolsUpload, RefusalsBeforeAnyFileIsRead) {
  const std::string tab = open_page("/upload.html");
  const json::Value target = {{"css", "#many"}};
  const std::string pass_paths =
      "pass paths: a non-empty array of file paths (absolute, or relative to the project root)";
  EXPECT_EQ(error("upload", {{"tabId", tab}, {"locator", target}}), pass_paths);
  EXPECT_EQ(error("upload", {{"tabId", tab}, {"locator", target}, {"paths", json::Value::array()}}),
            pass_paths);
  // A bare string is not taken as a list of one path.
  EXPECT_EQ(error("upload", {{"tabId", tab}, {"locator", target}, {"paths", "shots/a.png"}}),
            pass_paths);
  // None of the eleven "a" paths exists, yet the answer is about the count, so the limit is
  // checked before any path is looked up.
  EXPECT_EQ(
      error("upload",
            {{"tabId", tab}, {"locator", target}, {"paths", std::vector<std::string>(11, "a")}}),
      "at most 10 files per upload, got 11");
  // The array passes the non-empty check, then fails on the type of its element.
  EXPECT_EQ(error("upload", {{"tabId", tab}, {"locator", target}, {"paths", {1}}}),
            "paths must be an array of strings");
  EXPECT_EQ(error("upload", {{"tabId", tab}, {"paths", {"shots/a.png"}}}),
            "pass ref (from snapshot or find) or locator {role, name}");
  // The path would resolve to shots/a.png, a real file inside the project. It is refused for its
  // spelling, so the check cannot depend on where the path ends up.
  EXPECT_EQ(
      error("upload", {{"tabId", tab}, {"locator", target}, {"paths", {"notes/../shots/a.png"}}}),
      "refused \"notes/../shots/a.png\": a path with .. is never accepted: name the file "
      "under its folder");
  EXPECT_EQ(error("upload", {{"tabId", tab}, {"locator", target}, {"paths", {"/etc/hostname"}}}),
            "\"/etc/hostname\" is not a file inside a folder allowed for uploads: it does not "
            "exist, or it is outside your project root and the folders the user added");

  const std::string blank =
      rt_.run(host_->open_new_tab("about:blank", std::nullopt, std::nullopt)).value();
  wait_loaded(blank, "about:blank");
  // The path is the good one from the other tests, so only the tab's address can cause this
  // refusal.
  EXPECT_EQ(error("upload", {{"tabId", blank}, {"locator", target}, {"paths", {"shots/a.png"}}}),
            "refused: upload needs a tab on an http(s) page");

  // The env's baseUrl has no port and still covers the test server's origin. From here the same
  // valid call is repeated and only the config changes.
  project_.write(".velkor/config.json",
                 R"({"envs": {"live": {"baseUrl": "http://127.0.0.1", "protected": true}}})");
  EXPECT_EQ(error("upload", {{"tabId", tab}, {"locator", target}, {"paths", {"shots/a.png"}}}),
            "refused: " + server_.origin() +
                " is a protected env in a project's .velkor/config.json, and upload never puts "
                "files from this computer into a protected env's pages");
  // An unreadable config must refuse rather than count as having no protected envs, or a typo in
  // the file would lift the protection.
  project_.write(".velkor/config.json", "{ broken");
  EXPECT_EQ(error("upload", {{"tabId", tab}, {"locator", target}, {"paths", {"shots/a.png"}}}),
            "refused: the .velkor/config.json of a project this session knows could not be read, "
            "so a protected env cannot be ruled out; upload is refused until it is fixed");
  std::filesystem::remove_all(project_.path() / ".velkor");
  // Holds for every refusal above on this tab: nothing was attached and no event fired since the
  // page loaded.
  EXPECT_EQ(files_of(tab, "many"), json::Value::array());
  EXPECT_EQ(events(tab), json::Value::array());
}

}  // namespace
}  // namespace velkor
