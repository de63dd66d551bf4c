// The saved-test store on real folders: listing with its bad entries, saving with its
// refusals, concurrent saves, ids for new tests, and finding a test among known projects.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <variant>

#include "layout/viewport.hpp"
#include "project/config.hpp"
#include "saved/lookup.hpp"
#include "saved/store.hpp"
#include "temp_dir.hpp"
#include "util/fs.hpp"

namespace velkor::saved {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// The extra text goes in right after the updatedAt number and before the closing brace, so it must
// begin with a comma. The result ends in a line break, and callers append the source directly.
std::string header(std::string_view id, std::int64_t updated, std::string_view extra = "") {
  return "/* velkor-test {\"version\":1,\"id\":\"" + std::string(id) +
         "\",\"name\":\"N\",\"createdAt\":1,\"updatedAt\":" + std::to_string(updated) +
         std::string(extra) + "} */\n";
}

// Leaves every other field at its default, updated_at included, so that a test loaded from disk
// can be compared with a fresh meta_of of the same id.
Meta meta_of(std::string id, std::string name = "Checkout") {
  Meta meta;
  meta.id = std::move(id);
  meta.name = std::move(name);
  meta.created_at = 5;
  return meta;
}

std::vector<std::string> ids_of(const std::vector<SavedTest>& tests) {
  std::vector<std::string> ids;
  for (const auto& t : tests) ids.push_back(t.meta.id);
  return ids;
}

TEST(SavedStoreListing, SkipsWhatIsNoTestAndSortsNewestFirst) {
  TempDir dir;
  const fs::path tests = dir.path() / "tests";
  dir.write("tests/old.velkor.js", header("old", 10) + "a();");
  dir.write("tests/b-same.velkor.js", header("b-same", 20) + "b();");
  // The header says "x", yet the listing must show a-same: the id comes from the file name. It
  // shares its time, 20, with b-same, so the two also check that ties are ordered by id.
  dir.write("tests/a-same.velkor.js", header("x", 20) + "a();");
  dir.write("tests/zero.velkor.js",
            "/* velkor-test {\"version\":1,\"id\":\"z\",\"name\":\"Z\","
            "\"createdAt\":1} */\nz();");
  // A BOM and CRLF line ends are still a test.
  dir.write("tests/crlf.velkor.js", "\xEF\xBB\xBF" + header("crlf", 15) + "\r\nc();\r\n");
  // The first four names fail on their form: wrong ending, capital letter, leading dash, extra
  // suffix. The last two have valid names but no usable header. A bad entry is left out without
  // failing the listing.
  for (const char* noise : {"notes.txt", "Login.velkor.js", "-x.velkor.js", "x.velkor.js.bak",
                            "y.velkor.js", "open.velkor.js"})
    dir.write(fs::path("tests") / noise, noise == std::string("open.velkor.js")
                                             ? "/* velkor-test {\"version\":1"
                                             : "no header");
  fs::create_directories(tests / "dir.velkor.js");
  const fs::path outside = dir.write("outside.js", header("outside", 99) + "secret();");
  // Its updatedAt of 99 would put this test first if the link were followed, so a leak could not
  // go unnoticed in the list below.
  fs::create_symlink(outside, tests / "link.velkor.js");
  // Opening a pipe for reading normally waits for a writer, and there is none here. If the store
  // opened it that way, the test would hang instead of failing.
  ASSERT_EQ(::mkfifo((tests / "fifo.velkor.js").c_str(), 0600), 0);

  const auto listed = list_saved_tests(tests);
  // Newest first: 20, 20, 15, 10, and then zero, whose missing updatedAt reads as 0.
  EXPECT_EQ(ids_of(listed), (std::vector<std::string>{"a-same", "b-same", "crlf", "old", "zero"}));
  // Index 2 is crlf. The blank line after the header is dropped, but the CRLF at the end of the
  // source is kept as it is.
  EXPECT_EQ(listed[2].source, "c();\r\n");
  EXPECT_TRUE(list_saved_tests(dir.path() / "missing").empty());

  // The header's own message for what the listing skipped.
  EXPECT_EQ(load_saved_test(tests, "dir").error().text(), "no saved test dir");
  // A link or a folder under a test's name is reported as if nothing were there, while the pipe
  // below gets a read error that names its path.
  EXPECT_EQ(load_saved_test(tests, "link").error().text(), "no saved test link");
  EXPECT_EQ(load_saved_test(tests, "open").error().text(),
            "the /* velkor-test … */ header is not closed");
  EXPECT_EQ(load_saved_test(tests, "fifo").error().text(),
            "could not read " + (tests / "fifo.velkor.js").string() + ": not a regular file");
}

TEST(SavedStoreListing, ALinkedTestsFolderIsNotRead) {
  TempDir dir;
  // The link leads to a real folder of tests outside the project, and to one inside it: both
  // are refused, as a linked .velkor folder is.
  dir.write("outside/tests/stolen.velkor.js", header("stolen", 1) + "x();");
  dir.write("project/shared/own.velkor.js", header("own", 1) + "x();");
  fs::create_directories(dir.path() / "project" / ".velkor");
  fs::create_directories(dir.path() / "other" / ".velkor");
  const fs::path out_link = dir.path() / "project" / ".velkor" / "tests";
  const fs::path in_link = dir.path() / "other" / ".velkor" / "tests";
  fs::create_directory_symlink(dir.path() / "outside" / "tests", out_link);
  fs::create_directory_symlink(dir.path() / "project" / "shared", in_link);
  // Listing returns nothing for a linked folder and gives no reason, so a caller that wants to
  // explain the empty list has to ask linked_tests_dir. Loading returns the reason itself.
  for (const auto& [folder, id] : {std::pair{out_link, "stolen"}, std::pair{in_link, "own"}}) {
    EXPECT_EQ(linked_tests_dir(folder), folder.string() + " is a symlink: not read");
    EXPECT_TRUE(list_saved_tests(folder).empty());
    EXPECT_EQ(load_saved_test(folder, id).error().text(),
              folder.string() + " is a symlink: not read");
  }
  EXPECT_EQ(linked_tests_dir(dir.path() / "outside" / "tests"), std::nullopt);
  // A missing folder is not a refusal, which matters for the first save into a project.
  EXPECT_EQ(linked_tests_dir(dir.path() / "missing"), std::nullopt);
}

TEST(SavedStoreListing, LooksAtFiveHundredNamesOnly) {
  TempDir dir;
  // All 600 headers carry the same id "t"; the file names t0 to t599 tell the tests apart.
  for (int i = 0; i < 600; ++i)
    dir.write("t/t" + std::to_string(i) + ".velkor.js", header("t", i) + "x();");
  EXPECT_EQ(list_saved_tests(dir.path() / "t").size(), saved_test_listing_limit);
  // A reference is checked by existence, not against the capped listing.
  project::ProjectConfig config;
  config.tests["t599"] = {};
  // The files stop at t599, so t600 is the one reference that must be reported.
  config.tests["t600"] = {};
  fs::create_directories(dir.path() / ".velkor");
  // Moves the files to the place the check looks in. The .velkor folder has to exist first,
  // because a rename does not create parent folders.
  fs::rename(dir.path() / "t", dir.path() / ".velkor" / "tests");
  EXPECT_EQ(check_config_test_refs(config, dir.path()),
            "tests.t600: no saved test t600 in .velkor/tests/ (test_list lists them)");
}

TEST(SavedStoreWrite, SavesRefusesAndKeepsTheOldFile) {
  TempDir dir;
  const fs::path tests = dir.path() / ".velkor" / "tests";
  // The tests folder does not exist yet; the save creates it and its parent.
  auto saved = write_saved_test(tests, meta_of("checkout"), "await go();\n\n", false);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(*saved, tests / "checkout.velkor.js");
  const std::string first = testing::read_file(*saved);
  auto loaded = load_saved_test(tests, "checkout");
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->source, "await go();\n");
  // The whole record matches, so saving does not stamp a time of its own: updated_at stays as the
  // caller set it.
  EXPECT_EQ(loaded->meta, meta_of("checkout"));

