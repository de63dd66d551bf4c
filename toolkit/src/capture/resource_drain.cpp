#include "capture/resource_drain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "pagedata/page_values.hpp"
#include "redact/redact.hpp"
#include "util/text.hpp"

namespace velkor::capture {
using model::Vital;
using model::VitalRating;
using model::VitalStatus;

namespace {

constexpr std::size_t kMaxEntries = 1000;
// The page names at most 30 initiator types and counts the rest under "other".
constexpr std::size_t kMaxResourceTypes = 31;

// A finite, non-negative duration capped at one hour, to 0.1 ms.
std::optional<double> duration_value(const json::Value* value) {
  const auto number = pagedata::number_of(value);
  if (!number || !std::isfinite(*number) || *number < 0) return std::nullopt;
  const double capped = std::min(*number, 3'600'000.0);
  return std::round(capped * 10) / 10 + 0.0;
}

double byte_value(const json::Value* value) {
  const auto number = pagedata::number_of(value);
  if (!number || !std::isfinite(*number)) return 0;
  return std::round(std::clamp(*number, 0.0, 1e12));
}

std::uint32_t small_count(const json::Value* value) {
  return static_cast<std::uint32_t>(pagedata::clamped_count(value, 10'000'000));
}

bool is_protocol_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/';
}

Vital vital(bool supported, const std::optional<double>& measured, double good, double fair) {
  Vital out;
  if (!supported) {
    out.status = VitalStatus::unsupported;
    return out;
  }
  if (!measured) {
    out.status = VitalStatus::pending;
    return out;
  }
  out.status = VitalStatus::measured;
  out.value = *measured;
  out.rating = *measured <= good   ? VitalRating::good
               : *measured <= fair ? VitalRating::needs_improvement
                                   : VitalRating::poor;
  return out;
}

model::NavTiming nav_timing(const json::Value& nav) {
  model::NavTiming out;
  out.navType = "navigate";
  if (const std::string* type = pagedata::text_member(nav, "type");
      type &&
      (*type == "navigate" || *type == "reload" || *type == "back_forward" || *type == "prerender"))
    out.navType = *type;
  if (auto redirect = duration_value(pagedata::member(nav, "redirect")); redirect && *redirect > 0)
    out.redirectMs = redirect;
  out.dnsMs = duration_value(pagedata::member(nav, "dns"));
  out.connectMs = duration_value(pagedata::member(nav, "connect"));
  out.tlsMs = duration_value(pagedata::member(nav, "tls"));
  out.waitMs = duration_value(pagedata::member(nav, "wait"));
  out.ttfbMs = duration_value(pagedata::member(nav, "ttfb"));
  out.downloadMs = duration_value(pagedata::member(nav, "download"));
  out.domInteractiveMs = duration_value(pagedata::member(nav, "domInteractive"));
  out.domContentLoadedMs = duration_value(pagedata::member(nav, "dcl"));
  out.loadMs = duration_value(pagedata::member(nav, "load"));
  out.transferBytes = byte_value(pagedata::member(nav, "transfer"));
  out.encodedBytes = byte_value(pagedata::member(nav, "encoded"));
  out.decodedBytes = byte_value(pagedata::member(nav, "decoded"));
  if (const std::string* protocol = pagedata::text_member(nav, "protocol")) {
    std::string cut = util::clip_text(*protocol, 16, false);
    if (!cut.empty() && std::all_of(cut.begin(), cut.end(), is_protocol_char))
      out.protocol = std::move(cut);
  }
  return out;
}

model::ResourceSummary resource_summary(const json::Value* res) {
  model::ResourceSummary out;
  if (!res || !res->is_object()) return out;
  out.byType = parse_resource_type_summary(*res);
  std::stable_sort(out.byType.begin(), out.byType.end(), [](const auto& a, const auto& b) {
    if (std::strong_order(a.transferBytes, b.transferBytes) != 0)
      return std::strong_order(a.transferBytes, b.transferBytes) > 0;
    if (a.count != b.count) return a.count > b.count;
    return a.initiatorType < b.initiatorType;
  });
  constexpr std::uint64_t top = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t count = 0;
  std::uint64_t restricted = 0;
  for (const auto& type : out.byType) {
    count = std::min(top, count + type.count);
    restricted = std::min(top, restricted + type.restricted);
    out.transferBytes += type.transferBytes;
    out.decodedBytes += type.decodedBytes;
  }
  out.count = static_cast<std::uint32_t>(count);
  out.restricted = static_cast<std::uint32_t>(restricted);
  return out;
}

}  // namespace

std::vector<std::string> json_text_items(const json::Value& elements, std::size_t limit) {
  std::vector<std::string> out;
  pagedata::for_first(elements, limit, [&out](const json::Value& element) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  });
  return out;
}

