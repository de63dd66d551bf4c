#include "doctor/probe.hpp"

#include <fmt/format.h>

#include <boost/asio.hpp>
#include <cmath>
#include <nlohmann/json.hpp>

#include "doctor/probe_server.hpp"
#include "engine/launch.hpp"
#include "headless/headless_host.hpp"
#include "input/key_rules.hpp"
#include "json/value_fwd.hpp"
#include "pagelib/own_calls.hpp"
#include "util/fs.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::doctor {
namespace asio = boost::asio;
using engine::sleep_for;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kEngineRow = "engine starts";
constexpr const char* kPageRow = "local probe page";
constexpr const char* kContextRow = "isolated browser context per test";
constexpr const char* kTabRow = "open a tab, install scripts, navigate";
constexpr const char* kLibraryRow = "agent library in an isolated world";
constexpr const char* kSnapshotRow = "accessibility snapshot";
constexpr const char* kMouseRow = "trusted mouse input (Input.dispatchMouseEvent)";
constexpr const char* kKeyboardRow = "trusted keyboard input (Input.dispatchKeyEvent / insertText)";
constexpr const char* kCaptureRow = "network and console capture (capture.js)";
constexpr const char* kScreenshotRow = "screenshots (Page.captureScreenshot)";
constexpr const char* kNavigationRow = "navigation and history";
constexpr const char* kTotalRow = "total probe time";

constexpr auto kLibraryLimit = 10s;
constexpr int kLoadPolls = 100;
constexpr auto kLoadPollPause = 100ms;
constexpr auto kAfterClick = 300ms;
constexpr auto kBeforeDrain = 300ms;
// Long enough for a loaded machine to commit a document, short enough that a back that does
// not move costs the probe only seconds.
constexpr auto kSettleLimit = 5s;
constexpr auto kSettlePause = 100ms;

constexpr const char* kClickedScript = "return String(window.__clicked);";
constexpr const char* kEmailScript = "return document.getElementById('email').value;";
constexpr const char* kSettledScript =
    "return document.readyState === 'complete' ? location.href : '';";

constexpr auto warn = ProbeSeverity::warn;
constexpr auto failed = ProbeSeverity::fail;

