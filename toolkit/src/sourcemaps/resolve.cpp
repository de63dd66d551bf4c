/*
 * Finds the original source position for errors reported in local scripts. map_error_sources
 * filters the error groups, asks the host for the page's URL and, for each script on the page's
 * origin, takes a map from SourceMapCache or loads one through load_map, then records the mapped
 * location in the hub. The cache is the state that lasts between calls, and it remembers failures
 * too, so a script without a map is not fetched for each new error. Its mutex is held only inside
 * its own methods, never across a fetch.
 */
#include "sourcemaps/resolve.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "hub/hub.hpp"
#include "util/diagnostic.hpp"
#include "util/own_strand.hpp"
#include "util/text.hpp"
#include "util/urls.hpp"

namespace velkor::sourcemaps {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

bool same_origin(const util::Url& a, const util::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// The host's fetch under the 2 s limit, whatever the host does about time.
asio::awaitable<Result<std::string>> fetch_limited(host::PageHost& host, std::string url,
                                                   std::size_t limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kFetchLimit);
  // The first operation to finish decides the outcome: index 0 is the fetch, index 1 the timer. A
  // fetch that returns an error still counts as finished, so its error is passed on at once.
  // as_tuple makes the timer deliver its error code as a value instead of throwing.
  auto raced = util::on_own_strand(host.fetch_source_file(std::move(url), limit) ||
                                   timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  auto outcome = co_await std::move(raced);
  if (outcome.index() == 1) co_return fail("the source file did not arrive within 2 s");
  co_return std::get<0>(std::move(outcome));
}

asio::awaitable<Result<std::shared_ptr<const SourceMap>>> load_map(host::PageHost& host,
                                                                   const util::Url& script) {
  auto bytes = co_await fetch_limited(host, script.href, kMaxScriptBytes);
  if (!bytes) co_return fail(bytes.error());
  // The script's bytes need not be valid UTF-8, so they are converted leniently before the search
  // for the reference.
  const auto reference = source_map_urls(util::utf8_lossy(*bytes));
  if (!reference) co_return fail("no sourceMappingURL");
  std::string map_bytes;
  if (reference->starts_with("data:")) {
    auto decoded = decode_inline_source_map(*reference);
    if (!decoded) co_return fail("undecodable inline map");
    // An inline map arrives inside the script, so no fetch limit of its own applies; its size is
    // checked after decoding.
    if (decoded->size() > kMaxInlineMapBytes) co_return fail("inline map too large");
    map_bytes = std::move(*decoded);
  } else {
    // The reference may be relative and is resolved against the script's URL, not the page's.
    auto resolved = util::resolve_url(*reference, script.href);
    if (!resolved) co_return fail(resolved.error());
    // Must stay ahead of the fetch below: the reference comes from the script's content and could
    // name any host.
    if (!same_origin(*resolved, script) || !is_local_dev_url(resolved->href))
      co_return fail("source map on another origin");
    // This fetch has its own time limit, so script and map together can take up to about 4 s.
    auto fetched = co_await fetch_limited(host, resolved->href, kMaxMapBytes);
    if (!fetched) co_return fail(fetched.error());
    map_bytes = std::move(*fetched);
  }
  auto decoded = decode_source_map(map_bytes);
  if (!decoded) co_return fail(decoded.error());
  // Shared ownership lets a caller go on using a map after the cache has evicted or replaced it.
  co_return std::make_shared<const SourceMap>(std::move(*decoded));
}

}  // namespace

SourceMapCache::Look SourceMapCache::find(const std::string& key,
                                          std::shared_ptr<const SourceMap>& map,
                                          Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return Look::missing;
  const auto age = now - it->second.stored;
  if (it->second.map) {
    // map is written only for a fresh loaded entry. A stale one is reported missing but stays
    // stored until it is replaced or evicted. The limit itself is stale: a loaded map aged 30 s is
    // missing, while a failure aged 59 s still counts.
    if (age >= kLoadedFresh) return Look::missing;
    map = it->second.map;
    return Look::loaded;
  }
  return age >= kFailedFresh ? Look::missing : Look::failed;
}

void SourceMapCache::store(const std::string& key, std::shared_ptr<const SourceMap> map,
                           Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Replacing a known key needs no room, so it evicts nothing even when the cache is full. Age
  // means time since storing; find does not renew it, so a map in steady use can be the one
  // evicted.
  if (entries_.find(key) == entries_.end() && entries_.size() >= kMaxCachedScripts) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second.stored < oldest->second.stored) oldest = it;
    entries_.erase(oldest);
  }
  entries_[key] = Entry{std::move(map), now};
}

std::size_t SourceMapCache::size() const {
  std::lock_guard lock(mutex_);
  // Stale entries are counted too.
  return entries_.size();
}

Async<void> map_error_sources(host::PageHost& host, hub::CaptureHub& hub, SourceMapCache& cache,
                              std::string tab, std::vector<errors::ErrorGroup> groups) {
  std::vector<errors::ErrorGroup> candidates;
  // Filtering comes before the page is queried, so a batch with nothing to map costs no call to
  // the host.
  for (auto& group : groups)
    if (group.source && !group.source->resolved && is_local_dev_url(group.source->url))
      candidates.push_back(std::move(group));
  if (candidates.empty()) co_return;
  auto state = co_await host.page_state(tab);
  if (!state) co_return;
  const auto page = util::parse_url(state->url);
  for (const auto& group : candidates) {
    const errors::PageFrame& frame = *group.source;
    const auto script = util::parse_url(frame.url);
    // A frame that fails these tests is skipped without a cache entry, as the answer depends on
    // the page and not on the script alone.
    if (!page || !script || !is_local_dev_url(state->url) || !same_origin(*page, *script)) continue;
    const std::string key = source_map_cache_key(frame.url);
    std::shared_ptr<const SourceMap> map;
    const auto look = cache.find(key, map);
    if (look == SourceMapCache::Look::failed) continue;
    if (look == SourceMapCache::Look::missing) {
      auto loaded = co_await load_map(host, *script);
      if (!loaded) {
        util::emit_diagnostic(util::DiagnosticLevel::debug, "vadidu: no source map",
                              {{"script", frame.url}, {"error", loaded.error().text()}});
        // The null map marks the failure, so find answers failed for the next 60 s and later
        // groups with this key skip the load.
        cache.store(key, nullptr);
        continue;
      }
      map = std::move(*loaded);
      cache.store(key, map);
    }
    // Without a mapping for this line and column nothing is recorded, and the group keeps its
    // generated location.
    if (auto mapped = map_script_location(*map, frame.line, frame.col))
      hub::record_mapped_location(hub, tab, group.id, frame, std::move(*mapped));
  }
}

}  // namespace velkor::sourcemaps
