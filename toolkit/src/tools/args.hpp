#pragma once
// Reading a tool's arguments, and the small checks and result helpers that several tools
// share. A tool's arguments are one JSON object that nothing validates against the table's
// schemas: each tool reads the keys it needs with these readers and decides itself what a
// missing or ill-typed key means. An absent key and a key of the wrong JSON type read alike
// (none, or false), except for `required_str_arg`, which fails.
//
// The argument object comes from scripts and agents: every reader accepts any JSON value and
// never throws.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::tools {

// --- readers: take the argument object (any JSON value) and a key ------------------------------

/// The text of a JSON string; none for anything else.
std::optional<std::string> arg_str(const json::Value& args, std::string_view key);
/// A JSON integer from 0 to 2^64-1 written without sign, fraction or exponent; none for
/// anything else (5.0, -1, 1e3, "7").
std::optional<std::uint64_t> arg_u64(const json::Value& args, std::string_view key);
/// Any finite JSON number; none for anything else.
std::optional<double> arg_f64(const json::Value& args, std::string_view key);
/// True only for the JSON value true.
bool arg_bool(const json::Value& args, std::string_view key);
/// True only for the JSON value false (absent or another type is not false).
bool arg_false(const json::Value& args, std::string_view key);
/// The text of a JSON string, or "missing string argument `{key}`" (also for another type).
[[nodiscard]] Result<std::string> required_str_arg(const json::Value& args, std::string_view key);
/// The text under `key` when `value` is an object holding a JSON string there; else "".
std::string text_field_or_empty(const json::Value& value, std::string_view key);
/// `arg_u64` of `timeoutMs`, with values above 30000 counting as 30000.
std::optional<std::uint64_t> timeout_ms_arg(const json::Value& args);

// --- shared checks ----------------------------------------------------------------------------

/// How an action delivers input: trusted input through the page host, or events made in the
/// page; `auto` lets the tool choose.
enum class InputMode : std::uint8_t { automatic, native, synthetic };

/// `input`: absent or not a string is auto; "auto", "native", "synthetic" exactly; any other
/// text fails with "input must be auto, native or synthetic, not {first 20 characters}".
[[nodiscard]] Result<InputMode> parse_input_mode(const json::Value& args);

/// What open_tab asks of the page host besides the URL.
struct OpenTabOptions {
  std::optional<std::string> window;        ///< trimmed; "main", "new" or a window id
  std::optional<host::TabProfile> profile;  ///< none, or ephemeral
  std::optional<std::string> opener_name;   ///< carried for the open-tab request
  std::optional<std::string> project_name;  ///< carried for the open-tab request
};

/// `window` (absent or null: none; a string trimmed to 1 to 96 bytes of ASCII letters, digits,
/// "-", "_") then `profile` (absent or null: none; exactly "ephemeral"). A `window` error is
/// reported before `profile` is looked at.
[[nodiscard]] Result<OpenTabOptions> parse_open_tab_options(
    const json::Value& args, std::optional<std::string> opener_name,
    std::optional<std::string> project_name);

/// The texts of the `paths` array's elements, in order, or "paths must be an array of
/// strings" when one is not a string. The caller has checked that `paths` is an array.
[[nodiscard]] Result<std::vector<std::string>> parse_paths_arg(const json::Value& elements);

/// Whether a file passes a file input's accept text: comma-separated pieces, trimmed and
/// lower-cased; ".ext" matches the end of the lower-cased name, "type/*" the start of the type,
/// anything else the whole type (the type is compared as it is).
bool accept_matches(std::string_view accept, std::string_view file_name,
                    std::string_view file_type);

/// Whether a step's result reports failure: an object whose `ok`, `pass` or `met` is the JSON
/// value false. Batches stop there, and the test executor counts the action as failed.
bool step_result_failed(const json::Value& value);

/// The failure an action's answer states when its `ok` is the JSON value false (the action did
/// not happen): its `error` text, or "the action did not happen" when it has none, followed by
/// the element its `obscuredBy` names when it has one (as "; obscuredBy: button "OK" [ref=e4]",
/// fenced as page text). Nothing when `ok` is not false.
std::optional<Error> undone_action_error(const json::Value& answer);

/// The document an answer of the page library names: `url` and `doc` when they are strings,
/// "" otherwise.
struct PageDocument {
  std::string url;
  std::string doc;
};
PageDocument read_page_document(const json::Value& answer);

/// Sets `expectDoc` in a page operation's arguments when a document id is given.
void add_expect_doc(json::Value& object, const std::optional<std::string>& doc);

/// What the wait after an action found.
struct ActionOutcome {
  std::string url;  ///< the current address
  bool navigated = false;
  bool new_document = false;
  bool settled = false;
};
/// Sets `navigated`; when navigated also `url`, `newDocument` and `settled`, and for a new
/// document the note that refs from earlier snapshots are stale.
void add_navigation_fields(json::Value& object, const ActionOutcome& outcome);

/// How an action delivered its input.
struct InputDelivery {
  bool synthetic = false;
  bool on_screen = true;
  std::optional<std::string> note;
};
/// Sets `input` ("native" or "synthetic"), `onScreen` false for native input off screen, and
/// `inputNote` when there is a note.
void add_input_fields(json::Value& object, const InputDelivery& delivery);

/// The head line of a snapshot text: "refs: {refs} shown ({newRefs} new) · truncated: {t} ·
/// cross-origin iframes (opaque): {n} · mode: {mode}", and " · cut inside {ref}" for a
/// truncated snapshot that names where it was cut.
std::string format_snapshot_head(const json::Value& snapshot, bool compact, bool interactive);

}  // namespace velkor::tools
