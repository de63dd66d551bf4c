#pragma once
// The protected-project guard of one replayed saved test. It holds every page the run reaches
// to the project's protections: a navigation to a protected host, or a page on a protected or
// undeterminable origin, stops the run unless the test is approved read-only; a fetch from the
// page that writes to a protected env, a WebSocket message sent to one, and test code run in
// one of its pages (evaluate, fromEval) are refused for every test. The first reason the run was
// stopped for is kept; every later guarded action is refused with it.
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/value_fwd.hpp"
#include "project/config.hpp"
#include "tools/batch.hpp"
#include "tools/dispatch.hpp"

namespace velkor::testexec {

struct ReplayContext;

class RunGuard {
 public:
  RunGuard(project::ProjectConfig config, std::string test_id, bool read_only_ok,
           project::ReadOnlyState read_only_state)
      : config_(std::move(config)),
        test_id_(std::move(test_id)),
        read_only_ok_(read_only_ok),
        read_only_state_(read_only_state) {}

  const project::ProjectConfig& config() const { return config_; }
  const std::string& test_id() const { return test_id_; }
  /// The test is marked readOnly and carries a current approval.
  bool read_only_ok() const { return read_only_ok_; }
  project::ReadOnlyState read_only_state() const { return read_only_state_; }

  /// Keeps the message when no stop reason is kept yet; answers the message itself.
  std::string set_run_stop_reason(std::string message);
  /// The first stop reason, or none.
  std::optional<std::string> run_stop_reason() const;

 private:
  project::ProjectConfig config_;
  std::string test_id_;
  bool read_only_ok_ = false;
  project::ReadOnlyState read_only_state_ = project::ReadOnlyState::not_read_only;
  mutable std::mutex mutex_;
  std::optional<std::string> stop_reason_;
};

/// Before a navigation (`before`), the target the script gave; after reaching a page, the page's
/// URL ("" when none). A violation keeps the stop reason and answers its message.
std::optional<std::string> guard_run_origin(RunGuard& guard, std::string_view url,
                                            const ReplayContext& replay, bool before);

/// The origin check of the tab's current page; none when the replay has no guard.
Async<std::optional<std::string>> check_page_origin(tools::ToolContext session,
                                                    std::shared_ptr<ReplayContext> replay,
                                                    std::optional<std::string> tab);

/// Whether a URL is protected, as the caller decides it.
using ProtectedUrl = std::function<bool(std::string_view)>;

/// The check of a page_fetch call: a fetch that writes (not GET or HEAD without a body) to a
/// protected URL is refused; so is any fetch without a tab whose address can be read.
Async<std::optional<std::string>> refusal_message(tools::ToolContext session,
                                                  ProtectedUrl is_protected, json::Value args,
                                                  std::optional<std::string> tab);

/// The check before each action of a guarded test run: the stop reason once there is one, the
/// navigation target, the page the action acts on, page fetches, stream messages, and test
/// code for the page (a call holding its tool row's `page_code_arg`).
Async<std::optional<std::string>> guard_script_tool_call(tools::ToolContext session,
                                                         std::shared_ptr<ReplayContext> replay,
                                                         std::string tool, json::Value args,
                                                         std::optional<std::string> tab);

/// The same check for each step of a batch, bound to the batch call's session, replay and tab.
tools::BatchStepHook guard_batch_step(tools::ToolContext session,
                                      std::shared_ptr<ReplayContext> replay,
                                      std::optional<std::string> tab);

}  // namespace velkor::testexec