  EXPECT_EQ(write_saved_test(tests, meta_of("checkout"), "other();", false).error().text(),
            "a saved test checkout already exists: pass replace: true to overwrite it, or choose "
            "another name");
  // Comparing the bytes shows that the refused save did not touch the file, beyond returning an
  // error.
  EXPECT_EQ(testing::read_file(*saved), first);
  // Passing replace does not get round the id check. This id contains slashes and dots, which
  // would otherwise become part of the path.
  EXPECT_EQ(write_saved_test(tests, meta_of("Bad/../x"), "x", true).error().text(),
            "not a saved test id");

  ASSERT_TRUE(write_saved_test(tests, meta_of("checkout"), "other();", true));
  EXPECT_EQ(load_saved_test(tests, "checkout")->source, "other();\n");

  // A dangling link in a test's place is never written through, and without replace it counts
  // as taken.
  fs::create_symlink(dir.path() / "elsewhere.js", tests / "dangling.velkor.js");
  EXPECT_FALSE(write_saved_test(tests, meta_of("dangling"), "x", false));
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.js"));
  // Nothing but the tests themselves is left in the folder: no temporary files.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tests))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  // The dangling link is still there, since the refused save did not remove it.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"checkout.velkor.js", "dangling.velkor.js"}));
}

TEST(SavedStoreWrite, ASaveCutOffBeforeItsRenameChangesNothing) {
  TempDir dir;
  const fs::path tests = dir.path() / "tests";
  ASSERT_TRUE(write_saved_test(tests, meta_of("checkout"), "old();", false));
  const std::string before = testing::read_file(tests / "checkout.velkor.js");
  {
    // The bytes of a new version are written and the save ends before publishing them.
    auto created = util::AtomicFile::create(tests / "checkout.velkor.js");
    ASSERT_TRUE(std::holds_alternative<util::AtomicFile>(created));
    EXPECT_FALSE(std::get<util::AtomicFile>(created).write("half a fi"));
  }
  EXPECT_EQ(testing::read_file(tests / "checkout.velkor.js"), before);
  // What a killed process leaves behind is no test and stands in no save's way.
  dir.write("tests/.checkout.velkor.js.0123456789abcdef.tmp", "/* velkor-test {");
  EXPECT_EQ(ids_of(list_saved_tests(tests)), std::vector<std::string>{"checkout"});
  ASSERT_TRUE(write_saved_test(tests, meta_of("checkout"), "new();", true));
  EXPECT_EQ(load_saved_test(tests, "checkout")->source, "new();\n");
}

