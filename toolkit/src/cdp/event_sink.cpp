#include "cdp/event_sink.hpp"

#include "cdp/json_access.hpp"

#include "util/time.hpp"

namespace velkor::cdp {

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

std::vector<DevtoolsStreamEvent> TabEventSink::streams() const {
  std::lock_guard lock(streams_mutex_);
  return streams_;
}

void TabEventSink::add_stream_event(DevtoolsStreamEvent event) {
  std::lock_guard lock(streams_mutex_);
  streams_.push_back(std::move(event));
}

void TabEventSink::clear_streams() {
  std::lock_guard lock(streams_mutex_);
  streams_.clear();
}

bool stream_registry_on_cdp_event(TabEventSink& sink, std::string_view method,
                                  const nlohmann::json& params) {
  if (method.size() >= 17 && method.starts_with("Network.webSocket")) {
    const std::int64_t now = util::now_unix_ms();
    sink.add_stream_event({std::string(method),
                           params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                           now < 0 ? 0 : now});
    return false;
  }
  if (method == "Page.frameNavigated") {
    const nlohmann::json* parent = json_at(params, "/frame/parentId");
    if (parent && !parent->is_null()) return false;
    sink.clear_streams();
    sink.clear_world_context();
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
