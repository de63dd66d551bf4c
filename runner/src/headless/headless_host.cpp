#include "headless/headless_host.hpp"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "capture/script.hpp"
#include "cdp/accessibility.hpp"
#include "cdp/event_listeners.hpp"
#include "cdp/frame_guard.hpp"
#include "cdp/input.hpp"
#include "cdp/json_access.hpp"
#include "cdp/stream_registry.hpp"
#include "engine/cdp_reply.hpp"
#include "engine/ws.hpp"
#include "headless/browser_commands.hpp"
#include "headless/screenshots.hpp"
#include "headless/source_files.hpp"
#include "headless/tab_emulation.hpp"
#include "json/value_fwd.hpp"
#include "pagelib/pagelib.hpp"
#include "toolkit_assets.hpp"
#include "util/digest.hpp"
#include "util/own_strand.hpp"
#include "util/text.hpp"
#include "util/time_limit.hpp"
#include "util/urls.hpp"

namespace velkor::headless {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr const char* kDrainScript =
    "const d = Object.getOwnPropertyDescriptor(window, key); return (d && d.value && typeof "
    "d.value.drain === 'function') ? d.value.drain() : null;";
// A document without the capture answers this code (never JSON, which the capture answers)
// rather than an error whose words the host would have to read.
constexpr std::string_view kCaptureAbsentCode = "capture-absent";
constexpr const char* kCaptureAbsentText = "the capture is not installed in this page";
constexpr const char* kCaptureFetchScript =
    "const d = Object.getOwnPropertyDescriptor(window, key); if (!(d && d.value && typeof "
    "d.value.fetch === 'function')) return 'capture-absent'; "
    "return await d.value.fetch(req);";
constexpr const char* kCaptureStreamsScript =
    "const d = Object.getOwnPropertyDescriptor(window, key); if (!(d && d.value && typeof "
    "d.value.streams === 'function')) return 'capture-absent'; return d.value.streams(req);";
constexpr const char* kReadyStateScript = "return document.readyState;";
constexpr auto kInputLimit = std::chrono::seconds(20);

// The session is held by the coroutine frame, so it lives as long as the input it sends.
asio::awaitable<Result<Done>> trusted_input(CdpSession session, host::TrustedInput input) {
  co_return co_await cdp::send_trusted_input(session, std::move(input));
}

// A window that a page opens (a link with target="_blank", window.open) becomes the browser's
// front tab, and the opener, hidden behind it, stops producing frames: its screenshots wait
// until they time out and its animation frames stop. The opener is put in front again as soon
// as it is known to have opened one, and once more a little later, since the browser may show
// the new window after telling of it.
asio::awaitable<void> keep_tab_in_front(std::shared_ptr<engine::CdpConnection> connection,
                                        std::string session) {
  constexpr std::chrono::milliseconds kShownLater{250};
  constexpr std::chrono::milliseconds kFrontLimit{3000};
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) {
      pause.expires_after(kShownLater);
      (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    asio::steady_timer limit(co_await asio::this_coro::executor, kFrontLimit);
    auto raced = util::on_own_strand(
        engine::send_cdp_command(connection, "Page.bringToFront", json::Value::object(), session) ||
        limit.async_wait(asio::as_tuple(asio::use_awaitable)));
    (void)co_await std::move(raced);
  }
}

std::string new_page_key() {
  return "__velkor_vadidu_" + util::hex_lower(util::random_bytes(8));
}

// The hooks of one tab's session, passing its events to whatever watcher the host has when they
// come. The watcher is copied out of its lock before it is called.
template <class Slot>
cdp::TabHooks tab_hooks(const std::shared_ptr<Slot>& slot, std::string id,
                        std::function<void()> keep_in_front) {
  const auto watcher = [slot] {
    std::lock_guard lock(slot->mutex);
    return slot->watcher;
  };
  cdp::TabHooks hooks;
  hooks.window_opened = [watcher, id, keep_in_front](std::string_view url) {
    keep_in_front();
    if (auto opened = watcher().popup_opened) opened(id, url);
  };
  hooks.gone = [watcher, id] {
    if (auto closed = watcher().shared_tab_closed) closed(id, id);
  };
  return hooks;
}

}  // namespace

