#pragma once
// Mapping the locations of new Error Inbox groups back to original sources. Only local
// development pages are mapped: the page and the script served over http(s) by this machine on
// one origin, with the map on that origin too or inline in the script. Scripts and maps come
// through the page host's fetch_source_file; nothing is fetched from any other host.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error_records.hpp"
#include "host/page_host.hpp"
#include "sourcemaps/source_map.hpp"

namespace velkor::hub {
struct CaptureHub;
}

namespace velkor::sourcemaps {

inline constexpr std::size_t kMaxScriptBytes = 10 * 1024 * 1024;
inline constexpr std::size_t kMaxMapBytes = 5 * 1024 * 1024;
inline constexpr std::size_t kMaxCachedScripts = 64;
inline constexpr std::chrono::seconds kLoadedFresh{30};
inline constexpr std::chrono::seconds kFailedFresh{60};
inline constexpr std::chrono::seconds kFetchLimit{2};

/// Loaded maps (fresh for 30 s) and failed loads (fresh for 60 s) by script, at most 64.
class SourceMapCache {
 public:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::shared_ptr<const SourceMap> map;  ///< null for a failed load
    Clock::time_point stored;
  };
  enum class Look { missing, loaded, failed };

  /// The fresh entry of the key: loaded (with its map), failed, or missing (also when stale).
  Look find(const std::string& key, std::shared_ptr<const SourceMap>& map,
            Clock::time_point now = Clock::now()) const;
  /// Stores an entry (null map: a failure), evicting the oldest when 64 are held.
  void store(const std::string& key, std::shared_ptr<const SourceMap> map,
             Clock::time_point now = Clock::now());
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

/// Maps the source locations of the groups a drain just filed; what cannot be mapped keeps its
/// generated location. Failures never reach the caller.
Async<void> map_error_sources(host::PageHost& host, hub::CaptureHub& hub, SourceMapCache& cache,
                              std::string tab, std::vector<errors::ErrorGroup> groups);

}  // namespace velkor::sourcemaps