// The session folder of the probe's host, removed with everything in it when the probe ends;
// the system's temporary folder, used when no folder could be made, is never removed.
class SessionFolder {
 public:
  SessionFolder() {
    auto made = util::create_temp_folder(".tmp");
    if (made) {
      path_ = *made;
      owned_ = true;
      return;
    }
    std::error_code ec;
    path_ = fs::temp_directory_path(ec);
  }
  ~SessionFolder() {
    if (!owned_) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  SessionFolder(const SessionFolder&) = delete;
  SessionFolder& operator=(const SessionFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool owned_ = false;
};

std::string joined(const std::vector<std::string>& notes) {
  std::string out;
  for (std::size_t i = 0; i < notes.size(); ++i) out += (i ? "; " : "") + notes[i];
  return out;
}

// An optional text as the details show it: None, or Some("…") in quoted form.
std::string optional_text(const std::optional<std::string>& text) {
  return text ? "Some(" + util::quote_name(*text) + ")" : std::string("None");
}

double number_member(const json::Value& value, const char* key) {
  if (!value.is_object()) return 0;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_number()) return 0;
  return it->get<double>();
}

std::string whole_number(double value) {
  return fmt::format("{:.0f}", std::round(value) + 0.0);
}

std::size_t line_count(std::string_view text) {
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

// The probe's own arguments, built outside the coroutines that send them: g++ 12 cannot keep a
// braced list's array in a coroutine's frame.
json::Value probe_snapshot_args() {
  return {{"compact", true}};
}

json::Value probe_point_args() {
  return {{"locator", {{"name", "Sign in"}, {"role", "button"}}}};
}

json::Value probe_focus_args() {
  return {{"allowPassword", true},
          {"append", true},
          {"locator", {{"name", "Email"}, {"role", "textbox"}}},
          {"text", "x"}};
}

// One op of the page library on the probe's own page, with the probe's own arguments.
asio::awaitable<Result<json::Value>> library_op(headless::HeadlessHost& host,
                                                const std::string& tab, std::string op,
                                                json::Value args) {
  co_return co_await pagelib::run_own_page_op(host, tab, std::move(op), std::move(args),
                                              kLibraryLimit);
}

// The checks once the tab is open; each adds its row whatever the others gave.
class TabChecks {
 public:
  TabChecks(headless::HeadlessHost& host, std::string tab, std::string page_address,
            std::vector<DoctorCheck>& rows)
      : host_(host), tab_(std::move(tab)), page_address_(std::move(page_address)), rows_(rows) {}

  asio::awaitable<void> page_load() {
    bool loaded = false;
    for (int poll = 0; poll < kLoadPolls; ++poll) {
      auto state = co_await host_.page_state(tab_);
      if (state && !state->loading) {
        loaded = true;
        break;
      }
      co_await sleep_for(kLoadPollPause);
    }
    auto state = co_await host_.page_state(tab_);
    if (!state) {
      push_probe_check(rows_, kTabRow, fail(state.error()), failed);
    } else if (!loaded || !state->url.starts_with(page_address_)) {
      push_probe_check(rows_, kTabRow,
                       fail("page state: url " + util::quote_name(state->url) + ", loading " +
                            (state->loading ? "true" : "false")),
                       failed);
    } else {
      push_probe_check(rows_, kTabRow, "loaded " + state->url, failed);
    }
  }

  asio::awaitable<void> page_library() {
    auto info = co_await library_op(host_, tab_, "info", json::Value::object());
    // Every note since the context was made: from opening the tab, the page-state queries and
    // this call.
    const auto notes = host_.take_engine_limitations();
    if (!info)
      push_probe_check(rows_, kLibraryRow, fail(info.error()), warn);
    else if (!notes.empty())
      push_probe_check(rows_, kLibraryRow, fail("works, with a fallback: " + joined(notes)),
                       failed);
    else
      push_probe_check(rows_, kLibraryRow, "Page.createIsolatedWorld + Runtime.callFunctionOn",
                       failed);
  }

  asio::awaitable<void> snapshot() {
    auto snap = co_await library_op(host_, tab_, "snapshot", probe_snapshot_args());
    if (!snap) {
      push_probe_check(rows_, kSnapshotRow, fail(snap.error()), failed);
      co_return;
    }
    std::string tree;
    if (snap->is_object())
      if (const auto it = snap->find("tree"); it != snap->end() && it->is_string())
        tree = it->get<std::string>();
    if (tree.find("Sign in") != std::string::npos)
      push_probe_check(rows_, kSnapshotRow, std::to_string(line_count(tree)) + " lines", failed);
    else
      push_probe_check(
          rows_, kSnapshotRow,
          fail("the tree misses the button: " + std::string(util::first_scalars(tree, 200))),
          failed);
  }

  asio::awaitable<void> mouse() { push_probe_check(rows_, kMouseRow, co_await click(), warn); }

  asio::awaitable<void> keyboard() {
    push_probe_check(rows_, kKeyboardRow, co_await type_address(), warn);
  }

  asio::awaitable<void> capture() {
    co_await sleep_for(kBeforeDrain);
    auto drained = co_await host_.drain_capture(tab_);
    if (!drained) {
      push_probe_check(rows_, kCaptureRow, fail(drained.error()), warn);
    } else if (!*drained) {
      push_probe_check(rows_, kCaptureRow,
                       fail("the capture script is not installed in the document "
                            "(Page.addScriptToEvaluateOnNewDocument)"),
                       warn);
    } else if ((*drained)->find("/api/ping") != std::string::npos ||
               (*drained)->find("probe console error") != std::string::npos) {
      push_probe_check(rows_, kCaptureRow, "fetch and console seen", warn);
    } else {
      push_probe_check(rows_, kCaptureRow,
                       fail("capture is installed but saw nothing of the click: " +
                            std::string(util::first_scalars(**drained, 160))),
                       warn);
    }
  }

  asio::awaitable<void> screenshot() {
    auto image = co_await host_.capture_screenshot(tab_, false);
    if (!image)
      push_probe_check(rows_, kScreenshotRow,
                       fail(image.error().text() + " — use DOM snapshots (the lite engine does)"),
                       warn);
    else
      push_probe_check(rows_, kScreenshotRow, std::to_string(image->size()) + " bytes", warn);
  }

  asio::awaitable<void> navigation() {
    push_probe_check(rows_, kNavigationRow, co_await navigate_and_back(), warn);
  }

 private:
  asio::awaitable<Result<std::string>> click() {
    auto point = co_await library_op(host_, tab_, "point", probe_point_args());
    if (!point) co_return fail("locating the button: " + point.error().text());
    const double x = number_member(*point, "x");
    const double y = number_member(*point, "y");
    auto clicked = co_await host_.dispatch_trusted_input(
        tab_, host::TrustedInput(host::TrustedClick{x, y, 1}));
    if (!clicked) co_return fail(clicked.error());
    co_await sleep_for(kAfterClick);
    auto seen = co_await host_.evaluate_in_page(tab_, kClickedScript);
    if (!seen) co_return fail(seen.error());
    if (*seen == "true")
      co_return "isTrusted click at (" + whole_number(x) + ", " + whole_number(y) + ")";
    co_return fail("the page saw no trusted click (window.__clicked = " + optional_text(*seen) +
                   "); actions fall back to synthetic events");
  }

  asio::awaitable<Result<std::string>> type_address() {
    auto focused = co_await library_op(host_, tab_, "focusField", probe_focus_args());
    if (!focused) co_return fail("focusing the field: " + focused.error().text());
    // The strokes a replay would type for this text, from the one key table.
    auto strokes = input::check_typed_text(kProbeEmail, false);
    if (!strokes) co_return fail(strokes.error());
    auto typed =
        co_await host_.dispatch_trusted_input(tab_, host::TrustedInput(std::move(*strokes)));
    if (!typed) co_return fail(typed.error());
    // Read at once: trusted key events have reached the page when the dispatch answered.
    auto value = co_await host_.evaluate_in_page(tab_, kEmailScript);
    if (!value) co_return fail(value.error());
    if (*value == kProbeEmail) co_return std::string("typed into a focused field");
    co_return fail("the field holds " + optional_text(*value) +
                   "; typing falls back to synthetic events");
  }

  asio::awaitable<Result<std::string>> navigate_and_back() {
    auto next = util::parse_url(page_address_ + "next");
    if (!next) co_return fail(next.error());
    auto went = co_await host_.navigate_tab(tab_, host::NavAction::navigate(next->href));
    if (!went) co_return fail(went.error());
    // Page.navigate answers before the new document commits; until it has, the tab's session
    // may still point at the outgoing document, and history commands on it fail with "Not
    // attached to an active page". A slow machine stretches that window past any fixed pause.
    co_await settle_at(next->href);
    auto back = co_await host_.navigate_tab(tab_, host::NavAction::back());
    if (!back) co_return fail(back.error());
    // A back that does not move never settles: the wait ends at its bound, and the row says
    // where the tab stayed.
    co_await settle_at(page_address_);
    auto state = co_await host_.page_state(tab_);
    if (!state) co_return fail(state.error());
    if (state->url == page_address_) co_return "navigate, then back";
    co_return fail("after back the tab is at " + state->url);
  }

  // Waits, at most kSettleLimit, until the document that answers on the tab's session is
  // `address`, fully loaded: an answer from the new document is what shows the session has
  // moved on to it. Failures while the document is being swapped are part of the wait.
  asio::awaitable<void> settle_at(const std::string& address) {
    const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto seen = co_await host_.evaluate_in_page(tab_, kSettledScript);
      if (seen && *seen && **seen == address) co_return;
      co_await sleep_for(kSettlePause);
    }
  }

  headless::HeadlessHost& host_;
  std::string tab_;
  std::string page_address_;
  std::vector<DoctorCheck>& rows_;
};

}  // namespace

