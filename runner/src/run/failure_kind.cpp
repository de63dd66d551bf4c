/*
 * Turns a run's report into the details of its failure and works out which part of the page's tree
 * to show with them. `describe_failure` picks the failed step, its assertion or error text, the
 * kind of failure, a hint and the evidence. The excerpt has a path of its own:
 * `failure_target_action` picks an action, `target_lookup` reads its label, `find_request` builds
 * a query, `found_target_place` reads the answer, `excerpt_search` makes search texts from it and
 * `dom_excerpt` cuts the tree around the first that occurs. Nothing is kept between calls. Where
 * the target cannot be placed, the search falls back to texts the failure names, and then to the
 * top of the tree.
 */
#include "run/failure_kind.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "catalog/table.hpp"
#include "json/value_fwd.hpp"
#include "project/masking.hpp"
#include "project/secrets.hpp"
#include "testexec/describe.hpp"
#include "tools/gate.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::run {
namespace {

// A match is shown with 6 lines before and 10 after it, 17 lines at most; without a match the
// first 25 lines are shown. The character limit applies to both forms and can cut them shorter.
constexpr std::size_t excerpt_before = 6;
constexpr std::size_t excerpt_after = 10;
constexpr std::size_t excerpt_top_lines = 25;
constexpr std::size_t excerpt_max_chars = 2500;

constexpr const char* hint_timeout =
    "the step waited for something that never happened; raise --timeout-ms only if the app is "
    "just slow";
constexpr const char* hint_config =
    "check .velkor/config.json and the VELKOR_TEST_* variables / .velkor/secrets.local.json "
    "(velkor-test doctor)";
constexpr const char* hint_engine =
    "the browser stopped answering; run velkor-test doctor, or try the other engine";
// A format string with two places, filled by `option_hint` in this order: the option, then the
// function it opens up to tests.
constexpr const char* hint_option = "pass {} to velkor-test run to let tests call {}";

// Both notes end in "its top:" because `dom_excerpt` puts them directly above the first lines of
// the tree.
constexpr std::string_view miss_absent = "(the target is not in the page's tree; its top:)";
constexpr std::string_view miss_no_line =
    "(the target has no line of its own in the page's tree; its top:)";

// What redaction by key name leaves in a text.
constexpr std::string_view redacted_mark = "[redacted]";

// As many matches as the page library's find answers.
constexpr std::uint64_t max_find_matches = 50;

// How the tree writes an element's ref, brackets included, so that e4 is not found in e41.
std::string ref_mark(std::string_view ref) {
  return fmt::format("[ref={}]", ref);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](auto p) { return contains(text, p); });
}

// The limit holds for console lines, page errors and failing requests separately, and the first
// rows of each are kept.
constexpr std::size_t evidence_rows = 10;

// A stack frame's line: "at name (file:1:2)" or "at file:1:2", indented.
bool is_frame_line(std::string_view line) {
  return util::trim_start_white_space(line).starts_with("at ");
}

// The place of a frame line when it names a saved test's file: "cart.velkor.js:4:15".
std::optional<std::string> saved_test_place(std::string_view line) {
  std::string_view frame = util::trim_white_space(line);
  // Drops "at ". The line must have passed `is_frame_line` first, since a shorter text would make
  // this removal invalid.
  frame.remove_prefix(3);
  if (frame.ends_with(')')) {
    const std::size_t open = frame.rfind('(');
    if (open == std::string_view::npos) return std::nullopt;
    // Leaves out both brackets. In "load (cart.velkor.js:4:15)" the bracket opens at 5 of 26
    // characters, so 26 - 5 - 2 = 19 characters remain: cart.velkor.js:4:15.
    frame = frame.substr(open + 1, frame.size() - open - 2);
  }
  // The two numbers are taken from the right, so colons earlier in a path stay part of the file
  // name. The test for 0 keeps `column - 1` below from wrapping around.
  const std::size_t column = frame.rfind(':');
  if (column == std::string_view::npos || column == 0) return std::nullopt;
  const std::size_t row = frame.rfind(':', column - 1);
  if (row == std::string_view::npos) return std::nullopt;
  const auto digits = [](std::string_view t) {
    return !t.empty() &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string_view file = frame.substr(0, row);
  // The file needs a name before the suffix, and both numbers must be non-empty runs of digits.
  // Otherwise the frame counts as some other code's, not as a saved test's.
  if (!file.ends_with(".velkor.js") || file.size() == std::string_view(".velkor.js").size() ||
      !digits(frame.substr(row + 1, column - row - 1)) || !digits(frame.substr(column + 1)))
    return std::nullopt;
  return std::string(frame);
}

// A file name read from a report names a file in the run folder only when it is one plain
// component: a name with a separator or a dot-dot could point anywhere.
bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
}

