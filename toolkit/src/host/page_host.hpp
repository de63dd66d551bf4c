#pragma once
// The page host: the owner of the browser tabs that the tool library acts on. The library is
// written against this interface only; the command line implements it over the DevTools
// protocol (HeadlessHost). Every operation is a coroutine on the async runtime and answers a
// value or a failure text; none throws.
//
// Asio itself is not included (see util/async.hpp): a caller that co_awaits an operation
// includes <boost/asio/awaitable.hpp> (or all of Asio) itself.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/value_fwd.hpp"
#include "model/viewport_run.hpp"
#include "util/async.hpp"
#include "util/result.hpp"

namespace velkor {

/// A success without a value, for Result<Done>.
struct Done {};

// Records that are passed by value to coroutines declare a constructor: g++ 12 miscompiles
// by-value coroutine parameters of aggregate type that own memory (a double free).

}  // namespace velkor

namespace velkor::cdp {
struct DevtoolsStreamRegistry;
}

namespace velkor::host {

/// The browser profile a tab lives in: the default profile, a private cookie jar that ends with
/// the tab, or a project profile named by its id.
struct TabProfile {
  enum class Kind : std::uint8_t { Default, Ephemeral, Project };
  TabProfile() = default;
  TabProfile(Kind kind, std::string project_id) : kind(kind), project_id(std::move(project_id)) {}
  Kind kind = Kind::Ephemeral;
  std::string project_id;  ///< only for Kind::Project

  static TabProfile ephemeral() { return {Kind::Ephemeral, {}}; }
  bool operator==(const TabProfile&) const = default;
};

/// One tab as the page host lists it. The tool layer writes it with the keys id, title, url,
/// kind ("browser"/"streaming"), shared, active, profile ("default"/"ephemeral"/project id)
/// and window.
struct TabInfo {
  enum class Kind : std::uint8_t { Browser = 0, Streaming = 1 };
  TabInfo() = default;
  std::string id;
  std::string title;  ///< page-controlled
  std::string url;    ///< page-controlled
  std::string window = "main";
  TabProfile profile = TabProfile::ephemeral();
  Kind kind = Kind::Browser;
  bool shared = true;
  bool active = true;
};

/// One navigation of a tab.
struct NavAction {
  enum class Kind : std::uint8_t { Navigate, Back, Forward, Reload, HardReload };
  NavAction() = default;
  NavAction(Kind kind, std::string url) : kind(kind), url(std::move(url)) {}
  Kind kind = Kind::Reload;
  std::string url;  ///< only for Kind::Navigate