Async<std::vector<DoctorCheck>> probe_engine(engine::EnginePlan plan, engine::EnvLookup env) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<DoctorCheck> rows;

  auto launched = co_await engine::launch_engine(std::move(plan), std::move(env));
  if (auto* failure = std::get_if<engine::EngineFailure>(&launched)) {
    push_probe_check(
        rows, kEngineRow,
        fail(failure->hint ? failure->message + " — " + *failure->hint : failure->message), failed);
    co_return rows;
  }
  engine::Engine engine = std::get<engine::Engine>(std::move(launched));
  push_probe_check(rows, kEngineRow,
                   engine.info.product + " in " + std::to_string(engine.info.start_ms) + " ms",
                   failed);

  // Declared in the order of their release at the end: the host, then the folder.
  SessionFolder folder;
  auto host = headless::new_cli_session(engine.connection, folder.path(), folder.path(), true);

  auto server = ProbeServer::start(co_await asio::this_coro::executor);
  if (!server) {
    push_probe_check(rows, kPageRow, fail(server.error()), failed);
    co_await engine::close_engine(std::move(engine));
    co_return rows;
  }
  const std::string page_address = "http://" + (*server)->address() + "/";

  co_await host->create_test_context();
  if (auto notes = host->take_engine_limitations(); !notes.empty())
    push_probe_check(rows, kContextRow, fail(joined(notes)), warn);
  else
    push_probe_check(rows, kContextRow, "Target.createBrowserContext", warn);

  auto address = util::parse_url(page_address);
  if (!address) {
    push_probe_check(rows, kTabRow, fail(address.error()), failed);
    co_await engine::close_engine(std::move(engine));
    co_return rows;
  }
  auto tab = co_await host->open_cdp_tab(address->href);
  if (!tab) {
    push_probe_check(rows, kTabRow, fail(tab.error()), failed);
    co_await engine::close_engine(std::move(engine));
    co_return rows;
  }

  TabChecks checks(*host, *tab, page_address, rows);
  co_await checks.page_load();
  co_await checks.page_library();
  co_await checks.snapshot();
  co_await checks.mouse();
  co_await checks.keyboard();
  co_await checks.capture();
  co_await checks.screenshot();
  co_await checks.navigation();

  co_await host->dispose_test_context();
  co_await engine::close_engine(std::move(engine));
  (*server)->stop();
  push_probe_check(rows, kTotalRow, std::to_string(elapsed_ms(start)) + " ms", failed);
  co_return rows;
}

}  // namespace velkor::doctor
