#pragma once
// The DevTools commands the host sends when it makes and sets up a tab, shared by the host and
// its test contexts: a browser command whose outcome is ignored, a blank tab with its session,
// and a new tab's setup (page and network reporting, worker attachment, the page scripts).
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headless/headless_host.hpp"
#include "headless/host_tab.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::headless {

/// Waits at most `limit` for a browser-level command; its outcome is ignored.
boost::asio::awaitable<void> send_ignored(std::shared_ptr<engine::CdpConnection> connection,
                                          std::string method, json::Value params,
                                          std::chrono::milliseconds limit);

/// Turns the tab's network reporting on, then worker attachment (whose outcome is ignored).
boost::asio::awaitable<Result<Done>> enable_network_capture(CdpSession& session);

/// A script every new document of the tab runs: in the page's world, or in the named one.
struct ScriptToInstall {
  std::string text;
  std::optional<std::string_view> world;
};

/// Installs the scripts one after the other; the first failure ends it.
boost::asio::awaitable<Result<Done>> install_page_scripts(CdpSession& session,
                                                          std::vector<ScriptToInstall> scripts);

/// The results of a new tab's setup sent as one group (`send_tab_setup`).
struct TabSetupResults {
  Result<json::Value> page = fail(std::string());
  Result<Done> network = Done{};
  Result<Done> installed = Done{};
};

/// A new tab's whole setup sent as one group: page and network reporting, worker attachment,
/// the capture script in the page's world and the page library in its own.
boost::asio::awaitable<TabSetupResults> send_tab_setup(CdpSession session, std::string capture,
                                                       std::string_view page_library);

/// A blank tab (`create`: the Target.createTarget params) and a flat session attached to it.
/// Every failure is the engine's, whatever the browser answered: a browser that cannot open a
/// tab has nothing to do with the project's configuration.
boost::asio::awaitable<Result<MadeTab>> create_attached_tab(
    std::shared_ptr<engine::CdpConnection> connection, json::Value create);

}  // namespace velkor::headless
