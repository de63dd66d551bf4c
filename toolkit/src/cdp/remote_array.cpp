/*
 * Runs a function body in the page and holds the array it returns as a handle in the browser, then
 * turns that handle into one handle per entry. The object id from the first step is the input of
 * the second, so they run in that order on one channel. The objects stay in the browser, and the
 * caller gets only their ids.
 */
#include "cdp/remote_array.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "cdp/json_access.hpp"
#include "json/value_fwd.hpp"

namespace velkor::cdp {

Async<Result<std::optional<std::string>>> remote_array(CdpChannel& channel, const std::string& body,
                                                       bool page_world,
                                                       std::string_view object_group) {
  // The line break before the closing brace keeps a line comment at the end of the body from
  // swallowing it.
  const std::string function = "function() {\n" + body + "\n}";
  Result<json::Value> result;
  if (page_world) {
    json::Value params = {{"expression", "(" + function + ")()"},
                          {"objectGroup", std::string(object_group)},
                          {"returnByValue", false}};
    result = co_await cdp_command(channel, "Runtime.evaluate", std::move(params));
  } else {
    auto context = co_await isolated_world_context(channel);
    if (!context) co_return fail(context.error());
    json::Value params = {{"functionDeclaration", function},
                          {"executionContextId", *context},
                          {"objectGroup", std::string(object_group)},
                          {"returnByValue", false}};
    result = co_await cdp_command(channel, "Runtime.callFunctionOn", std::move(params));
  }
  if (!result) {
    if (result.error().kind == Error::Kind::context_gone) co_return std::optional<std::string>();
    co_return fail(result.error());
  }
  // A throw inside the function still comes back as a successful command, so it needs a test of
  // its own after the one on the result.
  if (result->contains("exceptionDetails")) co_return std::optional<std::string>();
  const json::Value* subtype = json_at(*result, "/result/subtype");
  const json::Value* id = json_at(*result, "/result/objectId");
  if (!subtype || *subtype != "array" || !id || !id->is_string())
    co_return std::optional<std::string>();
  co_return std::optional<std::string>(id->get<std::string>());
}

Async<Result<std::vector<std::string>>> remote_array_items(CdpChannel& channel, std::string array) {
  json::Value params = {{"objectId", std::move(array)}, {"ownProperties", true}};
  auto props = co_await cdp_command(channel, "Runtime.getProperties", std::move(params));
  if (!props) co_return fail(props.error());
  std::vector<std::string> items;
  const json::Value* list = json_at(*props, "/result");
  if (!list || !list->is_array()) co_return items;
  for (const json::Value& p : *list) {
    const std::string* name = json_string(p, "name");
    // The listing also names properties such as "length", which the digit test drops. Six digits
    // at most keep std::stoul from overflowing.
    if (!name || name->empty() || name->find_first_not_of("0123456789") != std::string::npos ||
        name->size() > 6)
      continue;
    const std::size_t index = std::stoul(*name);
    if (index >= 100000) continue;
    // Gaps are filled with empty texts so that position equals index: objects at 0 and 2 alone
    // give three items, with items[1] empty.
    if (items.size() <= index) items.resize(index + 1);
    if (const json::Value* id = json_at(p, "/value/objectId"); id && id->is_string())
      items[index] = id->get<std::string>();
  }
  co_return items;
}

}  // namespace velkor::cdp
