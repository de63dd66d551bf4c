#pragma once
// The command line's page host: drives a browser over its DevTools connection. One host per
// run (or per doctor probe); per test a browser context of its own, so tests share no cookies
// or storage; tabs with the capture script and the page library installed for every new
// document; calls into the page library in an isolated world and into the capture script in
// the page's own world; navigation and page state. What the engine cannot do is noted, once
// per text, instead of failing the run. A tab (host_tab), the commands that make and set one up
// (browser_commands), its emulation (tab_emulation), its screenshots (screenshots), the source
// files loaded through it (source_files) and the next test's context made ahead (context_ahead)
// are modules of their own, which the host's operations hand to.
//
// Thread safety: each table (tabs, test context, notes) has its own mutex, held for one
// look-up, insertion or take, never across a DevTools command.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cdp/channel.hpp"
#include "cdp/event_sink.hpp"
#include "headless/host_tab.hpp"
#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::engine {
class CdpConnection;
}

namespace velkor::headless {

/// The page scripts a host installs and calls.
struct PageScripts {
  /// Installed in the page library's world of every new document and put in front of every library
  /// call; defines globalThis.__velkorDev with call(op, args).
  std::string page_library;
  /// Put in front of reader calls; defines globalThis.__velkorReader with call(op, args).
  std::string reader_script;
  /// The capture script for the host's page key and slow-request threshold (ms), installed in
  /// the page's own world of every new document. Empty when none is carried.
  std::function<std::string(std::string_view page_key, std::uint32_t slow_api_ms)> capture_source;
  /// Whether that capture keeps bodies; the WebSocket messages recorded from DevTools keep
  /// their data only then.
  bool capture_bodies = false;
};

/// The scripts this program carries (empty texts for those not carried).
PageScripts carried_page_scripts();

/// A browser context and blank tab being made for the next test (headless/context_ahead.hpp).
struct ContextAhead;
/// A blank tab made ahead, and the session attached to it.
struct MadeTab {
  std::string target_id;
  std::string session_id;
  /// The sink the session's events already go to, when its domains were enabled ahead.
  std::shared_ptr<cdp::TabEventSink> events;
  /// The capture script installed ahead with the page library, when the whole setup of a new
  /// tab was done ahead; a tab that needs another one is set up anew.
  std::optional<std::string> capture_installed;
};

class HeadlessHost final : public host::PageHost {
 public:
  HeadlessHost(std::shared_ptr<engine::CdpConnection> connection, std::filesystem::path output_dir,
               std::filesystem::path project_root, bool renders_pages, PageScripts scripts);
  ~HeadlessHost() override;