// The entry is free-form JSON, so each member is checked for its type before it is read. A missing
// or wrongly typed one keeps its default: GET, an empty address, no status.
FailingRequest failing_request(const json::Value& entry) {
  FailingRequest row{"GET", "", std::nullopt};
  if (!entry.is_object()) return row;
  if (auto it = entry.find("method"); it != entry.end() && it->is_string())
    row.method = it->get<std::string>();
  if (auto it = entry.find("url"); it != entry.end() && it->is_string())
    row.url = it->get<std::string>();
  if (auto it = entry.find("status"); it != entry.end()) {
    // The JSON library keeps signed and unsigned integers apart, and a status may arrive as
    // either. A negative number or a fraction leaves the status unset.
    if (it->is_number_unsigned()) {
      row.status = it->get<std::uint64_t>();
    } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      row.status = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  }
  return row;
}

// Must run after the assertion's own values are in `details`, because the address is used as the
// actual value only where none is set yet.
void add_evidence(FailureDetails& details, const model::Evidence& evidence,
                  const std::optional<model::Assertion>& assertion,
                  const std::filesystem::path& run_folder) {
  for (std::size_t i = 0; i < std::min(evidence.console.size(), evidence_rows); ++i) {
    const auto& line = evidence.console[i];
    details.console.push_back({line.level, line.text, line.source});
  }
  for (std::size_t i = 0; i < std::min(evidence.errors.size(), evidence_rows); ++i) {
    const auto& line = evidence.errors[i];
    details.errors.push_back({line.kind, line.message, line.count, line.at});
  }
  if (evidence.network) {
    const auto& failing = evidence.network->failing;
    for (std::size_t i = 0; i < std::min(failing.size(), evidence_rows); ++i)
      details.failing_requests.push_back(failing_request(failing[i]));
  }
  details.url = evidence.url;
  details.title = evidence.title;
  // A failed check of the address that recorded no actual value gets the page's address, which is
  // what it was compared with.
  if (!details.actual && assertion && assertion->kind == "url" && details.url)
    details.actual = details.url;

  const auto& shots = evidence.screenshots;
  // This return ends the whole function, so evidence that does not depend on a screenshot has to
  // be added above it.
  if (shots.empty()) return;
  // Searching from the end finds the newest automatic shot; with none, the newest shot of any sort
  // is used. For manual, automatic, manual it is the second.
  auto chosen =
      std::find_if(shots.rbegin(), shots.rend(), [](const auto& s) { return s.automatic; });
  const model::Shot& shot = chosen != shots.rend() ? *chosen : shots.back();
  if (!is_plain_file_name(shot.file)) return;
  const std::string path = (run_folder / shot.file).string();
  // The list of shots also holds text snapshots of the page, told apart only by this suffix:
  // "end.dom.txt" becomes the DOM snapshot, "end.png" the screenshot. One of the two fields is
  // set, not both.
  const std::string_view dom_suffix = ".dom.txt";
  if (shot.file.size() >= dom_suffix.size() &&
      shot.file.compare(shot.file.size() - dom_suffix.size(), dom_suffix.size(), dom_suffix) == 0) {
    details.dom_snapshot = path;
  } else {
    details.screenshot = path;
  }
}

