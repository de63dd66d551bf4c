#include "cdp/accessibility.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>
#include <span>
#include <unordered_map>
#include <vector>

#include "cdp/json_access.hpp"
#include "cdp/remote_array.hpp"
#include "json/value_fwd.hpp"
#include "util/own_strand.hpp"

namespace velkor::cdp {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

// The engine builds its accessibility tree for the whole document to answer any one element, so
// each element asked alone costs the whole page again: a page of thousands of components took
// seconds. Up to this many elements are asked one by one; more are looked up in one reading of
// the whole tree.
constexpr std::size_t kElementsAskedAlone = 8;
// The commands of one reading that wait for their answers at once: enough to keep the tab's
// session busy without one burst filling the connection.
constexpr std::size_t kCommandsInFlight = 128;
// Elements the whole tree does not hold (a frame's own document), or all of them when the tree
// is too large for one answer, that are still asked alone.
constexpr std::size_t kStrayElementsAskedAlone = 32;

// The handles of one reading, released together when it ends.
constexpr std::string_view kTreeObjectGroup = "velkor-accessibility";

// The answer of one command for each handle, the commands sent together and answered in any
// order. On one strand: the answers land in their own slots, and a time limit around the
// reading cancels every command still waiting.
Async<Done> each_answer(CdpChannel& channel, const std::string& method,
                        std::span<const std::string> handles,
                        std::span<Result<json::Value>> answers) {
  if (handles.size() == 1) {
    json::Value params = {{"objectId", handles[0]}};
    if (method == "Accessibility.getPartialAXTree") params["fetchRelatives"] = false;
    answers[0] = co_await cdp_command(channel, method, std::move(params));
    co_return Done{};
  }
  const std::size_t half = handles.size() / 2;
  co_await (each_answer(channel, method, handles.first(half), answers.first(half)) &&
            each_answer(channel, method, handles.subspan(half), answers.subspan(half)));
  co_return Done{};
}

Async<Done> answers_in_flight(CdpChannel& channel, const std::string& method,
                              std::span<const std::string> handles,
                              std::span<Result<json::Value>> answers) {
  for (std::size_t from = 0; from < handles.size(); from += kCommandsInFlight) {
    const std::size_t n = std::min(kCommandsInFlight, handles.size() - from);
    co_await each_answer(channel, method, handles.subspan(from, n), answers.subspan(from, n));
  }
  co_return Done{};
}

Async<std::vector<Result<json::Value>>> answers_for(CdpChannel& channel, std::string method,
                                                    std::vector<std::string> handles) {
  std::vector<Result<json::Value>> answers(handles.size(), json::Value());
  if (handles.empty()) co_return answers;
  co_await util::on_own_strand(answers_in_flight(channel, method, handles, answers));
  co_return answers;
}

// The node an answer of Accessibility.getPartialAXTree gives for its element, or null.
json::Value partial_tree_node(const json::Value& tree) {
  const json::Value* first = json_at(tree, "/nodes/0");
  return first && first->is_object() ? *first : json::Value();
}

// Each element asked alone, in order: its node, or null where the engine has none (an element
// taken out of the page meanwhile). Fails once for all when the engine has no such domain.
Async<Result<json::Value>> nodes_asked_alone(CdpChannel& channel,
                                             std::vector<std::string> handles) {
  auto answers = co_await answers_for(channel, "Accessibility.getPartialAXTree", handles);
  json::Value nodes = json::Value::array();
  for (Result<json::Value>& answer : answers) {
    if (!answer && answer.error().kind == Error::Kind::unsupported) co_return fail(answer.error());
    nodes.push_back(answer ? partial_tree_node(*answer) : json::Value());
  }
  co_return nodes;
}

// The elements looked up in one reading of the document's whole tree by the engine's own node
// ids; an element the tree does not hold (another frame's, or one it leaves out) is asked alone,
// up to a few.
Async<Result<json::Value>> nodes_from_whole_tree(CdpChannel& channel,
                                                 const std::vector<std::string>& handles) {
  // The engine's ids of the elements and its whole tree are asked for together.
  auto both = util::on_own_strand(
      answers_for(channel, "DOM.describeNode", handles) &&
      cdp_command(channel, "Accessibility.getFullAXTree", json::Value::object()));
  auto [described, whole] = co_await std::move(both);
  if (!whole) {
    if (whole.error().kind == Error::Kind::unsupported) co_return fail(whole.error());
    // A tree too large for one answer: the first elements are asked alone, each at the cost of
    // the whole page; the library reads the rest by itself.
    std::vector<std::string> first(
        handles.begin(), handles.begin() + static_cast<std::ptrdiff_t>(
                                               std::min(handles.size(), kStrayElementsAskedAlone)));
    auto alone = co_await nodes_asked_alone(channel, std::move(first));
    if (!alone) co_return fail(alone.error());
    while (alone->size() < handles.size()) alone->push_back(nullptr);
    co_return alone;
  }
  std::unordered_map<std::int64_t, const json::Value*> by_backend;
  if (const json::Value* list = json_at(*whole, "/nodes"); list && list->is_array()) {
    by_backend.reserve(list->size());
    for (const json::Value& node : *list) {
      const json::Value* id = json_at(node, "/backendDOMNodeId");
      if (id && id->is_number_integer()) by_backend.emplace(id->get<std::int64_t>(), &node);
    }
  }
  json::Value nodes = json::Value::array();
  std::vector<std::string> strays;
  std::vector<std::size_t> stray_at;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    const json::Value* id = described[i] ? json_at(*described[i], "/node/backendNodeId") : nullptr;
    const auto found =
        id && id->is_number_integer() ? by_backend.find(id->get<std::int64_t>()) : by_backend.end();
    if (found != by_backend.end()) {
      nodes.push_back(*found->second);
      continue;
    }
    nodes.push_back(nullptr);
    if (described[i] && strays.size() < kStrayElementsAskedAlone) {
      strays.push_back(handles[i]);
      stray_at.push_back(i);
    }
  }
  if (strays.empty()) co_return nodes;
  auto alone = co_await nodes_asked_alone(channel, std::move(strays));
  if (!alone) co_return fail(alone.error());
  for (std::size_t k = 0; k < stray_at.size(); ++k) nodes[stray_at[k]] = std::move((*alone)[k]);
  co_return nodes;
}

}  // namespace

