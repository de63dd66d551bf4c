/*
 * Copies the report page, pictures and DOM snapshots of a stored run into a sub-folder of an
 * exports folder that has to stay inside a given root. The export collects names, resolves the
 * exports place without creating anything, checks every file, and only then opens the target
 * folder and copies file by file. Failures travel as ready-worded texts in the returned results.
 * The resolve, open and replace steps are public so that other exports can share them; they must
 * run in that order, because each one relies on what the one before it established.
 */
#include "runs/run_export.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "runs/run_folders.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace velkor::runs {
namespace fs = std::filesystem;
namespace {

// Bounds on one export: the number of names taken from the run folder and the size of each file.
// The size message in export_test_run spells out its 40, so both have to change together.
constexpr std::size_t kMaxFiles = 400;
constexpr std::uint64_t kMaxFileBytes = 40ull * 1048576;

std::string export_path_text(const fs::path& path) {
  return util::utf8_lossy(path.native());
}

// Looks at the entry itself and does not follow a link, so a link shows up as neither a regular
// file nor a folder. `ec` is written only on failure.
std::optional<struct stat> lstat_of(const fs::path& path, std::error_code& ec) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    ec = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  return st;
}

}  // namespace

// With no slash allowed and no leading dot, neither "a/b" nor ".." passes, so a joined name stays
// directly in its folder. The ranges are spelled out to keep the answer independent of the locale.
bool is_export_file_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

bool is_exportable_name(std::string_view name) {
  if (!is_export_file_name(name)) return false;
  if (name == "report.html" || name.ends_with(".dom.txt")) return true;
  // The last dot decides and case counts: "step.1.png" passes, "step.PNG" does not.
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot + 1) == "png";
}

std::string io_error_text(std::error_code error) {
  // Only these two categories carry an errno, for example 13 as "(os error 13)". In a category
  // with numbers of its own, such as the one in run_folders.cpp, the number would mean nothing to
  // a reader.
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return fmt::format("{} (os error {})", error.message(), error.value());
  }
  return error.message();
}

std::string could_not_create_message(const fs::path& path, std::error_code error) {
  return fmt::format("could not create {}: {}", export_path_text(path), io_error_text(error));
}
std::string could_not_read_message(std::string_view name, std::error_code error) {
  return fmt::format("could not read {}: {}", name, io_error_text(error));
}
std::string could_not_replace_message(std::string_view name, std::error_code error) {
  return fmt::format("could not replace {}: {}", name, io_error_text(error));
}
std::string could_not_write_message(std::string_view name, std::error_code error) {
  return fmt::format("could not write {}: {}", name, io_error_text(error));
}

Result<RunExport> export_test_run(const std::string& run_id, const fs::path& run_folder,
                                  const fs::path& exports, const fs::path& root) {
  // The id becomes a folder name below, and its alphabet of digits, lower-case letters and "-"
  // leaves no way to write a path in it.
  if (!is_run_id(run_id)) return fail("not a test run id");

  std::error_code ec;
  fs::directory_iterator listing(run_folder, ec);
  if (ec) return fail(fmt::format("could not read the run folder: {}", io_error_text(ec)));
  std::vector<std::string> names;
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // symlink_status describes the link and not what it points to, so a linked picture is passed
    // over, as are folders.
    if (listing->symlink_status(type_ec).type() != fs::file_type::regular || type_ec) continue;
    std::string name = listing->path().filename().string();
    if (!util::is_valid_utf8(name) || !is_exportable_name(name)) continue;
    names.push_back(std::move(name));
  }
  // Directory order is arbitrary; sorting makes the result's file list, and the choice of names
  // kept at the cap, the same on every export.
  std::sort(names.begin(), names.end());
  if (names.size() > kMaxFiles) names.resize(kMaxFiles);
  if (std::find(names.begin(), names.end(), "report.html") == names.end()) {
    return fail("the run has no report.html to export");
  }

  auto place = resolve_exports_place(exports, root);
  if (!place) return std::unexpected(place.error());

  // A full pass before anything is created: one oversized or replaced file among many ends the
  // export while the exports folder is still untouched. The type is checked again because an entry
  // can change after the listing.
  for (const auto& name : names) {
    std::error_code stat_ec;
    auto st = lstat_of(run_folder / name, stat_ec);
    if (!st) return fail(could_not_read_message(name, stat_ec));
    if (!S_ISREG(st->st_mode)) return fail(fmt::format("{} is not a regular file", name));
    if (static_cast<std::uint64_t>(st->st_size) > kMaxFileBytes) {
      return fail(fmt::format("{} is larger than {} MB", name, 40));
    }
  }

  auto target = open_export_folder(*place, run_id);
  if (!target) return std::unexpected(target.error());

  RunExport result;
  for (const auto& name : names) {
    // The size limit is passed again because the file may have grown since the check above.
    auto bytes = util::read_regular_file(run_folder / name, kMaxFileBytes);
    if (!bytes) return fail(could_not_read_message(name, bytes.error().error));
    // An error ends the export at once; files put in place by earlier turns stay there.
    if (auto put = replace_export_file(*target, name, *bytes); !put) {
      return std::unexpected(put.error());
    }
    result.bytes += bytes->size();
    result.files.push_back(name);
  }
  result.dir = export_path_text(*target);
  result.reportHtml = export_path_text(*target / "report.html");
  return result;
}

