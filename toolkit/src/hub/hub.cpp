#include "hub/hub.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "project/masking.hpp"
#include "util/diagnostic.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::hub {
using capture::NetEntry;
using capture::NetKind;

namespace {

constexpr std::int64_t kOneDayMs = 86'400'000;

TabCapture& tab_capture(CaptureHub& hub, std::string_view tab) {
  auto it = hub.net_tabs.find(tab);
  if (it == hub.net_tabs.end()) it = hub.net_tabs.emplace(std::string(tab), TabCapture{}).first;
  return it->second;
}

void note_activity(TabCapture& capture, std::int64_t now, std::uint64_t ms_ago) {
  const auto age = static_cast<std::int64_t>(std::min<std::uint64_t>(ms_ago, kOneDayMs));
  capture.last_network_activity_ms = std::max(capture.last_network_activity_ms, now - age);
}

bool is_page_timing(const capture::ResourceTiming& timing) {
  return timing.initiatorType == "xmlhttprequest" || timing.initiatorType == "fetch";
}

bool failed(const NetEntry& entry) {
  return entry.error || entry.status >= 400 ||
         (entry.status == 0 && entry.kind != NetKind::resource);
}

bool passes(const NetEntry& entry, const NetFilter& filter, const std::string& url_part) {
  if (entry.seq <= filter.since) return false;
  if (filter.kinds &&
      std::find(filter.kinds->begin(), filter.kinds->end(), entry.kind) == filter.kinds->end())
    return false;
  if (filter.urlContains &&
      util::ascii_lower(
          filter.masked.empty() ? entry.url : project::mask_known_secrets(entry.url, filter.masked))
              .find(url_part) == std::string::npos)
    return false;
  if (filter.status) {
    switch (filter.status->kind) {
      case StatusFilter::Kind::error:
        if (!(entry.error || entry.status >= 400)) return false;
        break;
      case StatusFilter::Kind::ok:
        if (entry.error || entry.status >= 400 ||
            (entry.status == 0 && entry.kind != NetKind::resource))
          return false;
        break;
      case StatusFilter::Kind::range:
        if (entry.status < filter.status->lo || entry.status > filter.status->hi) return false;
        break;
    }
  }
  if (filter.minDurationMs && !(entry.durationMs >= *filter.minDurationMs)) return false;
  if (filter.method && entry.method.value_or("GET") != *filter.method) return false;
  if (filter.seq && entry.seq != *filter.seq) return false;
  if (filter.id && (!entry.rid || *entry.rid != *filter.id)) return false;
  return true;
}

template <class T>
void keep_newest(std::vector<T>& entries, std::uint32_t limit) {
  const std::size_t n = limit == 0 ? 100 : limit;
  if (entries.size() > n) entries.erase(entries.begin(), entries.end() - static_cast<long>(n));
}

double percentile(const std::vector<double>& sorted, double p) {
  const double n = static_cast<double>(sorted.size());
  const double position = std::min(n, std::max(1.0, std::ceil(p * n)));
  return sorted[static_cast<std::size_t>(position) - 1];
}

}  // namespace

CaptureHub::CaptureHub()
    : seq_counter(std::make_shared<capture::SequenceCounter>(0)), feed(seq_counter) {}

std::vector<errors::ErrorGroup> ingest_capture_drain(CaptureHub& hub, std::string_view tab,
                                                     capture::CaptureDrain drain,
                                                     std::int64_t now) {
  if (drain.droppedErr != 0)
    util::emit_diagnostic(
        util::DiagnosticLevel::debug, "vadidu: the page dropped error events between drains",
        {{"tab", std::string(tab)}, {"dropped", std::to_string(drain.droppedErr)}});
  std::vector<errors::ErrorEvent> events = std::move(drain.errs);
  {
    std::lock_guard lock(hub.net_mutex);
    TabCapture& capture = tab_capture(hub, tab);
    capture.dropped_net += drain.droppedNet;
    capture.dropped_console += drain.droppedCon;
    capture.inflight = drain.inflight;
    note_activity(capture, now, drain.lastActivityMsAgo);
    // Resource timings waiting for their request only come from earlier resource drains, so
    // they are counted once: a drain that finds none spares every request the search of the
    // whole log.
    std::size_t waiting_timings =
        std::count_if(capture.net_log.begin(), capture.net_log.end(), [](const NetEntry& kept) {
          return kept.kind == NetKind::resource && kept.timing && is_page_timing(*kept.timing);
        });
    for (NetEntry& entry : drain.net) {
      for (auto it = capture.net_log.rbegin(); waiting_timings > 0 && it != capture.net_log.rend();
           ++it) {
        if (it->kind != NetKind::resource || it->url != entry.url || !it->timing ||
            !is_page_timing(*it->timing))
          continue;
        entry.timing = std::move(it->timing);
        capture.net_log.erase(std::next(it).base());
        --waiting_timings;
        break;
      }
      if (entry.seq == 0) entry.seq = capture::next_seq(*hub.seq_counter);
      push_bounded_event(capture.net_log, std::move(entry), capture.dropped_net);
    }
    for (capture::ConsoleEntry& entry : drain.con) {
      if (entry.seq == 0) entry.seq = capture::next_seq(*hub.seq_counter);
      push_bounded_event(capture.console_log, std::move(entry), capture.dropped_console);
    }
  }
  return ingest_error_events(hub, tab, std::move(events));
}