// The lines are views into `text` and are valid only as long as it is. A final line end adds no
// empty line: "a\r\nb\n" gives "a" and "b", and an empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

}  // namespace

// With no default case, a compiler can warn when a new kind has no word here. The return after the
// switch covers only a value outside the enum.
std::string_view failure_kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::assertion:
      return "assertion";
    case FailureKind::action:
      return "action";
    case FailureKind::script:
      return "script";
    case FailureKind::timeout:
      return "timeout";
    case FailureKind::config:
      return "config";
    case FailureKind::engine:
      return "engine";
    case FailureKind::stopped:
      return "stopped";
  }
  return "script";
}

// Works in two passes: the first finds where the closing stack begins, the second looks in it for
// a frame of a saved test. "boom\n  at f (cart.velkor.js:4:15)" gives the message "boom" and the
// place cart.velkor.js:4:15.
PlacedMessage split_failure_place(std::string_view text) {
  // The stack is the text's last lines, from the first frame line on, each a frame line.
  std::size_t stack = std::string_view::npos;
  for (std::size_t begin = 0; begin < text.size();) {
    // `find` answers npos on a last line without a line end; the minimum turns that into the
    // text's size, and `begin = end + 1` then ends the loop.
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    const std::string_view line = text.substr(begin, end - begin);
    // The first line is not taken as a frame even if it starts with "at ", so the message cannot
    // end up empty for that reason.
    if (begin > 0 && is_frame_line(line)) {
      if (stack == std::string_view::npos) stack = begin;
    } else if (!util::trim_white_space(line).empty()) {
      // Text after some frames means they were part of the message, so the search starts over.
      // Blank lines do not reset it.
      stack = std::string_view::npos;
    }
    begin = end + 1;
  }
  if (stack == std::string_view::npos) return {std::string(text), std::nullopt};
  for (std::size_t begin = stack; begin < text.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    const std::string_view line = text.substr(begin, end - begin);
    if (is_frame_line(line)) {
      // The first frame of a saved test wins, and frames of other files above it are passed over.
      // The message is cut at the start of the whole stack, not at this frame.
      if (auto place = saved_test_place(line))
        return {std::string(util::trim_end_white_space(text.substr(0, stack))), std::move(place)};
    }
    begin = end + 1;
  }
  // Without a saved test's frame the text is returned whole, stack included, so no information is
  // lost.
  return {std::string(text), std::nullopt};
}

// The form for a caller that still has the typed error. A stop by the user outranks the error's
// own kind, whatever failed as a result of it.
FailureKind classify_failure(Error::Kind error_kind, bool step_has_failing_action,
                             bool stopped_by_user) {
  if (stopped_by_user) return FailureKind::stopped;
  switch (error_kind) {
    case Error::Kind::stopped:
      return FailureKind::stopped;
    case Error::Kind::timed_out:
      return FailureKind::timeout;
    case Error::Kind::config:
    case Error::Kind::keychain:
      return FailureKind::config;
    case Error::Kind::engine:
    case Error::Kind::page_crashed:
      return FailureKind::engine;
    // These kinds do not settle the matter by themselves; whether the step has a failing action
    // decides between action and script.
    case Error::Kind::other:
    case Error::Kind::tab_gone:
    case Error::Kind::refused:
    case Error::Kind::unanswered:
    case Error::Kind::no_capture:
    case Error::Kind::exists:
    case Error::Kind::unsupported:
    case Error::Kind::context_gone:
      break;
  }
  return step_has_failing_action ? FailureKind::action : FailureKind::script;
}