  static NavAction navigate(std::string url) { return {Kind::Navigate, std::move(url)}; }
  static NavAction back() { return {Kind::Back, {}}; }
  static NavAction forward() { return {Kind::Forward, {}}; }
  static NavAction reload() { return {Kind::Reload, {}}; }
  static NavAction hard_reload() { return {Kind::HardReload, {}}; }
};

/// A tab's current address and whether its document is still loading.
struct PageState {
  PageState() = default;
  std::string url;      ///< empty when it cannot be told
  bool loading = true;  ///< false only when the document reports readyState "complete"
};

/// One key press sent as trusted input.
struct KeyStroke {
  KeyStroke() = default;
  std::string text;             ///< characters the key produces with its modifiers
  std::string unmodified_text;  ///< characters without modifiers; may be empty
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool meta = false;
  std::uint16_t key_code = 0;  ///< macOS virtual key code; 0 when given by characters only
};

/// Input that the page receives as trusted events: a left click (clicks 0 counts as 1), a
/// sequence of key presses, or the mouse moved to a point with no button down (the page sees the
/// pointer arrive there, and what a hover does happens before anything is pressed).
struct TrustedClick {
  double x = 0;  ///< CSS pixels in the viewport
  double y = 0;
  std::uint8_t clicks = 1;
  bool move_first = true;  ///< false: the mouse is at the point already, only presses are sent
};
struct TrustedMove {
  double x = 0;  ///< CSS pixels in the viewport
  double y = 0;
};
using TrustedInput = std::variant<TrustedClick, std::vector<KeyStroke>, TrustedMove>;

/// A rectangle of the viewport to capture, in CSS pixels, with output pixels per CSS pixel.
struct ScreenshotRegion {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1;
};

/// How the engine compresses a captured PNG. `fast` makes the same pixels sooner and the file
/// larger: the choice for pictures a run takes by itself at every step, where the time is paid
/// on each one and the disk once; `compact` is the engine's default.
enum class PngEncoding : bool { compact, fast };

/// One frame of a recorded test run handed to native video encoding.
struct VideoFrame {
  VideoFrame() = default;
  VideoFrame(std::filesystem::path file, std::uint64_t offset_ms)
      : file(std::move(file)), offset_ms(offset_ms) {}
  std::filesystem::path file;
  std::uint64_t offset_ms = 0;  ///< from the first frame
};

/// Where a tab's agent-library calls run: the isolated world, which the page cannot reach, or
/// the page's own world, where the engine has no isolated worlds and the page can read and
/// forge what the library does.
enum class PageWorld : std::uint8_t { isolated = 0, page = 1 };

/// Where a host reports what happens to its tabs without a call asking: the capture side keeps
/// these for the tab list's notices. Each callback may be called from the host's own threads,
/// at any time, and must return at once.
struct TabWatcher {
  /// The tab opened a popup window (a window that is none of the host's tabs) at the address.
  std::function<void(std::string_view tab_id, std::string_view url)> popup_opened;
  /// A shared tab closed without the host closing it; `name` names it for the reader.
  std::function<void(std::string_view tab_id, std::string_view name)> shared_tab_closed;
};

/// Failure texts of the operations a host may leave out (their default answers).
inline constexpr const char* kCannotBringToFront = "this host cannot bring a tab to the front";
inline constexpr const char* kCannotCloseTab = "this host cannot close a tab";
inline constexpr const char* kNoDrawerCapture =
    "the real DevTools drawer cannot be captured on this host";
inline constexpr const char* kNoSourceFetch = "fetching source maps is not available on this host";
inline constexpr const char* kNoNativeVideo = "native video encoding is not available on this host";
inline constexpr const char* kNoAccessibilityTree =
    "the browser's accessibility tree cannot be read on this host";
inline constexpr const char* kNoListenerRead =
    "the page's event listeners cannot be read on this host";

/// The page host. Operations that take a tab fail with "no tab {id}" for an id the host does
/// not hold. A time limit, where an operation has one, fails with
/// "the page did not answer within {n} s".
///
/// What only some hosts offer and a higher layer asks for (the DevTools drawer, local services,
/// direct requests and a person's confirmation) is an interface of that layer, which such a host
/// implements beside this one (ui::DrawerHost, services::ServicesHost, requests::RequestHost):
/// this interface declares only what it defines.
class PageHost {
 public:
  virtual ~PageHost() = default;

  /// The live tabs in the host's order; tabs whose DevTools session detached are left out (a
  /// tab whose page crashed is still listed: what is asked of it fails saying it crashed).
  /// Never fails.
  virtual Async<std::vector<TabInfo>> enumerate_tabs() = 0;

  /// The tabs `enumerate_tabs` lists, in its order, for a caller that needs only which tabs
  /// are there: a host that knows its tabs by itself answers without asking the browser, its
  /// addresses and titles left empty. Default: `enumerate_tabs`. Never fails.
  virtual Async<std::vector<TabInfo>> held_tabs();

  /// Runs one op of the page library (the reader bundle's for reader ops) in the tab's isolated
  /// world with the argument JSON text; answers the library's text ("the page returned nothing"
  /// if none). Only pagelib/ calls it: see `tools::run_page_op`, `pagelib::run_own_page_op`.
  virtual Async<Result<std::string>> call_page_library(std::string tab_id, std::string op,
                                                       std::string args_json,
                                                       std::chrono::milliseconds limit) = 0;

