#pragma once
// The DevTools drawer request: which view of a tab's drawer to show the user (issues, network,
// console, performance), which request to select and open, or closing it. It changes only what
// the user sees; a host without a drawer refuses it.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/value_fwd.hpp"
#include "util/async.hpp"
#include "util/result.hpp"

namespace velkor::host {
class PageHost;
}

namespace velkor::ui {

enum class DrawerView : std::uint8_t { issues, network, console, performance };
std::string_view drawer_view_name(DrawerView view);

enum class PanelDetail : std::uint8_t { timing, response };

/// The parsed arguments of devtools_show.
struct PanelRequest {
  std::optional<std::variant<std::uint64_t, std::string>> requestId;  ///< a seq or a feed id
  std::optional<PanelDetail> detail;
  bool close = false;
  std::optional<DrawerView> view;
};

/// What a host is asked to show.
struct DrawerRequest {
  DrawerRequest() = default;
  std::string tab_id;
  bool close = false;
  std::optional<DrawerView> view;
  std::optional<std::string> request_id;  ///< the selected row's feed id
  std::optional<PanelDetail> detail;      ///< only with a selected request
  std::int64_t ts = 0;                    ///< Unix ms
};

/// Reads the arguments in the order close, requestId, detail, view, then their combinations;
/// the first failure is the answer.
Result<PanelRequest> parse_ui_panel_request(const json::Value& args);

/// The refusal of a host that shows no drawer.
inline constexpr const char* kNoDrawer = "the DevTools drawer is not available on this host";

/// What a page host with a DevTools drawer offers beside the page host: a host that has one
/// derives from both. The command line's host has none, so its page host knows nothing of
/// drawers.
class DrawerHost {
 public:
  virtual ~DrawerHost() = default;
  /// Shows the tab's DevTools drawer as asked and answers what it shows.
  virtual Async<Result<json::Value>> show_devtools_drawer(std::string tab_id,
                                                          DrawerRequest request) = 0;
};

/// Shows the drawer through the host's drawer side; fails with kNoDrawer for a host without one.
Async<Result<json::Value>> show_devtools_drawer(host::PageHost& host, std::string tab_id,
                                                DrawerRequest request);

}  // namespace velkor::ui