// The form for a caller that has only the text. The first group that fits wins, so their order
// matters: "Timed out: the browser did not answer" is a timeout, though it also fits the engine
// group. The text is lowered first, so the phrases here must be in lower case.
FailureKind classify_failure(std::string_view message, bool step_has_failing_action,
                             bool stopped_by_user) {
  const std::string m = util::ascii_lower(message);
  if (stopped_by_user || contains_any(m, {"stopped by the user", "interrupted by sig"}))
    return FailureKind::stopped;
  if (contains_any(m, {"time ran out", "timed out", "did not stop after", "time limit",
                       "the script was stopped after"}))
    return FailureKind::timeout;
  // "credential" alone is too common a word to mean a configuration fault, so it counts only
  // together with a phrase saying that something is not set, not declared or has no key.
  if (contains(m, "keychain") ||
      (contains(m, "credential") && contains_any(m, {"not set", "not declare", "has no key"})) ||
      contains(m, "environment variable"))
    return FailureKind::config;
  if (contains_any(m, {"devtools connection", "the tab is gone", "the page crashed"}) ||
      (contains(m, "did not answer") && contains(m, "browser")))
    return FailureKind::engine;
  return step_has_failing_action ? FailureKind::action : FailureKind::script;
}

// `keychain` matters only for a config failure, where it replaces the general advice. The kinds
// without a hint answer nothing, which lets `describe_failure` try `option_hint` next.
std::optional<std::string> failure_hint(FailureKind kind, bool keychain) {
  switch (kind) {
    case FailureKind::timeout:
      return hint_timeout;
    case FailureKind::config:
      if (keychain) return std::string(project::keychain_unavailable_text);
      return hint_config;
    case FailureKind::engine:
      return hint_engine;
    default:
      return std::nullopt;
  }
}

// Looks for the same words that `tools::started_without` produces for each option, so the two
// cannot drift apart. The first option named in the message gives the hint.
std::optional<std::string> option_hint(std::string_view message) {
  for (const catalog::GroupOption& group : catalog::group_options()) {
    if (contains(message, tools::started_without(group.option)))
      return fmt::format(hint_option, group.option, group.function);
  }
  return std::nullopt;
}

// The quotes stay in the result, so a search for it matches a quoted name and not the same word
// inside other text: button "Save" gives "Save" with its quotes. An empty pair gives nothing, even
// when more quoted text follows.
std::optional<std::string> first_quoted_text(std::string_view text) {
  const std::size_t open = text.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos || close == open + 1) return std::nullopt;
  return std::string(text.substr(open, close - open + 1));
}

std::string dom_excerpt(std::string_view dom_text, const ExcerptSearch& search) {
  const auto lines = split_lines(dom_text);
  std::string out;
  std::optional<std::size_t> match;
  // The needles are in order of preference. The first one found on any line wins, even if a later
  // needle occurs nearer the top of the tree.
  for (const std::string& needle : search.needles) {
    const auto it = std::find_if(lines.begin(), lines.end(),
                                 [&](std::string_view l) { return contains(l, needle); });
    if (it == lines.end()) continue;
    match = static_cast<std::size_t>(it - lines.begin());
    break;
  }
  if (match) {
    const std::size_t from = *match >= excerpt_before ? *match - excerpt_before : 0;
    const std::size_t to = std::min(lines.size(), *match + excerpt_after + 1);
    for (std::size_t i = from; i < to; ++i) {
      out += i == *match ? "> " : "  ";
      out += lines[i];
      out += '\n';
    }
  } else {
    if (search.miss) out += *search.miss + "\n";
    for (std::size_t i = 0; i < std::min(lines.size(), excerpt_top_lines); ++i) {
      out += "  ";
      out += lines[i];
      out += '\n';
    }
  }
  // The limit counts Unicode characters while `size()` counts bytes, so the kept prefix is
  // measured by `first_scalars` and a multi-byte character is not split.
  const std::size_t keep = util::first_scalars(out, excerpt_max_chars).size();
  if (keep < out.size()) {
    out.resize(keep);
    out += "\n\xE2\x80\xA6";
  }
  out.resize(util::trim_end_white_space(out).size());
  return out;
}

