#include "shots/capture.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "cdp/screenshot.hpp"
#include "json/value_fwd.hpp"
#include "pagelib/own_calls.hpp"
#include "server/capture_drain.hpp"
#include "server/state.hpp"
#include "tools/page_compare.hpp"
#include "util/own_strand.hpp"
#include "util/text.hpp"
#include "util/time_limit.hpp"
#include "util/trace.hpp"

namespace velkor::shots {
namespace asio = boost::asio;

namespace {

constexpr auto kChangedSettle = std::chrono::milliseconds(80);
constexpr std::size_t kQuotedPageErrorChars = 200;
// The network tool group's switch: the drawer shows captured requests.

constexpr const char* kNotIntact =
    "the screenshot was discarded: the page removed or hid Velkor's mask overlay (or changed "
    "document) while it was taken";
constexpr const char* kOutrun =
    "the screenshot was discarded: a field it must cover kept moving or appearing while it was "
    "taken";
// Pictures taken of a page whose covered fields keep moving, before the last one is discarded.
constexpr int kShotAttempts = 3;

Async<void> pause(std::chrono::milliseconds delay) {
  util::TraceScope imposed("wait", "shot-settle");
  co_await util::pause_for(delay);
}

// A page call of `take_screenshot`, through the comparing door: the selector and the masks are
// the caller's and may compare the page. Its errors come back fenced when they quote the page.
Async<Result<json::Value>> run_shot_op(tools::ToolContext context, std::string tab_id,
                                       std::string op, json::Value args) {
  co_return co_await tools::run_page_op(context, std::move(tab_id), std::move(op), std::move(args),
                                        kShotPageCallLimit);
}

json::Value shot_begin_args(const ScreenshotOptions& options, const json::Value& drawer) {
  json::Value args = json::Value::object();
  args["selector"] = options.selector ? json::Value(*options.selector) : json::Value(nullptr);
  args["clip"] = options.clip ? json::Value{{"x", options.clip->x},
                                            {"y", options.clip->y},
                                            {"w", options.clip->w},
                                            {"h", options.clip->h}}
                              : json::Value(nullptr);
  args["viewport"] = options.scale.has_value();
  args["masks"] = options.mask;
  args["drawer"] = drawer;
  return args;
}

json::Value shot_end_args(const json::Value& begin) {
  auto take = [&](const char* key) {
    const auto it = begin.is_object() ? begin.find(key) : begin.end();
    return it == begin.end() ? json::Value(nullptr) : *it;
  };
  return json::Value{{"scroll", take("scroll")}, {"token", take("token")}};
}

bool answer_changed(const json::Value& begin) {
  return begin.is_object() && begin.value("changed", json::Value(false)) == json::Value(true);
}

std::optional<double> finite(const json::Value& region, const char* key) {
  const auto it = region.find(key);
  if (it == region.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// What a whole-page picture leaves out: the engine stops it at the tallest it takes, and the
// page told its height before the picture.
std::optional<std::string> page_cut(const ScreenshotOptions& options, const json::Value& begin) {
  if (!options.full_page) return std::nullopt;
  const auto height = begin.is_object() ? finite(begin, "pageHeight") : std::nullopt;
  if (!height || *height <= cdp::kPageHeightLimit) return std::nullopt;
  return fmt::format("the page is {} CSS px tall: the picture shows its first {} px",
                     std::ceil(*height), cdp::kPageHeightLimit);
}

// The capture of the region the page reported, or of the viewport / whole page.
Async<Result<std::string>> capture(host::PageHost& host, const std::string& tab_id,
                                   const ScreenshotOptions& options, const json::Value& begin) {
  const json::Value* region = nullptr;
  if (begin.is_object()) {
    const auto it = begin.find("region");
    if (it != begin.end() && it->is_object()) region = &*it;
  }
  if (!region)
    co_return co_await host.capture_screenshot(tab_id, options.full_page, options.encoding);
  const auto x = finite(*region, "x");
  const auto y = finite(*region, "y");
  const auto w = finite(*region, "w");
  const auto h = finite(*region, "h");
  if (!x || !y || !w || !h) co_return fail("the page returned no region");
  if (*w < 1 || *h < 1) co_return fail("the region has no size");
  const double scale = options.scale.value_or(1);
  if (auto size = check_image_size(*w, *h, scale); !size) co_return fail(size.error());
  co_return co_await host.capture_region_screenshot(
      tab_id, host::ScreenshotRegion{*x, *y, *w, *h, scale}, options.encoding);
}

// The drawn drawer of a screenshot, built from the tab's captured requests as they are now.
Async<Result<json::Value>> screenshot_drawer(server::ServerState& state, std::string tab,
                                             const DrawerRequest& request) {
  server::CaptureState& capture = state.host_session().capture();
  // A tab that cannot be drained leaves the feed as it was: the drawer shows what it holds.
  (void)co_await server::drain_page_capture(state.host(), capture, tab);
  co_return build_screenshot_drawer(capture.hub.feed, tab, request);
}

// A screenshot's page call to its tab: the op and its arguments.
using ShotOp = std::function<Async<Result<json::Value>>(std::string, json::Value)>;

// Whether the cover was in place but a field it must hide moved, came back or appeared while the
// picture was taken.
bool cover_outrun(const Result<json::Value>& end) {
  return end && end->is_object() &&
         end->value("connected", json::Value(false)) == json::Value(true) &&
         end->value("covering", json::Value(true)) == json::Value(false);
}

// The page's undo of a picture, with the caller's read beside it when there is one.
Async<Result<json::Value>> undo_beside(ShotOp op, json::Value end_args, BesideUndo beside) {
  if (!beside) co_return co_await op("shotEnd", std::move(end_args));
  using namespace asio::experimental::awaitable_operators;
  auto undoing = op("shotEnd", std::move(end_args));
  auto reading = beside();
  auto both = util::on_own_strand(std::move(undoing) && std::move(reading));
  auto [end, read] = co_await std::move(both);
  (void)read;
  co_return std::move(end);
}

// Prepares the page, captures as `options` say and undoes the preparation under the tab's lock.
// A picture whose cover a moving field outran is taken again, up to kShotAttempts pictures in
// all: a field that slides in is covered once it stands still.
Async<Result<Screenshot>> covered_capture(server::ServerState& state, std::string tab_id, ShotOp op,
                                          const json::Value& begin_args,
                                          std::string_view prepare_failure,
                                          const ScreenshotOptions& options, BesideUndo beside) {
  host::PageHost& host = state.host();
  auto mutex = state.tab_screenshot_lock(tab_id);
  auto guard = co_await mutex->lock();
  for (int attempt = 1;; ++attempt) {
    auto begin = co_await op("shotBegin", begin_args);
    if (!begin) {
      // Undoing a preparation that failed is best effort: the failure told is the preparation's.
      (void)co_await op("shotEnd", json::Value::object());
      co_return fail(std::string(prepare_failure) + begin.error().text());
    }
    if (answer_changed(*begin)) co_await pause(kChangedSettle);
    auto picture = co_await capture(host, tab_id, options, *begin);
    BesideUndo now = picture ? std::exchange(beside, nullptr) : BesideUndo();
    auto end = co_await undo_beside(op, shot_end_args(*begin), std::move(now));
    if (!picture) co_return fail(picture.error());
    if (attempt < kShotAttempts && cover_outrun(end)) continue;
    Result<void> intact = verify_mask_overlay(end);
    if (!intact) co_return fail(intact.error());
    co_return Screenshot{std::move(*picture), page_cut(options, *begin)};
  }
}

Async<Result<Screenshot>> masked_steps(server::ServerState& state, std::string tab_id,
                                       bool full_page, host::PngEncoding encoding) {
  json::Value plain = json::Value::object();
  plain["drawer"] = nullptr;
  plain["masks"] = json::Value::array();
  plain["viewport"] = false;
  // Asked for no region, the page answers none, and the viewport or the whole page is captured.
  ScreenshotOptions options;
  options.full_page = full_page;
  options.encoding = encoding;
  // The arguments are the program's own: nothing in them compares the page.
  ShotOp op = [&host = state.host(), tab_id](std::string name, json::Value args) {
    return pagelib::run_own_page_op(host, tab_id, std::move(name), std::move(args),
                                    kShotPageCallLimit);
  };
  co_return co_await covered_capture(state, std::move(tab_id), std::move(op), plain,
                                     "could not prepare the screenshot (masking): ", options, {});
}

}  // namespace

Result<void> verify_mask_overlay(const Result<json::Value>& shot_end) {
  if (!shot_end) {
    return fail("the screenshot was discarded: the mask overlay could not be verified (" +
                util::clip_text(shot_end.error().text(), kQuotedPageErrorChars, false) + ")");
  }
  if (shot_end->is_object() && shot_end->value("intact", json::Value(false)) == json::Value(true))
    return {};
  return fail(cover_outrun(shot_end) ? kOutrun : kNotIntact);
}

Async<Result<Screenshot>> take_screenshot_with_cut(tools::ToolContext context, std::string tab_id,
                                                   catalog::ToolSwitches switches,
                                                   ScreenshotOptions options, BesideUndo beside) {
  server::ServerState& state = context.server();
  if (options.devtools) {
    co_return fail(
        "devtools: true is available in the screenshot tool only, not inside a script or a test "
        "run");
  }
  json::Value drawer = nullptr;
  if (options.drawer) {
    if (!switches.on(catalog::Switch::network)) {
      co_return fail(
          "drawer: true shows captured network requests, which needs the network tool group (the "
          "user turned it off)");
    }
    auto built = co_await screenshot_drawer(state, tab_id, *options.drawer);
    if (!built) co_return fail(built.error());
    drawer = std::move(*built);
  }
  const json::Value begin_args = shot_begin_args(options, drawer);
  ShotOp op = [context, tab_id](std::string name, json::Value args) {
    return run_shot_op(context, tab_id, std::move(name), std::move(args));
  };
  auto picture = co_await covered_capture(
      state, tab_id, std::move(op), begin_args,
      "could not prepare the screenshot (masking and region): ", options, std::move(beside));
  if (!picture) co_return fail(std::move(picture.error()));
  if (options.asks_for_anything() && picture->png.size() > kMaxOptionImageBytes) {
    co_return fail("the image is " + std::to_string(picture->png.size()) + " bytes, over the " +
                   std::to_string(kMaxOptionImageBytes) +
                   " byte limit: use a smaller region or a lower scale");
  }
  co_return std::move(*picture);
}

Async<Result<std::string>> take_screenshot(tools::ToolContext context, std::string tab_id,
                                           catalog::ToolSwitches switches,
                                           ScreenshotOptions options) {
  auto shot = co_await take_screenshot_with_cut(std::move(context), std::move(tab_id), switches,
                                                std::move(options));
  if (!shot) co_return fail(shot.error());
  co_return std::move(shot->png);
}

Async<Result<Screenshot>> take_masked_screenshot_with_cut(server::ServerState& state,
                                                          std::string tab_id, bool full_page,
                                                          std::chrono::milliseconds limit,
                                                          host::PngEncoding encoding) {
  auto steps = masked_steps(state, tab_id, full_page, encoding);
  auto done = co_await util::within_time_limit(limit, std::move(steps));
  if (done) co_return std::move(*done);
  co_await end_screenshot_overlay(state, tab_id);
  co_return fail(Error::Kind::timed_out, "the screenshot timed out");
}

Async<Result<std::string>> take_masked_screenshot(server::ServerState& state, std::string tab_id,
                                                  bool full_page, std::chrono::milliseconds limit,
                                                  host::PngEncoding encoding) {
  auto shot = co_await take_masked_screenshot_with_cut(state, std::move(tab_id), full_page, limit,
                                                       encoding);
  if (!shot) co_return fail(std::move(shot.error()));
  co_return std::move(shot->png);
}

Async<void> end_screenshot_overlay(server::ServerState& state, std::string tab_id) {
  auto mutex = state.tab_screenshot_lock(tab_id);
  auto guard = co_await mutex->lock();
  (void)co_await pagelib::run_own_page_op(state.host(), tab_id, "shotEnd", json::Value::object(),
                                          kShotPageCallLimit);
}

}  // namespace velkor::shots
