/*
 * Checks the run command's arguments in a fixed order and answers the first refusal it meets, or
 * nothing when all of them pass. Refusals of an argument's form come back as usage failures, while
 * a bad browser address goes through the engine failure conversion, which keeps its own exit code.
 * The other functions turn arguments into what the run works with. None of them keeps state, so
 * they can be called in whatever order suits.
 */
#include "run/options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "engine/choice.hpp"
#include "guide/lang.hpp"
#include "guide_export/names.hpp"
#include "saved/store.hpp"
#include "savedexec/time_limit.hpp"

namespace velkor::run {
namespace {

namespace fs = std::filesystem;
using runner::RunFailure;

}  // namespace

std::optional<RunFailure> validate_run_args(const cli::RunArgs& args) {
  // The command line refuses what a replay would hold to its range: a run never lasts other
  // than it was asked to.
  constexpr sandbox::TimeoutRange range = savedexec::kReplayTimeouts;
  if (!range.holds(args.timeout_ms))
    return runner::usage_failure(
        fmt::format("--timeout-ms must be between {} and {}", range.min_ms, range.max_ms));
  if (args.cdp_url) {
    // Parsed before the engine kind is looked at, so a malformed address is reported first, even
    // with the lite engine.
    auto parsed = engine::parse_cdp_url(*args.cdp_url);
    if (auto* bad = std::get_if<engine::EngineFailure>(&parsed)) return engine_run_failure(*bad);
    if (args.engine == cli::EngineKind::lite)
      return runner::usage_failure(
          "--cdp-url drives an existing browser: it goes with --engine cdp, not lite");
  }
  // The path is parsed here only to refuse a bad one early; the parsed levels are dropped.
  if (args.guide_wiki_path)
    if (auto levels = guide_export::parse_wiki_path(args.guide_wiki_path); !levels)
      return runner::usage_failure("--guide-wiki-path: " + levels.error().text());
  // False also when no export was asked, so the checks for docx and html test args.guide_export as
  // well.
  const bool wiki = args.guide_export == cli::GuideExportFormat::azure_devops_wiki;
  if (args.guide_export && !wiki && args.guide_export_title)
    if (auto title = guide_export::check_guide_document_title(*args.guide_export_title); !title)
      return runner::usage_failure("--guide-export-title: " + title.error().text());
  if (wiki && args.guide_export_title)
    return runner::usage_failure(
        "--guide-export-title goes with --guide-export docx or html (a wiki page is named by its "
        "guide's title)");
  if (args.guide_export && !wiki && args.guide_wiki_path)
    return runner::usage_failure(
        "--guide-wiki-path goes with --guide-export azure-devops-wiki, not docx or html");
  if (auto langs = guide::parse_langs(args.langs); !langs)
    return runner::usage_failure("--lang: " + langs.error().text());
  for (const auto& id : args.tests)
    if (!saved::is_saved_test_id(id))
      return runner::usage_failure(fmt::format(
          "--test {} is not a test id (lower-case letters, digits and -; see velkor-test list)",
          id));
  return std::nullopt;
}

std::vector<cli::ReporterKind> reporter_kinds(const cli::RunArgs& args) {
  std::vector<cli::ReporterKind> kinds;
  for (auto k : args.reporters)
    if (std::find(kinds.begin(), kinds.end(), k) == kinds.end()) kinds.push_back(k);
  if (kinds.empty()) kinds.push_back(cli::ReporterKind::pretty);
  return kinds;
}

fs::path absolute_path(const fs::path& path) {
  fs::path full = path;
  if (!path.is_absolute()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    // If the current folder cannot be read, the path stays relative and is only normalised.
    if (!ec) full = cwd / path;
  }
  fs::path normal = full.lexically_normal();
  // A trailing slash survives normalising as an empty file name: in /work, "a/../out/" becomes
  // "/work/out/", and its parent "/work/out" drops the slash. The root "/" has no relative part
  // and is left as it is.
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

runner::RunFailure engine_run_failure(const engine::EngineFailure& failure) {
  return runner::RunFailure{
      failure.message, failure.hint, failure.exit_code,
      failure.exit_code == 3 ? runner::RunFailure::Kind::engine : runner::RunFailure::Kind::usage};
}

}  // namespace velkor::run