// Looks only at the first failed step; null when there is none or it has no actions. The pointer
// leads into `report`, which must outlive it.
const model::Action* failure_target_action(const model::Report& report) {
  const auto step = std::find_if(report.steps.begin(), report.steps.end(), [](const auto& s) {
    return s.status == model::RunStatus::failed;
  });
  if (step == report.steps.end() || step->actions.empty()) return nullptr;
  const auto failing = std::find_if(step->actions.rbegin(), step->actions.rend(),
                                    [](const auto& a) { return !a.ok; });
  // A failing action without a target is of no use for a search, so the step's last action is
  // taken instead; that one may lack a target too, and callers must check.
  if (failing != step->actions.rend() && failing->target) return &*failing;
  return &step->actions.back();
}

// Turns an action's label back into something the page can be asked for. It answers nothing when
// the tool is unknown, when it takes no element, or when the label cannot be read.
std::optional<TargetLookup> target_lookup(const model::Action& action) {
  const catalog::ToolSpec* row = catalog::find_tool_spec(action.tool);
  if (!row || !action.target) return std::nullopt;
  const bool on_element = std::any_of(row->params.begin(), row->params.end(), [](const auto& p) {
    return p.name == "ref" || p.name == "locator";
  });
  // A masked part names nothing the page holds.
  if (!on_element || contains(*action.target, project::secret_mask) ||
      contains(*action.target, redacted_mark))
    return std::nullopt;
  auto args = testexec::target_label_args(*action.target);
  if (!args) return std::nullopt;
  TargetLookup lookup;
  // A ref names one element by itself, so the locator parts are not read when there is one.
  if (auto ref = args->find("ref"); ref != args->end()) {
    lookup.ref = ref->get<std::string>();
    return lookup;
  }
  // `at` throws on a missing key: the code relies on readable label arguments without a ref having
  // a locator.
  const json::Value& locator = args->at("locator");
  const auto part = [&](std::string_view key) -> std::optional<std::string> {
    const auto it = locator.find(key);
    if (it == locator.end()) return std::nullopt;
    return it->get<std::string>();
  };
  lookup.role = part("role");
  lookup.name = part("name");
  lookup.text = part("text");
  lookup.css = part("css");
  if (auto nth = locator.find("nth"); nth != locator.end()) lookup.nth = nth->get<std::uint64_t>();
  // The presence of "exact" counts, not its value.
  lookup.exact = locator.contains("exact");
  // `nth` counts from zero and the query needs `nth + 1` matches, so 49 is the last position that
  // can be asked for; 50 would need 51.
  if (lookup.nth >= max_find_matches) return std::nullopt;
  return lookup;
}

json::Value find_request(const TargetLookup& lookup, std::string_view doc) {
  json::Value args = json::Value::object();
  // The pairs hold pointers to the optional fields: `*value` is the optional and `**value` its
  // text. Absent parts are not sent.
  for (const auto& [key, value] :
       {std::pair{"role", &lookup.role}, std::pair{"name", &lookup.name},
        std::pair{"text", &lookup.text}, std::pair{"css", &lookup.css}}) {
    if (*value) args[key] = **value;
  }
  if (lookup.exact) args["exact"] = true;
  // The smallest answer that still holds the wanted match: for `nth` 2 the limit is 3 and the
  // match is read at index 2.
  args["limit"] = lookup.nth + 1;
  // The page library refuses the call when the page holds another document by now.
  args["expectDoc"] = doc;
  return args;
}