Async<Result<json::Value>> element_accessibility_nodes(CdpChannel& channel, std::string body,
                                                       bool page_world) {
  auto array = co_await remote_array(channel, body, page_world, kTreeObjectGroup);
  if (!array) co_return fail(array.error());
  json::Value nodes = json::Value::array();
  if (!*array) co_return nodes;
  auto items = co_await remote_array_items(channel, **array);
  Result<json::Value> outcome = nodes;
  if (!items) {
    outcome = fail(items.error());
  } else {
    // An entry that is no element keeps its place, answered with null.
    std::vector<std::string> handles;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < items->size(); ++i) {
      if ((*items)[i].empty()) continue;
      handles.push_back((*items)[i]);
      at.push_back(i);
    }
    Result<json::Value> read = json::Value::array();
    if (handles.size() <= kElementsAskedAlone) {
      auto asked = nodes_asked_alone(channel, std::move(handles));
      read = co_await std::move(asked);
    } else {
      auto looked_up = nodes_from_whole_tree(channel, handles);
      read = co_await std::move(looked_up);
    }
    if (!read) {
      outcome = fail(read.error());
    } else {
      json::Value placed = json::Value::array();
      for (std::size_t i = 0; i < items->size(); ++i) placed.push_back(nullptr);
      for (std::size_t k = 0; k < at.size(); ++k) placed[at[k]] = std::move((*read)[k]);
      outcome = std::move(placed);
    }
  }
  json::Value release = {{"objectGroup", std::string(kTreeObjectGroup)}};
  // A release that fails leaves the handles to the document, which frees them when it goes.
  (void)co_await cdp_command(channel, "Runtime.releaseObjectGroup", std::move(release));
  co_return outcome;
}

}  // namespace velkor::cdp
