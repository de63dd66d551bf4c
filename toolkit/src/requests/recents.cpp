// The page calls the host remembered per origin, read for the recent view of request_list.
#include <algorithm>
#include <system_error>

#include "requests/tools.hpp"

namespace velkor::requests {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxFiles = 100;
constexpr std::size_t kMaxCalls = 200;

void add_calls(const model::RecentFile& file, std::vector<RecentCall>& calls) {
  for (const auto& [key, recents] : file.endpoints) {
    for (const auto& recent : recents) {
      calls.push_back(RecentCall{recent, file.origin, key, recents.size()});
    }
  }
}

}  // namespace

std::vector<RecentCall> scan_request_recents(const fs::path& folder,
                                             const std::optional<std::string>& origin) {
  std::vector<RecentCall> calls;
  if (origin) {
    const std::string name = model::recent_file_name(model::recent_origin_text(*origin));
    add_calls(model::read_recent_file_from_json(folder / name), calls);
  } else {
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    std::size_t taken = 0;
    for (; !ec && listing != fs::directory_iterator() && taken < kMaxFiles; listing.increment(ec)) {
      const fs::path& path = listing->path();
      // Compared byte for byte: "X.JSON" and "x.json.bak" are not recents files, nor is a name
      // that is only ".json".
      if (path.filename().extension().native() != ".json") continue;
      ++taken;
      add_calls(model::read_recent_file_from_json(path), calls);
    }
  }
  std::stable_sort(calls.begin(), calls.end(), [](const RecentCall& a, const RecentCall& b) {
    if (a.recent.ts != b.recent.ts) return a.recent.ts > b.recent.ts;
    return a.key < b.key;
  });
  if (calls.size() > kMaxCalls) calls.resize(kMaxCalls);
  return calls;
}

}  // namespace velkor::requests
