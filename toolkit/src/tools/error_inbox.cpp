/*
 * Renders captured error groups in two depths: a short list, as text or as JSON, and full values
 * for a single group with its request, frames and occurrences. Both list forms walk the groups
 * through each_shown, so they agree on what is shown, hidden or filtered out. Visibility depends
 * on the group's kind and the user's tool switches, while the optional `kinds` filter comes from
 * the call's arguments through error_kinds_arg. The functions hold no state, and the caller
 * supplies the list and the cursor.
 */
#include "tools/error_inbox.hpp"

#include <fmt/format.h>

#include "json/value_fwd.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::tools {
using errors::ErrorKind;

namespace {

// Unlike the console tool's first line, this one carries no mark when something was cut. A
// carriage return goes only when a line feed followed it.
std::string first_line_cut(std::string_view text, std::size_t n) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (text.find('\n') != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return std::string(util::first_scalars(line, n));
}

// Only the text line says Enter for a key action; the JSON values keep the name from
// action_kind_name.
std::string action_word(errors::ActionKind kind) {
  return kind == errors::ActionKind::key ? "Enter" : std::string(errors::action_kind_name(kind));
}

// The place of a group: the mapped file, line and column when resolved, else the script URL
// (without its query in the line, whole in the value) with the script's line and column.
std::string place(const errors::PageFrame& frame, bool whole_url) {
  if (frame.resolved)
    return fmt::format("{}:{}:{}", frame.resolved->source, frame.resolved->line,
                       frame.resolved->column);
  const std::string url =
      whole_url ? frame.url : frame.url.substr(0, frame.url.find_first_of("?#"));
  return fmt::format("{}:{}:{}", url, frame.line, frame.col);
}

// Each group of the list in order: shown, or counted as hidden, or skipped by the filter.
template <class F>
std::uint64_t each_shown(const hub::ErrorGroupList& list, const catalog::ToolSwitches& switches,
                         const std::optional<std::vector<ErrorKind>>& kinds, F&& shown) {
  std::uint64_t hidden = 0;
  for (const auto& group : list.groups) {
    // The switch is tested before the filter, so a group whose tool group is off counts as hidden
    // even when `kinds` does not ask for it. A visible group that the filter drops is not counted
    // anywhere.
    if (!error_kind_visible(group.kind, switches)) {
      ++hidden;
      continue;
    }
    if (kinds && std::find(kinds->begin(), kinds->end(), group.kind) == kinds->end()) continue;
    shown(group);
  }
  return hidden;
}

// Pairs in an array keep the order of the headers and any repeated names, which an object keyed by
// name would merge.
json::Value header_pairs(const errors::HeaderPairs& pairs) {
  json::Value out = json::Value::array();
  for (const auto& [name, value] : pairs) out.push_back(json::Value::array({name, value}));
  return out;
}

}  // namespace

Result<ErrorKind> parse_error_kind(std::string_view text) {
  if (auto kind = errors::error_kind_from_str(text)) return *kind;
  // The rejected text is cut to 20 characters and quoted as JSON, so odd input cannot flood the
  // message or break its line.
  return fail(fmt::format(
      "unknown kind {}: use console, exception, rejection, http, network, slow, resource",
      util::json_quote_string(util::first_scalars(text, 20))));
}

// An empty optional means no filter: that is the result for missing or null `kinds`, and for
// arguments that are not an object. An empty array is different, because it yields a filter that
// matches no group. One bad element fails the whole argument, and duplicates are kept, which does
// no harm since the list is only searched.
Result<std::optional<std::vector<ErrorKind>>> error_kinds_arg(const json::Value& args) {
  if (!args.is_object()) return std::optional<std::vector<ErrorKind>>();
  const auto it = args.find("kinds");
  if (it == args.end() || it->is_null()) return std::optional<std::vector<ErrorKind>>();
  if (!it->is_array()) return fail("kinds must be an array of kind names");
  std::vector<ErrorKind> kinds;
  for (const json::Value& element : *it) {
    auto kind = parse_error_kind(element.is_string() ? element.get_ref<const std::string&>() : "");
    if (!kind) return fail(kind.error());
    kinds.push_back(*kind);
  }
  return std::optional<std::vector<ErrorKind>>(std::move(kinds));
}