std::vector<errors::ErrorGroup> ingest_error_events(CaptureHub& hub, std::string_view tab,
                                                    std::vector<errors::ErrorEvent> events) {
  if (events.empty()) return {};
  std::lock_guard lock(hub.inbox_mutex);
  auto it = hub.inboxes.find(tab);
  if (it == hub.inboxes.end()) it = hub.inboxes.emplace(std::string(tab), errors::TabInbox{}).first;
  return errors::file_error_events(it->second, std::move(events));
}

void hub_ingest_resource_drain(CaptureHub& hub, std::string_view tab, capture::ResourceDrain drain,
                               std::int64_t now) {
  std::lock_guard lock(hub.net_mutex);
  TabCapture& capture = tab_capture(hub, tab);
  capture.dropped_net += drain.dropped;
  note_activity(capture, now, drain.lastResourceMsAgo);
  for (NetEntry& entry : drain.agentRequests) {
    if (entry.seq == 0) entry.seq = capture::next_seq(*hub.seq_counter);
    push_bounded_event(capture.net_log, std::move(entry), capture.dropped_net);
  }
  for (NetEntry& entry : drain.resources) {
    if (entry.timing && entry.timing->initiatorType == "navigation") continue;
    if (entry.timing && is_page_timing(*entry.timing)) {
      auto partner = std::find_if(
          capture.net_log.rbegin(), capture.net_log.rend(), [&entry](const NetEntry& kept) {
            return kept.kind != NetKind::resource && kept.url == entry.url && !kept.timing;
          });
      if (partner != capture.net_log.rend()) {
        partner->timing = std::move(entry.timing);
        continue;
      }
    }
    if (entry.seq == 0) entry.seq = capture::next_seq(*hub.seq_counter);
    push_bounded_event(capture.net_log, std::move(entry), capture.dropped_net);
  }
}

void record_tab_popup(CaptureHub& hub, std::string_view tab, std::string url) {
  std::lock_guard lock(hub.notices_mutex);
  auto it = hub.popups.find(tab);
  if (it == hub.popups.end())
    it = hub.popups.emplace(std::string(tab), std::vector<std::string>{}).first;
  if (it->second.size() >= kMaxTabPopups) it->second.erase(it->second.begin());
  it->second.push_back(std::move(url));
}

void record_closed_shared_tab(CaptureHub& hub, std::string_view tab, std::string name) {
  std::lock_guard lock(hub.notices_mutex);
  if (auto it = hub.popups.find(tab); it != hub.popups.end()) hub.popups.erase(it);
  if (hub.closed_shared_tabs.size() >= kMaxClosedSharedTabs)
    hub.closed_shared_tabs.erase(hub.closed_shared_tabs.begin());
  hub.closed_shared_tabs.push_back(std::move(name));
}

std::vector<std::string> take_tab_popups(CaptureHub& hub, std::string_view tab) {
  std::lock_guard lock(hub.notices_mutex);
  const auto it = hub.popups.find(tab);
  if (it == hub.popups.end()) return {};
  std::vector<std::string> popups = std::move(it->second);
  hub.popups.erase(it);
  return popups;
}

std::vector<std::string> closed_shared_tabs(const CaptureHub& hub) {
  std::lock_guard lock(hub.notices_mutex);
  return hub.closed_shared_tabs;
}

