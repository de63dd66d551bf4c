#pragma once
// Per page (a URL without its query and fragment), short summaries of its latest loads, so that
// one load can be set against the earlier loads of the same page.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "model/perf_record.hpp"

namespace velkor::feed {

inline constexpr std::size_t kMaxHistoryPages = 200;
inline constexpr std::size_t kMaxLoadsPerPage = 20;

/// One load of a page, copied out of its performance record, kept to compare later loads with.
struct PageLoadEntry {
  std::string tabId;
  std::uint64_t navId = 0;
  std::uint64_t seq = 0;
  std::string url;
  std::int64_t ts = 0;
  model::PerfPhase phase = model::PerfPhase::loading;
  std::optional<std::string> navType;
  model::Vitals vitals;
  std::optional<double> domContentLoadedMs;
  std::optional<double> loadMs;
  /// The document's and its resources' bytes on the wire: the integer part of their sum.
  std::int64_t totalTransferBytes = 0;
  std::uint32_t resourceCount = 0;
};

/// The entry of one stored record.
PageLoadEntry page_load_entry(std::string_view tab, const model::PerfRecord& record);

struct PageLoadHistory {
  std::deque<std::string> keys;                            ///< oldest appended-to first
  std::map<std::string, std::deque<PageLoadEntry>> pages;  ///< oldest first, at most 20 each
};

/// The page key: the URL's origin followed by its path; none when it does not parse or its
/// origin is opaque.
std::optional<std::string> url_without_query(std::string_view url);

/// Files one record; a later version of the same load (same tab, time origin within 2 ms)
/// replaces its summary in place.
void page_history_insert(PageLoadHistory& history, std::string_view tab,
                         const model::PerfRecord& record);

}  // namespace velkor::feed