  // PageHost operations.
  Async<std::vector<host::TabInfo>> enumerate_tabs() override;
  /// From the host's own table of tabs and their sessions.
  Async<std::vector<host::TabInfo>> held_tabs() override;
  Async<Result<std::string>> call_page_library(std::string tab_id, std::string op,
                                               std::string args_json,
                                               std::chrono::milliseconds limit) override;
  Async<Result<std::optional<std::string>>> drain_capture(std::string tab_id) override;
  Async<Result<std::string>> capture_fetch(std::string tab_id, std::string request_json,
                                           std::chrono::milliseconds limit) override;
  Async<Result<std::string>> capture_streams(std::string tab_id, const json::Value& request,
                                             std::chrono::milliseconds limit) override;
  Async<Result<Done>> navigate_tab(std::string tab_id, host::NavAction action) override;
  Async<Result<std::string>> open_new_tab(std::string url, std::optional<std::string> window,
                                          std::optional<host::TabProfile> profile) override;
  Async<Result<std::string>> capture_screenshot(
      std::string tab_id, bool full_page,
      host::PngEncoding encoding = host::PngEncoding::compact) override;
  Async<Result<std::string>> capture_region_screenshot(
      std::string tab_id, host::ScreenshotRegion region,
      host::PngEncoding encoding = host::PngEncoding::compact) override;
  Async<Result<model::Emulation>> emulate_viewport(
      std::string tab_id, std::optional<model::ViewportSpec> viewport) override;
  Async<Result<Done>> set_locale(std::string tab_id, std::optional<std::string> language) override;
  Async<Result<host::PageState>> page_state(std::string tab_id) override;
  /// Asks the browser only, without a call into the page, so it answers while the page is busy
  /// or between documents.
  Async<Result<std::string>> tab_url(std::string tab_id) override;
  Async<Result<Done>> dispatch_trusted_input(std::string tab_id, host::TrustedInput input) override;
  /// Loads the URL through the browser's network stack, on behalf of a tab that shows the same
  /// origin, with that tab's cookies. Only http and https; fails past `limit` bytes.
  Async<Result<std::string>> fetch_source_file(std::string url, std::size_t limit) override;
  /// The tab's world as its last call found it; before any call the isolated world is made
  /// (at most 10 s), so a browser without one is found out (and noted) here.
  Async<Result<host::PageWorld>> page_library_world(std::string tab_id) override;
  /// Asks the engine's Accessibility domain one element at a time, in the world the tab's
  /// library calls run in.
  Async<Result<json::Value>> accessibility_nodes(std::string tab_id, std::uint64_t round,
                                                 std::chrono::milliseconds limit) override;
  /// Asks the engine for each node's listeners as the page's own world holds them.
  Async<Result<std::vector<std::string>>> press_path_listeners(
      std::string tab_id, std::chrono::milliseconds limit) override;
  /// Reaches each frame of the tab's own process through the tab's session; a tab whose calls
  /// fell back to the page's world has no guard to turn on.
  Async<Result<std::vector<std::string>>> guard_other_documents(
      std::string tab_id, bool on, std::chrono::milliseconds limit) override;
  Result<std::shared_ptr<cdp::DevtoolsStreamRegistry>> devtools_streams(
      std::string_view tab_id) override;
  bool renders_pages() const override { return renders_pages_; }
  /// Every tab is shared on the command line: a tab that closes without this host closing it
  /// (the page closed itself, or crashed) is reported under its id, as is each window a tab's
  /// page opens, which never becomes a tab here.
  void watch_tabs(host::TabWatcher watcher) override;
  /// Counts the tab session's reports of a new document, DOMContentLoaded and load.
  std::uint64_t page_progress(std::string_view tab_id) const override;
  std::uint64_t network_progress(std::string_view tab_id) const override;
  Async<void> wait_network_progress(std::string tab_id, std::uint64_t seen,
                                    std::chrono::milliseconds limit) override;
  Async<void> wait_page_progress(std::string tab_id, std::uint64_t seen,
                                 std::chrono::milliseconds limit) override;
  /// From the tab session's reports: a main-frame document until its load event.
  bool page_load_pending(std::string_view tab_id) const override;
  std::optional<model::ViewportSpec> emulated_viewport(std::string_view tab_id) const override;

  // Test contexts.

