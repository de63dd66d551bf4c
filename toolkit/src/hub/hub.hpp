#pragma once
// The capture hub: the server's memory of what the pages of its tabs did. Per tab it keeps the
// network and console logs that page drains bring in (1,000 records each, losses counted), the
// Error Inbox, the performance records, and, beside them, the DevTools feed. Nothing reaches it
// by itself: the page capture drain files each drain under the tab's key, and the tools and the
// test executor read copies back.
//
// Thread safety: each store has its own mutex (network, inbox, performance, start marks, and
// the feed's two); no operation holds two at once and none is held across a wait. The capture
// sequence is a sequentially consistent atomic shared with the feed.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/drain.hpp"
#include "capture/records.hpp"
#include "capture/resource_drain.hpp"
#include "errors/error_records.hpp"
#include "errors/inbox.hpp"
#include "feed/feed.hpp"
#include "feed/page_history.hpp"
#include "model/perf_record.hpp"

namespace velkor::hub {

inline constexpr std::size_t kMaxLogEntries = 1000;
inline constexpr std::size_t kMaxTabPerf = 50;
inline constexpr std::size_t kMaxTabPopups = 20;
inline constexpr std::size_t kMaxClosedSharedTabs = 20;

/// One tab's network and console logs.
struct TabCapture {
  std::deque<capture::NetEntry> net_log;          ///< oldest first, at most 1,000
  std::deque<capture::ConsoleEntry> console_log;  ///< oldest first, at most 1,000
  std::uint64_t dropped_net = 0;
  std::uint64_t dropped_console = 0;
  std::int64_t last_network_activity_ms = 0;  ///< on the monotonic clock
  std::uint32_t inflight = 0;
};

struct CaptureHub {
  CaptureHub();
  CaptureHub(const CaptureHub&) = delete;
  CaptureHub& operator=(const CaptureHub&) = delete;

  std::shared_ptr<capture::SequenceCounter> seq_counter;
  feed::FeedStore feed;

  mutable std::mutex net_mutex;
  std::map<std::string, TabCapture, std::less<>> net_tabs;  ///< under net_mutex

  mutable std::mutex inbox_mutex;
  std::map<std::string, errors::TabInbox, std::less<>> inboxes;  ///< under inbox_mutex

  mutable std::mutex perf_mutex;
  feed::PageLoadHistory page_history;                                      ///< under perf_mutex
  std::map<std::string, std::deque<model::PerfRecord>, std::less<>> perf;  ///< under perf_mutex

  mutable std::mutex marks_mutex;
  std::map<std::string, std::uint64_t, std::less<>> start_marks;  ///< under marks_mutex