PageScripts carried_page_scripts() {
  // The command line keeps bodies and the full logs of every page.
  PageScripts scripts;
  scripts.page_library = std::string(assets::page_library_js());
  scripts.reader_script = std::string(pagelib::reader_bundle_source());
  capture::CaptureConfig config;
  config.bodies = true;
  config.full = true;
  scripts.capture_source = [config](std::string_view page_key, std::uint32_t slow_api_ms) {
    capture::CaptureConfig installed = config;
    installed.slowApiMs = slow_api_ms;
    return capture::capture_script_source(page_key, installed);
  };
  scripts.capture_bodies = config.bodies;
  return scripts;
}

std::string page_library_call_body(std::string_view op, const PageScripts& scripts) {
  const bool reader = pagelib::is_reader_op(op);
  return pagelib::page_call_body(reader ? scripts.reader_script : scripts.page_library, reader);
}

std::optional<std::pair<std::string, std::string>> current_history_entry(
    const json::Value& history) {
  const auto index = cdp::json_int64_member(history, "currentIndex");
  if (!index || *index < 0 || !history.contains("entries") || !history["entries"].is_array())
    return std::nullopt;
  const json::Value& entries = history["entries"];
  if (static_cast<std::uint64_t>(*index) >= entries.size()) return std::nullopt;
  const json::Value& entry = entries[static_cast<std::size_t>(*index)];
  const std::string* url = cdp::json_string(entry, "url");
  if (!url) return std::nullopt;
  const std::string* title = cdp::json_string(entry, "title");
  return std::pair(*url, title ? *title : std::string());
}

HeadlessHost::HeadlessHost(std::shared_ptr<engine::CdpConnection> connection,
                           std::filesystem::path output_dir, std::filesystem::path project_root,
                           bool renders_pages, PageScripts scripts)
    : connection_(std::move(connection)),
      renders_pages_(renders_pages),
      page_key_(new_page_key()),
      output_dir_(std::move(output_dir)),
      project_root_(std::move(project_root)),
      scripts_(std::move(scripts)) {
  if (!scripts_.capture_source)
    scripts_.capture_source = [](std::string_view, std::uint32_t) { return std::string(); };
}

HeadlessHost::~HeadlessHost() = default;

std::shared_ptr<HeadlessHost> new_cli_session(std::shared_ptr<engine::CdpConnection> connection,
                                              std::filesystem::path output_dir,
                                              std::filesystem::path project_root,
                                              bool renders_pages, PageScripts scripts) {
  return std::make_shared<HeadlessHost>(std::move(connection), std::move(output_dir),
                                        std::move(project_root), renders_pages, std::move(scripts));
}

Result<std::shared_ptr<HostTab>> HeadlessHost::find_tab(std::string_view tab_id) const {
  std::lock_guard lock(tabs_mutex_);
  const auto it = tabs_.find(std::string(tab_id));
  if (it == tabs_.end()) return fail("no tab " + std::string(tab_id));
  return it->second;
}

CdpSession HeadlessHost::session_handle(const HostTab& tab) const {
  return CdpSession(tab.session_id, connection_, tab.events);
}

void HeadlessHost::note_engine_limitation(std::string text) {
  std::lock_guard lock(notes_mutex_);
  for (const auto& note : engine_limitations_)
    if (note == text) return;
  engine_limitations_.push_back(std::move(text));
}

std::vector<std::string> HeadlessHost::take_engine_limitations() {
  std::lock_guard lock(notes_mutex_);
  return std::exchange(engine_limitations_, {});
}

void HeadlessHost::watch_tabs(host::TabWatcher watcher) {
  std::lock_guard lock(watcher_->mutex);
  watcher_->watcher = std::move(watcher);
}

Async<Result<std::pair<std::string, std::string>>> HeadlessHost::target_info(const HostTab& tab) {
  json::Value params = {{"targetId", tab.target_id}};
  auto info =
      co_await engine::send_cdp_command(connection_, "Target.getTargetInfo", std::move(params));
  if (!info) co_return fail(info.error());
  if (!info->is_object() || !info->contains("targetInfo")) co_return fail("no target info");
  const json::Value& target = (*info)["targetInfo"];
  const std::string* url = cdp::json_string(target, "url");
  const std::string* title = cdp::json_string(target, "title");
  co_return std::pair(url ? *url : std::string(), title ? *title : std::string());
}

bool HeadlessHost::fall_back_to_page_world(HostTab& tab, const Error& failure) {
  if (failure.kind != Error::Kind::unsupported) return false;
  tab.page_world_only = true;
  note_engine_limitation("this browser has no isolated JS worlds (" + failure.text() +
                         "): Velkor's page library runs in the page's own world");
  return true;
}