// Absent is reported only from a well-formed answer about the same document that has too few
// matches, such as two for `nth` 2. An answer that is malformed or about another document gives
// the default place, because it proves nothing about the target.
TargetPlace found_target_place(const TargetLookup& lookup, const json::Value& found,
                               std::string_view doc) {
  // A missing "doc" reads as null, which does not equal the expected text, so such an answer is
  // turned away as well.
  if (!found.is_object() || found.value("doc", json::Value()) != json::Value(doc)) return {};
  const auto matches = found.find("matches");
  if (matches == found.end() || !matches->is_array()) return {};
  if (lookup.nth >= matches->size()) return {TargetPlace::Kind::absent, {}};
  const json::Value& match = (*matches)[lookup.nth];
  const auto ref = match.is_object() ? match.find("ref") : match.end();
  if (ref == match.end() || !ref->is_string()) return {};
  return {TargetPlace::Kind::found, ref->get<std::string>()};
}

// The refs a text names, "[ref=e4]" and all, in its order, each once.
std::vector<std::string> named_ref_marks(std::string_view text) {
  std::vector<std::string> out;
  constexpr std::string_view open = "[ref=";
  for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at)) {
    // An opening without its bracket ends the search, since no later mark could be closed either.
    const std::size_t close = text.find(']', at);
    if (close == std::string_view::npos) break;
    std::string mark(text.substr(at, close - at + 1));
    at = close;
    // The size test asks for at least one digit after the e: "[ref=e4]" has 8 characters and
    // passes, "[ref=e]" has 7 and does not.
    const bool ref_like = mark.size() > open.size() + 2 && mark[open.size()] == 'e' &&
                          std::all_of(mark.begin() + static_cast<std::ptrdiff_t>(open.size()) + 1,
                                      mark.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
    if (ref_like && std::find(out.begin(), out.end(), mark) == out.end())
      out.push_back(std::move(mark));
  }
  return out;
}

// The element a failed expectation found, as the tree writes its line: its role and quoted
// name from "found table \"Totals\" with text …"; none for an element without a role.
std::optional<std::string> found_element_line(std::string_view message) {
  constexpr std::string_view found = "found ";
  constexpr std::string_view with_text = " with text ";
  if (!message.starts_with(found)) return std::nullopt;
  const std::size_t end = message.find(with_text);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view element = message.substr(found.size(), end - found.size());
  // An element without a role is described by the word "element", which the tree does not write on
  // a line.
  if (element.empty() || element.starts_with("element")) return std::nullopt;
  return std::string(element);
}

// Builds the needles from the most to the least specific, the order in which `dom_excerpt` tries
// them, and the note to show if none is found.
ExcerptSearch excerpt_search(const FailureDetails& failure, const TargetPlace& place) {
  ExcerptSearch search;
  const auto add = [&search](std::optional<std::string> needle) {
    if (needle) search.needles.push_back(std::move(*needle));
  };
  // What the failure itself names, when the target gives no line of its own.
  const auto named = [&] {
    for (std::string& mark : named_ref_marks(failure.message)) add(std::move(mark));
    // The "found … with text" wording is read only for a failed assertion; another error may begin
    // with the same word by chance.
    if (failure.assertion) add(found_element_line(failure.message));
  };
  if (!failure.target) {
    // Without a target, the refs and element in the message come first; the quoted part of the
    // actual value is the weakest clue and comes last.
    named();
    if (failure.actual) add(first_quoted_text(*failure.actual));
    return search;
  }
  switch (place.kind) {
    case TargetPlace::Kind::found:
      // The element was found, but the tree may give it no line. The message's own clues are then
      // tried, and the note is shown only if they fail too.
      add(ref_mark(place.ref));
      named();
      search.miss = std::string(miss_no_line);
      return search;
    case TargetPlace::Kind::named:
      add(ref_mark(place.ref));
      named();
      return search;
    // No needles are added here: the target is known to be missing, so a match on its name would
    // mark some other element.
    case TargetPlace::Kind::absent:
      search.miss = std::string(miss_absent);
      return search;
    case TargetPlace::Kind::unknown:
      break;
  }
  // With the target's place unknown, the quoted name in its label is the last resort, as several
  // elements may share it.
  named();
  add(first_quoted_text(*failure.target));
  return search;
}

