#include "headless/context_ahead.hpp"

#include <boost/asio.hpp>

#include "cdp/json_access.hpp"
#include "engine/ws.hpp"
#include "headless/browser_commands.hpp"
#include "json/value_fwd.hpp"
#include "util/time_limit.hpp"

namespace velkor::headless {
namespace asio = boost::asio;

namespace {

// How long the next test waits for its context made ahead before it makes one itself. The
// browser makes one in well under a second; past this something is wrong with the one made
// ahead, not with the browser's speed.
constexpr std::chrono::seconds kContextAheadWait{10};

// What is left of a quiet moment for a stage to go on within it, about half again the stage's
// time on an idle machine: the blank tab (its renderer started, its session attached) takes the
// browser 45 to 70 ms, the tab's setup 25 to 35. A stage that outlasts the moment holds up the
// test's next command by what it outlasts it; one left for later waits for the next quiet moment,
// or for the next test's start when none comes.
constexpr std::chrono::milliseconds kTabRoom{90};
constexpr std::chrono::milliseconds kSetupRoom{50};

// What a tab made ahead is set up with, when the engine has shown it accepts the whole setup;
// copies, since the making can outlive the host.
struct SetupAhead {
  std::string capture;
  std::string page_library;
};

// Waits at most `limit` for a signal on one of the context's channels.
asio::awaitable<void> wait_for_signal(std::shared_ptr<ContextAhead> ahead,
                                      ContextAhead::Signal ContextAhead::*channel,
                                      std::chrono::milliseconds limit) {
  auto signalled = [](std::shared_ptr<ContextAhead> a,
                      ContextAhead::Signal ContextAhead::*c) -> Async<bool> {
    co_await ((*a).*c).async_receive(asio::as_tuple(asio::use_awaitable));
    co_return true;
  };
  co_await util::within_time_limit(limit, signalled(std::move(ahead), channel));
}

// Waits for the quiet moment a stage of the making goes on in: none when what is left of the
// last one holds `room`, else the next signal.
asio::awaitable<void> next_stage(std::shared_ptr<ContextAhead> ahead,
                                 std::chrono::milliseconds room) {
  std::chrono::steady_clock::time_point until;
  {
    std::lock_guard lock(ahead->mutex);
    until = ahead->quiet_until;
  }
  if (until - std::chrono::steady_clock::now() >= room) co_return;
  co_await wait_for_signal(std::move(ahead), &ContextAhead::go_on, kContextAheadWait);
}

// A page's download would otherwise land in the browser's download folder, the user's own
// (~/Downloads, made when missing): nothing of a test's pages is written outside its run.
asio::awaitable<void> deny_downloads(std::shared_ptr<engine::CdpConnection> connection,
                                     std::string context) {
  json::Value params = {{"behavior", "deny"}, {"browserContextId", std::move(context)}};
  (void)co_await engine::send_cdp_command(std::move(connection), "Browser.setDownloadBehavior",
                                          std::move(params));
}

asio::awaitable<void> make_context_ahead(std::shared_ptr<engine::CdpConnection> connection,
                                         std::shared_ptr<ContextAhead> ahead,
                                         std::optional<SetupAhead> setup) {
  std::optional<std::string> context;
  std::optional<MadeTab> tab;
  json::Value params = {{"disposeOnDetach", true}};
  auto created = co_await engine::send_cdp_command(connection, "Target.createBrowserContext",
                                                   std::move(params));
  const std::string* context_id =
      created ? cdp::json_string(*created, "browserContextId") : nullptr;
  if (context_id) {
    context = *context_id;
    co_await deny_downloads(connection, *context);
  }
  // Each later stage waits for a quiet moment of the running test with room for it: on a busy
  // machine the browser takes longer over the whole making than the running test's pause
  // lasts, and the action after the pause waited for the rest.
  // Attached before the test that takes it starts: then the browser is busy with that test's
  // first commands. Nothing routes the session's events until a tab takes it, and it sends
  // none before its domains are enabled.
  if (context) {
    co_await next_stage(ahead, kTabRoom);
    json::Value create = {{"url", "about:blank"}, {"browserContextId", *context}};
    auto made = co_await create_attached_tab(connection, std::move(create));
    if (made) tab = std::move(*made);
  }
  // Set up too: the browser handles these in well over the time of a round trip (the scripts
  // are long), time the next test's start no longer spends. The sink hears the session from
  // its first event on; a blank page sends none of note before the test navigates it.
  if (tab && setup) {
    co_await next_stage(ahead, kSetupRoom);
    tab->events = std::make_shared<cdp::TabEventSink>();
    engine::register_session_sink(*connection, tab->session_id, tab->events);
    auto results = co_await send_tab_setup(CdpSession(tab->session_id, connection, tab->events),
                                           setup->capture, setup->page_library);
    if (results.page && results.network && results.installed)
      tab->capture_installed = std::move(setup->capture);
  }
  bool abandoned = false;
  {
    std::lock_guard lock(ahead->mutex);
    abandoned = ahead->abandoned;
    ahead->done = true;
    if (!abandoned) {
      ahead->context = context;
      ahead->target = std::move(tab);
    }
  }
  ahead->made.try_send(boost::system::error_code{});
  if (abandoned && context) {
    json::Value dispose = {{"browserContextId", *context}};
    co_await send_ignored(connection, "Target.disposeBrowserContext", std::move(dispose),
                          std::chrono::seconds(3));
  }
}

struct TakenContext {
  std::string context;
  std::optional<MadeTab> target;
};

// The context made ahead once the browser has made it; none when it could not, or when it
// took longer than `limit` (it is then disposed of as soon as it is made).
asio::awaitable<std::optional<TakenContext>> take_context_ahead(std::shared_ptr<ContextAhead> ahead,
                                                                std::chrono::milliseconds limit) {
  for (std::size_t i = 0; i < HeadlessHost::kContextStagesAhead; ++i)
    ahead->go_on.try_send(boost::system::error_code{});
  bool ready = false;
  {
    std::lock_guard lock(ahead->mutex);
    ready = ahead->done;
  }
  if (!ready) co_await wait_for_signal(ahead, &ContextAhead::made, limit);
  std::lock_guard lock(ahead->mutex);
  if (!ahead->done) {
    ahead->abandoned = true;
    co_return std::nullopt;
  }
  if (!ahead->context) co_return std::nullopt;
  co_return TakenContext{*ahead->context, ahead->target};
}

}  // namespace

Async<void> HeadlessHost::create_test_context() {
  std::shared_ptr<ContextAhead> ahead;
  {
    std::lock_guard lock(context_mutex_);
    ahead = std::exchange(context_ahead_, nullptr);
  }
  if (ahead) {
    if (auto taken = co_await take_context_ahead(ahead, kContextAheadWait)) {
      std::lock_guard lock(context_mutex_);
      test_context_ = std::move(taken->context);
      target_ahead_ = std::move(taken->target);
      co_return;
    }
  }
  json::Value params = {{"disposeOnDetach", true}};
  auto created = co_await engine::send_cdp_command(connection_, "Target.createBrowserContext",
                                                   std::move(params));
  if (!created) {
    {
      std::lock_guard lock(context_mutex_);
      test_context_.reset();
      target_ahead_.reset();
    }
    note_engine_limitation("the browser could not create an isolated context per test (" +
                           created.error().text() + "): tests share cookies and storage");
    co_return;
  }
  std::optional<std::string> id;
  if (const std::string* value = cdp::json_string(*created, "browserContextId")) id = *value;
  if (id) co_await deny_downloads(connection_, *id);
  std::lock_guard lock(context_mutex_);
  test_context_ = std::move(id);
  target_ahead_.reset();
}

Async<void> HeadlessHost::prepare_next_test_context(
    std::chrono::steady_clock::time_point quiet_until) {
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<ContextAhead> ahead;
  {
    std::lock_guard lock(context_mutex_);
    if (context_ahead_ || !test_context_) co_return;
    ahead = std::make_shared<ContextAhead>(executor);
    ahead->quiet_until = quiet_until;
    context_ahead_ = ahead;
  }
  std::optional<SetupAhead> setup;
  if (tab_setup_proven_.load()) setup = SetupAhead{capture_script(), scripts_.page_library};
  asio::co_spawn(executor, make_context_ahead(connection_, ahead, std::move(setup)),
                 asio::detached);
}

void HeadlessHost::advance_next_test_context(std::chrono::steady_clock::time_point quiet_until) {
  std::shared_ptr<ContextAhead> ahead;
  {
    std::lock_guard lock(context_mutex_);
    ahead = context_ahead_;
  }
  if (!ahead) return;
  {
    std::lock_guard lock(ahead->mutex);
    ahead->quiet_until = quiet_until;
  }
  ahead->go_on.try_send(boost::system::error_code{});
}

void HeadlessHost::finish_next_test_context() {
  // A moment already over: each stage left goes on at its signal, none for room.
  for (std::size_t i = 0; i < kContextStagesAhead; ++i) advance_next_test_context();
}

namespace {

// Closes the tabs, then the context; each command 3 s at most.
asio::awaitable<void> close_context(std::shared_ptr<engine::CdpConnection> connection,
                                    std::vector<std::string> targets,
                                    std::optional<std::string> context) {
  for (auto& target : targets) {
    json::Value params = {{"targetId", std::move(target)}};
    co_await send_ignored(connection, "Target.closeTarget", std::move(params),
                          std::chrono::seconds(3));
  }
  if (context) {
    json::Value params = {{"browserContextId", *context}};
    co_await send_ignored(connection, "Target.disposeBrowserContext", std::move(params),
                          std::chrono::seconds(3));
  }
}

}  // namespace

Async<void> HeadlessHost::close_retired_contexts() {
  std::vector<RetiredContext> retired;
  {
    std::lock_guard lock(context_mutex_);
    retired.swap(retired_);
  }
  for (auto& r : retired) co_await close_context(connection_, std::move(r.targets), r.context);
}

// The host's tabs, no longer heard: the tabs this host closes itself are no news to anyone.
std::map<std::string, std::shared_ptr<HostTab>> HeadlessHost::take_tabs() {
  std::map<std::string, std::shared_ptr<HostTab>> tabs;
  {
    std::lock_guard lock(tabs_mutex_);
    tabs.swap(tabs_);
  }
  for (auto& [id, tab] : tabs) tab->events->set_hooks({});
  return tabs;
}

std::optional<std::string> HeadlessHost::take_test_context() {
  std::lock_guard lock(context_mutex_);
  // A tab made ahead that no tab took goes with its context.
  target_ahead_.reset();
  return std::exchange(test_context_, std::nullopt);
}

Async<void> HeadlessHost::dispose_test_context() {
  co_await close_retired_contexts();
  std::vector<std::string> targets;
  for (auto& [id, tab] : take_tabs()) {
    targets.push_back(tab->target_id);
    engine::unregister_session_sink(*connection_, tab->session_id);
  }
  co_await close_context(connection_, std::move(targets), take_test_context());
}

Async<void> HeadlessHost::retire_test_context() {
  // One context waits at most: a test that had no quiet moment leaves the one before to now.
  co_await close_retired_contexts();
  RetiredContext retired;
  std::vector<std::string> unfrozen;
  for (auto& [id, tab] : take_tabs()) {
    engine::unregister_session_sink(*connection_, tab->session_id);
    json::Value params = {{"state", "frozen"}};
    auto frozen = co_await util::within_time_limit(
        std::chrono::seconds(3), engine::send_cdp_command(connection_, "Page.setWebLifecycleState",
                                                          std::move(params), tab->session_id));
    const bool ok = frozen && *frozen;
    (ok ? retired.targets : unfrozen).push_back(tab->target_id);
  }
  retired.context = take_test_context();
  co_await close_context(connection_, std::move(unfrozen), std::nullopt);
  std::lock_guard lock(context_mutex_);
  retired_.push_back(std::move(retired));
}

}  // namespace velkor::headless
