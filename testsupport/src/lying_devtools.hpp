#pragma once
// A DevTools endpoint that lies, for tests: it stands between the program and a real browser,
// hands every message on either way, and for the methods a test picks sends its own answer in
// place of the browser's. It serves WebSocket connections on 127.0.0.1, each relayed to the
// browser over a connection of its own, from a thread of its own until it is destroyed.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "json/value_fwd.hpp"

namespace velkor::testing {

class LyingDevtools {
 public:
  /// What to send instead of the browser's answer to a command: given the command's method
  /// and the browser's answer (an object with its "id"), the text to send in its place (several
  /// messages, one a line, sent in turn before the browser's next message), or nothing to pass
  /// the answer on.
  using Lie = std::function<std::optional<std::string>(const std::string& method,
                                                       const json::Value& answer)>;

  /// Relays to the browser-level WebSocket `browser_url` ("ws://127.0.0.1:<port>/…").
  LyingDevtools(std::string browser_url, Lie lie);
  ~LyingDevtools();
  LyingDevtools(const LyingDevtools&) = delete;
  LyingDevtools& operator=(const LyingDevtools&) = delete;

  /// "ws://127.0.0.1:<port>/devtools/browser/lying", for --cdp-url.
  std::string ws_url() const;
  /// How many answers have been replaced so far.
  int lies_told() const;

  /// An error answer to the command `answer` answers, as the browser words one.
  static std::string error_answer(const json::Value& answer, const std::string& message);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velkor::testing