  /// Gives the running test a browser context of its own; a browser that cannot is noted.
  Async<void> create_test_context();
  /// Closes every tab of the host (3 s each at most) and the test's browser context, and the
  /// contexts retired before.
  Async<void> dispose_test_context();
  /// Ends the test's browser context for a test that another follows: its tabs are frozen (their
  /// pages run nothing more) and closed later, by `close_retired_contexts`, at a moment the next
  /// test waits anyway. Closing a tab keeps the browser busy for tens of milliseconds, which the
  /// next test's first commands would wait for. A tab that cannot be frozen is closed at once.
  Async<void> retire_test_context();
  /// Closes the tabs and contexts retired so far (3 s each at most).
  Async<void> close_retired_contexts();
  /// Starts making the next test's browser context and a blank tab in it, beside the running
  /// test, in stages (`advance_next_test_context`), at a quiet moment of the running test that
  /// lasts until `quiet_until`, and returns at once; a stage goes on within the moment that let
  /// the one before go when what is left of it holds the stage (a test with one pause has its
  /// next test's context made in it); the next
  /// `create_test_context` takes them, and that test's first `open_cdp_tab` attaches to the tab
  /// instead of creating one. A new tab's renderer takes the browser hundreds of milliseconds to
  /// start, which a test would otherwise wait for before its first step. Only while the running
  /// test has a context of its own (the engine makes them), and at most one ahead.
  Async<void> prepare_next_test_context(
      std::chrono::steady_clock::time_point quiet_until = std::chrono::steady_clock::time_point{});
  /// How many times `advance_next_test_context` takes a context made ahead to its end.
  static constexpr std::size_t kContextStagesAhead = 2;
  /// Lets the making of the next test's context go one stage further, at a quiet moment that
  /// lasts until `quiet_until`: its blank tab, then that tab's setup (page and network
  /// reporting, the page scripts). Each stage waits for this, for room in the moment that let
  /// the one before go, or for the next test to take the context.
  void advance_next_test_context(
      std::chrono::steady_clock::time_point quiet_until = std::chrono::steady_clock::time_point{});
  /// Lets the making of the next test's context go on through every stage left, without
  /// waiting for quiet moments: the running test has ended, and its end's own work (its report
  /// read back, its last picture stored) asks the browser for little.
  void finish_next_test_context();
  /// Tabs opened from now on get `viewport` emulated before their first document loads (none:
  /// the engine's own size again), so a test's page is loaded and laid out once, at the size it
  /// is tested at. Such a tab's `emulated_viewport` names it, and `emulate_viewport` with the
  /// same viewport answers what was applied (measured anew) without applying it again.
  void open_tabs_at_viewport(std::optional<model::ViewportSpec> viewport);
  /// The ids of the tabs the host holds now, without asking the browser.
  std::set<std::string, std::less<>> tab_ids() const;

  // Operations the page-host code shares.

  /// Opens a tab in the running test's context with the page scripts installed, enters it as
  /// "tab-{n}", emulates the viewport `open_tabs_at_viewport` set, and navigates it to the URL.
  Async<Result<std::string>> open_cdp_tab(std::string url);
  /// The tab, or "no tab {id}".
  Result<std::shared_ptr<HostTab>> find_tab(std::string_view tab_id) const;
  /// The tab's DevTools session handle.
  CdpSession session_handle(const HostTab& tab) const;
  /// The capture script a new tab gets now (the page key and the slow-request time).
  std::string capture_script() const;
  /// The host's tabs, taken out of its table with their hooks cleared.
  std::map<std::string, std::shared_ptr<HostTab>> take_tabs();
  /// The running test's context, taken; the blank tab made ahead in it is dropped.
  std::optional<std::string> take_test_context();
  /// The tab's url and title, or "no target info".
  Async<Result<std::pair<std::string, std::string>>> target_info(const HostTab& tab);
  /// The tab's committed URL: its target's, else its current history entry's (empty when the
  /// history has none).
  Async<Result<std::string>> committed_url(const HostTab& tab);
  /// Runs a function in the world the tab's page library runs in: the page library's world, else
  /// the page's own, for good once the engine shows it has no isolated worlds (noted).
  Async<Result<std::optional<std::string>>> call_in_library_world(std::shared_ptr<HostTab> tab,
                                                                  std::string body,
                                                                  std::vector<cdp::CallArg> args);
  /// For a failure of the page library's world that says the engine has no isolated worlds: marks
  /// the tab as running its library calls in the page's world, notes it, and answers true.
  bool fall_back_to_page_world(HostTab& tab, const Error& failure);
  /// Runs a function in the page's own world of the tab, limited to 10 s.
  Async<Result<std::optional<std::string>>> evaluate_in_page(std::string tab_id, std::string body);

  /// Adds a note about what the engine cannot do, unless the same text is there.
  void note_engine_limitation(std::string text);
  /// The notes so far, leaving none.
  std::vector<std::string> take_engine_limitations();

