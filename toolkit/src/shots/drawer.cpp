/*
 * Turns one tab's feed into a JSON object describing a network panel: a list of request rows and,
 * when one is asked for, an opened detail. build_screenshot_drawer reads the tab's entries and
 * navigations, narrows them to the newest document's own origin and hands the rest to
 * drawer_view_json, which picks the rows and fills the detail. A request can therefore be opened
 * only if it survived that narrowing. URLs and bodies are redacted while the texts are built, and
 * clipping follows. No state is kept between calls.
 */
#include "shots/drawer.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "redact/redact.hpp"
#include "util/text.hpp"
#include "util/urls.hpp"

namespace velkor::shots {

namespace {

constexpr std::size_t kRowChars = 160;
constexpr std::size_t kTitleChars = 200;
constexpr std::size_t kDetailChars = 4000;
// Bodies in the feed are at most 8 KiB; this only keeps the redaction's own cut out of the way.
constexpr std::size_t kBodyLimit = 65536;

bool matches(const feed::FeedEntry& entry, const RequestRef& ref) {
  // The seq case returns first, so std::get below is reached only when the variant holds a string;
  // it would throw otherwise.
  if (const auto* seq = std::get_if<std::uint64_t>(&ref)) return entry.seq == *seq;
  return entry.id == std::get<std::string>(ref);
}

std::string no_decimals(double ms) {
  return fmt::format("{:.0f}", ms);
}

std::string timing_text(const feed::FeedEntry& entry) {
  if (!entry.timing) return "No timing was captured for this request.";
  // Restricted timing has no usable phases, so only the total is printed, with "?" when the
  // duration is unknown.
  if (entry.timing->restricted)
    return fmt::format(
        "Phases withheld by the browser (cross-origin without Timing-Allow-Origin).\ntotal {} ms",
        entry.durationMs ? no_decimals(*entry.durationMs) : std::string("?"));
  std::string out;
  const feed::FeedTiming& t = *entry.timing;
  // An absent phase is left out rather than printed as 0. Names are padded to nine columns so the
  // numbers line up: a dns value of 12.34 prints as "dns", six spaces, then "12.3 ms".
  for (const auto& [name, value] :
       {std::pair{"queue", t.queue}, std::pair{"dns", t.dns}, std::pair{"connect", t.connect},
        std::pair{"tls", t.tls}, std::pair{"ttfb", t.ttfb}, std::pair{"download", t.download}})
    if (value) out += fmt::format("{:<9}{:.1f} ms\n", name, *value);
  if (entry.durationMs) out += fmt::format("{:<9}{} ms", "total", no_decimals(*entry.durationMs));
  return out;
}

std::string body_text(const feed::FeedEntry& entry, bool preview) {
  if (!entry.responseBody) return "No response body was captured for this request.";
  // Redacted before parsing, so the preview is built from masked text. If that text does not parse
  // as JSON, it is shown without indentation.
  std::string text = redact::redact_body(*entry.responseBody, kBodyLimit).text;
  if (preview) {
    if (auto parsed = velkor::json::parse(text)) {
      try {
        // dump can throw, for example on strings that are not valid UTF-8. The assignment happens
        // only after it returns, so text still holds the unindented body then.
        text = parsed->dump(2);
      } catch (const std::exception&) {
        // the body as captured
      }
    }
  }
  // This pass runs on the final text, where dump may have turned escapes into plain characters.
  // The cut comes last, since a value cut in half might no longer be recognised.
  return util::clip_text(redact::redact_values(text), kDetailChars, true);
}

}  // namespace

std::vector<feed::FeedEntry> current_document_requests(std::vector<feed::FeedEntry> entries,
                                                       const std::optional<feed::FeedNav>& newest) {
  std::vector<feed::FeedEntry> out;
  if (!newest) return out;
  const auto page = util::parse_url(newest->url);
  if (!page) return out;
  const std::string origin = util::ascii_origin(*page);
  // Opaque origins all serialise to "null", so unrelated ones would compare equal as text; such a
  // page gets an empty list instead.
  if (origin == "null") return out;
  for (auto& entry : entries) {
    if (entry.nav != newest->nav) continue;
    const auto url = util::parse_url(entry.url);
    // Scheme, host and port must all agree: a page on port 3000 does not list its calls to an API
    // on port 4000. Feed order is kept.
    if (url && util::ascii_origin(*url) == origin) out.push_back(std::move(entry));
  }
  return out;
}

json::Value drawer_row_json(const feed::FeedEntry& entry, bool selected) {
  // The first case that holds wins, so a status that arrived is shown even when the request later
  // failed.
  std::string status = entry.status    ? std::to_string(*entry.status)
                       : entry.pending ? "…"
                       : entry.error   ? "ERR"
                                       : "-";
  std::string text =
      fmt::format("{} {} {} {}", entry.seq, entry.method, redact::redact_url(entry.url), status);
  if (entry.durationMs) text += fmt::format(" {}ms", no_decimals(*entry.durationMs));
  json::Value row = json::Value::object();
  // Judged apart from the text: a request with status 200 and an error reads 200 but is marked
  // bad.
  row["bad"] = (entry.status && *entry.status >= 400) || entry.error.has_value();
  row["selected"] = selected;
  row["text"] = util::clip_text(text, kRowChars, false);
  return row;
}

Result<json::Value> drawer_view_json(std::string_view tab,
                                     const std::vector<feed::FeedEntry>& entries,
                                     const DrawerRequest& request) {
  const feed::FeedEntry* selected = nullptr;
  std::size_t selected_at = 0;
  if (request.request) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (matches(entries[i], *request.request)) {
        selected = &entries[i];
        selected_at = i;
        break;
      }
    }
    if (!selected)
      return fail(fmt::format(
          "no such request in tab {}'s DevTools log: use network_requests for its seq (or "
          "id={{request id}}) first",
          tab));
  }
  const std::size_t first = entries.size() > kDrawerRows ? entries.size() - kDrawerRows : 0;
  json::Value rows = json::Value::array();
  if (selected && selected_at < first) rows.push_back(drawer_row_json(*selected, true));
  // An older selected request takes the top row, and the loop then starts one entry later to keep
  // the list at 14. With 20 entries first is 6; a selection at index 2 is followed by indexes 7 to
  // 19, which makes 1 + 13 rows.
  for (std::size_t i = first + (selected && selected_at < first ? 1 : 0); i < entries.size(); ++i)
    rows.push_back(drawer_row_json(entries[i], selected && entries[i].id == selected->id));
  json::Value out = json::Value::object();
  out["rows"] = std::move(rows);
  if (!selected) {
    out["detail"] = nullptr;
    return out;
  }
  json::Value detail = json::Value::object();
  detail["title"] = util::clip_text(
      fmt::format("{} {} → {}", selected->method, redact::redact_url(selected->url),
                  selected->status ? std::to_string(*selected->status) : "no response"),
      kTitleChars, false);
  switch (request.detail) {
    case DrawerDetail::Timing:
      detail["tab"] = "Timing";
      detail["text"] = timing_text(*selected);
      break;
    case DrawerDetail::Preview:
      detail["tab"] = "Preview";
      detail["text"] = body_text(*selected, true);
      break;
    case DrawerDetail::Response:
      detail["tab"] = "Response";
      detail["text"] = body_text(*selected, false);
      break;
  }
  out["detail"] = std::move(detail);
  return out;
}

Result<json::Value> build_screenshot_drawer(const feed::FeedStore& feed, std::string_view tab,
                                            const DrawerRequest& request) {
  auto entries = feed::tab_feed_entries(feed, tab, 0).first;
  auto navs = feed::tab_feed_navigations(feed, tab, 0);
  std::optional<feed::FeedNav> newest;
  // Without a navigation newest stays empty and so does the list: a plain drawer has no rows, and
  // a drawer with a request fails.
  if (!navs.empty()) newest = navs.back();
  return drawer_view_json(tab, current_document_requests(std::move(entries), newest), request);
}

}  // namespace velkor::shots
