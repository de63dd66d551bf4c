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

/// A failure: the text is the object itself, so every reader of a message reads it as the
/// string it always was; `kind` travels with it as long as the error is passed on whole
/// (`fail(std::move(r.error()))`). Copying the text into a plain string drops the kind.
struct Error : std::string {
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
  };

  Kind kind = Kind::other;

  Error() = default;
  Error(std::string text) : std::string(std::move(text)) {}  // NOLINT: a text is an error
  Error(const char* text) : std::string(text) {}             // NOLINT
  Error(Kind kind, std::string text) : std::string(std::move(text)), kind(kind) {}

  const std::string& text() const { return *this; }
};

template <class T>
using Result = std::expected<T, Error>;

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