  const std::shared_ptr<engine::CdpConnection>& connection() const { return connection_; }
  const std::string& page_key() const { return page_key_; }
  const std::filesystem::path& output_dir() const { return output_dir_; }
  const std::filesystem::path& project_root() const { return project_root_; }
  /// The slow-request threshold handed to the capture script (1500 ms on the command line).
  std::uint32_t slow_request_ms() const { return slow_request_ms_.load(); }
  void set_slow_request_ms(std::uint32_t ms) { slow_request_ms_ = ms; }

 private:
  /// The tabs whose session is still attached, or whose page crashed, in the id's order.
  std::vector<std::pair<std::string, std::shared_ptr<HostTab>>> live_tabs() const;
  /// The blank tab a new tab of the running test's context starts from: the one made ahead,
  /// when it is still there and has the `capture` script or none yet, else a new one.
  Async<Result<MadeTab>> take_blank_tab(const std::string& capture);
  /// Emulates the viewport `open_tabs_at_viewport` set on the tab's blank document, keeping
  /// what it answered for `emulate_viewport`; a failure is left for that to meet.
  Async<void> emulate_opening_viewport(std::shared_ptr<HostTab> tab);

  std::shared_ptr<engine::CdpConnection> connection_;
  mutable std::mutex tabs_mutex_;
  std::map<std::string, std::shared_ptr<HostTab>> tabs_;  // ordered by the id's bytes
  std::atomic<std::uint64_t> next_tab_number_{1};
  /// Set once a tab of this engine took every set-up command; cleared by any failure of one.
  std::atomic<bool> tab_setup_proven_{false};
  mutable std::mutex context_mutex_;
  std::optional<std::string> test_context_;
  /// The next test's context being made ahead (guarded by context_mutex_).
  std::shared_ptr<ContextAhead> context_ahead_;
  /// The blank tab made ahead in the running test's context, until a tab opens in it (guarded
  /// by context_mutex_).
  std::optional<MadeTab> target_ahead_;
  /// Contexts of finished tests, with their frozen tabs, still to close (guarded by
  /// context_mutex_).
  struct RetiredContext {
    std::optional<std::string> context;
    std::vector<std::string> targets;
  };
  std::vector<RetiredContext> retired_;
  std::optional<model::ViewportSpec> opening_viewport_;  // guarded by context_mutex_
  mutable std::mutex notes_mutex_;
  std::vector<std::string> engine_limitations_;
  bool renders_pages_;
  std::string page_key_;
  std::filesystem::path output_dir_;
  std::filesystem::path project_root_;
  std::atomic<std::uint32_t> slow_request_ms_{1500};
  PageScripts scripts_;
  /// The watcher, shared with the hooks of every tab's event sink: a sink can outlive the host
  /// in the connection's session table.
  struct WatcherSlot {
    std::mutex mutex;
    host::TabWatcher watcher;
  };
  std::shared_ptr<WatcherSlot> watcher_ = std::make_shared<WatcherSlot>();
};

/// A new host for a run or a probe: no tabs, no context, no notes, a fresh page key
/// ("__velkor_vadidu_" and 16 lower-case hex digits). Sends nothing.
std::shared_ptr<HeadlessHost> new_cli_session(std::shared_ptr<engine::CdpConnection> connection,
                                              std::filesystem::path output_dir,
                                              std::filesystem::path project_root,
                                              bool renders_pages,
                                              PageScripts scripts = carried_page_scripts());

/// The body of a library call: the reader script for readerDetect/readerText/readerExtract,
/// else the page library, each followed by its call line.
std::string page_library_call_body(std::string_view op, const PageScripts& scripts);

/// The current entry's url and title of a Page.getNavigationHistory result.
std::optional<std::pair<std::string, std::string>> current_history_entry(
    const json::Value& history);

}  // namespace velkor::headless
