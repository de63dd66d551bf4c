// The guide export after a run, on run folders whose report.json the test writes: which runs
// are exported and which are noted, the language groups and their folders, the first viewport
// of each test, and how failures become the run's end error, exit code and stderr lines.
#include <gtest/gtest.h>

#include <sstream>

#include "guide_samples.hpp"
#include "model/report_json.hpp"
#include "run/guide_export_step.hpp"
#include "temp_dir.hpp"

namespace velkor::run {
namespace {

namespace fs = std::filesystem;
using guide_export::ExportErrorKind;

// A finished test run's folder: the report as the executor leaves it, and its pictures.
struct RunFolder {
  testing::GuideRunFolder folder;
  fs::path path() const { return folder.dir->path(); }
};

RunFolder run_folder(std::string id, std::optional<std::string> title, bool with_guide = true,
                     model::RunStatus status = model::RunStatus::passed) {
  RunFolder r{testing::guide_run_folder(id, std::move(title), "en", 24)};
  r.folder.run.report.id = std::move(id);
  r.folder.run.report.status = status;
  if (!with_guide) r.folder.run.report.guide.reset();
  r.folder.dir->write("report.json", model::write_report_json(r.folder.run.report));
  return r;
}

GuideExportOptions options_into(const fs::path& folder,
                                cli::GuideExportFormat format = cli::GuideExportFormat::docx) {
  GuideExportOptions o;
  o.folder = folder;
  o.format = format;
  return o;
}

TEST(GuideExportRun, RunsWithoutAGuideAreNotedAndFailedOnesExportedWithANote) {
  testing::TempDir out("velkor-guide-step");
  auto passed = run_folder("20261105-153012-a", "Checkout");
  auto plain = run_folder("20261105-153013-b", "Plain", false);
  auto failed = run_folder("20261105-153014-c", "Refund", true, model::RunStatus::failed);

  auto exported = export_run_guides({passed.path(), plain.path(), failed.path()},
                                    options_into(out.path() / "docs"));
  ASSERT_TRUE(exported) << exported.error().message;
  EXPECT_EQ(exported->notes,
            (std::vector<std::string>{
                "skipped " + plain.path().string() +
                    " (no guide: the test does not use velkor.test(..., {guide}))",
                failed.path().string() +
                    " did not pass: its guide starts with a warning, do not publish it as it is"}));
  ASSERT_TRUE(exported->document);
  EXPECT_FALSE(exported->wiki);
  EXPECT_EQ(exported->document->runs, 2u);
  EXPECT_EQ(exported->document->file_name, "Guides.docx");
  EXPECT_TRUE(fs::is_regular_file(out.path() / "docs" / "Guides.docx"));

  auto wiki = export_run_guides(
      {passed.path()},
      options_into(out.path() / "wiki", cli::GuideExportFormat::azure_devops_wiki));
  ASSERT_TRUE(wiki) << wiki.error().message;
  ASSERT_TRUE(wiki->wiki);
  EXPECT_EQ(wiki->wiki->pages.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(out.path() / "wiki" / "Checkout.md"));
}

TEST(GuideExportRun, NothingToExportAndReportsThatCannotBeRead) {
  testing::TempDir out("velkor-guide-none");
  auto plain = run_folder("20261105-153012-a", "A", false);
  auto also = run_folder("20261105-153013-b", "B", false);
  auto none = export_run_guides({plain.path(), also.path()}, options_into(out.path() / "docs"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->notes.size(), 3u);
  EXPECT_EQ(none->notes.back(), "no run produced a guide: nothing was exported");
  EXPECT_FALSE(none->document || none->wiki);
  EXPECT_FALSE(fs::exists(out.path() / "docs"));

  // A later folder that cannot be read ends the whole export: the notes are dropped and
  // nothing is written.
  auto good = run_folder("20261105-153014-c", "C");
  testing::TempDir empty("velkor-guide-missing");
  auto missing = export_run_guides({good.path(), plain.path(), empty.path()},
                                   options_into(out.path() / "docs"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ExportErrorKind::Io);
  EXPECT_EQ(missing.error().message, "could not read " + (empty.path() / "report.json").string() +
                                         ": No such file or directory (os error 2)");
  empty.write("report.json", "{\"version\": 1,\n \"id\": 7}");
  auto broken = export_run_guides({empty.path()}, options_into(out.path() / "docs"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ExportErrorKind::Io);
  EXPECT_EQ(broken.error().message.rfind(
                "could not parse " + (empty.path() / "report.json").string() + ": ", 0),
            0u)
      << broken.error().message;
  EXPECT_NE(broken.error().message.find(" at line 2 column "), std::string::npos);
  EXPECT_FALSE(fs::exists(out.path() / "docs"));
}

TEST(GuideExportRun, GroupsFoldersAndFirstViewports) {
  const std::vector<GuideRun> runs = {{"t1", "/o/en/t1-mobile", "mobile", "en"},
                                      {"t1", "/o/en/t1-desktop", "desktop", "en"},
                                      {"t1", "/o/pl/t1-mobile", "mobile", "pl"},
                                      {"t2", "/o/en/t2", std::nullopt, "en"},
                                      {"t3", "/o/t3", std::nullopt, std::nullopt}};
  const auto groups = group_guide_runs_by_lang(runs);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].language_code, "en");
  EXPECT_EQ(groups[0].runs.size(), 3u);
  EXPECT_EQ(groups[0].runs[2].report_folder, "/o/en/t2");
  EXPECT_EQ(groups[1].language_code, "pl");
  EXPECT_EQ(groups[2].language_code, std::nullopt);

  const auto first = first_viewport_runs(groups[0].runs);
  EXPECT_EQ(first.folders, (std::vector<fs::path>{"/o/en/t1-mobile", "/o/en/t2"}));
  EXPECT_EQ(first.notes,
            (std::vector<std::string>{
                "skipped /o/en/t1-desktop: only the first viewport of t1 is exported"}));

  GuideExportOptions o = options_into("/w/docs", cli::GuideExportFormat::azure_devops_wiki);
  o.wiki_path = "Guides";
  o.overwrite = true;
  const auto es = export_options_for_lang(o, "es");
  EXPECT_EQ(es.folder, fs::path("/w/docs/es"));
  EXPECT_EQ(es.wiki_path, "Guides");
  EXPECT_TRUE(es.overwrite);
  EXPECT_EQ(es.format, cli::GuideExportFormat::azure_devops_wiki);
}

TEST(GuideExportRun, EachFailureClassGivesItsExitCodeAndHint) {
  const std::string overwrite_hint =
      "pass --guide-export-overwrite to replace the existing files, or use another "
      "--guide-export-dir; nothing was written";
  struct Case {
    ExportErrorKind kind;
    std::uint8_t code;
    std::optional<std::string> hint;
  };
  for (const auto& c : std::vector<Case>{{ExportErrorKind::Exists, 2, overwrite_hint},
                                         {ExportErrorKind::Io, 1, std::nullopt},
                                         {ExportErrorKind::Refused, 2, std::nullopt}}) {
    const auto end =
        add_export_failure(std::nullopt, guide_export::export_error(c.kind, "why"), "/w/docs");
    EXPECT_EQ(end.exit_code, c.code);
    EXPECT_EQ(end.error.kind, RunErrorKind::exported);
    EXPECT_EQ(end.error.message, "guide export to /w/docs failed: why");
    EXPECT_EQ(end.error.hint, c.hint);
  }
  // An earlier error keeps its kind and hint; the texts are joined in order.
  const RunEndError reporter{RunErrorKind::usage, "could not write junit.xml", std::nullopt};
  const auto joined = add_export_failure(
      reporter, guide_export::export_error(ExportErrorKind::Exists, "exists"), "/w");
  EXPECT_EQ(joined.error.kind, RunErrorKind::usage);
  EXPECT_EQ(joined.error.message, "could not write junit.xml; guide export to /w failed: exists");
  EXPECT_EQ(joined.error.hint, overwrite_hint);
}

TEST(GuideExportRun, TheStepExportsEachLanguageIntoItsFolderAndSaysSo) {
  testing::TempDir out("velkor-guide-langs");
  auto en_mobile = run_folder("20261105-153012-en-m", "Sign in");
  auto en_desktop = run_folder("20261105-153013-en-d", "Sign in");
  auto pl = run_folder("20261105-153014-pl", "Logowanie");
  const std::vector<GuideRun> runs = {{"t1", en_mobile.path(), "mobile", "en"},
                                      {"t1", en_desktop.path(), "desktop", "en"},
                                      {"t1", pl.path(), "mobile", "pl"}};
  const auto options = options_into(out.path() / "docs");

  std::ostringstream err;
  auto end = export_guides_after_run(runs, options, true, std::nullopt, 0, err);
  EXPECT_FALSE(end.error);
  EXPECT_EQ(end.exit_code, 0);
  const fs::path en_doc = fs::canonical(out.path()) / "docs" / "en" / "Sign-in.docx";
  const fs::path pl_doc = fs::canonical(out.path()) / "docs" / "pl" / "Logowanie.docx";
  ASSERT_TRUE(fs::is_regular_file(en_doc)) << err.str();
  ASSERT_TRUE(fs::is_regular_file(pl_doc));
  auto kib = [](const fs::path& p) { return std::to_string((fs::file_size(p) + 1023) / 1024); };
  EXPECT_EQ(err.str(), "velkor-test: guide export: skipped " + en_desktop.path().string() +
                           ": only the first viewport of t1 is exported\n"
                           "velkor-test: guide export: " +
                           en_doc.string() + " (1 guide(s), 2 step(s), 4 picture(s), " +
                           kib(en_doc) +
                           " KiB)\n"
                           "velkor-test: guide export: " +
                           pl_doc.string() + " (1 guide(s), 2 step(s), 4 picture(s), " +
                           kib(pl_doc) + " KiB)\n");

  // With one language everything goes into the folder itself.
  std::ostringstream again;
  auto wiki = options_into(out.path() / "wiki", cli::GuideExportFormat::azure_devops_wiki);
  end = export_guides_after_run({runs[0]}, wiki, false, std::nullopt, 0, again);
  EXPECT_FALSE(end.error);
  EXPECT_EQ(again.str(), "velkor-test: guide export: 1 page(s), 4 attachment(s) in " +
                             (out.path() / "wiki").string() + "\n");
}

TEST(GuideExportRun, AFailingGroupDoesNotStopTheNextAndTheCodeNeverFalls) {
  testing::TempDir out("velkor-guide-fail");
  auto en = run_folder("20261105-153012-en", "Sign in");
  auto pl = run_folder("20261105-153013-pl", "Logowanie");
  const auto options = options_into(out.path() / "docs");
  std::ostringstream first;
  ASSERT_FALSE(export_guides_after_run({{"t1", pl.path(), std::nullopt, "pl"}}, options, true,
                                       std::nullopt, 0, first)
                   .error)
      << first.str();

  // en cannot be read; pl is refused because its document exists now.
  fs::remove(en.path() / "report.json");
  const std::vector<GuideRun> runs = {{"t1", en.path(), std::nullopt, "en"},
                                      {"t1", pl.path(), std::nullopt, "pl"}};
  std::ostringstream err;
  auto end = export_guides_after_run(runs, options, true, std::nullopt, 0, err);
  ASSERT_TRUE(end.error);
  EXPECT_EQ(end.exit_code, 2);
  EXPECT_EQ(end.error->kind, RunErrorKind::exported);
  EXPECT_EQ(end.error->hint,
            "pass --guide-export-overwrite to replace the existing files, or use another "
            "--guide-export-dir; nothing was written");
  const std::string en_text = "guide export to " + (out.path() / "docs" / "en").string() +
                              " failed: could not read " + (en.path() / "report.json").string() +
                              ": No such file or directory (os error 2)";
  ASSERT_EQ(
      end.error->message.rfind(
          en_text + "; guide export to " + (out.path() / "docs" / "pl").string() + " failed: ", 0),
      0u)
      << end.error->message;
  EXPECT_NE(end.error->message.find("Logowanie.docx already exists"), std::string::npos)
      << end.error->message;
  EXPECT_EQ(err.str().rfind("velkor-test: " + en_text + "\nvelkor-test: guide export to ", 0), 0u)
      << err.str();

  // A run whose tests failed keeps its higher code; the export only adds to it.
  std::ostringstream later;
  end = export_guides_after_run(runs, options, true, std::nullopt, 3, later);
  EXPECT_EQ(end.exit_code, 3);
}

}  // namespace
}  // namespace velkor::run