// Each kind hangs on exactly one switch: request kinds on network, the others on console.
bool error_kind_visible(ErrorKind kind, const catalog::ToolSwitches& switches) {
  return switches.on(errors::is_request_kind(kind) ? catalog::Switch::network
                                                   : catalog::Switch::console);
}

// This repeats the split made in error_kind_visible. The two must change together, or the message
// would name a group that did not hide the error.
std::string error_kind_switched_off(ErrorKind kind) {
  return fmt::format("{} errors need the {} tool group, which the user turned off",
                     errors::error_kind_name(kind),
                     errors::is_request_kind(kind) ? "network" : "console");
}

// A full line reads, after the id and kind, `×3 Save failed | after Enter "Search" (textbox) | at
// src/app.ts:12:5`. The action, its role and the place each drop out when absent.
std::string format_error_line(const errors::ErrorGroup& group) {
  std::string out = fmt::format("{} {} ×{} {}", group.id, errors::error_kind_name(group.kind),
                                group.count, first_line_cut(group.message, 200));
  if (group.action) {
    out += fmt::format(" | after {} \"{}\"", action_word(group.action->kind), group.action->label);
    if (group.action->role) out += fmt::format(" ({})", *group.action->role);
  }
  if (group.source) out.append(" | at ").append(place(*group.source, false));
  return out;
}

ErrorGroupsText format_error_groups(const hub::ErrorGroupList& list,
                                    const catalog::ToolSwitches& switches, std::uint64_t cursor,
                                    const std::optional<std::vector<ErrorKind>>& kinds) {
  ErrorGroupsText text;
  const std::uint64_t hidden = each_shown(list, switches, kinds, [&text](const auto& group) {
    if (!text.body.empty()) text.body += "\n";
    text.body += format_error_line(group);
  });
  // The body is also empty when groups exist but all were hidden or filtered out; the count added
  // to the note then tells of the hidden ones. The cursor only picks the wording here and selects
  // no groups.
  if (text.body.empty())
    text.body = cursor == 0 ? "(no errors captured in this tab)"
                            : "(no new or recurring errors since that cursor)";
  text.note = fmt::format(
      "nextSeq={} (pass sinceSeq={} to get only groups that are new or recurred after this). "
      "Most recently changed first. error_detail(id) has the stack, request and a redacted "
      "response preview.",
      list.nextSeq, list.nextSeq);
  // The hidden count is mentioned only when it is not zero, so its absence means that no group was
  // held back by a switch.
  if (hidden != 0)
    text.note += fmt::format(
        " {} group(s) hidden: their kind needs a tool group (console or network) the user turned "
        "off.",
        hidden);
  return text;
}

json::Value list_error_groups(const hub::ErrorGroupList& list,
                              const catalog::ToolSwitches& switches,
                              const std::optional<std::vector<ErrorKind>>& kinds) {
  json::Value groups = json::Value::array();
  const std::uint64_t hidden = each_shown(list, switches, kinds, [&groups](const auto& group) {
    json::Value item = json::Value::object();
    // Within a list item, an absent action, source or request has no key at all, but an absent
    // role, duration or status is written as null. The detail values further down leave such
    // fields out instead.
    if (group.action) {
      item["action"] = json::Value{
          {"kind", errors::action_kind_name(group.action->kind)},
          {"label", group.action->label},
          {"role", group.action->role ? json::Value(*group.action->role) : json::Value()}};
    }
    if (group.source) item["at"] = place(*group.source, true);
    item["count"] = group.count;
    item["id"] = group.id;
    item["kind"] = errors::error_kind_name(group.kind);
    // The message is cut to its first line and 300 characters here, against 200 in the text line;
    // value_of_error_group has it whole.
    item["message"] = first_line_cut(group.message, 300);
    if (group.request) {
      const auto& r = *group.request;
      // JSON has no infinity or NaN, so a duration that is not finite becomes null, just like a
      // missing one.
      item["request"] = json::Value{
          {"durationMs", r.durationMs && std::isfinite(*r.durationMs) ? json::Value(*r.durationMs)
                                                                      : json::Value()},
          {"method", r.method},
          {"status", r.status ? json::Value(*r.status) : json::Value()},
          {"url", r.url}};
    }
    groups.push_back(std::move(item));
  });
  // `nextSeq` is the list's own, whatever was hidden or filtered, so both list forms hand out the
  // same cursor.
  return json::Value{{"groups", std::move(groups)}, {"hidden", hidden}, {"nextSeq", list.nextSeq}};
}

