/*
 * Turns the network tool's JSON arguments into a query and the entries found for it into an
 * answer. Parsing settles both the filter and the level of detail, and the detail later decides
 * whether the body holds short lines or one JSON value per entry. The structured value is built
 * next to the body from the same entries, in the same order. The hint about an expired session is
 * worked out separately from the hub's log and only appended to the note.
 */
#include "tools/network_requests.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "json/value.hpp"
#include "tools/args.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::tools {
using capture::NetEntry;
using capture::NetKind;

namespace {

// These are keys of an entry's full JSON form: value_of_net_entry looks a chosen name up there
// unchanged.
constexpr std::string_view kFieldNames[] = {
    "requestHeaders", "responseHeaders", "timing", "requestBody", "responseBody", "bodyNote", "ts"};

// Gives nullptr for an absent key or non-object arguments, but a pointer for a key holding null,
// so callers that care test for null themselves. The pointer is into args and lives only as long
// as it does.
const json::Value* arg(const json::Value& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// An optional "+" then decimal digits, as an unsigned 16-bit number of at most 999.
std::optional<std::uint16_t> status_code(std::string_view text) {
  // std::from_chars does not accept a leading plus sign, so it is removed here and "+404" reads as
  // 404.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint16_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses trailing text ("404x" stops early), overflow (70000 does not fit 16 bits) and anything
  // above 999.
  if (ec != std::errc() || end != text.data() + text.size() || value > 999) return std::nullopt;
  return value;
}

double entry_size(const NetEntry& entry) {
  // A transferSize of 0 is what resource timing gives for a cached response, for one; the decoded
  // body size is then the better figure, and may itself be 0.
  if (!entry.timing) return 0;
  return entry.timing->transferSize > 0 ? entry.timing->transferSize
                                        : entry.timing->decodedBodySize;
}

std::string quoted(std::string_view text, std::size_t n) {
  return util::json_quote_string(util::first_scalars(text, n));
}

}  // namespace

std::optional<hub::StatusFilter> parse_status_filter(std::string_view raw) {
  const std::string text = util::ascii_lower(util::trim_white_space(raw));
  if (text == "ok" || text == "success") return hub::StatusFilter{hub::StatusFilter::Kind::ok};
  if (text == "error" || text == "errors" || text == "failed")
    return hub::StatusFilter{hub::StatusFilter::Kind::error};
  // "5xx" gives 5 and so the range 500 to 599; "0xx" is refused.
  if (text.size() == 3 && text.ends_with("xx")) {
    if (text[0] < '1' || text[0] > '9') return std::nullopt;
    const auto d = static_cast<std::uint16_t>(text[0] - '0');
    return hub::StatusFilter{hub::StatusFilter::Kind::range, static_cast<std::uint16_t>(d * 100),
                             static_cast<std::uint16_t>(d * 100 + 99)};
  }
  // "400-499" is split at the first dash and spaces around either side are allowed. A lone "404"
  // becomes the range 404 to 404, while "-404" has an empty lower side and "500-400" is reversed,
  // so both are refused.
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) {
    auto code = status_code(text);
    if (!code) return std::nullopt;
    return hub::StatusFilter{hub::StatusFilter::Kind::range, *code, *code};
  }
  auto lo = status_code(util::trim_white_space(std::string_view(text).substr(0, dash)));
  auto hi = status_code(util::trim_white_space(std::string_view(text).substr(dash + 1)));
  if (!lo || !hi || *lo > *hi) return std::nullopt;
  return hub::StatusFilter{hub::StatusFilter::Kind::range, *lo, *hi};
}

std::string unknown_field_error(std::string_view text) {
  std::string names;
  for (std::string_view name : kFieldNames) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return fmt::format("unknown field {}: use {}", quoted(text, 30), names);
}

