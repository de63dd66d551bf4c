#include "feed/page_history.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "urls.hpp"

namespace velkor::feed {

std::optional<std::string> url_without_query(std::string_view url) {
  auto parsed = urls::parse_url(url);
  if (!parsed) return std::nullopt;
  std::string origin = urls::ascii_origin(*parsed);
  if (origin == "null") return std::nullopt;
  return origin + parsed->path;
}

void page_history_insert(PageLoadHistory& history, std::string_view tab,
                         const model::PerfRecord& record) {
  auto key = url_without_query(record.url);
  if (!key) return;
  PageLoadSummary summary;
  summary.vitals = record.vitals;
  summary.tab = std::string(tab);
  summary.url = record.url;
  summary.navId = record.navId;
  summary.seq = record.seq;
  summary.ts = record.ts;
  double transfer = record.resources.transferBytes;
  if (record.navigation) {
    summary.domContentLoadedMs = record.navigation->domContentLoadedMs;
    summary.loadMs = record.navigation->loadMs;
    summary.navType = record.navigation->navType;
    transfer += record.navigation->transferBytes;
  }
  summary.totalTransferBytes = static_cast<std::int64_t>(std::trunc(transfer));
  summary.resourceCount = record.resources.count;
  summary.phase = record.phase;

  auto& ring = history.pages[*key];
  for (auto& kept : ring) {
    if (kept.tab == summary.tab && std::llabs(kept.ts - summary.ts) < 3) {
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
