#pragma once
// Typing into one field of a tab as a person would: trusted key strokes through the page host,
// a check inside the page that the field now holds what was typed, and typing with DOM events
// made in the page when trusted keys do not arrive. The type tool and a test's typing of a text,
// of a credential or of a value computed in the page (fromEval) all come here.
#include <optional>
#include <string>

#include "json/value_fwd.hpp"
#include "tools/dispatch.hpp"

namespace velkor::tools {

/// One typing: the tool arguments (`ref` or `locator`, `text`, `submit`, `append`, `input`),
/// the switches (switch 11 lets a password field be typed into), and the guards of a caller that
/// types a credential or a computed value.
struct TypingRequest {
  // A constructor: the request is passed by value into a coroutine (see page_host.hpp).
  TypingRequest() = default;
  TypingRequest(std::string tab_id, json::Value args, catalog::ToolSwitches switches)
      : tab_id(std::move(tab_id)), args(std::move(args)), switches(switches) {}

  std::string tab_id;
  json::Value args = json::Value::object();
  catalog::ToolSwitches switches;
  /// The page must still be at this origin (url_origin form) when the text is typed.
  std::optional<std::string> expected_origin;
  /// The field's page must show this document.
  std::optional<std::string> expected_document;
  /// The text may only go into a field the page can never read back (password, one-time code).
  bool secret = false;
  /// The result says `typed` true instead of the number of characters.
  bool masked = false;
};

/// Types `text` into the target (or the focused element) and answers "the result of type in
/// tab {tabId}" with `typed`, `ref`, `target`, `input`, and with `submit` the submission and the
/// navigation it caused; or the error text. With a guard, the refusal comes before anything is
/// typed.
Async<ToolResult> type_into_target(const ToolContext& context, TypingRequest request);

/// Evaluates `fromEval` in the tab, on the field's own page, and types its value without it
/// reaching the caller: the answer says `typed` true, and a value of 4 characters or more is
/// masked in every text the call gives back.
Async<ToolResult> type_from_eval(const ToolContext& context, std::string tab_id, json::Value args,
                                 catalog::ToolSwitches switches);

void register_typing_tool(ToolRegistry& registry);

}  // namespace velkor::tools