std::vector<StepOutcome> step_outcomes(const model::Report& report) {
  std::vector<StepOutcome> outcomes;
  outcomes.reserve(report.steps.size());
  // The values are given by position, so their order must match the members of StepOutcome.
  for (const auto& step : report.steps)
    outcomes.push_back({step.name, step.error, step.index, step.durationMs,
                        step.status == model::RunStatus::failed});
  return outcomes;
}

std::optional<FailureDetails> describe_failure(const model::Report& report,
                                               const std::filesystem::path& run_folder) {
  // A stopped run gets details even if its status is passed.
  if (report.status == model::RunStatus::passed && !report.stopped) return std::nullopt;

  // The first failed step is the one described; a later failure does not replace it. It may be
  // missing, as when the run failed outside a step, and `step` is then null.
  const auto failed_step =
      std::find_if(report.steps.begin(), report.steps.end(),
                   [](const auto& s) { return s.status == model::RunStatus::failed; });
  const model::Step* step = failed_step != report.steps.end() ? &*failed_step : nullptr;

  std::optional<model::Assertion> assertion;
  // The step's own assertion is nearer to the failure than the report's, which is used only when
  // the step has none.
  if (step && step->failedAssertion) {
    assertion = step->failedAssertion;
  } else {
    assertion = report.failedAssertion;
  }

  const model::Action* failing_action = nullptr;
  if (step) {
    // The last failing action is looked up only to tell an action failure from a script failure;
    // the target shown comes from `failure_target_action`.
    const auto it = std::find_if(step->actions.rbegin(), step->actions.rend(),
                                 [](const auto& a) { return !a.ok; });
    if (it != step->actions.rend()) failing_action = &*it;
  }

  FailureDetails details;
  // The script's error text names where in the test's file the failure happened, also when
  // the failure is told by its assertion.
  PlacedMessage error{"the test failed", std::nullopt};
  // The step's error is preferred to the report's; when neither exists, the default text stays, so
  // the message has something to say.
  if (step && step->error) {
    error = split_failure_place(*step->error);
  } else if (report.error) {
    error = split_failure_place(*report.error);
  }
  details.at = std::move(error.at);
  // A failed check is an assertion even in a run the person then stopped: it failed on what the
  // page showed, and the stop did not make it fail.
  if (assertion) {
    details.message = assertion->message ? *assertion->message : assertion->description;
    details.kind = FailureKind::assertion;
  } else {
    details.message = std::move(error.message);
    // The report holds the error only as text, so the kind is read from its wording, after the
    // stack has been split off.
    details.kind = classify_failure(details.message, failing_action != nullptr, report.stopped);
  }

  if (step) {
    details.step = step->index;
    details.step_name = step->name;
  }
  if (assertion) {
    // A kind "url" with the description "ends with /cart" gives "url: ends with /cart"; an empty
    // description leaves the kind alone, without a dangling colon.
    details.assertion = assertion->description.empty()
                            ? assertion->kind
                            : assertion->kind + ": " + assertion->description;
    details.expected = assertion->expected;
    details.actual = assertion->actual;
  }
  if (const model::Action* aimed = failure_target_action(report)) details.target = aimed->target;
  details.hint = failure_hint(details.kind, contains(details.message, "keychain"));
  // Tried only when the kind gave no hint, so advice about a timeout, the configuration or the
  // engine is not replaced.
  if (!details.hint) details.hint = option_hint(details.message);

  // A failed step's evidence was taken closest to the failure. The report's own serves only when
  // no step failed, not when that step's evidence is empty.
  const model::Evidence* evidence =
      step ? &step->evidence : (report.evidence ? &*report.evidence : nullptr);
  if (evidence) add_evidence(details, *evidence, assertion, run_folder);
  return details;
}

}  // namespace velkor::run