  /// The capture script's drain as JSON text; no value when the page has no capture object.
  /// Limited to 3 s.
  virtual Async<Result<std::optional<std::string>>> drain_capture(std::string tab_id) = 0;

  /// A fetch made by the capture script in the page with the page's session; answers its text.
  virtual Async<Result<std::string>> capture_fetch(std::string tab_id, std::string request_json,
                                                   std::chrono::milliseconds limit) = 0;

  /// The capture script's stream operation with the request value; answers its text.
  virtual Async<Result<std::string>> capture_streams(std::string tab_id, const json::Value& request,
                                                     std::chrono::milliseconds limit) = 0;

  /// Starts one navigation; succeeds when the browser accepted it (does not wait for the
  /// load). Limited to 30 s.
  virtual Async<Result<Done>> navigate_tab(std::string tab_id, NavAction action) = 0;

  /// Opens a tab at the URL and answers its id. A window other than "main" and a profile
  /// other than ephemeral are refused by hosts with one window and private tabs only.
  virtual Async<Result<std::string>> open_new_tab(std::string url,
                                                  std::optional<std::string> window,
                                                  std::optional<TabProfile> profile) = 0;

  /// PNG bytes of the viewport, or of the whole page (at most 16384 CSS px tall). Overrides
  /// repeat the default encoding, so that a call through the implementing type reads the same.
  virtual Async<Result<std::string>> capture_screenshot(
      std::string tab_id, bool full_page, PngEncoding encoding = PngEncoding::compact) = 0;

  /// PNG bytes of one region of the viewport; overrides repeat the default, as above.
  virtual Async<Result<std::string>> capture_region_screenshot(
      std::string tab_id, ScreenshotRegion region, PngEncoding encoding = PngEncoding::compact) = 0;

  /// Applies the viewport to the tab (size, ratio, touch, user agent) and measures it, or
  /// resets the tab to the engine's own viewport with none.
  virtual Async<Result<model::Emulation>> emulate_viewport(
      std::string tab_id, std::optional<model::ViewportSpec> viewport) = 0;

  /// Sets the tab's language and Accept-Language, or withdraws the override with none.
  virtual Async<Result<Done>> set_locale(std::string tab_id,
                                         std::optional<std::string> language) = 0;

  /// The tab's URL and whether its document is still loading.
  virtual Async<Result<PageState>> page_state(std::string tab_id) = 0;

  /// Delivers a click or key presses as trusted input. Limited to 20 s.
  virtual Async<Result<Done>> dispatch_trusted_input(std::string tab_id, TrustedInput input) = 0;

  // Operations with a default answer. A host that cannot do them keeps the default.

  /// Whether the engine lays pages out and paints them; checks that measure boxes are skipped
  /// where it does not. Default: true.
  virtual bool renders_pages() const { return true; }
  /// The viewport `emulate_viewport` last put in force on the tab, or none when the tab has its
  /// own (never emulated, or reset since), so that a caller that changes it for a while can put
  /// it back. Default: none.
  virtual std::optional<model::ViewportSpec> emulated_viewport(std::string_view tab_id) const;

  /// A mark that moves on whenever the tab's page reports a new document or a step of its
  /// loading (DOMContentLoaded, load), for polls that compare it around their pause. Default: 0,
  /// which never moves.
  virtual std::uint64_t page_progress(std::string_view tab_id) const;
  /// The pause of a poll on the tab: at most `limit`, ended early once `page_progress` moves
  /// past `seen`, so the poll looks again as soon as the page reports something. Default: the
  /// whole limit.
  virtual Async<void> wait_page_progress(std::string tab_id, std::uint64_t seen,
                                         std::chrono::milliseconds limit);
  /// Whether the engine has reported a new document of the tab and not yet its load event, so
  /// that a look at the page can only find it loading. Default: false (nothing known).
  virtual bool page_load_pending(std::string_view tab_id) const;
  /// A mark that moves on whenever the browser reports one of the tab's requests answered,
  /// finished or failed. Default: 0, which never moves.
  virtual std::uint64_t network_progress(std::string_view tab_id) const;
  /// The pause of a poll of the tab's captured requests: at most `limit`, ended early once
  /// `network_progress` moves past `seen`. Default: the whole limit.
  virtual Async<void> wait_network_progress(std::string tab_id, std::uint64_t seen,
                                            std::chrono::milliseconds limit);