json::Value value_of_user_action(const errors::UserAction& action) {
  json::Value out = json::Value::object();
  out["kind"] = errors::action_kind_name(action.kind);
  out["label"] = action.label;
  if (action.role) out["role"] = *action.role;
  out["ts"] = action.ts;
  return out;
}

// Optional parts appear only when they were captured. A server timing list that is present but
// empty still gives an empty array, which keeps it apart from one that was never recorded.
json::Value value_of_error_request(const errors::ErrorRequest& request) {
  json::Value out = json::Value::object();
  if (request.durationMs) out["durationMs"] = *request.durationMs;
  out["method"] = request.method;
  out["requestHeaders"] = header_pairs(request.requestHeaders);
  if (request.responseBodyPreview) out["responseBodyPreview"] = *request.responseBodyPreview;
  out["responseHeaders"] = header_pairs(request.responseHeaders);
  if (request.serverTiming) {
    json::Value metrics = json::Value::array();
    for (const auto& metric : *request.serverTiming) {
      json::Value item = json::Value::object();
      if (metric.desc) item["desc"] = *metric.desc;
      if (metric.dur) item["dur"] = *metric.dur;
      item["name"] = metric.name;
      metrics.push_back(std::move(item));
    }
    out["serverTiming"] = std::move(metrics);
  }
  if (request.status) out["status"] = *request.status;
  out["url"] = request.url;
  return out;
}

// The script's own position stays at the top level and the mapped one goes under `resolved`, so a
// reader gets both, whereas `place` gives only the mapped one when it exists.
json::Value value_of_page_frame(const errors::PageFrame& frame) {
  json::Value out = json::Value::object();
  out["col"] = frame.col;
  out["line"] = frame.line;
  if (frame.resolved) {
    json::Value resolved = json::Value::object();
    resolved["col"] = frame.resolved->column;
    resolved["file"] = frame.resolved->source;
    resolved["line"] = frame.resolved->line;
    // The snippet's first line number is written only together with the snippet, as it means
    // nothing alone.
    if (frame.resolved->context) {
      resolved["snippet"] = *frame.resolved->context;
      resolved["snippetStart"] = frame.resolved->first_context_line;
    }
    out["resolved"] = std::move(resolved);
  }
  out["url"] = frame.url;
  return out;
}

// This takes no switches and so hides nothing: whether the kind may be shown has to be settled
// with error_kind_visible before the value is handed out.
json::Value value_of_error_group(const errors::ErrorGroup& group) {
  json::Value out = json::Value::object();
  if (group.action) out["action"] = value_of_user_action(*group.action);
  out["count"] = group.count;
  out["firstTs"] = group.firstTs;
  out["id"] = group.id;
  out["kind"] = errors::error_kind_name(group.kind);
  out["lastTs"] = group.lastTs;
  out["message"] = group.message;
  out["pageUrl"] = group.pageUrl;
  if (group.request) out["request"] = value_of_error_request(*group.request);
  out["seq"] = group.seq;
  if (group.source) out["source"] = value_of_page_frame(*group.source);
  if (group.stack) out["stack"] = *group.stack;
  return out;
}

// The occurrences keep the order they were given in, and none gives an empty array, not null. Each
// carries its own message, page and status, because these can differ within a group.
json::Value value_of_error_occurrences(const std::vector<errors::ErrorOccurrence>& occurrences) {
  json::Value out = json::Value::array();
  for (const auto& o : occurrences) {
    json::Value item = json::Value::object();
    if (o.action) item["action"] = value_of_user_action(*o.action);
    if (o.durationMs) item["durationMs"] = *o.durationMs;
    item["message"] = o.message;
    item["pageUrl"] = o.pageUrl;
    if (o.status) item["status"] = *o.status;
    item["ts"] = o.ts;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace velkor::tools
