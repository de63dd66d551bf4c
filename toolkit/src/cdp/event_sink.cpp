#include "cdp/event_sink.hpp"

#include <boost/asio/awaitable.hpp>
#include <utility>

#include "cdp/json_access.hpp"
#include "cdp/stream_registry.hpp"
#include "json/value_fwd.hpp"
#include "util/time.hpp"

namespace velkor::cdp {

TabEventSink::TabEventSink() : streams_(std::make_shared<cdp::DevtoolsStreamRegistry>()) {}

TabEventSink::~TabEventSink() = default;

std::optional<std::int64_t> TabEventSink::world_context() const {
  std::lock_guard lock(state_mutex_);
  return world_context_;
}

void TabEventSink::set_world_context(std::int64_t id) {
  std::lock_guard lock(state_mutex_);
  world_context_ = id;
}

void TabEventSink::clear_world_context() {
  std::lock_guard lock(state_mutex_);
  world_context_.reset();
}

void TabEventSink::add_guarded_frame(GuardedFrame frame) {
  std::lock_guard lock(state_mutex_);
  guarded_frames_.push_back(std::move(frame));
}

std::vector<GuardedFrame> TabEventSink::take_guarded_frames() {
  std::lock_guard lock(state_mutex_);
  return std::exchange(guarded_frames_, {});
}

std::optional<std::string> TabEventSink::main_frame() const {
  std::lock_guard lock(state_mutex_);
  return main_frame_;
}

void TabEventSink::set_main_frame(std::string id) {
  std::lock_guard lock(state_mutex_);
  main_frame_ = std::move(id);
}

void TabEventSink::set_hooks(TabHooks hooks) {
  std::lock_guard lock(state_mutex_);
  hooks_ = std::move(hooks);
}

TabHooks TabEventSink::hooks() const {
  std::lock_guard lock(state_mutex_);
  return hooks_;
}

std::function<void()> TabEventSink::take_gone_hook() {
  std::lock_guard lock(state_mutex_);
  return std::exchange(hooks_.gone, nullptr);
}

void tab_session_gone(TabEventSink& sink) {
  if (auto gone = sink.take_gone_hook()) gone();
}

void TabEventSink::note_page_progress() {
  page_progress_.fetch_add(1);
  progress_.notify();
}

Async<void> TabEventSink::wait_page_progress(std::uint64_t seen, std::chrono::milliseconds limit) {
  if (page_progress_.load() != seen) co_return;
  co_await progress_.wait(limit);
}

bool TabEventSink::load_pending() const {
  std::lock_guard lock(state_mutex_);
  return load_pending_;
}

void TabEventSink::note_load_pending(bool pending) {
  std::lock_guard lock(state_mutex_);
  load_pending_ = pending;
  if (!pending) ++loads_seen_;
}

std::uint64_t TabEventSink::loads_seen() const {
  std::lock_guard lock(state_mutex_);
  return loads_seen_;
}

void TabEventSink::note_load_pending_since(std::uint64_t loads) {
  std::lock_guard lock(state_mutex_);
  if (loads_seen_ == loads) load_pending_ = true;
}

void TabEventSink::note_network_progress() {
  network_progress_.fetch_add(1);
  network_.notify();
}

Async<void> TabEventSink::wait_network_progress(std::uint64_t seen,
                                                std::chrono::milliseconds limit) {
  if (network_progress_.load() != seen) co_return;
  co_await network_.wait(limit);
}

bool network_progress_on_cdp_event(TabEventSink& sink, std::string_view method) {
  if (method != "Network.responseReceived" && method != "Network.loadingFinished" &&
      method != "Network.loadingFailed")
    return false;
  sink.note_network_progress();
  return true;
}

bool dialog_on_cdp_event(TabEventSink& sink, std::string_view method, const json::Value& params) {
  if (method != "Page.javascriptDialogOpening") return false;
  const std::string* type = json_string(params, "type");
  if (!type || *type != "beforeunload") return false;
  sink.note_beforeunload_dialog();
  return true;
}

bool page_progress_on_cdp_event(TabEventSink& sink, std::string_view method,
                                const json::Value& params) {
  if (method == "Page.frameNavigated") {
    const json::Value* parent = json_at(params, "/frame/parentId");
    if (parent && !parent->is_null()) return false;
    sink.note_load_pending(true);
  } else if (method == "Page.loadEventFired") {
    sink.note_load_pending(false);
  } else if (method != "Page.navigatedWithinDocument" && method != "Page.domContentEventFired") {
    return false;
  }
  sink.note_page_progress();
  return true;
}

bool stream_registry_on_cdp_event(TabEventSink& sink, std::string_view method,
                                  const json::Value& params) {
  if (method == "Page.windowOpen") {
    const std::string* url = json_string(params, "url");
    if (!url) return false;
    if (auto opened = sink.hooks().window_opened) opened(*url);
    return false;
  }
  if (method.size() > 16 && method.starts_with("Network.webSocket")) {
    // The clock is read before the registry is locked.
    cdp::record_devtools_ws_event(*sink.streams(), method, params, util::now_unix_ms());
    return false;
  }
  if (method == "Page.frameNavigated") {
    const json::Value* parent = json_at(params, "/frame/parentId");
    if (parent && !parent->is_null()) return false;
    cdp::clear_devtools_streams(*sink.streams());
    sink.clear_world_context();
    if (const json::Value* frame = json_at(params, "/frame/id"); frame && frame->is_string())
      sink.set_main_frame(frame->get<std::string>());
    return true;
  }
  if (method == "Runtime.executionContextsCleared") {
    sink.clear_world_context();
    return true;
  }
  if (method == "Runtime.executionContextDestroyed") {
    if (!params.is_object()) return false;
    const auto id = json_int64_member(params, "executionContextId");
    const auto cached = sink.world_context();
    if (!id || !cached || *cached != *id) return false;
    sink.clear_world_context();
    return true;
  }
  return false;
}

}  // namespace velkor::cdp
