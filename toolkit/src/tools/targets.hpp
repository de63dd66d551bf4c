#pragma once
// How tools name one element of a page: by a ref that a snapshot or `find` gave ("e12"), or by
// a locator (role, accessible name, text, CSS selector, nth, exact). Both forms are checked
// here before anything is sent to the page; the page library resolves the normalised target.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "catalog/table.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::tools {

/// The text itself when it is "e" and 1 to 7 ASCII digits; else "not a ref: {first 20
/// characters} (refs look like e12)".
[[nodiscard]] Result<std::string> parse_ref(std::string_view text);

/// A new object holding only the accepted keys (role lower-cased, css trimmed), or the error
/// of the first failing key in key order, or "a locator needs at least one of role, name,
/// text, css".
[[nodiscard]] Result<json::Value> parse_locator(const json::Value& value);

/// `parse_locator` of the top-level keys role, name, text, css, nth and exact of the arguments
/// (as `find` and `verify_element` take them); other keys are ignored.
[[nodiscard]] Result<json::Value> parse_find_locator(const json::Value& args);

/// {"ref": …} for a string `ref` (a `locator` beside it is ignored), else {"locator": …} when
/// `locator` is given (any type), else {} when the target is optional, else "pass ref (from
/// snapshot or find) or locator {role, name}". The caller merges the keys into its page
/// operation's arguments.
[[nodiscard]] Result<json::Value> parse_target_arg(const json::Value& args, bool required);

/// For a row with `closed_keys`, the first key of a script's arguments (in key order) that is
/// neither a parameter nor one of its `script_keys`: "unknown option key {key}: use {the
/// parameters}", or, for a row that takes its locator at the top level (`find`,
/// `verify_element`) and a key that does not look like one of its options, "unknown locator
/// key {key}: use role, name, text, css, nth, exact". Keys are quoted with at most 20
/// characters. Success for any other row and for arguments that are not an object.
[[nodiscard]] Result<void> check_script_arg_keys(const catalog::ToolSpec& spec,
                                                 const json::Value& args);

}  // namespace velkor::tools
