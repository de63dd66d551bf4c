#pragma once
// The DevTools feed: what a tab's DevTools drawer shows. Its requests (reported once when they
// start and again when they end, with stable ids), console lines (repeats folded), navigations
// (numbered per tab, so history survives reloads) and performance records, each row numbered
// from the server-wide capture sequence so that a reader can ask for everything after a number.
// Filled only by the page capture drain; every ring is bounded.
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "capture/drain.hpp"
#include "capture/records.hpp"
#include "capture/resource_drain.hpp"
#include "errors/error_records.hpp"
#include "feed/page_history.hpp"
#include "model/perf_record.hpp"

namespace velkor::feed {

inline constexpr std::size_t kMaxResourceIssues = 50;
inline constexpr std::size_t kMaxIssues = 50;
inline constexpr std::size_t kMaxNavigations = 200;
inline constexpr std::size_t kMaxRequests = 1000;
inline constexpr std::size_t kMaxConsole = 2000;
inline constexpr std::size_t kMaxPerf = 50;
inline constexpr std::size_t kMaxPendingTimings = 200;
inline constexpr std::size_t kMaxFeedBody = 8192;

enum class FeedKind : std::uint8_t { fetch, xhr, document, script, stylesheet, image, font, other };

/// The phases of a request; none present when the browser withheld them (`restricted`).
struct FeedTiming {
  std::optional<double> queue, dns, connect, tls, ttfb, download;
  bool restricted = false;
};

struct FeedNav {
  std::string url;
  std::uint64_t seq = 0;
  std::uint64_t nav = 0;
  std::int64_t ts = 0;
  capture::NavKind kind = capture::NavKind::load;
};

/// One request row.
struct FeedEntry {
  std::string id;  ///< the page's rid, "api-{n}" or "res-{n}"
  std::uint64_t seq = 0;
  std::uint64_t nav = 0;
  std::int64_t ts = 0;
  bool pending = false;
  FeedKind kind = FeedKind::fetch;
  std::string method = "GET";
  std::string url;
  std::optional<std::uint16_t> status;
  std::optional<std::string> statusText;
  std::optional<std::string> error;
  std::optional<double> durationMs;
  std::optional<double> size;
  std::optional<FeedTiming> timing;
  errors::HeaderPairs requestHeaders;
  errors::HeaderPairs responseHeaders;
  std::optional<std::string> requestBody;
  std::optional<std::string> responseBody;
  std::optional<std::vector<errors::ServerTiming>> serverTiming;
  std::optional<errors::UserAction> action;
  std::optional<std::string> at;
  std::optional<std::string> issue;
};

struct FeedLocation {
  std::string url;
  std::uint32_t line = 0;
  std::uint32_t col = 0;
  bool operator==(const FeedLocation&) const = default;
};

struct FeedConsoleEntry {
  std::string text;
  capture::ConsoleLevel level = capture::ConsoleLevel::log;
  std::optional<FeedLocation> location;
  std::optional<std::string> stack;
  std::string pageUrl;
  std::uint64_t nav = 0;
  std::uint64_t seq = 0;
  std::int64_t ts = 0;
  std::uint32_t count = 1;
  std::optional<std::string> issue;
};

/// One row of the drawer's issues view: an Error Inbox group that a drain reported, under its
/// group id. A group reported again replaces its row and takes a new number.
struct FeedIssue {
  std::string key;  ///< the group id
  std::uint64_t seq = 0;
  bool operator==(const FeedIssue&) const = default;
};

/// A fetch or XMLHttpRequest timing waiting for its finished request row.
struct UnclaimedTiming {
  FeedTiming timing;
  std::string url;
  std::optional<double> size;
};

struct TabFeed {
  std::string url;
  std::deque<errors::ErrorLinks::Resource> resource_issues;
  std::deque<FeedNav> navigations;
  std::list<FeedEntry> requests;  ///< oldest first; found by id through request_index
  std::unordered_map<std::string, std::list<FeedEntry>::iterator> request_index;
  std::deque<FeedConsoleEntry> console;
  std::deque<FeedIssue> issues;  ///< at most 50, oldest first
  std::deque<model::PerfRecord> performance;
  std::deque<UnclaimedTiming> pending_timings;
  std::shared_ptr<capture::SequenceCounter> counter;
  std::uint64_t highest_seq = 0;
  std::uint64_t nav_counter = 0;
  std::uint64_t key_counter = 0;
};

/// What one drain changed.
struct FeedDelta {
  std::vector<FeedEntry> requests;
  /// Where each id's row stands in `requests` while a drain is filed (replaced rows are left
  /// as holes with an empty id and dropped when the drain is done).
  std::unordered_map<std::string, std::size_t> request_slots;
  std::vector<FeedConsoleEntry> console;
  std::vector<FeedNav> navs;
  std::vector<model::PerfRecord> perf;
};

/// The feeds of all tabs and the feed's page-load history. The feed functions below take the
/// mutexes; they never hold both at once.
struct FeedStore {
  explicit FeedStore(std::shared_ptr<capture::SequenceCounter> counter)
      : counter(std::move(counter)) {}