TEST(SavedStoreWrite, ALinkedFolderIsRefusedBeforeAnythingIsCreated) {
  TempDir dir;
  fs::create_directories(dir.path() / "real");
  fs::create_directories(dir.path() / ".velkor");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / ".velkor" / "tests");
  const fs::path tests = dir.path() / ".velkor" / "tests";
  // Replace is true and the id is valid, so the link is the one reason left to refuse. The empty
  // target folder then shows that nothing was created through it.
  EXPECT_EQ(write_saved_test(tests, meta_of("a"), "x", true).error().text(),
            tests.string() + " is a symlink: Velkor does not write there");
  EXPECT_TRUE(fs::is_empty(dir.path() / "real"));
  // A file where the folder should be.
  dir.write("file/tests", "");
  // The parent of the requested folder is a regular file, so creating the folder must fail, and
  // the failure comes back as an error result.
  EXPECT_TRUE(write_saved_test(dir.path() / "file" / "tests" / "x", meta_of("a"), "x", true)
                  .error()
                  .text()
                  .starts_with("could not create "));
}

TEST(SavedStoreWrite, ConcurrentSavesOfOneIdNeverInterleave) {
  TempDir dir;
  const fs::path tests = dir.path() / "tests";
  // The two rounds use different ids, so the second does not meet the file left by the first.
  for (bool replace : {false, true}) {
    const std::string id = replace ? "replaced" : "first";
    std::atomic<int> saved{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // The thread number is captured by value because the loop goes on changing it while threads
      // run. Everything else is shared by reference and outlives the threads, which are joined
      // below.
      threads.emplace_back([&, t] {
        // Each thread fills its body with its own letter, 'a' to 'h', so a mix of two writers
        // would be visible. The large size gives the writes time to overlap.
        const std::string body(200000, static_cast<char>('a' + t));
        if (write_saved_test(tests, meta_of(id), "x('" + body + "');", replace)) ++saved;
      });
    }
    for (auto& thread : threads) thread.join();
    // Without replace, exactly one of the eight may create the file and the others must be
    // refused. With replace all eight succeed, and whichever is published last remains.
    EXPECT_EQ(saved.load(), replace ? 8 : 1);
    auto loaded = load_saved_test(tests, id);
    ASSERT_TRUE(loaded) << loaded.error().text();
    // Whole: one writer's bytes from end to end.
    const char c = loaded->source.at(3);
    EXPECT_EQ(loaded->source, "x('" + std::string(200000, c) + "');\n");
  }
  // One file for each of the two ids; anything more would be a temporary file left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(tests), fs::directory_iterator()), 2);
}