Async<Result<std::optional<std::string>>> HeadlessHost::call_in_library_world(
    std::shared_ptr<HostTab> tab, std::string body, std::vector<cdp::CallArg> args) {
  CdpSession session = session_handle(*tab);
  if (tab->page_world_only.load())
    co_return co_await cdp::call_in_page_world(session, std::move(body), std::move(args));
  auto outcome = co_await cdp::call_in_library_world(session, body, args);
  if (outcome || !fall_back_to_page_world(*tab, outcome.error())) co_return outcome;
  co_return co_await cdp::call_in_page_world(session, std::move(body), std::move(args));
}

Async<Result<host::PageWorld>> HeadlessHost::page_library_world(std::string tab_id) {
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  if ((*tab)->page_world_only.load()) co_return host::PageWorld::page;
  auto probe = [](CdpSession session) -> asio::awaitable<Result<std::int64_t>> {
    co_return co_await cdp::isolated_world_context(session);
  };
  auto context =
      co_await util::with_page_timeout(std::chrono::seconds(10), probe(session_handle(**tab)));
  if (context) co_return host::PageWorld::isolated;
  if (fall_back_to_page_world(**tab, context.error())) co_return host::PageWorld::page;
  co_return fail(context.error());
}

Async<Result<json::Value>> HeadlessHost::accessibility_nodes(std::string tab_id,
                                                             std::uint64_t round,
                                                             std::chrono::milliseconds limit) {
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  CdpSession session = session_handle(**tab);
  std::string body = pagelib::tree_elements_body(round);
  co_return co_await util::with_page_timeout(
      limit,
      cdp::element_accessibility_nodes(session, std::move(body), (*tab)->page_world_only.load()));
}

Async<Result<std::vector<std::string>>> HeadlessHost::press_path_listeners(
    std::string tab_id, std::chrono::milliseconds limit) {
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  CdpSession session = session_handle(**tab);
  std::string body(pagelib::press_path_body());
  co_return co_await util::with_page_timeout(
      limit, cdp::page_listener_types(session, std::move(body), (*tab)->page_world_only.load()));
}

Async<Result<std::vector<std::string>>> HeadlessHost::guard_other_documents(
    std::string tab_id, bool on, std::chrono::milliseconds limit) {
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  if ((*tab)->page_world_only.load()) co_return std::vector<std::string>{};
  CdpSession session = session_handle(**tab);
  co_return co_await util::with_page_timeout(limit, cdp::set_frame_guards(session, on));
}

Async<Result<std::optional<std::string>>> HeadlessHost::evaluate_in_page(std::string tab_id,
                                                                         std::string body) {
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  CdpSession session = session_handle(**tab);
  co_return co_await util::with_page_timeout(std::chrono::seconds(10),
                                             cdp::call_in_page_world(session, std::move(body), {}));
}

std::vector<std::pair<std::string, std::shared_ptr<HostTab>>> HeadlessHost::live_tabs() const {
  std::vector<std::pair<std::string, std::shared_ptr<HostTab>>> tabs;
  {
    std::lock_guard lock(tabs_mutex_);
    tabs.assign(tabs_.begin(), tabs_.end());
  }
  // A tab whose page crashed is still there, showing the crash: what is asked of it fails
  // saying so, where a tab left out of the list would read as one that never existed.
  std::erase_if(tabs, [this](const auto& entry) {
    return engine::is_session_detached(*connection_, entry.second->session_id) &&
           !engine::is_session_crashed(*connection_, entry.second->session_id);
  });
  return tabs;
}

Async<std::vector<host::TabInfo>> HeadlessHost::held_tabs() {
  std::vector<host::TabInfo> out;
  for (const auto& [id, tab] : live_tabs()) {
    host::TabInfo info;
    info.id = id;
    out.push_back(std::move(info));
  }
  co_return out;
}

Async<std::vector<host::TabInfo>> HeadlessHost::enumerate_tabs() {
  std::vector<host::TabInfo> out;
  for (const auto& [id, tab] : live_tabs()) {
    host::TabInfo info;
    info.id = id;
    // An address that could not be read is asked for again: a busy browser can fail one
    // answer, and an empty address reads as an origin nobody can check.
    auto target = co_await target_info(*tab);
    if (!target) target = co_await target_info(*tab);
    if (target) {
      info.url = target->first;
      info.title = util::clip_text(target->second, 200, false);
    }
    out.push_back(std::move(info));
  }
  co_return out;
}

