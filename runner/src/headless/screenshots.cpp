/*
 * Takes PNG images of a tab, either its viewport, its full page or one region. Both entry points
 * follow the same order: refuse when the engine renders no pages, look up the tab, bring it to
 * front if its page opened a popup, then capture. A full-page shot adds one step before the
 * capture, a height query run in the page. Errors come back as failed results, except that a
 * failed bring-to-front is ignored.
 */
#include "headless/screenshots.hpp"

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "cdp/screenshot.hpp"
#include "headless/headless_host.hpp"
#include "json/value_fwd.hpp"
#include "util/time_limit.hpp"

namespace velkor::headless {
namespace asio = boost::asio;

namespace {

// Applied to each awaited step separately, not to the whole call: a full-page shot of a tab with a
// popup has three such steps and may take up to 45 s.
constexpr auto kCaptureLimit = std::chrono::seconds(15);

constexpr const char* kNoScreenshots =
    "this engine (Lightpanda) does not render pages: no screenshots; the run keeps DOM "
    "snapshots instead";
constexpr const char* kNoRegionScreenshots =
    "this engine (Lightpanda) does not render pages: no screenshots";

// Takes the session by value so that the coroutine frame owns it while the capture is suspended.
asio::awaitable<Result<std::string>> page_image(CdpSession session,
                                                std::optional<double> page_height,
                                                host::PngEncoding encoding) {
  co_return co_await cdp::capture_page_image(session, page_height, encoding);
}

asio::awaitable<Result<std::string>> region_image(CdpSession session, host::ScreenshotRegion region,
                                                  host::PngEncoding encoding) {
  co_return co_await cdp::capture_region_image(session, region, encoding);
}

// A hidden tab draws no frame for a screenshot to take; a failure here is left to the capture.
asio::awaitable<void> bring_to_front(CdpSession session) {
  (void)co_await util::with_page_timeout(
      kCaptureLimit, session_command(session, "Page.bringToFront", json::Value::object()));
}

}  // namespace

Async<Result<std::string>> screenshot_tab(HeadlessHost& host, std::string tab_id, bool full_page,
                                          host::PngEncoding encoding) {
  // Asked before the tab lookup, so an unknown tab id on such an engine still gets this message.
  if (!host.renders_pages()) co_return fail(kNoScreenshots);
  auto tab = host.find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  if ((*tab)->opened_popup.load()) co_await bring_to_front(host.session_handle(**tab));
  // Stays empty for a viewport shot; only a full-page shot hands a height to the capture.
  std::optional<double> page_height;
  if (full_page) {
    // The height is asked of the page itself, so a hung page must meet the capture's own
    // limit here too, not only the connection's much longer one.
    auto answer = co_await util::with_page_timeout(
        kCaptureLimit, host.call_in_library_world(*tab, cdp::kPageHeightQuery, {}));
    if (!answer) co_return fail(answer.error());
    page_height = cdp::usable_page_height(*answer);
  }
  co_return co_await util::with_page_timeout(
      kCaptureLimit, page_image(host.session_handle(**tab), page_height, encoding));
}

Async<Result<std::string>> screenshot_tab_region(HeadlessHost& host, std::string tab_id,
                                                 host::ScreenshotRegion region,
                                                 host::PngEncoding encoding) {
  if (!host.renders_pages()) co_return fail(kNoRegionScreenshots);
  auto tab = host.find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  if ((*tab)->opened_popup.load()) co_await bring_to_front(host.session_handle(**tab));
  co_return co_await util::with_page_timeout(
      kCaptureLimit, region_image(host.session_handle(**tab), region, encoding));
}

}  // namespace velkor::headless
