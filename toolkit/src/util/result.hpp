#pragma once
// Failures are values: an operation returns its result or the error that says why not. An
// error is its exact text (what the user sees, unchanged) and a kind (what callers decide
// on): code switches on the kind and never searches the words.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velkor {

/// A failure: a kind and a text. The error travels whole (`fail(std::move(r.error()))`) so its
/// kind goes with it; taking its words for a new message is written as `text()`, so a reader
/// sees where the kind is left behind. An error made and dropped unread is a fault the compiler
/// names.
struct [[nodiscard]] Error {
  /// What callers decide on. Most failures are `other`: nobody branches on them, they are
  /// only shown. A new kind is added when a caller must tell a failure apart.
  enum class Kind : std::uint8_t {
    other,
    tab_gone,      ///< the tab named does not exist or is not shared with AI
    refused,       ///< a rule refused the call (the tool gate)
    timed_out,     ///< the script's or an operation's time ran out
    stopped,       ///< the person (or Ctrl-C) stopped the run
    config,        ///< the project's configuration lacks what the call needs (a secret's source)
    keychain,      ///< a credential kept in the OS keychain, which this program cannot read
    engine,        ///< the browser or its DevTools connection is gone or does not answer
    page_crashed,  ///< the tab's page crashed: its renderer was killed or ran out of memory
    unanswered,    ///< the page did not answer within an operation's time limit
    no_capture,    ///< the page's capture script is not installed in the tab's document
    exists,        ///< what was to be created already exists
    unsupported,   ///< the engine does not implement the DevTools method asked for
    context_gone,  ///< the execution context a DevTools call named no longer exists
  };

  Kind kind = Kind::other;

  Error() = default;
  Error(std::string text) : message_(std::move(text)) {}  // NOLINT: a text is an error
  Error(const char* text) : message_(text) {}             // NOLINT
  Error(Kind kind, std::string text) : kind(kind), message_(std::move(text)) {}

  /// What the user sees, exactly as it was written.
  const std::string& text() const& { return message_; }
  std::string text() && { return std::move(message_); }

 private:
  std::string message_;
};

/// The value of an operation, or the error that says why there is none. A result dropped unread
/// is a failure nobody hears of, so the compiler names every call that drops one (CI builds with
/// warnings as errors); a caller that may go on without the outcome says so where it calls,
/// `(void)call(…);` beside the reason. (g++ 12 does not apply this to a `co_await` whose result
/// is dropped: the same cast and reason are written there.) Everything else is std::expected's.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  using std::expected<T, Error>::operator=;
  Result() = default;
  Result(const std::expected<T, Error>& other) : std::expected<T, Error>(other) {}        // NOLINT
  Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}  // NOLINT
};

/// Shorthand for returning a failure from a function that yields Result<T>: a text (kind
/// `other`), or an error passed on with its kind.
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

/// Shorthand for a failure of a kind callers decide on.
inline std::unexpected<Error> fail(Error::Kind kind, std::string text) {
  return std::unexpected<Error>(Error(kind, std::move(text)));
}

}  // namespace velkor