std::string HeadlessHost::capture_script() const {
  const std::uint32_t slow = std::clamp<std::uint32_t>(slow_request_ms(), 100, 120000);
  return scripts_.capture_source(page_key_, slow);
}

namespace {

// A new tab's setup: none for one set up ahead with the scripts it needs; else page and network
// reporting, worker attachment and the page scripts, as one group once the engine has shown it
// accepts them all (`proven`), or with worker attachment and the page library after the
// commands they need otherwise.
asio::awaitable<TabSetupResults> set_up_new_tab(CdpSession session, bool set_up_ahead, bool proven,
                                                std::string capture,
                                                std::string_view page_library) {
  TabSetupResults results;
  if (set_up_ahead) {
    results.page = json::Value::object();
  } else if (proven) {
    // The first group is sent together: the browser handles a session's commands in the order
    // they came, and a new tab's first command waits for its renderer to start, so waiting for
    // each answer before the next command only added round trips to every test's start.
    // Worker attachment and the page library follow only an accepted Network.enable and
    // capture script. An engine that accepted both for an earlier tab accepts them again, so
    // from then on they go out with the first group and the tab waits for its renderer once,
    // not twice.
    results = co_await send_tab_setup(session, std::move(capture), page_library);
  } else {
    std::vector<ScriptToInstall> scripts;
    scripts.push_back({std::move(capture), std::nullopt});
    scripts.push_back({std::string(page_library), cdp::kLibraryWorldName});
    CdpSession network_session = session;
    CdpSession scripts_session = session;
    auto setup =
        util::on_own_strand(cdp::cdp_command(session, "Page.enable", json::Value::object()) &&
                            enable_network_capture(network_session) &&
                            install_page_scripts(scripts_session, std::move(scripts)));
    auto [enabled, network_enabled, scripts_installed] = co_await std::move(setup);
    results.page = std::move(enabled);
    results.network = std::move(network_enabled);
    results.installed = std::move(scripts_installed);
  }
  co_return results;
}

// What a tab's report of a window its page opened starts: the opener put in front again.
std::function<void()> front_keeper(asio::any_io_executor executor,
                                   std::weak_ptr<engine::CdpConnection> connection,
                                   std::weak_ptr<HostTab> held) {
  return [executor, connection, held] {
    auto alive = connection.lock();
    auto opener = held.lock();
    if (!alive || !opener) return;
    opener->opened_popup.store(true);
    asio::co_spawn(executor, keep_tab_in_front(std::move(alive), opener->session_id),
                   asio::detached);
  };
}

}  // namespace

Async<Result<MadeTab>> HeadlessHost::take_blank_tab(const std::string& capture) {
  json::Value create = {{"url", "about:blank"}};
  std::optional<MadeTab> made_ahead;
  {
    std::lock_guard lock(context_mutex_);
    if (test_context_) create["browserContextId"] = *test_context_;
    made_ahead = std::exchange(target_ahead_, std::nullopt);
  }
  // A tab set up ahead with other scripts, or only in part, cannot be set up again (a second
  // capture script would run beside the first): a new blank tab replaces it.
  if (made_ahead && made_ahead->events && made_ahead->capture_installed != capture) {
    json::Value close = {{"targetId", made_ahead->target_id}};
    co_await send_ignored(connection_, "Target.closeTarget", std::move(close),
                          std::chrono::seconds(3));
    made_ahead.reset();
  }
  // The blank tab made ahead in this context, its renderer started and its session attached.
  // One that is gone meanwhile (closed, crashed) is replaced by a new one.
  if (!made_ahead || engine::is_session_detached(*connection_, made_ahead->session_id)) {
    auto made = co_await create_attached_tab(connection_, std::move(create));
    if (!made) co_return fail(made.error());
    made_ahead = std::move(*made);
  }
  co_return std::move(*made_ahead);
}

Async<void> HeadlessHost::emulate_opening_viewport(std::shared_ptr<HostTab> tab) {
  std::optional<model::ViewportSpec> viewport;
  {
    std::lock_guard lock(context_mutex_);
    viewport = opening_viewport_;
  }
  if (!viewport) co_return;
  // Emulated on the blank document, the size, touch and user agent are what the page's
  // first document is loaded and laid out with: emulating after the load would take a
  // second load to reach the page's own checks of them. A failure is left for
  // emulate_viewport to meet and report.
  auto applied = co_await apply_viewport(*this, tab, *viewport);
  if (applied) {
    std::lock_guard lock(tab->user_agent_mutex);
    tab->opening_emulation = std::move(*applied);
  }
}

