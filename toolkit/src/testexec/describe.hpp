#pragma once
// The short texts that say what a recorded action did, built only from the tool's name, the
// call's arguments and, after the call, the tool's answer: what it acted on, its caption in the
// run's guide language, the readable form of a URL, and whether a typed text must be hidden.
// Every function is pure and never fails; a missing or mistyped member only changes the text.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guide/lang.hpp"
#include "json/value_fwd.hpp"
#include "project/config.hpp"

namespace velkor::testexec {

/// "ref e12", or the locator's role, "name", text "…", css "…", nth n and exact (a name or text
/// matched exactly) joined by spaces; none.
std::optional<std::string> target_label(const json::Value& args);

/// The arguments a `target_label` text names its element by, read back from the text:
/// `{"ref": …}` or `{"locator": {role, name, text, css, nth, exact}}`. A name or text cut short
/// comes back as the part kept, which still matches the element's (by containment, so without
/// `exact`); none when the text is not one `target_label` writes, or a ref, role or CSS selector
/// of it was cut.
std::optional<json::Value> target_label_args(std::string_view label);

/// `target_label`, else per tool: the redacted URL of navigate and open_tab, "key {key}" of
/// press_key, "{METHOD} {url}" of page_fetch, "stream {id}" of stream_send, the id (or "pasted
/// request") of request_run.
std::optional<std::string> action_target(std::string_view tool, const json::Value& args);

/// A fetch's URL as shown: absolute URLs redacted, relative ones kept relative,
/// "[unreadable url]" for what cannot be resolved at all.
std::string display_url(std::string_view text);

/// The element's name a caption speaks of: the locator's name, its text, the answer's
/// /target/name, the ref; cut to 60 characters.
std::string caption_name(const json::Value& args, const json::Value* result);

/// The name the arguments alone give the element (the locator's name, else its text when it
/// has no name member), cut to 60 characters; none when only the page can name it.
std::optional<std::string> locator_caption_name(const json::Value& args);

/// The strings of the array, each cut to 30 characters; other elements skipped.
std::vector<std::string> cut_text_values(const json::Value& array);

/// The action's caption in `lang` (a type caption keeps its "{text}" for the caller to fill).
std::string action_caption(std::string_view tool, const json::Value& args, guide::Lang lang,
                           const json::Value* result);

/// What may be shown for the value of a type call that names a credential or reads the page.
struct ShownValue {
  bool masked = true;
  std::string text;
};
ShownValue credential_shown_value(const std::optional<project::ProjectConfig>& config,
                                  const json::Value& args);

/// Whether a type call's value is hidden before it runs (the marker's judgement).
bool sensitive_before_call(const json::Value& args, const json::Value& written_args,
                           bool credential, bool from_eval, const ShownValue& shown);

/// Whether a plain type call's text is hidden after it ran: the page said the field is sensitive,
/// `secret` is true, the call failed, or the answer or a target label says so.
bool typed_text_is_sensitive(const json::Value& args, const json::Value& written_args,
                             const json::Value* result, bool page_sensitive);

/// Whether a plain type call's text is a secret of the run: every reason of
/// `typed_text_is_sensitive` but a failed call's. A text that failed to go anywhere stays
/// hidden in its own record but masks nothing else.
bool typed_text_is_secret(const json::Value& args, const json::Value& written_args,
                          const json::Value* result, bool page_sensitive);

/// Whether a field's name names a password in English, Spanish or Polish.
bool is_password_name(std::string_view name);

}  // namespace velkor::testexec
