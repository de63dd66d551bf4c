#pragma once
// The tools on a project's saved tests: test_list (one line per test of a project), test_get
// (one test with its source, step names and last runs), test_save (a script written as a test
// file of the project) and test_delete, with the listing entry that test_list and test_get
// share.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/value_fwd.hpp"
#include "model/run_brief.hpp"
#include "saved/store.hpp"
#include "tools/dispatch.hpp"

namespace velkor::savedexec {

/// The listing entry of a test as a JSON value (keys sorted): the header's fields, the
/// read-only standing the header itself grants, the file's path, the content digest, and
/// `lastRun` from the newest of `runs` (newest first) that belongs to the test. `project_root`
/// is given for a test of a project and shown as `projectRoot`.
json::Value saved_test_listing_value(const saved::SavedTest& test,
                                     const std::optional<std::filesystem::path>& project_root,
                                     const std::vector<model::RunBrief>& runs);

/// "{id}[ [temporary]][ [readOnly]] {name}[ · {ticket}][ · env {env}][ · credentials {…}]".
std::string test_list_line(const json::Value& entry);

/// Binds test_list, test_get, test_save and test_delete to their rows.
void register_saved_test_tools(tools::ToolRegistry& registry);

}  // namespace velkor::savedexec
