/*
 * Turns a tool call's arguments into a JSON object, runs one page library op on it through
 * run_page_op and labels the answer with the tab it came from. Arguments are checked before the op
 * runs, so a call that fails a check leaves the page untouched. find and the three checks return
 * the answer as it came, by way of run_labelled, while scroll, select and evaluate reshape it
 * first. Only select goes on to record the tab's document and wait for a navigation.
 */
#include "tools/page_ops.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>

#include "json/value_fwd.hpp"
#include "pagelib/pagelib.hpp"
#include "tools/page_compare.hpp"
#include "tools/page_wait.hpp"
#include "tools/targets.hpp"
#include "util/unicode.hpp"

namespace velkor::tools {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPageOpLimit{10000};
// Added to the page's own timeout so that a check which runs out of time there can still answer
// before the call is cut off: 5000 ms in the page gives the call 8000 ms.
constexpr milliseconds kCheckMargin{3000};
constexpr std::uint64_t kDefaultFindLimit = 20;
constexpr std::uint64_t kMaxFindLimit = 50;
constexpr std::size_t kMaxSelectValues = 100;
constexpr std::size_t kMaxCheckTextChars = 2000;
constexpr std::size_t kMaxExpressionBytes = 100000;
constexpr WaitTimes kSelectWait{150, 10000, 300};

std::string check_label(const ToolCall& call) {
  return fmt::format("a check of tab {}", call.tab_id);
}

// Merges the keys of `from` (an object) into `into`.
void merge(json::Value& into, const json::Value& from) {
  // A key that both objects hold ends up with the value from `from`.
  for (const auto& [key, item] : from.items()) into[key] = item;
}

// `call` is held by reference while the op is awaited, so it must outlive this coroutine; the
// callers here await it at once. The other arguments are taken by value and live in the
// coroutine's own frame.
Async<ToolResult> run_labelled(const ToolCall& call, std::string op, json::Value args,
                               milliseconds limit, std::string label) {
  auto answer =
      co_await run_page_op(call.context, call.tab_id, std::move(op), std::move(args), limit);
  if (!answer) co_return fail(std::move(answer.error()));
  co_return LabelledValue{std::move(label), std::move(*answer)};
}

// The page's own time limit of a check, and the tool's: 3 s longer.
std::uint64_t check_timeout_ms(const json::Value& args) {
  // Without a timeout the page gets 0, which leaves the whole call just kCheckMargin.
  return timeout_ms_arg(args).value_or(0);
}

Async<ToolResult> find_tool(const ToolCall& call) {
  auto locator = parse_find_locator(call.args);
  if (!locator) co_return fail(std::move(locator.error()));
  json::Value args = std::move(*locator);
  const auto limit = arg_u64(call.args, "limit");
  // No limit gives 20, a limit of 0 gives 1 and a limit of 200 gives 50.
  args["limit"] = !limit ? kDefaultFindLimit : std::clamp<std::uint64_t>(*limit, 1, kMaxFindLimit);
  co_return co_await run_labelled(
      call, "find", std::move(args), kPageOpLimit,
      fmt::format("the elements of tab {} matching a locator", call.tab_id));
}

Async<ToolResult> scroll_tool(const ToolCall& call) {
  auto target = parse_target_arg(call.args, false);
  if (!target) co_return fail(std::move(target.error()));
  json::Value args = std::move(*target);
  for (const char* key : {"dx", "dy"}) {
    const auto number = arg_f64(call.args, key);
    args[key] = number ? json::Value(*number) : json::Value(nullptr);
  }
  const auto to = arg_str(call.args, "to");
  args["to"] = to ? json::Value(*to) : json::Value(nullptr);
  auto answer =
      co_await run_page_op(call.context, call.tab_id, "scroll", std::move(args), kPageOpLimit);
  if (!answer) co_return fail(std::move(answer.error()));
  if (answer->is_object()) {
    // The script sees the fingerprint as "target", and only when it is not null: {"doc": "d1",
    // "fingerprint": null, "y": 300} becomes {"y": 300}. The value is moved out before the erase,
    // which invalidates the iterator.
    answer->erase("doc");
    if (auto it = answer->find("fingerprint"); it != answer->end()) {
      json::Value fingerprint = std::move(*it);
      answer->erase("fingerprint");
      if (!fingerprint.is_null()) (*answer)["target"] = std::move(fingerprint);
    }
  }
  co_return LabelledValue{fmt::format("the result of scroll in tab {}", call.tab_id),
                          std::move(*answer)};
}

// `values`: its string elements in order, at most 100; none is an error.
Result<json::Value> select_values(const json::Value& args) {
  json::Value kept = json::Value::array();
  if (const auto it = args.is_object() ? args.find("values") : args.end();
      it != args.end() && it->is_array()) {
    for (const json::Value& element : *it) {
      // The cap counts the strings kept, not the elements read, and cuts the rest without an
      // error: 120 strings give the first 100, and ["a", 3, "b"] gives "a" and "b".
      if (kept.size() == kMaxSelectValues) break;
      if (element.is_string()) kept.push_back(element);
    }
  }
  // A missing key, a value that is not an array and an array without a string all end here.
  if (kept.empty()) return fail("`values` must be a non-empty array of strings");
  return kept;
}

Async<ToolResult> select_tool(const ToolCall& call) {
  auto target = parse_target_arg(call.args, true);
  if (!target) co_return fail(std::move(target.error()));
  auto values = select_values(call.args);
  if (!values) co_return fail(std::move(values.error()));
  json::Value args = std::move(*target);
  args["values"] = std::move(*values);
  auto answer =
      co_await run_page_op(call.context, call.tab_id, "select", std::move(args), kPageOpLimit);
  if (!answer) co_return fail(std::move(answer.error()));
  // The document the op answered with is the baseline that wait_timed compares later readings to.
  // It is remembered first, because the wait then takes it by move.
  server::TabDocument document = document_of(*answer);
  call.state().remember_tab_document(call.tab_id, document);
  const NavOutcome outcome =
      co_await wait_timed(call.context, call.tab_id, std::move(document), kSelectWait);

  json::Value result = json::Value::object();
  // Fields are picked one by one, so anything else in the answer, such as "doc", stays out of the
  // result.
  if (answer->is_object()) {
    for (const char* key : {"selected", "ref"})
      if (auto it = answer->find(key); it != answer->end()) result[key] = *it;
    if (auto it = answer->find("fingerprint"); it != answer->end()) result["target"] = *it;
  }
  // A wait that reaches its limit is no error, since the selection is already made; the outcome's
  // settled flag tells the caller.
  add_navigation_fields(result, action_outcome(outcome));
  co_return LabelledValue{fmt::format("the result of select in tab {}", call.tab_id),
                          std::move(result)};
}

Async<ToolResult> verify_text_tool(const ToolCall& call) {
  auto text = required_str_arg(call.args, "text");
  if (!text) co_return fail(std::move(text.error()));
  // Counts Unicode scalars, not bytes: 2000 letters "é" take 4000 bytes in UTF-8 and still pass.
  if (util::scalar_count(*text) > kMaxCheckTextChars)
    co_return fail("text longer than 2000 characters");
  const std::uint64_t timeout = check_timeout_ms(call.args);
  json::Value args = {
      {"text", std::move(*text)}, {"exact", arg_bool(call.args, "exact")}, {"timeoutMs", timeout}};
  co_return co_await run_labelled(call, "verifyText", std::move(args),
                                  milliseconds(timeout) + kCheckMargin, check_label(call));
}

Async<ToolResult> verify_element_tool(const ToolCall& call) {
  json::Value args = json::Value::object();
  // A ref wins over a locator: when one is given, the locator's keys are not read at all.
  if (auto ref = arg_str(call.args, "ref")) {
    auto checked = parse_ref(*ref);
    if (!checked) co_return fail(std::move(checked.error()));
    args["ref"] = std::move(*checked);
  } else {
    auto locator = parse_find_locator(call.args);
    if (!locator) co_return fail(std::move(locator.error()));
    // The keys go at the top level because compares_page_text looks for this op's locator there;
    // nested under "locator", a comparison would go unnoticed.
    merge(args, *locator);
  }
  if (auto state = arg_str(call.args, "state")) args["state"] = std::move(*state);
  const std::uint64_t timeout = check_timeout_ms(call.args);
  args["timeoutMs"] = timeout;
  co_return co_await run_labelled(call, "verifyElement", std::move(args),
                                  milliseconds(timeout) + kCheckMargin, check_label(call));
}

Async<ToolResult> verify_value_tool(const ToolCall& call) {
  auto target = parse_target_arg(call.args, true);
  if (!target) co_return fail(std::move(target.error()));
  auto value = required_str_arg(call.args, "value");
  if (!value) co_return fail(std::move(value.error()));
  const std::uint64_t timeout = check_timeout_ms(call.args);
  json::Value args = std::move(*target);
  args["value"] = std::move(*value);
  // Exact unless the caller says false in so many words.
  const auto exact = call.args.is_object() ? call.args.find("exact") : call.args.end();
  // The string "false", the number 0 and null all leave this true, as does a missing key.
  args["exact"] = !(exact != call.args.end() && exact->is_boolean() && !exact->get<bool>());
  args["timeoutMs"] = timeout;
  co_return co_await run_labelled(call, "verifyValue", std::move(args),
                                  milliseconds(timeout) + kCheckMargin, check_label(call));
}

Async<ToolResult> evaluate_tool(const ToolCall& call) {
  auto expression = required_str_arg(call.args, "expression");
  if (!expression) co_return fail(std::move(expression.error()));
  // This limit is in bytes, unlike the one on the text of verify_text_tool.
  if (expression->size() > kMaxExpressionBytes)
    co_return fail("expression longer than 100000 bytes");
  json::Value args = json::Value::object();
  args["expression"] = std::move(*expression);
  auto answer =
      co_await run_page_op(call.context, call.tab_id, "evaluate", std::move(args), kPageOpLimit);
  if (!answer) co_return fail(std::move(answer.error()));
  // Stays null when the answer holds no "result", so the body below is then the text `null`.
  json::Value value = nullptr;
  if (answer->is_object()) {
    if (auto it = answer->find("result"); it != answer->end()) value = *it;
  }
  // The value is written as JSON text, which tool_output_to_json parses back: a result of hi
  // becomes the body "hi" with its quotes, and a script receives the plain string again. The
  // `replace` handler matters because dump throws on invalid UTF-8 by default; here such bytes
  // become U+FFFD.
  co_return LabelledText{fmt::format("the value of an expression evaluated in tab {}", call.tab_id),
                         value.dump(2, ' ', false, json::Value::error_handler_t::replace),
                         std::string()};
}

}  // namespace

// Tool names and op names differ: "verify_text_visible" runs the op "verifyText".
// compares_page_text finds its row by the op's name, so renaming an op in a handler means changing
// kComparingOps with it.
void register_page_op_tools(ToolRegistry& registry) {
  registry.add("find", find_tool);
  registry.add("scroll", scroll_tool);
  registry.add("select", select_tool);
  registry.add("verify_text_visible", verify_text_tool);
  registry.add("verify_element", verify_element_tool);
  registry.add("verify_value", verify_value_tool);
  registry.add("evaluate", evaluate_tool);
}

}  // namespace velkor::tools