Async<Result<std::string>> HeadlessHost::open_cdp_tab(std::string url) {
  std::string capture = capture_script();
  auto made = co_await take_blank_tab(capture);
  if (!made) co_return fail(made.error());

  auto tab = std::make_shared<HostTab>();
  tab->target_id = std::move(made->target_id);
  tab->session_id = std::move(made->session_id);
  tab->events = made->events ? made->events : std::make_shared<cdp::TabEventSink>();
  tab->events->streams()->keep_bodies = scripts_.capture_bodies;
  // Registered before any tab command, so every event of the session reaches the sink.
  if (!made->events) engine::register_session_sink(*connection_, tab->session_id, tab->events);
  CdpSession session = session_handle(*tab);

  auto [page, network, installed] =
      co_await set_up_new_tab(session, made->capture_installed.has_value(),
                              tab_setup_proven_.load(), std::move(capture), scripts_.page_library);
  tab_setup_proven_.store(page && network && installed);
  if (!page) co_return fail(page.error());
  if (!network)
    note_engine_limitation("this browser does not report WebSockets over the DevTools protocol (" +
                           network.error().text() + "): sockets opened in a Worker are not seen");
  if (!installed) {
    if (installed.error().kind != Error::Kind::unsupported) co_return fail(installed.error());
    note_engine_limitation("this browser cannot install scripts for new documents (" +
                           installed.error().text() +
                           "): network and console evidence is not captured");
  }

  const std::string id = "tab-" + std::to_string(next_tab_number_.fetch_add(1));
  const auto executor = co_await asio::this_coro::executor;
  tab->events->set_hooks(tab_hooks(watcher_, id, front_keeper(executor, connection_, tab)));
  {
    std::lock_guard lock(tabs_mutex_);
    tabs_.emplace(id, tab);
  }
  co_await emulate_opening_viewport(tab);
  auto navigated = co_await cdp::navigate_to_url(session, std::move(url));
  if (!navigated) co_return fail(navigated.error());
  co_return id;
}

Async<Result<std::string>> HeadlessHost::call_page_library(std::string tab_id, std::string op,
                                                           std::string args_json,
                                                           std::chrono::milliseconds limit) {
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  std::string body = page_library_call_body(op, scripts_);
  const bool agent_op = !pagelib::is_reader_op(op);
  std::vector<cdp::CallArg> args = {{"op", std::move(op)}, {"args", std::move(args_json)}};
  // The page library is installed in every new document, so a call normally sends only its
  // entry: sending the whole library made the page parse it again on every call. A world that
  // lacks it (made after the document, or a page-world fallback) gets the full body once.
  auto call = [this, agent_op](
                  std::shared_ptr<HostTab> tab, std::string body,
                  std::vector<cdp::CallArg> args) -> Async<Result<std::optional<std::string>>> {
    if (agent_op) {
      auto quick =
          co_await call_in_library_world(tab, std::string(pagelib::library_entry_body()), args);
      if (!quick || !*quick || **quick != pagelib::kPageLibraryAbsent) co_return quick;
    }
    co_return co_await call_in_library_world(std::move(tab), std::move(body), std::move(args));
  };
  auto outcome = co_await util::with_page_timeout(
      limit, call(std::move(*tab), std::move(body), std::move(args)));
  if (!outcome) co_return fail(outcome.error());
  if (!*outcome) co_return fail("the page returned nothing");
  co_return std::move(**outcome);
}

Async<Result<std::optional<std::string>>> HeadlessHost::drain_capture(std::string tab_id) {
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  CdpSession session = session_handle(**tab);
  std::vector<cdp::CallArg> args = {{"key", page_key_}};
  co_return co_await util::with_page_timeout(
      std::chrono::seconds(3), cdp::call_in_page_world(session, kDrainScript, std::move(args)));
}

