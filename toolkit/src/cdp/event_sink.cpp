#include "cdp/event_sink.hpp"

#include <nlohmann/json.hpp>

#include "cdp/json_access.hpp"
#include "util/time.hpp"
#include "util/unicode.hpp"

namespace velkor::cdp {
using json = nlohmann::json;

namespace {

bool is_frame_event(std::string_view method) {
  return method == "Network.webSocketFrameSent" || method == "Network.webSocketFrameReceived";
}

// The event as it is kept: a frame's payload cut to what is worth keeping, so that one
// megabyte frame costs what a small one does. Nothing when the event is not kept.
std::optional<DevtoolsStreamEvent> kept_event(std::string_view method, const json& params,
                                              std::int64_t now_ms) {
  DevtoolsStreamEvent event{std::string(method), {}, now_ms < 0 ? 0 : now_ms};
  if (!is_frame_event(method)) {
    event.params_json = params.dump(-1, ' ', false, json::error_handler_t::replace);
    return event;
  }
  const auto opcode = json_int64(json_at(params, "/response/opcode"));
  const bool text = opcode == 1;
  const bool binary = opcode == 2;
  // Continuation, ping, pong and close frames carry nothing to keep.
  if (!text && !binary) return std::nullopt;
  // Copied member by member so that a large payload is never copied whole.
  json kept = json::object();
  for (const auto& [key, value] : params.items())
    if (key != "response") kept[key] = value;
  json response = json::object();
  const json* sent = json_at(params, "/response");
  if (sent && sent->is_object())
    for (const auto& [key, value] : sent->items())
      if (key != "payloadData") response[key] = value;
  if (const std::string* payload = sent ? json_string(*sent, "payloadData") : nullptr) {
    event.payload_bytes = payload->size();
    const std::string_view cut = text ? util::first_scalars(*payload, kMaxFrameTextChars)
                                      : std::string_view(*payload).substr(0, kMaxFrameBase64Chars);
    event.payload_cut = cut.size() < payload->size();
    response["payloadData"] = std::string(cut);
  }
  kept["response"] = std::move(response);
  event.params_json = kept.dump(-1, ' ', false, json::error_handler_t::replace);
  return event;
}

}  // namespace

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

std::vector<DevtoolsSocket> TabEventSink::sockets() const {
  std::lock_guard lock(streams_mutex_);
  return sockets_;
}

void TabEventSink::record_socket_event(std::string_view method, const json& params,
                                       std::int64_t now_ms) {
  const std::string* request_id = json_string(params, "requestId");
  if (!request_id || method == "Network.webSocketWillSendHandshakeRequest") return;
  auto event = kept_event(method, params, now_ms);
  if (!event) return;

  std::lock_guard lock(streams_mutex_);
  DevtoolsSocket* socket = nullptr;
  if (method == "Network.webSocketCreated") {
    sockets_.push_back(DevtoolsSocket{*request_id, false, 0, {}});
    while (sockets_.size() > kMaxDevtoolsSockets) {
      auto gone = sockets_.begin();
      for (auto it = sockets_.begin(); it != sockets_.end(); ++it)
        if (it->closed) {
          gone = it;
          break;
        }
      sockets_.erase(gone);
    }
    socket = &sockets_.back();
  } else {
    // A request id created twice has two records; later events belong to the newer one.
    for (auto it = sockets_.rbegin(); it != sockets_.rend() && !socket; ++it)
      if (it->request_id == *request_id) socket = &*it;
    if (!socket) return;
  }
  if (method == "Network.webSocketClosed") socket->closed = true;
  socket->events.push_back(std::move(*event));
  while (socket->events.size() > kMaxSocketEvents) {
    socket->events.pop_front();
    ++socket->dropped;
  }
}

void TabEventSink::clear_streams() {
  std::lock_guard lock(streams_mutex_);
  sockets_.clear();
}

bool stream_registry_on_cdp_event(TabEventSink& sink, std::string_view method, const json& params) {
  if (method.size() >= 17 && method.starts_with("Network.webSocket")) {
    sink.record_socket_event(method, params, util::now_unix_ms());
    return false;
  }
  if (method == "Page.frameNavigated") {
    const json* parent = json_at(params, "/frame/parentId");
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
