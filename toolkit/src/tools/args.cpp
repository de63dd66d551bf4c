/*
 * Reads loosely typed JSON arguments into C++ values, checks the ones several tools share, and
 * writes common fields into tool results. The readers go through one lookup that yields null for a
 * missing key or a value that is not an object, so the callers need no type check of their own
 * first. The failure and snapshot helpers use the same readers on answers from the page, where a
 * field can just as well be absent or of another type.
 */
#include "tools/args.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "json/value_fwd.hpp"
#include "pagelib/pagelib.hpp"
#include "tools/targets.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::tools {
namespace {

constexpr std::size_t kQuotedChars = 20;
constexpr std::uint64_t kMaxTimeoutMs = 30000;
constexpr std::size_t kMaxWindowBytes = 96;

// The pointer refers into `args`, so it is valid only while that value lives unchanged.
const json::Value* member(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// Compares ASCII ranges directly, so the result does not depend on the locale and the bytes of a
// multi-byte UTF-8 character are refused.
bool is_window_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

constexpr std::string_view kCoverLabel =
    "an action's failure that names what covered its element, which quotes page content";

// A count the page library reports; 0 when absent or not a non-negative integer.
std::uint64_t count_field(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return v->get<std::uint64_t>();
  return 0;
}

}  // namespace

std::optional<std::string> arg_str(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::uint64_t> arg_u64(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // Arguments built in code rather than read from text hold small integers as signed.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return v->get<std::uint64_t>();
  return std::nullopt;
}

std::optional<double> arg_f64(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  // A value built in code can hold infinity or NaN, which would slip through later range
  // comparisons.
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

bool arg_bool(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  return v && v->is_boolean() && v->get<bool>();
}

bool arg_false(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  return v && v->is_boolean() && !v->get<bool>();
}

Result<std::string> required_str_arg(const json::Value& args, std::string_view key) {
  if (auto text = arg_str(args, key)) return std::move(*text);
  return fail(fmt::format("missing string argument `{}`", key));
}

std::string text_field_or_empty(const json::Value& value, std::string_view key) {
  return arg_str(value, key).value_or("");
}

std::optional<std::uint64_t> timeout_ms_arg(const json::Value& args) {
  auto ms = arg_u64(args, "timeoutMs");
  // 45000 becomes 30000 and 0 stays 0. An absent value stays none, so the caller can still choose
  // its own default.
  if (ms && *ms > kMaxTimeoutMs) return kMaxTimeoutMs;
  return ms;
}

Result<InputMode> parse_input_mode(const json::Value& args) {
  auto text = arg_str(args, "input");
  if (!text || *text == "auto") return InputMode::automatic;
  if (*text == "native") return InputMode::native;
  if (*text == "synthetic") return InputMode::synthetic;
  return fail(fmt::format("input must be auto, native or synthetic, not {}",
                          util::first_scalars(*text, kQuotedChars)));
}

Result<OpenTabOptions> parse_open_tab_options(const json::Value& args,
                                              std::optional<std::string> opener_name,
                                              std::optional<std::string> project_name) {
  OpenTabOptions options;
  options.opener_name = std::move(opener_name);
  options.project_name = std::move(project_name);
  if (const json::Value* window = member(args, "window"); window && !window->is_null()) {
    if (!window->is_string()) return fail("`window` must be a string");
    // This is a view into the argument's own string; it is copied into the options only once it
    // has passed.
    const std::string_view trimmed = util::trim_white_space(window->get_ref<const std::string&>());
    // The empty check is needed because all_of is true for an empty range. " main " passes as
    // "main", while "a b" fails on the inner space.
    const bool valid = !trimmed.empty() && trimmed.size() <= kMaxWindowBytes &&
                       std::all_of(trimmed.begin(), trimmed.end(), is_window_char);
    if (!valid) return fail("`window` must be \"main\", \"new\" or a window id from list_tabs");
    options.window = std::string(trimmed);
  }
  if (const json::Value* profile = member(args, "profile"); profile && !profile->is_null()) {
    // Compared exactly, with no trimming or case folding, unlike `window`.
    if (!profile->is_string() || profile->get_ref<const std::string&>() != "ephemeral") {
      return fail(
          "`profile` can only be \"ephemeral\" (a private cookie jar that is gone when the tab "
          "closes)");
    }
    options.profile = host::TabProfile::ephemeral();
  }
  return options;
}

Result<std::vector<std::string>> parse_paths_arg(const json::Value& elements) {
  std::vector<std::string> paths;
  if (!elements.is_array()) return fail("paths must be an array of strings");
  paths.reserve(elements.size());
  for (const json::Value& element : elements) {
    if (!element.is_string()) return fail("paths must be an array of strings");
    paths.push_back(element.get<std::string>());
  }
  return paths;
}

// Walks the list piece by piece and stops at the first match. For "photo.JPG" and ".png, .jpg" the
// first piece fails, and the second, trimmed, matches the end of "photo.jpg". An empty accept text
// matches nothing here, so a caller that takes it as "no restriction" must check for that first.
bool accept_matches(std::string_view accept, std::string_view file_name,
                    std::string_view file_type) {
  const std::string name = util::ascii_lower(file_name);
  while (!accept.empty()) {
    const std::size_t comma = accept.find(',');
    const std::string_view raw = accept.substr(0, comma);
    // After the last piece the rest becomes empty, which ends the loop.
    accept = comma == std::string_view::npos ? std::string_view{} : accept.substr(comma + 1);
    const std::string piece = util::ascii_lower(util::trim_white_space(raw));
    // Without this skip, a stray comma would match a file whose type is empty.
    if (piece.empty()) continue;
    if (piece.starts_with('.')) {
      if (name.ends_with(piece)) return true;
    } else if (piece.ends_with("/*")) {
      if (file_type.starts_with(std::string_view(piece).substr(0, piece.size() - 1))) return true;
    } else if (piece == file_type) {
      return true;
    }
  }
  return false;
}

bool step_result_failed(const json::Value& value) {
  if (!value.is_object()) return false;
  return arg_false(value, "ok") || arg_false(value, "pass") || arg_false(value, "met");
}

std::optional<Error> undone_action_error(const json::Value& answer) {
  if (!arg_false(answer, "ok")) return std::nullopt;
  std::string text = text_field_or_empty(answer, "error");
  if (text.empty()) text = "the action did not happen";
  // `answer` is known to be an object here, since arg_false found a member in it.
  const auto cover = answer.find("obscuredBy");
  if (cover == answer.end() || !cover->is_object()) return Error(std::move(text));
  // The script keeps no answer to read the cover from: the failure names it.
  std::string who = text_field_or_empty(*cover, "role");
  if (who.empty()) who = text_field_or_empty(*cover, "tag");
  // Dumping the name as JSON quotes and escapes it, so quotes or line breaks in it cannot blur the
  // message; the replace handler keeps invalid UTF-8 from throwing.
  if (const std::string name = text_field_or_empty(*cover, "name"); !name.empty())
    who += " " + json::Value(name).dump(-1, ' ', false, json::Value::error_handler_t::replace);
  if (const std::string ref = text_field_or_empty(*cover, "ref"); !ref.empty())
    who += " [ref=" + ref + "]";
  // The whole message is fenced, not just the name, because role, tag and ref come from the page's
  // answer too.
  return Error(pagelib::fence_untrusted_page_text(kCoverLabel, text + "; obscuredBy: " + who));
}

PageDocument read_page_document(const json::Value& answer) {
  return PageDocument{text_field_or_empty(answer, "url"), text_field_or_empty(answer, "doc")};
}

void add_expect_doc(json::Value& object, const std::optional<std::string>& doc) {
  // The target must be a JSON object or null, which turns into an object; setting a key on another
  // type throws. The two helpers below need the same.
  if (doc) object["expectDoc"] = *doc;
}

void add_navigation_fields(json::Value& object, const ActionOutcome& outcome) {
  object["navigated"] = outcome.navigated;
  // Without a navigation the other keys are left out, not set to false, so readers must not expect
  // them.
  if (!outcome.navigated) return;
  object["url"] = outcome.url;
  object["newDocument"] = outcome.new_document;
  object["settled"] = outcome.settled;
  if (outcome.new_document) {
    object["note"] = "the tab shows a new document: refs from earlier snapshots are stale";
  }
}

void add_input_fields(json::Value& object, const InputDelivery& delivery) {
  object["input"] = delivery.synthetic ? "synthetic" : "native";
  // `onScreen` appears only as false: when it is missing, the native input was on screen or the
  // input was synthetic.
  if (!delivery.synthetic && !delivery.on_screen) object["onScreen"] = false;
  if (delivery.note) object["inputNote"] = *delivery.note;
}

std::string format_snapshot_head(const json::Value& snapshot, bool compact, bool interactive) {
  const bool truncated = arg_bool(snapshot, "truncated");
  // `interactive` wins when both flags are set.
  const std::string_view mode = interactive ? "interactive" : compact ? "compact" : "full";
  std::string line = fmt::format(
      "refs: {} shown ({} new) \u00b7 truncated: {} \u00b7 cross-origin iframes (opaque): {} "
      "\u00b7 mode: {}",
      count_field(snapshot, "refs"), count_field(snapshot, "newRefs"), truncated,
      count_field(snapshot, "opaqueIframes"), mode);
  if (truncated) {
    if (auto cut = arg_str(snapshot, "cutInside")) {
      line += " \u00b7 cut inside ";
      if (parse_ref(*cut)) line += *cut;
    }
  }
  return line;
}

}  // namespace velkor::tools