Async<Result<std::string>> HeadlessHost::capture_fetch(std::string tab_id, std::string request_json,
                                                       std::chrono::milliseconds limit) {
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  CdpSession session = session_handle(**tab);
  std::vector<cdp::CallArg> args = {{"key", page_key_}, {"req", std::move(request_json)}};
  auto outcome = co_await util::with_page_timeout(
      limit, cdp::call_in_page_world(session, kCaptureFetchScript, std::move(args)));
  if (!outcome) co_return fail(outcome.error());
  if (!*outcome) co_return fail("the page returned nothing");
  if (**outcome == kCaptureAbsentCode) co_return fail(Error::Kind::no_capture, kCaptureAbsentText);
  co_return std::move(**outcome);
}

Async<Result<std::string>> HeadlessHost::capture_streams(std::string tab_id,
                                                         const json::Value& request,
                                                         std::chrono::milliseconds limit) {
  std::string text = request.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  CdpSession session = session_handle(**tab);
  std::vector<cdp::CallArg> args = {{"key", page_key_}, {"req", std::move(text)}};
  auto outcome = co_await util::with_page_timeout(
      limit, cdp::call_in_page_world(session, kCaptureStreamsScript, std::move(args)));
  if (!outcome) co_return fail(outcome.error());
  if (!*outcome) co_return fail("the page returned nothing");
  if (**outcome == kCaptureAbsentCode) co_return fail(Error::Kind::no_capture, kCaptureAbsentText);
  co_return std::move(**outcome);
}

Result<std::shared_ptr<cdp::DevtoolsStreamRegistry>> HeadlessHost::devtools_streams(
    std::string_view tab_id) {
  auto tab = find_tab(tab_id);
  if (!tab) return fail(tab.error());
  return (*tab)->events->streams();
}

Async<Result<std::string>> HeadlessHost::committed_url(const HostTab& tab) {
  if (auto info = co_await target_info(tab)) co_return std::move(info->first);
  CdpSession session = session_handle(tab);
  auto history = co_await cdp::navigation_history(session);
  if (!history) co_return fail(history.error());
  if (auto entry = current_history_entry(*history)) co_return std::move(entry->first);
  co_return std::string();
}

std::uint64_t HeadlessHost::page_progress(std::string_view tab_id) const {
  auto tab = find_tab(tab_id);
  return tab ? (*tab)->events->page_progress() : 0;
}

bool HeadlessHost::page_load_pending(std::string_view tab_id) const {
  auto tab = find_tab(tab_id);
  return tab && (*tab)->events->load_pending();
}

Async<void> HeadlessHost::wait_page_progress(std::string tab_id, std::uint64_t seen,
                                             std::chrono::milliseconds limit) {
  auto tab = find_tab(tab_id);
  if (!tab) {
    co_await host::PageHost::wait_page_progress(std::move(tab_id), seen, limit);
    co_return;
  }
  // The sink outlives the wait even when the tab is closed meanwhile.
  std::shared_ptr<cdp::TabEventSink> events = (*tab)->events;
  co_await events->wait_page_progress(seen, limit);
}

std::uint64_t HeadlessHost::network_progress(std::string_view tab_id) const {
  auto tab = find_tab(tab_id);
  return tab ? (*tab)->events->network_progress() : 0;
}

Async<void> HeadlessHost::wait_network_progress(std::string tab_id, std::uint64_t seen,
                                                std::chrono::milliseconds limit) {
  auto tab = find_tab(tab_id);
  if (!tab) {
    co_await host::PageHost::wait_network_progress(std::move(tab_id), seen, limit);
    co_return;
  }
  std::shared_ptr<cdp::TabEventSink> events = (*tab)->events;
  co_await events->wait_network_progress(seen, limit);
}

Async<Result<std::string>> HeadlessHost::tab_url(std::string tab_id) {
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  co_return co_await committed_url(**tab);
}

Async<Result<host::PageState>> HeadlessHost::page_state(std::string tab_id) {
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  host::PageState state;
  // The address and the document's state are asked together: neither answer waits on the
  // other, and a navigation's poll asks for both at every reading.
  auto [url, ready] = co_await util::on_own_strand(
      committed_url(**tab) && call_in_library_world(*tab, kReadyStateScript, {}));
  if (!url) co_return fail(std::move(url.error()));
  state.url = std::move(*url);
  state.loading = !(ready && *ready && **ready == "complete");
  co_return state;
}

Async<Result<std::string>> HeadlessHost::open_new_tab(std::string url,
                                                      std::optional<std::string> window,
                                                      std::optional<host::TabProfile> profile) {
  if (window && *window != "main")
    co_return fail("the headless runner has a single window: window can only be \"main\"");
  if (profile && profile->kind != host::TabProfile::Kind::Ephemeral)
    co_return fail("the headless runner only opens ephemeral tabs");
  co_return co_await open_cdp_tab(std::move(url));
}

