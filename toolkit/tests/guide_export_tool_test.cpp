// The guide_export tool on stored runs the test writes into the test-runs folder: its argument
// checks in their order, the folder it chooses, what it answers for each format, and how an
// exporter's failure reaches the caller.
#include "testexec/guide_export_tool.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "guide_samples.hpp"
#include "json/value_fwd.hpp"
#include "model/report_json.hpp"
#include "tool_layer_support.hpp"

namespace velkor::testexec {
namespace {

namespace fs = std::filesystem;
using testing::js;
using testing::seen;

class GuideExportTool : public ::testing::Test {
 protected:
  // The session is told the test-runs folder and the project but not the exports folder. exports_
  // is the sibling that the tool is expected to work out by itself, so moving one of the two paths
  // here breaks the tests that look into it.
  GuideExportTool() {
    runs_ = f_.dir.path() / "state" / "test-runs";
    exports_ = f_.dir.path() / "state" / "exports";
    f_.session->set_test_runs_dir(runs_);
    project_ = f_.dir.path() / "shop";
    fs::create_directories(project_ / ".velkor");
    f_.session->set_project_folder(project_);
  }

  // A stored guide run: its report and pictures in `<test-runs>/<id>`.
  void store_run(const std::string& id, std::optional<std::string> title,
                 model::RunStatus status = model::RunStatus::passed) {
    // The sample run lives in a temporary folder of its own, held by this local variable, so it
    // has to stay in scope until the copy below is done.
    auto folder = testing::guide_run_folder(id, std::move(title), "en", 24);
    // Id and status are set before the report is written: the tool reads the stored report.json,
    // not this object, so a later change would not reach it.
    folder.run.report.id = id;
    folder.run.report.status = status;
    folder.dir->write("report.json", model::write_report_json(folder.run.report));
    // fs::copy does not create missing parents of its target, so the test-runs folder has to exist
    // first.
    fs::create_directories(runs_);
    fs::copy(folder.dir->path(), runs_ / id, fs::copy_options::recursive);
  }

  // Gives the answer as one JSON value in which a failure appears as an object with `error`. A
  // test that needs the failure's own parts calls the tool layer directly instead.
  json::Value call(json::Value args) { return seen(f_.call("guide_export", std::move(args))); }

  std::vector<std::string> exports_listing() const {
    std::vector<std::string> names;
    // The exports folder may never have been created, and iterating over a missing folder would
    // throw. It counts as empty, which lets a test state that nothing was exported.
    if (!fs::exists(exports_)) return names;
    for (const auto& entry : fs::directory_iterator(exports_))
      names.push_back(entry.path().filename().string());
    return names;
  }