void forget_closed_shared_tabs(CaptureHub& hub) {
  std::lock_guard lock(hub.notices_mutex);
  hub.closed_shared_tabs.clear();
}

void forget_closed_tabs(CaptureHub& hub, const std::set<std::string, std::less<>>& live_tabs) {
  const auto closed = [&](const auto& entry) { return !live_tabs.contains(entry.first); };
  {
    std::lock_guard lock(hub.net_mutex);
    std::erase_if(hub.net_tabs, closed);
  }
  {
    std::lock_guard lock(hub.inbox_mutex);
    std::erase_if(hub.inboxes, closed);
  }
  {
    std::lock_guard lock(hub.perf_mutex);
    std::erase_if(hub.perf, closed);
  }
  {
    std::lock_guard lock(hub.marks_mutex);
    std::erase_if(hub.start_marks, closed);
  }
  {
    std::lock_guard lock(hub.notices_mutex);
    std::erase_if(hub.popups, closed);
  }
  std::lock_guard lock(hub.feed.feed_mutex);
  std::erase_if(hub.feed.tabs, closed);
}

void register_capture_tab(CaptureHub& hub, std::string_view tab) {
  std::lock_guard lock(hub.marks_mutex);
  if (hub.start_marks.find(tab) == hub.start_marks.end())
    hub.start_marks.emplace(std::string(tab), hub.seq_counter->load());
}

std::optional<std::uint64_t> tab_start_mark(const CaptureHub& hub, std::string_view tab) {
  std::lock_guard lock(hub.marks_mutex);
  const auto it = hub.start_marks.find(tab);
  if (it == hub.start_marks.end()) return std::nullopt;
  return it->second;
}

void file_perf_records(CaptureHub& hub, std::string_view tab,
                       const std::vector<model::PerfRecord>& records) {
  if (records.empty()) return;
  std::lock_guard lock(hub.perf_mutex);
  auto it = hub.perf.find(tab);
  if (it == hub.perf.end())
    it = hub.perf.emplace(std::string(tab), std::deque<model::PerfRecord>{}).first;
  for (const auto& record : records) {
    feed::page_history_insert(hub.page_history, tab, record);
    feed::ring_upsert_by_key(it->second, record);
  }
}

std::vector<EndpointStat> endpoint_stats(
    const std::map<std::string, std::vector<const NetEntry*>>& groups) {
  std::vector<EndpointStat> out;
  for (const auto& [key, entries] : groups) {
    if (entries.empty()) continue;
    EndpointStat stats;
    stats.endpoint = key;
    stats.count = entries.size();
    std::vector<double> durations;
    durations.reserve(entries.size());
    for (const NetEntry* entry : entries) {
      durations.push_back(entry->durationMs);
      if (failed(*entry)) ++stats.errors;
      if (entry->timing) stats.totalBytes += entry->timing->transferSize;
    }
    std::sort(durations.begin(), durations.end(),
              [](double a, double b) { return std::strong_order(a, b) < 0; });
    stats.p50Ms = percentile(durations, 0.5);
    stats.p95Ms = percentile(durations, 0.95);
    stats.maxMs = durations.back();
    out.push_back(std::move(stats));
  }
  return out;
}

std::string endpoint_key(const NetEntry& entry) {
  std::string method = entry.method   ? *entry.method
                       : entry.timing ? entry.timing->initiatorType
                                      : std::string("GET");
  if (!util::parse_url(entry.url))
    return method + " " + std::string(util::first_scalars(entry.url, 120));
  return method + " " + errors::error_url_key(entry.url);
}

NetworkStats endpoint_stats_of_tab(const CaptureHub& hub, std::string_view tab) {
  NetworkStats out;
  std::lock_guard lock(hub.net_mutex);
  const auto it = hub.net_tabs.find(tab);
  if (it == hub.net_tabs.end()) return out;
  std::map<std::string, std::vector<const NetEntry*>> groups;
  for (const NetEntry& entry : it->second.net_log) groups[endpoint_key(entry)].push_back(&entry);
  out.endpoints = endpoint_stats(groups);
  std::stable_sort(out.endpoints.begin(), out.endpoints.end(),
                   [](const EndpointStat& a, const EndpointStat& b) {
                     if (a.count != b.count) return a.count > b.count;
                     return std::strong_order(a.p95Ms, b.p95Ms) > 0;
                   });
  if (out.endpoints.size() > 100) out.endpoints.resize(100);
  out.requests = it->second.net_log.size();
  out.dropped = it->second.dropped_net;
  return out;
}

