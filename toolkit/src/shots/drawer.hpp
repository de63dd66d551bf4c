#pragma once
// The DevTools drawer of a screenshot: a read-only picture of a Network panel (the current
// document's newest requests and, when one is asked for, its response, JSON preview or timing)
// built from the tab's DevTools feed. The drawer becomes pixels that no later masking reaches,
// so every URL in it passes redact_url and every detail text redact_body and redact_values
// before it goes to the page. Headers are never shown.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "feed/feed.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::shots {

enum class DrawerDetail : std::uint8_t { Response, Preview, Timing };

/// A request of the drawer, by the seq the network tool prints or by its feed id.
using RequestRef = std::variant<std::uint64_t, std::string>;

/// What a screenshot's drawer shows: the list alone, or a request opened at a detail.
struct DrawerRequest {
  std::optional<RequestRef> request;
  DrawerDetail detail = DrawerDetail::Response;
  bool operator==(const DrawerRequest&) const = default;
};

inline constexpr std::size_t kDrawerRows = 14;

/// The requests of the newest navigation's document on its own origin.
std::vector<feed::FeedEntry> current_document_requests(std::vector<feed::FeedEntry> entries,
                                                       const std::optional<feed::FeedNav>& newest);
/// One row: {bad, selected, text}.
json::Value drawer_row_json(const feed::FeedEntry& entry, bool selected);
/// The drawer object {detail, rows}; fails when the asked request is not in the list.
Result<json::Value> drawer_view_json(std::string_view tab,
                                     const std::vector<feed::FeedEntry>& entries,
                                     const DrawerRequest& request);
/// The drawer of a tab from its feed (drain the tab first).
Result<json::Value> build_screenshot_drawer(const feed::FeedStore& feed, std::string_view tab,
                                            const DrawerRequest& request);

}  // namespace velkor::shots