  testing::ToolLayerFixture f_;
  fs::path runs_, exports_, project_;
};

constexpr const char* kA = "20261105-153012-sign-in";
constexpr const char* kB = "20261105-153013-refund";

TEST_F(GuideExportTool, ArgumentsAreCheckedInOrder) {
  store_run(kA, "Sign in");
  const std::string formats = ": supported formats are azure-devops-wiki, docx, html";
  const std::string ids_text =
      "runIds must be an array of 1 to 50 run ids (from test_runs_list or run_script's testRuns), "
      "in page order";
  // One id more than the 50 allowed. All are the same valid id, so the number of entries is what
  // causes the error.
  json::Value many = json::Value::array();
  for (int i = 0; i < 51; ++i) many.push_back(kA);
  struct Case {
    json::Value args;
    std::string error;
  };
  // Several cases break more than one rule and so fix the order of the checks: a relative outDir
  // is reported before a wikiPath that does not fit docx. A format of the wrong type counts as
  // missing, blanks around a format are not trimmed, and an unknown one of 45 letters is quoted
  // with the first 40 and an ellipsis.
  for (const auto& c : std::vector<Case>{
           {json::Value::object(), "missing string argument `format`"},
           {{{"format", 5}, {"runIds", {kA}}}, "missing string argument `format`"},
           {{{"format", "DOCX"}}, "unsupported format \"DOCX\"" + formats},
           {{{"format", " docx"}}, "unsupported format \" docx\"" + formats},
           {{{"format", std::string(45, 'x')}},
            "unsupported format \"" + std::string(40, 'x') + "…\"" + formats},
           {{{"format", "docx"}}, ids_text},
           {{{"format", "docx"}, {"runIds", json::Value::array()}}, ids_text},
           {{{"format", "docx"}, {"runIds", kA}}, ids_text},
           {{{"format", "docx"}, {"runIds", many}}, ids_text},
           {{{"format", "docx"}, {"runIds", {kA, 1}}}, "runIds must be strings"},
           {{{"format", "docx"}, {"runIds", {kA}}, {"outDir", "docs"}, {"wikiPath", "A"}},
            "outDir must be an absolute path, got \"docs\""},
           {{{"format", "docx"}, {"runIds", {kA}}, {"wikiPath", "A"}},
            "wikiPath applies to the azure-devops-wiki format only, not docx"},
           {{{"format", "azure-devops-wiki"}, {"runIds", {kA}}, {"title", "T"}},
            "title applies to the docx and html formats only (a wiki page is named by its guide's "
            "title)"},
       }) {
    // The whole answer is compared, so a failed check may not add any field besides the error. The
    // arguments are printed to show which case failed.
    EXPECT_EQ(call(c.args), json::Value({{"error", c.error}})) << c.args;
  }
  // Nothing was exported by any of them.
  EXPECT_TRUE(exports_listing().empty());
}

TEST_F(GuideExportTool, ADocumentGoesToANewFolderOfTheExportsFolderWithWarnings) {
  store_run(kA, "Sign in");
  store_run(kB, "Refund", model::RunStatus::failed);
  // A blank outDir counts as not given, so the tool chooses a folder itself. The text "true" for
  // overwrite does not make the call fail.
  const json::Value answer =
      call({{"format", "docx"}, {"runIds", {kA, kB}}, {"outDir", "  "}, {"overwrite", "true"}});
  ASSERT_FALSE(answer.contains("error")) << answer;
  const auto listing = exports_listing();
  // Exactly one folder was created. Its name begins with something the test cannot predict, so
  // just the ending with the format is checked and the real name is used from here on.
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_TRUE(listing[0].ends_with("-docx")) << listing[0];
  EXPECT_EQ(answer["outDir"], (exports_ / listing[0]).string());
  // Two runs were exported without a title argument, so neither run's title is used: both the
  // document and its file are called Guides.
  EXPECT_EQ(answer["file"], "Guides.docx");
  EXPECT_EQ(answer["format"], "docx");
  EXPECT_EQ(answer["title"], "Guides");
  // For a document this is a number, here one page for each run. The wiki format answers with a
  // list of pages under the same key.
  EXPECT_EQ(answer["pages"], 2);
  EXPECT_EQ(answer["steps"], 4);
  EXPECT_EQ(answer["created"], json::Value({"Guides.docx"}));
  EXPECT_EQ(answer["replaced"], json::Value::array());
  // Compared with the file on disk, so the number must describe the finished document and not the
  // size of its parts.
  EXPECT_EQ(answer["bytes"], fs::file_size(exports_ / listing[0] / "Guides.docx"));
  EXPECT_GT(answer["images"].get<int>(), 0);
  EXPECT_TRUE(answer["next"].get<std::string>().starts_with("Upload the file to a SharePoint"));
  // The failed run is exported all the same and counted in pages and steps; it leads to a warning,
  // not an error. The passing run adds no warning.
  EXPECT_EQ(answer["warnings"],
            json::Value({std::string("run ") + kB +
                         " failed: its guide starts with a warning that the walkthrough did not "
                         "complete; fix the flow and export a passing run before publishing"}));
  // Collects every key, so a field added to the answer or dropped from it fails here even if no
  // other check mentions it. The expected list is in alphabetical order, the order in which the
  // answer's items come.
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"bytes", "created", "file", "format", "images", "media",
                                            "next", "outDir", "pages", "replaced", "steps", "title",
                                            "warnings"}));

  // A run that cannot be loaded, even the last one, stops the export before anything is written.
  const json::Value missing =
      call({{"format", "html"}, {"runIds", {kA, kB, "20261105-153014-gone"}}});
  ASSERT_TRUE(missing.contains("error"));
  EXPECT_TRUE(missing["error"].get<std::string>().starts_with("no test run 20261105-153014-gone"))
      << missing;
  // The two loadable runs before the missing one left no trace either: there is no second folder,
  // not even an empty one.
  EXPECT_EQ(exports_listing(), listing);
}

TEST_F(GuideExportTool, AWikiInAProjectAndItsSecondExport) {
  store_run(kA, "Sign in");
  const std::string wiki = (project_ / "wiki").string();
  // The path has blanks around it, which the tool strips; the folder check itself would refuse
  // them as a path that is not absolute. The answer below shows the stripped path.
  const json::Value answer = call({{"format", "azure-devops-wiki"},
                                   {"runIds", {kA}},
                                   {"outDir", " " + wiki + " "},
                                   {"wikiPath", "Guides"}});
  ASSERT_FALSE(answer.contains("error")) << answer;
  EXPECT_EQ(answer["outDir"], wiki);
  // Files are named relative to outDir with the wiki path in front, and the title keeps its blank
  // while the file name has a dash.
  EXPECT_EQ(answer["pages"], json::Value::parse(R"([{"file":"Guides/Sign-in.md","runId":")" +
                                                std::string(kA) + R"(","title":"Sign in"}])"));
  EXPECT_EQ(answer["orderFile"], "Guides/.order");
  EXPECT_EQ(answer["attachments"], 4);
  EXPECT_TRUE(answer["next"].get<std::string>().starts_with("Best: set outDir to a checkout"));
  EXPECT_TRUE(fs::is_regular_file(project_ / "wiki" / "Guides" / "Sign-in.md"));

  // The same export again, without overwrite. The error is about a file that already exists, so
  // the folder itself, now holding the first export, was accepted as a place to write.
  const json::Value again = call({{"format", "azure-devops-wiki"},
                                  {"runIds", {kA}},
                                  {"outDir", wiki},
                                  {"wikiPath", "Guides"}});
  ASSERT_TRUE(again.contains("error"));
  EXPECT_NE(again["error"].get<std::string>().find("already exists"), std::string::npos) << again;

  // Outside every known project and the exports folder: refused before anything is read.
  const json::Value outside = call({{"format", "docx"}, {"runIds", {kA}}, {"outDir", "/tmp"}});
  EXPECT_TRUE(outside["error"].get<std::string>().starts_with(
      "outDir must be inside a project folder or inside Velkor's exports folder"))
      << outside;
}