std::string lcp_element_text(std::string_view text) {
  const std::string cut = util::clip_text(text, 2100, false);
  const std::size_t space = cut.find(' ');
  if (space == std::string::npos) return util::clip_text(cut, 32, false);
  return util::clip_text(cut.substr(0, space), 32, false) + " " +
         redact::redact_url(cut.substr(space + 1));
}

std::vector<model::ResourceTypeSummary> parse_resource_type_summary(const json::Value& res) {
  std::vector<model::ResourceTypeSummary> out;
  if (!res.is_object()) return out;
  std::size_t seen = 0;
  for (const auto& [key, value] : res.items()) {
    if (seen++ >= kMaxResourceTypes) break;
    std::string type = util::clip_text(key, 32, false);
    if (type.empty() || !value.is_object()) continue;
    model::ResourceTypeSummary summary;
    summary.initiatorType = std::move(type);
    summary.count = small_count(pagedata::member(value, "count"));
    summary.restricted = small_count(pagedata::member(value, "restricted"));
    summary.transferBytes = byte_value(pagedata::member(value, "transfer"));
    summary.decodedBytes = byte_value(pagedata::member(value, "decoded"));
    out.push_back(std::move(summary));
  }
  return out;
}

std::vector<NetEntry> parse_resource_timings(const json::Value& elements, std::size_t limit,
                                             std::int64_t now) {
  std::vector<NetEntry> out;
  pagedata::for_first(elements, limit, [&](const json::Value& element) {
    const std::string* url = pagedata::text_member(element, "url");
    if (!url) return;
    ResourceTiming timing;
    const json::Value* detailed = pagedata::member(element, "detailedTiming");
    timing.detailed = detailed && detailed->is_boolean() && detailed->get<bool>();
    if (const std::string* type = pagedata::text_member(element, "initiatorType"))
      timing.initiatorType = util::clip_text(*type, 32, false);
    if (timing.detailed) {
      timing.dns = pagedata::clamped(pagedata::member(element, "dns"), 0, 3'600'000);
      timing.connect = pagedata::clamped(pagedata::member(element, "connect"), 0, 3'600'000);
      timing.tls = pagedata::clamped(pagedata::member(element, "tls"), 0, 3'600'000);
      timing.ttfb = pagedata::clamped(pagedata::member(element, "ttfb"), 0, 3'600'000);
      timing.download = pagedata::clamped(pagedata::member(element, "download"), 0, 3'600'000);
      timing.queue = pagedata::clamped(pagedata::member(element, "queue"), 0, 3'600'000);
    }
    timing.transferSize = pagedata::clamped(pagedata::member(element, "transferSize"), 0, 1e12);
    timing.encodedBodySize =
        pagedata::clamped(pagedata::member(element, "encodedBodySize"), 0, 1e12);
    timing.decodedBodySize =
        pagedata::clamped(pagedata::member(element, "decodedBodySize"), 0, 1e12);
    if (const std::string* protocol = pagedata::text_member(element, "nextHopProtocol"))
      timing.nextHopProtocol = util::clip_text(*protocol, 16, false);
    NetEntry entry;
    entry.kind = NetKind::resource;
    entry.method.reset();
    entry.url = redact::redact_url(*url);
    entry.status = static_cast<std::uint16_t>(
        std::trunc(pagedata::clamped(pagedata::member(element, "responseStatus"), 0, 999)));
    entry.ts = pagedata::page_time(pagedata::member(element, "ts"), now);
    entry.durationMs = pagedata::clamped(pagedata::member(element, "duration"), 0, 3'600'000);
    entry.timing = std::move(timing);
    out.push_back(std::move(entry));
  });
  return out;
}

std::vector<NetEntry> parse_agent_requests(const json::Value& elements, std::size_t limit,
                                           std::int64_t now) {
  std::vector<NetEntry> out;
  pagedata::for_first(elements, limit, [&](const json::Value& element) {
    auto entry = parse_net(element, now);
    if (!entry) return;
    entry->initiator = "agent";
    entry->rid.reset();
    entry->statusText.reset();
    entry->action.reset();
    entry->at.reset();
    out.push_back(std::move(*entry));
  });
  return out;
}

