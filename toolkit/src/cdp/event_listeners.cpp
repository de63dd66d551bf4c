#include "cdp/event_listeners.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "cdp/json_access.hpp"
#include "cdp/remote_array.hpp"
#include "json/value_fwd.hpp"

namespace velkor::cdp {

namespace {

// The handles of one reading, released together when it ends.
constexpr std::string_view kListenerObjectGroup = "velkor-listeners";

// The same node as the page's own world sees it: listeners are told per world, and the
// library's are in its own.
Async<Result<std::string>> in_page_world(CdpChannel& channel, const std::string& handle) {
  json::Value describe = {{"objectId", handle}};
  auto node = co_await cdp_command(channel, "DOM.describeNode", std::move(describe));
  if (!node) co_return fail(node.error());
  const auto backend = json_int64(json_at(*node, "/node/backendNodeId"));
  if (!backend) co_return fail("the node has no backend id");
  json::Value resolve = {{"backendNodeId", *backend},
                         {"objectGroup", std::string(kListenerObjectGroup)}};
  auto object = co_await cdp_command(channel, "DOM.resolveNode", std::move(resolve));
  if (!object) co_return fail(object.error());
  const json::Value* id = json_at(*object, "/object/objectId");
  if (!id || !id->is_string()) co_return fail("the node could not be resolved");
  co_return id->get<std::string>();
}

Async<Result<Done>> add_listener_types(CdpChannel& channel, const std::string& handle,
                                       std::vector<std::string>& types) {
  json::Value params = {{"objectId", handle}};
  auto listeners =
      co_await cdp_command(channel, "DOMDebugger.getEventListeners", std::move(params));
  if (!listeners) co_return fail(listeners.error());
  const json::Value* list = json_at(*listeners, "/listeners");
  if (!list || !list->is_array()) co_return Done{};
  for (const json::Value& l : *list) {
    const std::string* type = json_string(l, "type");
    if (type && std::find(types.begin(), types.end(), *type) == types.end()) types.push_back(*type);
  }
  co_return Done{};
}

Async<Result<std::vector<std::string>>> listener_types_of(CdpChannel& channel,
                                                          std::vector<std::string> nodes,
                                                          bool page_world) {
  std::vector<std::string> types;
  std::string last;
  for (const std::string& handle : nodes) {
    std::string own = handle;
    if (!page_world) {
      auto resolved = co_await in_page_world(channel, handle);
      // A node the page took out meanwhile is no part of the press's path any more.
      if (!resolved) continue;
      own = std::move(*resolved);
    }
    auto added = co_await add_listener_types(channel, own, types);
    if (!added) co_return fail(added.error());
    last = std::move(own);
  }
  if (last.empty()) co_return types;
  json::Value view = {
      {"objectId", last},
      {"functionDeclaration", "function() { return (this.ownerDocument || this).defaultView; }"},
      {"objectGroup", std::string(kListenerObjectGroup)},
      {"returnByValue", false}};
  auto window = co_await cdp_command(channel, "Runtime.callFunctionOn", std::move(view));
  if (!window) co_return fail(window.error());
  const json::Value* id = json_at(*window, "/result/objectId");
  if (id && id->is_string()) {
    auto added = co_await add_listener_types(channel, id->get<std::string>(), types);
    if (!added) co_return fail(added.error());
  }
  co_return types;
}

}  // namespace

Async<Result<std::vector<std::string>>> page_listener_types(CdpChannel& channel, std::string body,
                                                            bool page_world) {
  auto array = co_await remote_array(channel, body, page_world, kListenerObjectGroup);
  if (!array) co_return fail(array.error());
  if (!*array) co_return std::vector<std::string>();
  Result<std::vector<std::string>> outcome;
  auto items = co_await remote_array_items(channel, **array);
  if (!items) {
    outcome = fail(items.error());
  } else {
    // An entry that is no object is no node of the path.
    std::vector<std::string> nodes;
    for (std::string& item : *items)
      if (!item.empty()) nodes.push_back(std::move(item));
    outcome = co_await listener_types_of(channel, std::move(nodes), page_world);
  }
  json::Value release = {{"objectGroup", std::string(kListenerObjectGroup)}};
  // A release that fails leaves the handles to the document, which frees them when it goes.
  (void)co_await cdp_command(channel, "Runtime.releaseObjectGroup", std::move(release));
  co_return outcome;
}

}  // namespace velkor::cdp