TEST_F(GuideExportTool, AFailureAfterReplacingFilesNamesThem) {
  store_run(kA, "First");
  store_run(kB, "Second");
  const std::string wiki = (project_ / "wiki").string();
  // The first export creates First.md without overwrite, so the second one has a page to replace.
  ASSERT_FALSE(call({{"format", "azure-devops-wiki"}, {"runIds", {kA}}, {"outDir", wiki}})
                   .contains("error"));
  // The second run's picture is too large for the file size limit below, so the export fails
  // after the first run's page was replaced.
  {
    // Replaces the sample picture with 256 KiB, four times the limit used below. The block closes
    // the stream, so the whole file is on disk before the export reads it.
    std::ofstream big(runs_ / kB / "04-step2.png", std::ios::binary);
    big << std::string(256 * 1024, 'x');
  }
  // The limit covers just this call. Around the whole test it would already stop the large picture
  // from being written.
  auto result = testing::with_file_size_limit(64 * 1024, [&] {
    // Called without the helper that turns results into plain JSON, because the failure's message
    // and its attached value are checked separately below.
    return f_.call("guide_export", {{"format", "azure-devops-wiki"},
                                    {"runIds", {kA, kB}},
                                    {"outDir", wiki},
                                    {"overwrite", true}});
  });

  ASSERT_TRUE(result);
  const auto* failure = std::get_if<tools::Failure>(&result->shape);
  ASSERT_TRUE(failure);
  // The message says that the earlier content was put back. The names are still reported, so the
  // caller learns which files the export had touched.
  EXPECT_NE(failure->message.find("were restored"), std::string::npos) << failure->message;
  ASSERT_TRUE(failure->value["replaced"].is_array()) << failure->value;
  // Only the last entry is compared, which leaves room for other replaced files before the page.
  EXPECT_EQ(failure->value["replaced"].back(), "First.md");
}

TEST(GuideExportToolFolders, ExportsFolderAndFreeNames) {
  // The exports folder is the neighbour of the test-runs folder. For the root, whose parent is the
  // root itself, the result is still a valid absolute path.
  EXPECT_EQ(exports_folder_of("/data/velkor/test-runs"), fs::path("/data/velkor/exports"));
  EXPECT_EQ(exports_folder_of("/"), fs::path("/exports"));

  testing::TempDir dir("velkor-free-names");
  // While nothing has the wanted name, it is used without a number.
  EXPECT_EQ(free_folder_name(dir.path(), "20261104-153012-docx"),
            dir.path() / "20261104-153012-docx");
  // A folder, a file and a link to nowhere take the plain name, -2 and -3, so the next free one is
  // -4. The link matters because a check that follows links would call its name free.
  fs::create_directory(dir.path() / "20261104-153012-docx");
  dir.write("20261104-153012-docx-2", "a file counts too");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "20261104-153012-docx-3");
  EXPECT_EQ(free_folder_name(dir.path(), "20261104-153012-docx"),
            dir.path() / "20261104-153012-docx-4");
  // With a limit of 3 the plain name, -2 and -3 are tried, all are taken, and the result is empty
  // instead of a name that is in use.
  EXPECT_EQ(free_folder_name(dir.path(), "20261104-153012-docx", 3), std::nullopt);

  // Blanks at both ends are removed and those inside are kept, so a path or title with a blank in
  // it survives.
  EXPECT_EQ(nonblank_str_arg(json::Value{{"t", "  a b \t"}}, "t"), "a b");
  // Blank text gives the same result as an argument that is missing, which is how an outDir of two
  // blanks leads to the default folder. A value that is not a string is treated the same way,
  // without an error.
  EXPECT_EQ(nonblank_str_arg(json::Value{{"t", " \n "}}, "t"), std::nullopt);
  EXPECT_EQ(nonblank_str_arg(json::Value{{"t", 5}}, "t"), std::nullopt);
}

}  // namespace
}  // namespace velkor::testexec