  /// The tab's URL alone, for checks that need to know where the tab is and nothing more.
  /// Default: the URL `page_state` answers.
  virtual Async<Result<std::string>> tab_url(std::string tab_id);
  /// From now on the host reports its tabs' popups and closings to `watcher`, replacing the
  /// watcher it had. Default: the host reports nothing.
  virtual void watch_tabs(TabWatcher watcher);
  /// Default: fails with kCannotBringToFront.
  virtual Async<Result<Done>> bring_tab_to_front(std::string tab_id);
  /// Default: fails with kCannotCloseTab.
  virtual Async<Result<Done>> close_tab(std::string tab_id);
  /// PNG bytes of the browser's own DevTools drawer. Default: fails with kNoDrawerCapture.
  virtual Async<Result<std::string>> capture_devtools_drawer(std::string tab_id);
  /// The bytes at the URL, at most `limit`. Default: fails with kNoSourceFetch.
  virtual Async<Result<std::string>> fetch_source_file(std::string url, std::size_t limit);
  /// Encodes the frames into a video at `output`. Default: fails with kNoNativeVideo.
  virtual Async<Result<Done>> encode_native_video(std::vector<VideoFrame> frames,
                                                  std::filesystem::path output);
  /// The tab's registry of the WebSockets its DevTools session reported (cdp/stream_registry.hpp),
  /// or null when this host records none; "no tab {id}" for a tab it does not hold. Default:
  /// null.
  virtual Result<std::shared_ptr<cdp::DevtoolsStreamRegistry>> devtools_streams(
      std::string_view tab_id);
  /// The world the tab's call_page_library calls run in; once a tab's calls have fallen back
  /// to the page's world they stay there, so asked after a call it names the world that call
  /// used. Default: PageWorld::page (a host that cannot tell is not trusted with the isolation).
  virtual Async<Result<PageWorld>> page_library_world(std::string tab_id);
  /// The browser's accessibility node (the DevTools `AXNode`, as the engine gives it) of each
  /// element the tab's page library set aside under `round` (its `treeElements(round)`), in that
  /// order, null for an element the engine gives none; an empty array when the round is gone (a
  /// new document). Limited to `limit`. Default: fails with kNoAccessibilityTree, and the
  /// library reads such elements by itself.
  virtual Async<Result<json::Value>> accessibility_nodes(std::string tab_id, std::uint64_t round,
                                                         std::chrono::milliseconds limit);
  /// The event types the page's own scripts (not the page library) listen for on the path of
  /// the element the tab's page library last aimed a press at: the element, its ancestors
  /// through shadow roots, its document and its window (the library's `pressPath()`); none when
  /// the library aimed at nothing or its document is gone. Limited to `limit`. Default: fails
  /// with kNoListenerRead.
  virtual Async<Result<std::vector<std::string>>> press_path_listeners(
      std::string tab_id, std::chrono::milliseconds limit);
  /// Turns on or off the guard of every document of the tab but the top one (the frames' part
  /// of the page library, in its isolated world): while it is on, such a document hands the
  /// focus back to the top one in the task in which it took it, and holds back from its page
  /// every key that reaches it. A frame the host cannot reach (one the browser runs in another
  /// process) is left unguarded. Answers the origins of the documents that held back a key since
  /// the guard was turned on (none when turning it on). Limited to `limit`. Default: guards
  /// nothing and answers none.
  virtual Async<Result<std::vector<std::string>>> guard_other_documents(
      std::string tab_id, bool on, std::chrono::milliseconds limit);
};

}  // namespace velkor::host