std::optional<model::PerfRecord> parse_perf_snapshot(const json::Value* snapshot,
                                                     std::int64_t now) {
  if (!snapshot || !snapshot->is_object()) return std::nullopt;
  const std::string* doc = pagedata::text_member(*snapshot, "doc");
  if (!doc) return std::nullopt;
  std::string id = util::clip_text(*doc, 32, false);
  const bool plain = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  if (!plain) return std::nullopt;

  std::vector<std::string> types;
  if (const json::Value* list = pagedata::member(*snapshot, "types"))
    types = json_text_items(*list, 64);
  const auto has = [&types](std::string_view type) {
    return std::find(types.begin(), types.end(), type) != types.end();
  };

  model::PerfRecord record;
  record.id = std::move(id);
  const std::string* url = pagedata::text_member(*snapshot, "url");
  record.url = redact::redact_url(url ? *url : std::string());
  record.ts = pagedata::page_time(pagedata::member(*snapshot, "timeOrigin"), now);
  record.updatedTs = now;
  const std::string* phase = pagedata::text_member(*snapshot, "phase");
  record.phase = phase && *phase == "loaded"  ? model::PerfPhase::loaded
                 : phase && *phase == "final" ? model::PerfPhase::final
                                              : model::PerfPhase::loading;
  const json::Value* mem = pagedata::member(*snapshot, "mem");
  record.support.navigation = has("navigation");
  record.support.paint = has("paint");
  record.support.lcp = has("largest-contentful-paint");
  record.support.cls = has("layout-shift");
  record.support.inp = has("event");
  record.support.longTasks = has("longtask");
  record.support.memory = mem && mem->is_object();

  const json::Value* nav = pagedata::member(*snapshot, "nav");
  if (nav && nav->is_object()) record.navigation = nav_timing(*nav);
  // Without paint timing there is no first paint to report, whatever the page claims.
  if (record.support.paint) record.fpMs = duration_value(pagedata::member(*snapshot, "fp"));
  record.interactions = small_count(pagedata::member(*snapshot, "interactions"));

  std::optional<double> ttfb;
  if (nav && nav->is_object()) ttfb = duration_value(pagedata::member(*nav, "ttfb"));
  record.vitals.ttfb = vital(record.support.navigation, ttfb, 800, 1800);
  record.vitals.fcp =
      vital(record.support.paint, duration_value(pagedata::member(*snapshot, "fcp")), 1800, 3000);
  auto lcp = duration_value(pagedata::member(*snapshot, "lcp"));
  if (lcp && *lcp <= 0) lcp.reset();
  record.vitals.lcp = vital(record.support.lcp, lcp, 2500, 4000);
  std::optional<double> cls;
  if (auto value = pagedata::number_of(pagedata::member(*snapshot, "cls"));
      value && std::isfinite(*value) && *value >= 0)
    cls = std::round(std::min(*value, 100.0) * 10000) / 10000 + 0.0;
  record.vitals.cls = vital(record.support.cls, cls, 0.1, 0.25);
  auto inp = duration_value(pagedata::member(*snapshot, "inp"));
  if (record.interactions == 0) inp.reset();
  record.vitals.inp = vital(record.support.inp, inp, 200, 500);

  if (const std::string* element = pagedata::text_member(*snapshot, "lcpEl")) {
    std::string text = lcp_element_text(*element);
    if (!text.empty()) record.lcpElement = std::move(text);
  }
  const json::Value* long_tasks = pagedata::member(*snapshot, "longTasks");
  if (long_tasks && long_tasks->is_object() && record.support.longTasks) {
    model::LongTasks tasks;
    tasks.count = small_count(pagedata::member(*long_tasks, "count"));
    tasks.totalMs = duration_value(pagedata::member(*long_tasks, "total")).value_or(0);
    tasks.maxMs = duration_value(pagedata::member(*long_tasks, "max")).value_or(0);
    tasks.blockingMs = duration_value(pagedata::member(*long_tasks, "blocking")).value_or(0);
    record.longTasks = tasks;
  }
  record.resources = resource_summary(pagedata::member(*snapshot, "res"));
  if (mem && mem->is_object()) {
    model::Memory memory;
    memory.usedBytes = byte_value(pagedata::member(*mem, "used"));
    memory.totalBytes = byte_value(pagedata::member(*mem, "total"));
    memory.limitBytes = byte_value(pagedata::member(*mem, "limit"));
    record.memory = memory;
  }
  return record;
}

ResourceDrain parse_resource_drain(const json::Value& answer, std::int64_t now) {
  ResourceDrain drain;
  if (!answer.is_object()) return drain;
  if (const json::Value* resources = pagedata::member(answer, "resources"))
    drain.resources = parse_resource_timings(*resources, kMaxEntries, now);
  if (const json::Value* requests = pagedata::member(answer, "agentRequests"))
    drain.agentRequests = parse_agent_requests(*requests, kMaxEntries, now);
  drain.dropped =
      pagedata::clamped_count(pagedata::member(answer, "dropped"), 1'000'000'000) +
      pagedata::clamped_count(pagedata::member(answer, "droppedAgentRequests"), 1'000'000'000);
  drain.lastResourceMsAgo =
      pagedata::clamped_count(pagedata::member(answer, "lastResourceMsAgo"), 1'000'000'000'000);
  drain.perf = parse_perf_snapshot(pagedata::member(answer, "perf"), now);
  return drain;
}

}  // namespace velkor::capture
