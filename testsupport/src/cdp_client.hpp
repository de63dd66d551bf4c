#pragma once
// A small synchronous DevTools client for tests: one WebSocket to the browser, flat tab
// sessions, and the page library installed and called the way the page host does it
// (an isolated world named "velkor-vadidu", the library prepended to every call).
#include <chrono>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "json/value_fwd.hpp"

namespace velkor::testing {

/// How long a test waits for an answer, an event or a page load: a loaded machine can take
/// long over any of them, and the limit is only there to end a test that would hang.
inline constexpr std::chrono::seconds kCdpWaitLimit{120};

class CdpClient {
 public:
  /// Connects to a browser's DevTools address ("ws://host:port/devtools/browser/…"); throws.
  explicit CdpClient(const std::string& ws_url);
  ~CdpClient();
  CdpClient(const CdpClient&) = delete;
  CdpClient& operator=(const CdpClient&) = delete;

  /// Sends one command (on a tab's session when `session` is not empty) and answers its
  /// result; throws std::runtime_error with the protocol's message on an error reply or when
  /// no reply comes within `timeout`. Events read meanwhile are kept for wait_event.
  json::Value send(const std::string& method, const json::Value& params = json::Value::object(),
                   const std::string& session = {},
                   std::chrono::milliseconds timeout = kCdpWaitLimit);

  /// The params of the next event `method` on `session` (kept or arriving within `timeout`);
  /// throws on time-out.
  json::Value wait_event(const std::string& method, const std::string& session,
                         std::chrono::milliseconds timeout = kCdpWaitLimit);

  /// Drops the events kept so far.
  void clear_events();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// One tab with the page library installed for every new document in its isolated world.
class CdpTab {
 public:
  /// Opens a blank tab and installs `library_source` for new documents of its top frame. With
  /// `own_context` the tab opens in a new browser context, which ends with the tab: what the
  /// test's pages store stays apart from every other test of a shared browser.
  CdpTab(CdpClient& client, std::string library_source, bool own_context = false);
  ~CdpTab();
  CdpTab(const CdpTab&) = delete;
  CdpTab& operator=(const CdpTab&) = delete;

  /// Navigates and waits for the load event; the isolated world is made again.
  void navigate(const std::string& url, std::chrono::milliseconds timeout = kCdpWaitLimit);

  /// Runs `function_body` as an async function of (op, args) in the isolated world, as the
  /// page host does, and answers the JSON text it returns (an exception's text is thrown).
  std::string call_function(const std::string& function_body, const std::string& op,
                            const std::string& args_json,
                            std::chrono::milliseconds timeout = kCdpWaitLimit);

  /// The page library's entry: call_function with the library and its entry line.
  std::string call(const std::string& op, const std::string& args_json = "{}",
                   std::chrono::milliseconds timeout = kCdpWaitLimit);

  /// Evaluates an expression in the page's own world and answers its value.
  json::Value eval_page(const std::string& expression);

  /// Sends a trusted mouse click at a viewport point.
  void click_at(double x, double y);

  const std::string& session() const { return session_; }
  CdpClient& client() { return client_; }

 private:
  void make_world();

  CdpClient& client_;
  std::string source_;
  std::string browser_context_;
  std::string target_id_;
  std::string session_;
  long long context_ = 0;
};

}  // namespace velkor::testing