TEST(SavedStoreIds, NewIdsAvoidEveryFolder) {
  TempDir dir;
  const fs::path a = dir.path() / "a";
  const fs::path b = dir.path() / "b";
  dir.write("a/login-demo.velkor.js", "");
  dir.write("b/login-demo-2.velkor.js", "");
  // The plain id is taken in a and the one ending in -2 in b, so the first id free in both ends in
  // -3. The files are empty: a name counts as taken whatever the file holds.
  EXPECT_EQ(unique_saved_test_id("Login demo", {a, b}), "login-demo-3");
  EXPECT_EQ(unique_saved_test_id("Login demo", {}), "login-demo");
  // A name with no usable characters falls back to "test".
  EXPECT_EQ(unique_saved_test_id("!!!", {a}), "test");
  EXPECT_TRUE(saved_test_file_exists(a, "login-demo"));
  // Joined to the folder, this would lead back to the file that does exist. The answer is false
  // because the text is not a valid id.
  EXPECT_FALSE(saved_test_file_exists(a, "../a/login-demo"));
}

TEST(SavedLookup, ProjectsAndTests) {
  TempDir dir;
  const fs::path shop = dir.path() / "shop";
  const fs::path api = dir.path() / "api";
  const fs::path named = dir.path() / "other";
  dir.write("shop/.velkor/tests/broken.velkor.js", "no header");
  dir.write("api/.velkor/tests/broken.velkor.js", header("broken", 1) + "ok();");
  dir.write("api/.velkor/tests/only-api.velkor.js", header("only-api", 1) + "ok();");
  dir.write("other/.velkor/config.json", R"({"project":"api"})");
  fs::create_directory_symlink(shop, dir.path() / "shop-link");

  // The first list supplies the "mcp" roots and the second the "user" roots. Paths that do not
  // exist are dropped, and shop-link is the same folder as shop, so it adds nothing. A root in
  // both lists keeps its first place and source, which is why shop stays "mcp".
  const auto known = merge_project_roots({shop, dir.path() / "gone", dir.path() / "shop-link", api},
                                         {shop, named, dir.path() / "shop/.velkor/tests/x"});
  EXPECT_EQ(known, (std::vector<ProjectRoot>{{shop, "mcp"}, {api, "mcp"}, {named, "user"}}));

  EXPECT_EQ(match_project(known, "  shop  ").value(), known[0]);
  // The project in other is also named api in its config, so the name could mean either.
  EXPECT_EQ(match_project(known, "api").value(), known[1]);  // the folder name before a name
  EXPECT_EQ(match_project(known, shop.string() + "/").value(), known[0]);
  // A blank request picks the first known project, so the order of the merged list matters. With
  // no projects at all it is still a success, holding no value.
  EXPECT_EQ(match_project(known, " ").value(), known[0]);
  EXPECT_EQ(match_project({}, "").value(), std::nullopt);
  // Matching is case sensitive, and the error lists the known roots in their merged order.
  EXPECT_EQ(match_project(known, "Shop").error().text(),
            "no project \"Shop\". Known: " + shop.string() + ", " + api.string() + ", " +
                named.string() +
                ". Velkor uses your MCP client's roots that hold .velkor/ or a git repo, and "
                "folders the user added in Velkor → Settings → Developer → Projects.");
  EXPECT_TRUE(match_project({}, "x").error().text().starts_with("no project \"x\". Known: none. "));

  // shop comes first and has a file of this name, but it has no header. The search goes on past it
  // and returns the readable one in api.
  auto found = find_saved_test("broken", std::nullopt, known);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->root, api);
  // Naming a root limits the search to it: the test exists in api but is not found through shop. A
  // root that is not among the known ones finds nothing either.
  EXPECT_EQ(find_saved_test("only-api", shop, known).error().text(),
            "no saved test only-api (test_list lists them)");
  EXPECT_EQ(find_saved_test("only-api", dir.path() / "elsewhere", known).error().text(),
            "no saved test only-api (test_list lists them)");
  for (const std::string& id :
       std::vector<std::string>{"Only-api", "../api", "a/b", std::string(49, 'a')})
    EXPECT_EQ(find_saved_test(id, std::nullopt, known).error().text(),
              "not a saved test id: ids are lowercase letters, digits and dashes (test_list "
              "lists them)");
}

