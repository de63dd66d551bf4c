#pragma once
// The guide_export tool: recorded guide runs published as an Azure DevOps wiki folder, one docx
// document or one self-contained HTML page, into a folder the caller names inside a known
// project or into a new folder of Velkor's exports folder.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/value_fwd.hpp"
#include "tools/dispatch.hpp"
#include "util/result.hpp"

namespace velkor::testexec {

void register_guide_export_tool(tools::ToolRegistry& registry);

/// The trimmed text of a JSON string; none for a missing, non-string or blank value.
std::optional<std::string> nonblank_str_arg(const json::Value& args, std::string_view key);

/// The ids in order, or "runIds must be strings" at the first element that is not a string.
Result<std::vector<std::string>> collect_run_ids(const json::Value& elements);

/// "exports" beside the test-runs folder (inside it when it has no parent).
std::filesystem::path exports_folder_of(const std::filesystem::path& test_runs);

/// The first of `base`, `base-2` … `base-{last}` inside `folder` at which nothing exists (a
/// link counts as existing); none when all are taken.
std::optional<std::filesystem::path> free_folder_name(const std::filesystem::path& folder,
                                                      std::string_view base,
                                                      std::uint32_t last = 999);

}  // namespace velkor::testexec
