#pragma once
// Run ids and run folders: every stored run lives in a folder of its own, named by its id.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/result.hpp"

namespace velkor::runs {

/// At most 41 characters of [a-z0-9-], no leading, trailing or doubled "-"; "test" when empty.
std::string slugify_name(std::string_view name);

/// "YYYYMMDD-hhmmss-{slug}" for a run that started at `started_ms` (UTC).
std::string run_folder_name(std::int64_t started_ms, std::string_view name);

/// 17–64 bytes: 8 digits, "-", 6 digits, "-", then [-0-9a-z]+. Dates are not validated.
bool is_run_id(std::string_view text);

struct RunFolder {
  std::string id;
  std::filesystem::path folder;
};

/// Creates the root if needed and a new folder for the run, adding "-2" … "-99" on a clash.
/// Fails with the system's error (its code kept, for the "(os error N)" form), or after 99
/// clashes with an error equal to `std::errc::file_exists` whose message is "too many runs
/// with this name in the same second".
std::expected<RunFolder, std::error_code> create_run_folder(const std::filesystem::path& root,
                                                            std::int64_t started_ms,
                                                            std::string_view name);

/// The ids of the runs under `root`, newest first, at most 1000. Missing root: empty.
std::vector<std::string> list_run_ids(const std::filesystem::path& root);

/// Removes every run folder beyond the newest `keep` (0 counts as 1), never `current_id`.
/// Works from the full listing, so a root past the listing cap still shrinks. Returns the
/// removed ids, newest first. Never fails: what cannot be removed stays.
std::vector<std::string> prune_run_folders(const std::filesystem::path& root, std::uint64_t keep,
                                           std::optional<std::string_view> current_id);

/// Remembers that `alias` (a replay id) made the run `run_id`; the newest 500 pairs are kept.
void remember_run_alias(std::string_view alias, std::string_view run_id);

/// The reference itself when it is a run id, else the run most recently remembered under it.
std::optional<std::string> resolve_run_id(std::string_view reference);

/// Every run remembered under `alias`, oldest first (a replay's script may run several tests).
std::vector<std::string> runs_of_alias(std::string_view alias);

}  // namespace velkor::runs