  /// What the tab list tells an agent once: the popup windows each tab opened (their
  /// addresses, oldest first) and the shared tabs that closed (texts naming them).
  mutable std::mutex notices_mutex;
  std::map<std::string, std::vector<std::string>, std::less<>> popups;  ///< under notices_mutex
  std::vector<std::string> closed_shared_tabs;                          ///< under notices_mutex
};

/// Appends to a 1,000-record ring, dropping (and counting) the oldest when full.
template <class T>
void push_bounded_event(std::deque<T>& ring, T record, std::uint64_t& dropped) {
  if (ring.size() >= kMaxLogEntries) {
    ring.pop_front();
    ++dropped;
  }
  ring.push_back(std::move(record));
}

/// Files one numbered capture drain (consumed) under the tab; answers copies of the Error Inbox
/// groups it created or changed. `now` here and below, where the network's last activity is
/// noted or asked, is on the monotonic clock (`util::monotonic_ms`).
std::vector<errors::ErrorGroup> ingest_capture_drain(CaptureHub& hub, std::string_view tab,
                                                     capture::CaptureDrain drain, std::int64_t now);
/// Files one numbered resource drain (consumed) under the tab.
void hub_ingest_resource_drain(CaptureHub& hub, std::string_view tab, capture::ResourceDrain drain,
                               std::int64_t now);
/// Files a drain's error events into the tab's inbox under the inbox lock.
std::vector<errors::ErrorGroup> ingest_error_events(CaptureHub& hub, std::string_view tab,
                                                    std::vector<errors::ErrorEvent> events);

/// Records that the tab opened a popup window at `url` (the newest 20 per tab are kept).
void record_tab_popup(CaptureHub& hub, std::string_view tab, std::string url);
/// Records that a shared tab closed, under the text that names it (the newest 20 are kept); the
/// tab's popups not yet reported go with it.
void record_closed_shared_tab(CaptureHub& hub, std::string_view tab, std::string name);
/// The tab's popup addresses, oldest first, leaving none: each popup is reported once.
std::vector<std::string> take_tab_popups(CaptureHub& hub, std::string_view tab);
/// The texts naming the shared tabs that closed, oldest first; the list is kept.
std::vector<std::string> closed_shared_tabs(const CaptureHub& hub);
/// Empties the list of closed shared tabs.
void forget_closed_shared_tabs(CaptureHub& hub);

/// Forgets what the hub and its feed keep of the tabs not in `live_tabs`: the tabs that have
/// closed. The page-load history, kept by page, stays.
void forget_closed_tabs(CaptureHub& hub, const std::set<std::string, std::less<>>& live_tabs);

/// Records the sequence counter's value as the tab's start mark when it has none.
void register_capture_tab(CaptureHub& hub, std::string_view tab);
std::optional<std::uint64_t> tab_start_mark(const CaptureHub& hub, std::string_view tab);
/// Files performance records into the hub's page-load history and the tab's ring.
void file_perf_records(CaptureHub& hub, std::string_view tab,
                       const std::vector<model::PerfRecord>& records);

/// The statistics of one endpoint of a tab.
struct EndpointStat {
  std::string endpoint;
  std::uint64_t count = 0;
  std::uint64_t errors = 0;
  double p50Ms = 0;
  double p95Ms = 0;
  double maxMs = 0;
  double totalBytes = 0;
};
/// The statistics of each group (key to its entries), in the map's order.
std::vector<EndpointStat> endpoint_stats(
    const std::map<std::string, std::vector<const capture::NetEntry*>>& groups);
/// The grouping key of a request: its method (or initiator type), the origin and the folded path.
std::string endpoint_key(const capture::NetEntry& entry);

/// A tab's network log summed up per endpoint.
struct NetworkStats {
  std::uint64_t requests = 0;           ///< the log's length now
  std::uint64_t dropped = 0;            ///< entries the full log lost
  std::vector<EndpointStat> endpoints;  ///< most requests first, then largest p95; at most 100
};
/// Zeros and no endpoints for a tab the hub has no log of.
NetworkStats endpoint_stats_of_tab(const CaptureHub& hub, std::string_view tab);

/// How a status filter of the network tool reads.
struct StatusFilter {
  enum class Kind : std::uint8_t { error, ok, range };
  Kind kind = Kind::range;
  std::uint16_t lo = 0;
  std::uint16_t hi = 999;
};

/// The filters of a network log query; absent filters match everything.
struct NetFilter {
  std::optional<std::vector<capture::NetKind>> kinds;
  std::optional<StatusFilter> status;
  std::optional<double> minDurationMs;
  std::optional<std::string> method;
  std::optional<std::string> urlContains;
  /// A run's secrets, masked in each address before `urlContains` reads it: a guess at one
  /// must find no request.
  std::vector<std::string> masked;
  std::uint64_t since = 0;
  std::uint32_t limit = 100;  ///< 0 counts as 100
  std::optional<std::uint64_t> seq;
  std::optional<std::string> id;
};

/// The filters of a console log query.
struct ConsoleFilter {
  std::optional<std::vector<capture::ConsoleLevel>> levels;
  std::uint64_t since = 0;
  std::optional<std::uint64_t> seq;
  std::uint32_t limit = 100;  ///< 0 counts as 100
};

template <class T>
struct LogPage {
  std::vector<T> entries;       ///< the newest `limit` matches, oldest first
  std::uint64_t nextSince = 0;  ///< the sequence counter, read before the log
};

LogPage<capture::NetEntry> query_network_log(const CaptureHub& hub, std::string_view tab,
                                             const NetFilter& filter);
LogPage<capture::ConsoleEntry> query_console_log(const CaptureHub& hub, std::string_view tab,
                                                 const ConsoleFilter& filter);

/// The tab's requests in flight and how long its network has been quiet (the largest value
/// when the hub knows nothing of the tab).
std::pair<std::uint32_t, std::int64_t> hub_network_quiet(const CaptureHub& hub,
                                                         std::string_view tab, std::int64_t now);

std::vector<model::PerfRecord> perf_records_of_tab(const CaptureHub& hub, std::string_view tab);

struct ErrorGroupList {
  std::string tab;
  std::vector<errors::ErrorGroup> groups;  ///< seq above the cursor, largest seq first
  std::uint64_t nextSeq = 0;
};
ErrorGroupList query_error_groups(const CaptureHub& hub, std::string_view tab, std::uint64_t since);

struct ErrorGroupDetail {
  errors::ErrorGroup group;
  std::vector<errors::ErrorOccurrence> occurrences;  ///< oldest first
};
std::optional<ErrorGroupDetail> error_group_detail(const CaptureHub& hub, std::string_view tab,
                                                   std::string_view id);

/// Stores a source-mapped location on a group, only while the group's location is still
/// exactly `generated` (URL, line and column); otherwise it is dropped.
void record_mapped_location(CaptureHub& hub, std::string_view tab, std::string_view group_id,
                            const errors::PageFrame& generated, errors::MappedLocation mapped);

}  // namespace velkor::hub
