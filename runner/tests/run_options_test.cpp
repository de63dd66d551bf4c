// The run command's option checks, in the order a user meets them, and what the options say once
// read: the reporters and the folders made absolute.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/options.hpp"

namespace velkor::run {
namespace {

namespace fs = std::filesystem;

TEST(RunOptions, ChecksReportersAndPaths) {
  struct Case {
    std::function<void(cli::RunArgs&)> change;
    std::optional<std::string> message;
  };
  const std::string long_id(48, 'a');
  for (const auto& c : std::vector<Case>{
           {[](cli::RunArgs& a) { a.timeout_ms = 4999; },
            "--timeout-ms must be between 5000 and 600000"},
           {[](cli::RunArgs& a) { a.timeout_ms = 600001; },
            "--timeout-ms must be between 5000 and 600000"},
           {[](cli::RunArgs& a) { a.timeout_ms = 5000; }, std::nullopt},
           {[&](cli::RunArgs& a) { a.tests = {long_id}; }, std::nullopt},
           {[&](cli::RunArgs& a) { a.tests = {long_id + "a"}; },
            "--test " + long_id +
                "a is not a test id (lower-case letters, digits and -; see velkor-test list)"},
           {[](cli::RunArgs& a) { a.tests = {"-x"}; },
            "--test -x is not a test id (lower-case letters, digits and -; see velkor-test list)"},
           {[](cli::RunArgs& a) {
              a.cdp_url = "ws://127.0.0.1:9222/devtools/browser/x";
              a.engine = cli::EngineKind::lite;
            },
            "--cdp-url drives an existing browser: it goes with --engine cdp, not lite"},
           {[](cli::RunArgs& a) {
              a.guide_export = cli::GuideExportFormat::docx;
              a.guide_export_title = "Checkout";
            },
            std::nullopt},
           {[](cli::RunArgs& a) {
              a.guide_export = cli::GuideExportFormat::html;
              a.guide_export_title = " readme ";
            },
            "--guide-export-title: the title \"readme\" would create readme.docx or .html, a file "
            "name that tools read as instructions or that a repository keeps for itself; give the "
            "document another title"},
           {[](cli::RunArgs& a) {
              a.guide_export = cli::GuideExportFormat::azure_devops_wiki;
              a.guide_export_title = "Checkout";
            },
            "--guide-export-title goes with --guide-export docx or html (a wiki page is named by "
            "its guide's title)"},
           {[](cli::RunArgs& a) {
              a.guide_export = cli::GuideExportFormat::azure_devops_wiki;
              a.guide_wiki_path = "Guides/Onboarding";
            },
            std::nullopt},
           {[](cli::RunArgs& a) {
              a.guide_export = cli::GuideExportFormat::docx;
              a.guide_wiki_path = "Guides";
            },
            "--guide-wiki-path goes with --guide-export azure-devops-wiki, not docx or html"},
           {[](cli::RunArgs& a) {
              a.guide_export = cli::GuideExportFormat::azure_devops_wiki;
              a.guide_wiki_path = "Guides/ ... ";
            },
            "--guide-wiki-path: wikiPath segment \"...\" is not a valid page title"},
       }) {
    cli::RunArgs args;
    c.change(args);
    const auto failure = validate_run_args(args);
    EXPECT_EQ(failure ? std::optional(failure->message) : std::nullopt, c.message);
  }
  cli::RunArgs kinds;
  EXPECT_EQ(reporter_kinds(kinds), std::vector{cli::ReporterKind::pretty});
  kinds.reporters = {cli::ReporterKind::json, cli::ReporterKind::junit, cli::ReporterKind::json};
  EXPECT_EQ(reporter_kinds(kinds),
            (std::vector{cli::ReporterKind::json, cli::ReporterKind::junit}));
  const fs::path cwd = fs::current_path();
  EXPECT_EQ(absolute_path("results"), cwd / "results");
  EXPECT_EQ(absolute_path("./a/../b/"), cwd / "b");
  EXPECT_EQ(absolute_path("/x/./y/../z"), fs::path("/x/z"));
}

}  // namespace
}  // namespace velkor::run