  std::shared_ptr<capture::SequenceCounter> counter;  ///< the capture hub's sequence
  mutable std::mutex feed_mutex;
  std::map<std::string, TabFeed, std::less<>> tabs;  ///< under feed_mutex
  mutable std::mutex history_mutex;
  PageLoadHistory history;  ///< under history_mutex
};

/// Files one numbered capture drain of the tab: its Error Inbox groups as issue rows, its
/// navigations and, when `full`, its requests and console lines.
FeedDelta feed_drain(FeedStore& store, std::string_view tab, const capture::CaptureDrain& drain,
                     bool full, errors::ErrorLinks links);
/// Files one numbered resource drain: the performance record, resource rows, and the timings
/// of fetch and XMLHttpRequest rows.
FeedDelta feed_drain_resources(FeedStore& store, std::string_view tab,
                               const capture::ResourceDrain& drain);
/// Files the records into the feed's page-load history.
void record_page_loads(FeedStore& store, std::string_view tab,
                       const std::vector<model::PerfRecord>& records);

/// A request row built from a captured request.
FeedEntry feed_entry_from_request(const capture::NetEntry& request, std::string id,
                                  std::uint64_t nav, bool pending);
/// Files a request row, replacing the row of the same id.
void feed_upsert_entry(TabFeed& feed, FeedEntry row, FeedDelta& delta);
/// Files a performance record unless it equals the stored one of its document.
void feed_file_perf_record(TabFeed& feed, model::PerfRecord record, FeedDelta& delta);
/// Replaces the record of the same document in place, or appends (50 at most).
void ring_upsert_by_key(std::deque<model::PerfRecord>& ring, model::PerfRecord record);
/// Whether two records are equal once `seq` and `updatedTs` are set alike.
bool perf_record_unchanged(const model::PerfRecord& a, const model::PerfRecord& b);

/// The tab's request rows with seq above `since` (the newest `limit`, 1000 by default, 0 counts
/// as 1) in ascending seq order, and the tab's highest seq.
std::pair<std::vector<FeedEntry>, std::uint64_t> tab_feed_entries(
    const FeedStore& store, std::string_view tab, std::uint64_t since,
    std::optional<std::size_t> limit = std::nullopt);
/// The same for console rows (2000 by default).
std::pair<std::vector<FeedConsoleEntry>, std::uint64_t> tab_feed_console(
    const FeedStore& store, std::string_view tab, std::uint64_t since,
    std::optional<std::size_t> limit = std::nullopt);
/// The tab's issue rows with seq above `since`, in ascending seq order, and the tab's highest
/// seq.
std::pair<std::vector<FeedIssue>, std::uint64_t> tab_feed_issues(const FeedStore& store,
                                                                 std::string_view tab,
                                                                 std::uint64_t since);
/// The tab's navigation rows with seq above `since`, as kept (oldest first).
std::vector<FeedNav> tab_feed_navigations(const FeedStore& store, std::string_view tab,
                                          std::uint64_t since);

}  // namespace velkor::feed
