#include "feed/page_history.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "util/urls.hpp"

namespace velkor::feed {

std::optional<std::string> url_without_query(std::string_view url) {
  auto parsed = util::parse_url(url);
  if (!parsed) return std::nullopt;
  std::string origin = util::ascii_origin(*parsed);
  if (origin == "null") return std::nullopt;
  return origin + parsed->path;
}

namespace {

// The integer part of a byte count (0 for one that is not a number; saturated at the ends).
std::int64_t whole_bytes(double bytes) {
  if (std::isnan(bytes)) return 0;
  if (bytes >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (bytes <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(bytes);
}

}  // namespace

PageLoadEntry page_load_entry(std::string_view tab, const model::PerfRecord& record) {
  PageLoadEntry entry;
  entry.tabId = std::string(tab);
  entry.navId = record.navId;
  entry.seq = record.seq;
  entry.url = record.url;
  entry.ts = record.ts;
  entry.phase = record.phase;
  entry.vitals = record.vitals;
  double transfer = record.resources.transferBytes;
  if (record.navigation) {
    entry.navType = record.navigation->navType;
    entry.domContentLoadedMs = record.navigation->domContentLoadedMs;
    entry.loadMs = record.navigation->loadMs;
    transfer += record.navigation->transferBytes;
  }
  entry.totalTransferBytes = whole_bytes(transfer);
  entry.resourceCount = record.resources.count;
  return entry;
}

void page_history_insert(PageLoadHistory& history, std::string_view tab,
                         const model::PerfRecord& record) {
  auto key = url_without_query(record.url);
  if (!key) return;
  PageLoadEntry summary = page_load_entry(tab, record);

  auto& ring = history.pages[*key];
  for (auto& kept : ring) {
    if (kept.tabId == summary.tabId && std::llabs(kept.ts - summary.ts) < 3) {
      kept = std::move(summary);
      return;
    }
  }
  if (ring.size() >= kMaxLoadsPerPage) ring.pop_front();
  ring.push_back(std::move(summary));
  history.keys.erase(std::remove(history.keys.begin(), history.keys.end(), *key),
                     history.keys.end());
  history.keys.push_back(*key);
  while (history.keys.size() > kMaxHistoryPages) {
    history.pages.erase(history.keys.front());
    history.keys.pop_front();
  }
}

}  // namespace velkor::feed