TEST(TestViewports, ChoosesTheFirstListAndReadsTheHeaderAlways) {
  // The entry for "t" has its own viewports, while "u" sets only layoutCheck. That lets the cases
  // below tell a missing list from a missing entry.
  auto config = project::parse_project_config(
      R"({"tests":{"t":{"viewports":["tablet"]},"u":{"layoutCheck":true}}})");
  ASSERT_TRUE(config) << config.error().text();
  project::CollectionConfig collection;
  collection.viewports = {*project::viewport_preset("desktop")};
  collection.layout_check = true;

  Meta meta = meta_of("t");
  meta.viewports = {"mobile"};
  const auto names = [](const Result<layout::TestViewports>& r) {
    std::vector<std::string> out;
    for (const auto& v : r.value().viewports) out.push_back(v.name);
    return out;
  };
  // The header asks for mobile, but the configuration's entry for this test wins. When a
  // collection with a list is passed as well, its desktop wins over both.
  EXPECT_EQ(names(layout::resolve_test_viewports(*config, meta, nullptr)),
            std::vector<std::string>{"tablet"});
  EXPECT_EQ(names(layout::resolve_test_viewports(*config, meta, &collection)),
            std::vector<std::string>{"desktop"});
  meta.id = "u";
  // "u" has an entry without a list, so the choice falls through to the header's mobile, while
  // layoutCheck is still taken from that entry.
  EXPECT_EQ(names(layout::resolve_test_viewports(*config, meta, nullptr)),
            std::vector<std::string>{"mobile"});
  EXPECT_TRUE(layout::resolve_test_viewports(*config, meta, nullptr)->layout_check);
  // "v" has no entry in the configuration. With the header list cleared too, no source supplies
  // viewports, and the result is an empty list, not an error.
  meta.id = "v";
  meta.viewports.clear();
  EXPECT_TRUE(layout::resolve_test_viewports(*config, meta, nullptr)->viewports.empty());
  EXPECT_FALSE(layout::resolve_test_viewports(*config, meta, nullptr)->layout_check);
  // The collection alone is enough to turn the layout check on.
  EXPECT_TRUE(layout::resolve_test_viewports(*config, meta, &collection)->layout_check);

  // A broken header list fails even when the configuration's list would win.
  meta.id = "t";
  meta.viewports = {"huge"};
  const auto broken = layout::resolve_test_viewports(*config, meta, nullptr);
  ASSERT_FALSE(broken);
  // The message starts with the test's id and the index of the bad item, here the first one.
  EXPECT_TRUE(broken.error().text().starts_with("test t viewports[0]")) << broken.error().text();
}

}  // namespace
}  // namespace velkor::saved