// Reads the arguments in a fixed order and returns the first error. A kind, method, urlContains or
// id that is not a string is passed over as if absent, while status and minDurationMs fail on a
// wrong type and treat null as absent.
Result<NetQuery> query_network_requests(const json::Value& args) {
  NetQuery query;
  hub::NetFilter& filter = query.filter;
  if (const json::Value* kind = arg(args, "kind"); kind && kind->is_string()) {
    const std::string& text = kind->get_ref<const std::string&>();
    if (text == "fetch")
      filter.kinds = std::vector{NetKind::fetch};
    else if (text == "xhr")
      filter.kinds = std::vector{NetKind::xhr};
    else if (text == "resource")
      filter.kinds = std::vector{NetKind::resource};
    else if (text == "api")
      filter.kinds = std::vector{NetKind::fetch, NetKind::xhr};
    else
      return fail("kind must be fetch, xhr, resource or api");
  }
  if (const json::Value* status = arg(args, "status"); status && !status->is_null()) {
    if (status->is_number()) {
      auto code = arg_u64(args, "status");
      // The number goes through its text form so that it meets the same limit as a string: 404
      // passes and 1000 is refused.
      auto parsed = code ? parse_status_filter(std::to_string(*code)) : std::nullopt;
      if (!parsed) return fail("status must be a code from 0 to 999");
      filter.status = parsed;
    } else if (status->is_string()) {
      auto parsed = parse_status_filter(status->get_ref<const std::string&>());
      if (!parsed)
        return fail("status must be error, ok, a code (404), a class (5xx) or a range (400-499)");
      filter.status = parsed;
    } else {
      return fail("status must be a string or a number");
    }
  }
  if (const json::Value* min = arg(args, "minDurationMs"); min && !min->is_null()) {
    if (!min->is_number() || !std::isfinite(min->get<double>()) || min->get<double>() < 0)
      return fail("minDurationMs must be a non-negative number");
    filter.minDurationMs = min->get<double>();
  }
  if (const json::Value* method = arg(args, "method"); method && method->is_string()) {
    const std::string& text = method->get_ref<const std::string&>();
    const bool letters =
        !text.empty() && text.size() <= 16 && std::all_of(text.begin(), text.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
    if (!letters) return fail("method must be an HTTP method such as GET or POST");
    // The filter holds the method in capitals, so "get" is stored as "GET"; the check above has
    // left only ASCII letters.
    std::string upper = text;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    filter.method = std::move(upper);
  }
  // urlContains wins when both are given; filter is read only if urlContains is not a string.
  if (const json::Value* part = arg(args, "urlContains"); part && part->is_string())
    filter.urlContains = std::string(util::first_scalars(part->get_ref<const std::string&>(), 200));
  else if (const json::Value* old = arg(args, "filter"); old && old->is_string())
    filter.urlContains = std::string(util::first_scalars(old->get_ref<const std::string&>(), 200));
  const json::Value* bodies = arg(args, "includeBodies");
  query.includeBodies = bodies && bodies->is_boolean() && bodies->get<bool>();
  const json::Value* verbose = arg(args, "verbose");
  // Asking for verbose or for bodies selects whole entries, and fields is then neither used nor
  // checked.
  if ((verbose && verbose->is_boolean() && verbose->get<bool>()) || query.includeBodies) {
    query.detail = NetDetail::full;
  } else if (const json::Value* fields = arg(args, "fields")) {
    if (!fields->is_array()) return fail("fields must be an array of field names");
    for (const json::Value& element : *fields) {
      // An element that is not a string becomes the empty name, which is not in the list, so it
      // fails as an unknown field.
      const std::string name = element.is_string() ? element.get<std::string>() : std::string();
      if (std::find(std::begin(kFieldNames), std::end(kFieldNames), name) == std::end(kFieldNames))
        return fail(unknown_field_error(name));
      query.fields.push_back(name);
    }
    // An empty array chooses nothing and leaves the compact form.
    if (!query.fields.empty()) query.detail = NetDetail::fields;
  }
  filter.since = arg_u64(args, "since").value_or(0);
  const auto limit = arg_u64(args, "limit");
  // No limit gives 100, 0 gives 1 and 9999 gives 500. The minimum is taken in 64 bits before
  // narrowing, so a huge value cannot wrap into a small one.
  filter.limit = !limit        ? 100
                 : *limit == 0 ? 1
                               : static_cast<std::uint32_t>(std::min<std::uint64_t>(*limit, 500));
  filter.seq = arg_u64(args, "seq");
  if (const json::Value* id = arg(args, "id"); id && id->is_string())
    filter.id = std::string(util::first_scalars(id->get_ref<const std::string&>(), 64));
  return query;
}

// A resource shows the initiator type from its timing, or "resource" without one; other kinds show
// the kind's name, marked when the agent made the request.
std::string initiator_text(const NetEntry& entry) {
  if (entry.kind == NetKind::resource)
    return entry.timing && !entry.timing->initiatorType.empty() ? entry.timing->initiatorType
                                                                : "resource";
  std::string out(capture::net_kind_name(entry.kind));
  if (entry.initiator == "agent") out += " (agent)";
  return out;
}

json::Value value_of_net_entry(const NetEntry& entry, NetDetail detail,
                               const std::vector<std::string>& fields) {
  // Built for each level of detail because chosen fields are copied from it. If the conversion
  // fails it is an empty object: the full form is then empty, while the other forms keep the keys
  // computed below.
  const json::Value full = capture::net_entry_to_json(entry).value_or(json::Value::object());
  if (detail == NetDetail::full) return full;
  json::Value out = json::Value::object();
  // Rounds to one decimal: 12.34 becomes 123.4, then 123, then 12.3. JSON has no form for NaN or
  // infinity, so those become null.
  const double ms = std::round(entry.durationMs * 10) / 10;
  out["durationMs"] = std::isfinite(entry.durationMs) ? json::Value(ms) : json::Value(nullptr);
  if (entry.error) out["error"] = *entry.error;
  // Status 0 counts as a failure for fetch and xhr but not for a resource, where it can merely
  // mean that the status is unknown.
  out["failed"] = entry.error.has_value() || entry.status >= 400 ||
                  (entry.status == 0 && entry.kind != NetKind::resource);
  out["initiator"] = initiator_text(entry);
  out["kind"] = capture::net_kind_name(entry.kind);
  out["method"] = entry.method ? json::Value(*entry.method) : json::Value(nullptr);
  out["seq"] = entry.seq;
  out["size"] = entry_size(entry);
  out["status"] = entry.status;
  out["url"] = entry.url;
  // A chosen field that the entry lacks is left out instead of appearing as null.
  for (const auto& name : fields)
    if (const auto it = full.find(name); it != full.end()) out[name] = *it;
  return out;
}

std::optional<std::string> parse_url_origin(std::string_view url) {
  auto parsed = util::parse_url(url);
  if (!parsed) return std::nullopt;
  std::string origin = util::ascii_origin(*parsed);
  // An opaque origin, such as that of a data: URL, is written as "null"; dropping it keeps two
  // unrelated opaque URLs from comparing as the same origin.
  if (origin == "null") return std::nullopt;
  return origin;
}

std::string short_request_url(std::string_view url, const std::optional<std::string>& origin) {
  std::string out(url);
  if (origin) {
    auto parsed = util::parse_url(url);
    // A request to the given origin is shortened to path and query, such as "/api/items?page=2",
    // which also drops any fragment; other URLs and those that do not parse stay as they are.
    if (parsed && util::ascii_origin(*parsed) == *origin) out = parsed->path + parsed->query;
  }
  // 200 characters are kept whole; 201 become 199 and the ellipsis, again 200.
  if (util::scalar_count(out) > 200) out = std::string(util::first_scalars(out, 199)) + "…";
  return out;
}

// 1023 gives "1023B", 1536 gives "1.5kB" and 1048576 gives "1.0MB"; zero, negative and non-finite
// sizes give "-".
std::string format_byte_size(double x) {
  if (!std::isfinite(x) || x <= 0) return "-";
  if (x < 1024) return fmt::format("{:.0f}B", x);
  if (x < 1048576) return fmt::format("{:.1f}kB", x / 1024);
  return fmt::format("{:.1f}MB", x / 1048576);
}

std::string format_network_line(const NetEntry& entry, const std::optional<std::string>& origin) {
  // Without a status, a resource that carries no error shows "-" for unknown, and anything else
  // shows "ERR".
  std::string status = entry.status != 0 ? std::to_string(entry.status)
                       : (entry.kind == NetKind::resource && !entry.error) ? "-"
                                                                           : "ERR";
  std::string out = fmt::format("{} {} {} {} {:.0f}ms {} {}", entry.seq, entry.method.value_or("-"),
                                short_request_url(entry.url, origin), status, entry.durationMs,
                                format_byte_size(entry_size(entry)), initiator_text(entry));
  // JSON quoting escapes line breaks, so an error text cannot split the entry's single line.
  if (entry.error) out.append(" error=").append(quoted(*entry.error, 120));
  return out;
}

// Walks the tab's log in order and remembers the last 401 or 403 that follows a success. 200 then
// 401 gives a hint naming 401; 200, 401, 200 gives none, since the later success clears it; 401
// alone gives none, as the session was never seen working.
std::optional<std::string> own_requests_hint(const hub::CaptureHub& hub, std::string_view tab,
                                             const std::string& origin) {
  bool success = false;
  unsigned pending = 0;  // 0: no failing status after a success
  {
    // Held only while the log is read; the text is put together after its release.
    std::lock_guard lock(hub.net_mutex);
    const auto it = hub.net_tabs.find(tab);
    if (it == hub.net_tabs.end()) return std::nullopt;
    for (const NetEntry& entry : it->second.net_log) {
      // Entries without a status, or for another origin, say nothing about this session and leave
      // the state untouched.
      if (entry.status == 0 || parse_url_origin(entry.url) != origin) continue;
      if (entry.status >= 200 && entry.status <= 299) {
        success = true;
        pending = 0;
      } else if ((entry.status == 401 || entry.status == 403) && success) {
        // Other statuses, such as 304 or 500, neither set nor clear the pending code.
        pending = entry.status;
      }
    }
  }
  if (pending == 0) return std::nullopt;
  return fmt::format(
      "Hint: this tab's own requests to {} now answer {} after earlier successes: the session "
      "looks expired. Ask the user to sign in again in this tab (the tab keeps its id).",
      origin, pending);
}

NetworkAnswer network_answer(std::string_view tab_id, const NetQuery& query,
                             const hub::LogPage<NetEntry>& page,
                             const std::optional<std::string>& origin,
                             const std::optional<std::string>& hint) {
  NetworkAnswer answer;
  answer.label = fmt::format("network activity of tab {}", tab_id);
  json::Value entries = json::Value::array();
  std::string body;
  for (const NetEntry& entry : page.entries) {
    // Needed in compact mode too: the body then gets the short line, but the structured entries
    // still take this value.
    json::Value value = value_of_net_entry(entry, query.detail, query.fields);
    if (!body.empty()) body += "\n";
    if (query.detail == NetDetail::compact) {
      body += format_network_line(entry, origin);
    } else {
      body += ::velkor::json::dump(value);
    }
    entries.push_back(std::move(value));
  }
  const std::size_t n = page.entries.size();
  answer.body = n == 0 ? "(no matching requests)" : body;
  // The cursor is given even when nothing matched, so polling can go on from it.
  answer.note = fmt::format("{} shown · nextSince={} (pass since={} for only newer entries).", n,
                            page.nextSince, page.nextSince);
  if (hint) answer.note.append(" ").append(*hint);
  // The legend explains the entries above it, so an empty answer goes without one.
  if (n != 0) {
    if (query.detail == NetDetail::compact)
      answer.note +=
          " Lines: seq METHOD path status duration size initiator (- = unknown; ERR = "
          "no response). verbose=true or fields=[requestHeaders,responseHeaders,timing,"
          "…] for detail.";
    else
      answer.note +=
          " Times in ms. timing.detailed=false: a cross-origin resource without "
          "Timing-Allow-Origin. Credentials in headers, URLs and bodies are redacted.";
  }
  answer.value = json::Value{{"entries", std::move(entries)}, {"nextSince", page.nextSince}};
  return answer;
}

}  // namespace velkor::tools
