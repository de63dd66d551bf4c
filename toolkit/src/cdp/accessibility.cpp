#include "cdp/accessibility.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <vector>

#include "cdp/json_access.hpp"
#include "json/value_fwd.hpp"

namespace velkor::cdp {

namespace {

// The handles of one reading, released together when it ends.
constexpr std::string_view kTreeObjectGroup = "velkor-accessibility";

// The remote array the body returns, as a handle, or none (no array: a world without the
// library, a round that is gone).
Async<Result<std::optional<std::string>>> element_array(CdpChannel& channel,
                                                        const std::string& body, bool page_world) {
  const std::string function = "function() {\n" + body + "\n}";
  Result<json::Value> result;
  if (page_world) {
    json::Value params = {{"expression", "(" + function + ")()"},
                          {"objectGroup", std::string(kTreeObjectGroup)},
                          {"returnByValue", false}};
    result = co_await cdp_command(channel, "Runtime.evaluate", std::move(params));
  } else {
    auto context = co_await isolated_world_context(channel);
    if (!context) co_return fail(context.error());
    json::Value params = {{"functionDeclaration", function},
                          {"executionContextId", *context},
                          {"objectGroup", std::string(kTreeObjectGroup)},
                          {"returnByValue", false}};
    result = co_await cdp_command(channel, "Runtime.callFunctionOn", std::move(params));
  }
  if (!result) {
    // The document the elements were noted in is gone, and the round with it.
    if (result.error().kind == Error::Kind::context_gone) co_return std::optional<std::string>();
    co_return fail(result.error());
  }
  if (result->contains("exceptionDetails")) co_return std::optional<std::string>();
  const json::Value* subtype = json_at(*result, "/result/subtype");
  const json::Value* id = json_at(*result, "/result/objectId");
  if (!subtype || *subtype != "array" || !id || !id->is_string())
    co_return std::optional<std::string>();
  co_return std::optional<std::string>(id->get<std::string>());
}

// The handles of the array's elements, in order (an entry that is no element stays empty).
Async<Result<std::vector<std::string>>> array_items(CdpChannel& channel, std::string array) {
  json::Value params = {{"objectId", std::move(array)}, {"ownProperties", true}};
  auto props = co_await cdp_command(channel, "Runtime.getProperties", std::move(params));
  if (!props) co_return fail(props.error());
  std::vector<std::string> items;
  const json::Value* list = json_at(*props, "/result");
  if (!list || !list->is_array()) co_return items;
  for (const json::Value& p : *list) {
    const std::string* name = json_string(p, "name");
    if (!name || name->empty() || name->find_first_not_of("0123456789") != std::string::npos ||
        name->size() > 6)
      continue;
    const std::size_t index = std::stoul(*name);
    if (index >= 100000) continue;
    if (items.size() <= index) items.resize(index + 1);
    if (const json::Value* id = json_at(p, "/value/objectId"); id && id->is_string())
      items[index] = id->get<std::string>();
  }
  co_return items;
}

}  // namespace

Async<Result<json::Value>> element_accessibility_nodes(CdpChannel& channel, std::string body,
                                                       bool page_world) {
  auto array = co_await element_array(channel, body, page_world);
  if (!array) co_return fail(array.error());
  json::Value nodes = json::Value::array();
  if (!*array) co_return nodes;
  auto items = co_await array_items(channel, **array);
  Result<json::Value> outcome = nodes;
  if (!items) outcome = fail(items.error());
  for (std::size_t i = 0; items && i < items->size(); ++i) {
    const std::string& item = (*items)[i];
    if (item.empty()) {
      outcome->push_back(nullptr);
      continue;
    }
    json::Value params = {{"objectId", item}, {"fetchRelatives", false}};
    auto tree = co_await cdp_command(channel, "Accessibility.getPartialAXTree", std::move(params));
    if (!tree) {
      // An engine without the domain says so once for all; an element the engine has no node
      // for (taken out of the page meanwhile) has no answer of its own.
      if (tree.error().kind == Error::Kind::unsupported) {
        outcome = fail(tree.error());
        break;
      }
      outcome->push_back(nullptr);
      continue;
    }
    const json::Value* first = json_at(*tree, "/nodes/0");
    outcome->push_back(first && first->is_object() ? *first : json::Value());
  }
  json::Value release = {{"objectGroup", std::string(kTreeObjectGroup)}};
  // A release that fails leaves the handles to the document, which frees them when it goes.
  (void)co_await cdp_command(channel, "Runtime.releaseObjectGroup", std::move(release));
  co_return outcome;
}

}  // namespace velkor::cdp
