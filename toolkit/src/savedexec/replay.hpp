#pragma once
// Replaying a saved test: everything that can refuse a replay is checked before its script
// runs (`prepare_saved_test_run`), then the prepared script runs in the sandbox with the test
// executor recording it (`run_prepared_test`), and the tab's viewport and language are undone.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "guide/lang.hpp"
#include "guide/replay.hpp"
#include "layout/viewport.hpp"
#include "model/report_enums.hpp"
#include "sandbox/records.hpp"
#include "sandbox/time_limit.hpp"
#include "saved/store.hpp"
#include "savedexec/time_limit.hpp"
#include "script/result.hpp"
#include "server/state.hpp"
#include "testexec/state.hpp"
#include "tools/dispatch.hpp"

namespace velkor::testexec {
class RunGuard;
}

namespace velkor::savedexec {

/// What a caller asks of one replay.
struct ReplayRequest {
  // Declared so that the record is no aggregate: g++ 12 miscompiles aggregates passed by
  // value into coroutines.
  ReplayRequest() = default;
  std::string id;
  std::optional<std::filesystem::path> project;  ///< look only in the project at this folder
  std::optional<std::string> env;                ///< an env name or an http(s) URL
  std::optional<std::string> record;             ///< overrides the header's record mode
  std::optional<std::string> tab_id;             ///< replay here instead of in a new tab
  std::optional<model::ViewportSpec> viewport;   ///< instead of the test's first viewport
  std::optional<bool> layout_check;              ///< instead of the test's setting
  std::optional<guide::Lang> lang;               ///< replay as a guide in this language
};

/// A replay ready to run: its script, its tab with the viewport and language applied, and
/// what the test executor needs to record and guard it.
struct PreparedRun {
  PreparedRun() = default;  // no aggregate, as above
  std::optional<model::ViewportRun> viewport;
  std::string test_id;
  std::optional<std::string> ticket;
  std::optional<std::string> env;  ///< the chosen env's name ("url" for one made of a URL)
  std::optional<std::string> collection_run_id;
  std::optional<std::string> locale_note;  ///< the language could not be applied to the tab
  std::shared_ptr<const server::ReplayControl> control;
  std::optional<guide::GuideLangTexts> guide;
  std::shared_ptr<testexec::RunGuard> guard;
  bool layout_check = false;
  std::optional<guide::Lang> lang;
  std::optional<model::RecordMode> record;
  std::string script;
  std::optional<sandbox::ScriptOrigin> origin;  ///< the test's file, for the engine's positions
  std::string tab_id;
  /// The caller's limit (`replay_time_limit`), as it reaches the script thread.
  sandbox::TimeLimit time_limit = replay_time_limit(std::nullopt);
  testexec::ProjectContext project;
};

/// "play-" and 12 lower-case hex digits from the system's random source.
std::string new_replay_id();

/// A new control for a replay of `test_id`; the slow-motion delay is cut to 5000 ms.
std::shared_ptr<server::ReplayControl> new_replay_control(std::string replay_id,
                                                          std::string test_id,
                                                          std::uint64_t slow_mo_ms);

/// An env's base URL joined with a path, as the sandbox's velkor.url joins them. The base is a
/// folder unless the last segment of its path holds a dot (…/index.html, …/app.php); its query
/// and fragment do not count. A folder, with or without its final "/", gets the path below it,
/// the path's leading slashes dropped (…/app and "/login.html" give …/app/login.html); a file
/// is a page's address, and the path resolves as a link on that page does ("/cart" from the
/// site's root, "cart" beside the page). The empty path gives the base's own address with its
/// query and fragment: a folder's with its final "/", a file's as written. An http(s) path, in
/// any letter case, is returned as it is.
std::string join_base_url(std::string_view base, std::string_view path);

/// The env of a replay: the requested name or URL, else the header's env, else its baseUrl
/// as a URL, else the configuration's default env (possibly none); `select_env`'s message for
/// an unknown name.
Result<std::optional<project::EnvConfig>> prepare_env_lookup(const project::ProjectConfig& config,
                                                             const std::optional<std::string>& env,
                                                             const saved::Meta& meta);

/// Readonly and approved by the header itself: a human author or `readOnlyApproved`.
bool counts_as_read_only_approved(const saved::Meta& meta);

/// A saved test's script and where it stands in the test's file.
struct SavedTestScript {
  std::string text;
  sandbox::ScriptOrigin origin;
};

/// The script a saved test runs as: the source itself when it calls `velkor.test(`; otherwise
/// the source inside one test named after the header, returning the source's own value. The
/// script's first line holds only that opening, and the source follows at the line and column
/// it has in its file, so that every position the engine reports is the file's own (when the
/// source starts on the file's first line, only the lines are).
SavedTestScript saved_test_script(const saved::SavedTest& test,
                                  std::optional<model::RecordMode> record);

/// Finds the test, loads its project's configuration, chooses the env, refuses what may not
/// run (guide texts and names, protected envs, undeclared credentials, a bad record mode,
/// viewports that do not read, tests switched off, a tab that is missing, claimed or
/// protected), opens or takes the tab, applies the viewport and language and builds the
/// script. The first refusal is the error text. `control` is the caller's; `time_limit` goes
/// with the prepared run to its script.
Async<Result<PreparedRun>> prepare_saved_test_run(
    sandbox::TimeLimit time_limit, tools::ToolContext context, ReplayRequest request,
    std::shared_ptr<const server::ReplayControl> control);

/// Runs a prepared replay's script with the test executor recording it in the prepared tab,
/// then removes the viewport and language overrides it applied (a failed reset is only a
/// diagnostic). `progress` receives the run's progress lines when given.
Async<Result<script::ScriptRunOutput>> run_prepared_test(PreparedRun prepared,
                                                         tools::ToolContext context,
                                                         testexec::ProgressSink progress);

}  // namespace velkor::savedexec
