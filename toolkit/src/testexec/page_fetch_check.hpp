#pragma once
// What a page_fetch call would send, as far as the protected-env check needs it.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/value_fwd.hpp"

namespace velkor::testexec {

struct PageFetchTarget {
  std::string method;  ///< trimmed, ASCII upper case
  std::string url;     ///< resolved on the tab's URL
  bool has_body = false;
};

/// The fetch's method, URL and body as the in-page fetch reads its arguments; none when it
/// refuses them (the tool reports that itself when it runs).
std::optional<PageFetchTarget> read_page_fetch_target(const json::Value& args,
                                                      std::string_view tab_url);

}  // namespace velkor::testexec