Result<ExportsPlace> resolve_exports_place(const fs::path& exports, const fs::path& root) {
  std::error_code ec;
  // canonical needs an existing path, so a missing root fails here and is not created.
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec)
    return fail(fmt::format("could not resolve {}: {}", export_path_text(root), io_error_text(ec)));
  auto resolved = util::resolve_output_dir(exports);
  if (!resolved) return std::unexpected(resolved.error());
  // Compares resolved paths, not the texts given: with root /p, an exports folder /p/out that
  // links to /srv/x counts as /srv/x and is refused.
  if (!util::path_lies_inside(*resolved, canonical_root)) {
    return fail(fmt::format(
        "the exports folder {} resolves outside {} (a symlink?): refusing to write there",
        export_path_text(exports), export_path_text(root)));
  }
  return ExportsPlace{std::move(canonical_root), std::move(*resolved)};
}

Result<fs::path> open_export_folder(const ExportsPlace& place, std::string_view run_id) {
  std::error_code ec;
  fs::create_directories(place.resolved, ec);
  if (ec) return fail(could_not_create_message(place.resolved, ec));
  // Checked again once it exists: a link may have been planted while it was being made.
  fs::path canonical_exports = fs::canonical(place.resolved, ec);
  if (ec) return fail(io_error_text(ec));
  if (!util::path_lies_inside(canonical_exports, place.root))
    return fail("the exports folder moved outside its root");

  fs::path target = place.resolved / run_id;
  std::error_code target_ec;
  // Any failed look leads to mkdir, whose own error is then the one reported. A link to a folder
  // is not S_ISDIR here, so it is refused and not followed.
  if (auto st = lstat_of(target, target_ec); !st) {
    // mkdir makes just this one level and fails if something has taken the name since the look
    // above; the mode is narrowed by the process's umask.
    if (::mkdir(target.c_str(), 0777) != 0) {
      return fail(
          could_not_create_message(target, std::error_code(errno, std::generic_category())));
    }
  } else if (!S_ISDIR(st->st_mode)) {
    return fail(fmt::format("{} exists and is not a folder", export_path_text(target)));
  }
  return target;
}

Result<void> replace_export_file(const fs::path& folder, std::string_view name,
                                 std::string_view bytes) {
  std::error_code folder_ec;
  // Repeated for each file, since the folder could be swapped for a link between two writes.
  auto st = lstat_of(folder, folder_ec);
  if (!st || !S_ISDIR(st->st_mode)) {
    return fail(fmt::format("{} changed while it was being written", export_path_text(folder)));
  }
  const fs::path destination = folder / name;
  std::error_code dest_ec;
  // Nothing found at the destination simply goes on to the write.
  if (auto existing = lstat_of(destination, dest_ec)) {
    if (S_ISDIR(existing->st_mode)) {
      return fail(fmt::format("{} already exists in the export folder and is a folder", name));
    }
    // unlink removes a link itself and leaves its target alone, so the new bytes never go through
    // an old link.
    if (::unlink(destination.c_str()) != 0) {
      return fail(could_not_replace_message(name, std::error_code(errno, std::generic_category())));
    }
  }
  if (std::error_code write_ec = util::write_file_atomic(destination, bytes)) {
    return fail(could_not_write_message(name, write_ec));
  }
  return {};
}

}  // namespace velkor::runs
