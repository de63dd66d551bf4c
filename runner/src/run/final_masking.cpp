/*
 * Masks a finished test folder's files again with a given list of secrets. Reports are parsed and
 * handed to the run file writer together with the secrets, while page texts are masked as plain
 * text and replaced. A null result stands for no failure, and a failure text is carried upwards
 * without stopping the work, so one file that cannot be written does not keep the rest from being
 * masked. The list of folders is narrowed first by comparing secret counts.
 */
#include "run/final_masking.hpp"

#include <fmt/format.h>

#include <system_error>

#include "guide/render.hpp"
#include "model/report_json.hpp"
#include "project/masking.hpp"
#include "runs/report_files.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace velkor::run {
namespace {

namespace fs = std::filesystem;

// Far above any file a run writes; a bigger one is not read into memory to find that out.
constexpr std::uintmax_t kMaxFileBytes = 64ull * 1048576;

std::string file_name_text(const fs::path& path) {
  return util::utf8_lossy(path.native());
}

// A run's folder: its report and the pages rendered from it.
std::optional<std::string> mask_run_files(const fs::path& folder,
                                          const std::vector<std::string>& secrets) {
  auto text = util::read_regular_file(folder / "report.json", kMaxFileBytes);
  // The folder walk calls this for directories that may hold no report, so an absent one must not
  // come back as a failure.
  if (!text) return std::nullopt;
  auto report = model::read_report_from_json(*text);
  if (!report) return std::nullopt;
  const runs::GuideRenderers renderers =
      report->guide ? guide::guide_renderers() : runs::GuideRenderers{};
  auto written = runs::write_run_files(folder, *report, secrets, renderers);
  if (!written)
    return fmt::format("could not write {}: {}", file_name_text(folder / "report.json"),
                       written.error().text());
  return std::nullopt;
}

// The match is on the suffix with its leading dot and is case-sensitive: "step-3.dom.txt" counts,
// "dom.txt" does not.
bool is_page_text(const fs::path& path) {
  const std::string name = path.filename().string();
  return name == "final.dom.txt" || name.ends_with(".dom.txt");
}

std::optional<std::string> mask_page_text(const fs::path& path,
                                          const std::vector<std::string>& secrets) {
  auto text = util::read_regular_file(path, kMaxFileBytes);
  if (!text) return std::nullopt;
  const std::string masked = project::mask_and_redact_text(*text, secrets);
  // Text that masking leaves unchanged is not written, so the file on disk is not touched.
  if (masked == *text) return std::nullopt;
  if (const std::error_code ec = util::write_file_atomic(path, masked))
    return fmt::format("could not write {}: {}", file_name_text(path), ec.message());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> mask_test_folder_again(const fs::path& folder,
                                                  const std::vector<std::string>& secrets) {
  // The directory iterator below yields what lies inside the folder but not the folder itself, so
  // its own report is handled first.
  std::optional<std::string> first = mask_run_files(folder, secrets);
  std::error_code ec;
  // The test's other runs lie inside its folder, one folder each, with their own reports.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::optional<std::string> failed;
    if (it->is_directory(ec)) {
      // Depth counts from 0 for entries directly in the folder. A directory "a" there is entered,
      // while "a/b" at depth 1 has its report handled but is not entered. The call must come
      // before the loop's increment, which is what would descend.
      if (it.depth() >= 1) it.disable_recursion_pending();
      failed = mask_run_files(it->path(), secrets);
    } else if (it->is_regular_file(ec) && is_page_text(it->path())) {
      failed = mask_page_text(it->path(), secrets);
    }
    if (failed && !first) first = std::move(failed);
  }
  return first;
}

std::optional<std::string> mask_test_folders_again(const std::vector<WrittenTestFolder>& folders,
                                                   const std::vector<std::string>& secrets) {
  std::optional<std::string> first;
  for (const auto& written : folders) {
    // Counts stand in for contents, which holds as long as secrets are added to the run's set and
    // not removed or swapped. With 3 secrets at the end, a folder written at 2 is masked again and
    // one written at 3 is skipped.
    if (written.secrets_then == secrets.size()) continue;
    auto failed = mask_test_folder_again(written.folder, secrets);
    if (failed && !first) first = std::move(failed);
  }
  return first;
}

}  // namespace velkor::run