LogPage<NetEntry> query_network_log(const CaptureHub& hub, std::string_view tab,
                                    const NetFilter& filter) {
  LogPage<NetEntry> page;
  page.nextSince = hub.seq_counter->load();
  const std::string url_part = filter.urlContains ? util::ascii_lower(*filter.urlContains) : "";
  std::lock_guard lock(hub.net_mutex);
  const auto it = hub.net_tabs.find(tab);
  if (it == hub.net_tabs.end()) return page;
  for (const NetEntry& entry : it->second.net_log)
    if (passes(entry, filter, url_part)) page.entries.push_back(entry);
  keep_newest(page.entries, filter.limit);
  return page;
}

LogPage<capture::ConsoleEntry> query_console_log(const CaptureHub& hub, std::string_view tab,
                                                 const ConsoleFilter& filter) {
  LogPage<capture::ConsoleEntry> page;
  page.nextSince = hub.seq_counter->load();
  std::lock_guard lock(hub.net_mutex);
  const auto it = hub.net_tabs.find(tab);
  if (it == hub.net_tabs.end()) return page;
  for (const auto& entry : it->second.console_log) {
    if (entry.seq <= filter.since) continue;
    if (filter.levels && std::find(filter.levels->begin(), filter.levels->end(), entry.level) ==
                             filter.levels->end())
      continue;
    if (filter.seq && entry.seq != *filter.seq) continue;
    page.entries.push_back(entry);
  }
  keep_newest(page.entries, filter.limit);
  return page;
}

std::pair<std::uint32_t, std::int64_t> hub_network_quiet(const CaptureHub& hub,
                                                         std::string_view tab, std::int64_t now) {
  std::lock_guard lock(hub.net_mutex);
  const auto it = hub.net_tabs.find(tab);
  if (it == hub.net_tabs.end()) return {0, std::numeric_limits<std::int64_t>::max()};
  return {it->second.inflight, now - it->second.last_network_activity_ms};
}

std::vector<model::PerfRecord> perf_records_of_tab(const CaptureHub& hub, std::string_view tab) {
  std::lock_guard lock(hub.perf_mutex);
  const auto it = hub.perf.find(tab);
  if (it == hub.perf.end()) return {};
  return {it->second.begin(), it->second.end()};
}

ErrorGroupList query_error_groups(const CaptureHub& hub, std::string_view tab,
                                  std::uint64_t since) {
  ErrorGroupList list;
  list.tab = std::string(tab);
  std::lock_guard lock(hub.inbox_mutex);
  const auto it = hub.inboxes.find(tab);
  if (it == hub.inboxes.end()) return list;
  for (const auto& [id, slot] : it->second.groups)
    if (slot.group.seq > since) list.groups.push_back(slot.group);
  std::sort(list.groups.begin(), list.groups.end(),
            [](const auto& a, const auto& b) { return a.seq > b.seq; });
  list.nextSeq = it->second.change_seq;
  return list;
}

std::optional<ErrorGroupDetail> error_group_detail(const CaptureHub& hub, std::string_view tab,
                                                   std::string_view id) {
  std::lock_guard lock(hub.inbox_mutex);
  const auto it = hub.inboxes.find(tab);
  if (it == hub.inboxes.end()) return std::nullopt;
  const auto found = it->second.groups.find(std::string(id));
  if (found == it->second.groups.end()) return std::nullopt;
  return ErrorGroupDetail{found->second.group,
                          {found->second.occurrences.begin(), found->second.occurrences.end()}};
}

void record_mapped_location(CaptureHub& hub, std::string_view tab, std::string_view group_id,
                            const errors::PageFrame& generated, errors::MappedLocation mapped) {
  std::lock_guard lock(hub.inbox_mutex);
  const auto it = hub.inboxes.find(tab);
  if (it == hub.inboxes.end()) return;
  const auto found = it->second.groups.find(std::string(group_id));
  if (found == it->second.groups.end()) return;
  auto& source = found->second.group.source;
  if (!source || source->url != generated.url || source->line != generated.line ||
      source->col != generated.col)
    return;
  source->resolved = std::move(mapped);
}

}  // namespace velkor::hub
