#include "capture/drain.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "errors/event_reader.hpp"
#include "json/value.hpp"
#include "pagedata/page_values.hpp"

namespace velkor::capture {

namespace {

std::vector<NetEntry> read_requests(const json::Value* list, std::int64_t now) {
  std::vector<NetEntry> out;
  if (!list) return out;
  pagedata::for_first(*list, 1000, [&](const json::Value& element) {
    if (auto entry = parse_net(element, now)) out.push_back(std::move(*entry));
  });
  return out;
}

}  // namespace

Result<CaptureDrain> parse_drain(std::string_view text, std::int64_t now) {
  if (text.size() > kMaxDrainBytes)
    return fail("drain too large (" + std::to_string(text.size()) + " bytes)");
  auto parsed = ::velkor::json::parse(text);
  if (!parsed) return fail("drain is not valid JSON: " + parsed.error().text());
  CaptureDrain drain;
  const json::Value& value = *parsed;
  if (!value.is_object()) return drain;
  drain.net = read_requests(pagedata::member(value, "net"), now);
  if (const json::Value* con = pagedata::member(value, "con"))
    drain.con = parse_console_entries(*con, 1000, now);
  drain.errs = errors::parse_error_events(value, now);
  drain.pend = read_requests(pagedata::member(value, "pend"), now);
  if (const json::Value* navs = pagedata::member(value, "navs"))
    drain.navs = parse_nav_marks(*navs, 64, now);
  drain.droppedNet = pagedata::clamped_count(pagedata::member(value, "droppedNet"), 1'000'000'000);
  drain.droppedCon = pagedata::clamped_count(pagedata::member(value, "droppedCon"), 1'000'000'000);
  drain.droppedErr = pagedata::clamped_count(pagedata::member(value, "droppedErr"), 1'000'000'000);
  drain.inflight = static_cast<std::uint32_t>(
      pagedata::clamped_count(pagedata::member(value, "inflight"), 10'000));
  drain.lastActivityMsAgo =
      pagedata::clamped_count(pagedata::member(value, "lastActivityMsAgo"), 1'000'000'000'000);
  return drain;
}

void stamp_drain_sequence(SequenceCounter& counter, CaptureDrain& drain) {
  std::stable_sort(drain.navs.begin(), drain.navs.end(),
                   [](const NavMark& a, const NavMark& b) { return a.ts < b.ts; });
  for (NavMark& mark : drain.navs) mark.seq = next_seq(counter);
  for (NetEntry& entry : drain.pend) entry.seq = next_seq(counter);
  for (NetEntry& entry : drain.net) entry.seq = next_seq(counter);
  for (ConsoleEntry& entry : drain.con) entry.seq = next_seq(counter);
}

}  // namespace velkor::capture