Async<Result<std::string>> HeadlessHost::capture_screenshot(std::string tab_id, bool full_page,
                                                            host::PngEncoding encoding) {
  co_return co_await screenshot_tab(*this, std::move(tab_id), full_page, encoding);
}

Async<Result<std::string>> HeadlessHost::capture_region_screenshot(std::string tab_id,
                                                                   host::ScreenshotRegion region,
                                                                   host::PngEncoding encoding) {
  co_return co_await screenshot_tab_region(*this, std::move(tab_id), region, encoding);
}

Async<Result<model::Emulation>> HeadlessHost::emulate_viewport(
    std::string tab_id, std::optional<model::ViewportSpec> viewport) {
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  co_return co_await emulate_tab_viewport(*this, std::move(*tab), std::move(viewport));
}

std::set<std::string, std::less<>> HeadlessHost::tab_ids() const {
  std::lock_guard lock(tabs_mutex_);
  std::set<std::string, std::less<>> ids;
  for (const auto& [id, tab] : tabs_) ids.insert(id);
  return ids;
}

void HeadlessHost::open_tabs_at_viewport(std::optional<model::ViewportSpec> viewport) {
  std::lock_guard lock(context_mutex_);
  opening_viewport_ = std::move(viewport);
}

std::optional<model::ViewportSpec> HeadlessHost::emulated_viewport(std::string_view tab_id) const {
  auto tab = find_tab(tab_id);
  if (!tab) return std::nullopt;
  std::lock_guard lock((*tab)->user_agent_mutex);
  return (*tab)->emulated_viewport;
}

Async<Result<Done>> HeadlessHost::set_locale(std::string tab_id,
                                             std::optional<std::string> language) {
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  co_return co_await set_tab_locale(*this, std::move(*tab), std::move(language));
}

Async<Result<Done>> HeadlessHost::dispatch_trusted_input(std::string tab_id,
                                                         host::TrustedInput input) {
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  co_return co_await util::with_page_timeout(
      kInputLimit, trusted_input(session_handle(**tab), std::move(input)));
}

Async<Result<std::string>> HeadlessHost::fetch_source_file(std::string url, std::size_t limit) {
  auto parsed = util::parse_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https"))
    co_return fail("only http and https source files are fetched");
  const std::string origin = util::ascii_origin(*parsed);
  std::vector<std::pair<std::string, std::shared_ptr<HostTab>>> tabs;
  {
    std::lock_guard lock(tabs_mutex_);
    tabs.assign(tabs_.begin(), tabs_.end());
  }
  for (const auto& [id, tab] : tabs) {
    auto info = co_await target_info(*tab);
    if (!info) continue;
    auto shown = util::parse_url(info->first);
    if (!shown || util::ascii_origin(*shown) != origin) continue;
    co_return co_await load_source_file(session_handle(*tab), tab->target_id, parsed->href, limit);
  }
  co_return fail("no tab of this host shows " + origin);
}

Async<Result<Done>> HeadlessHost::navigate_tab(std::string tab_id, host::NavAction action) {
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  auto run = [](CdpSession session, host::NavAction action) -> asio::awaitable<Result<Done>> {
    switch (action.kind) {
      case host::NavAction::Kind::Navigate:
        co_return co_await cdp::navigate_to_url(session, std::move(action.url));
      case host::NavAction::Kind::Back:
        co_return co_await cdp::go_history_or_reload(session, cdp::HistoryAction::Back);
      case host::NavAction::Kind::Forward:
        co_return co_await cdp::go_history_or_reload(session, cdp::HistoryAction::Forward);
      case host::NavAction::Kind::Reload:
        co_return co_await cdp::go_history_or_reload(session, cdp::HistoryAction::Reload);
      case host::NavAction::Kind::HardReload: {
        json::Value params = {{"ignoreCache", true}};
        auto reloaded = co_await cdp::cdp_command(session, "Page.reload", std::move(params));
        if (!reloaded) co_return fail(reloaded.error());
        co_return Done{};
      }
    }
    co_return fail("unknown navigation");
  };
  co_return co_await util::with_page_timeout(std::chrono::seconds(30),
                                             run(session_handle(**tab), std::move(action)));
}

}  // namespace velkor::headless
