#pragma once
// Key presses as DevTools Input events: the named keys by their macOS virtual key code, the
// printable characters of a US keyboard layout, and the rule that turns one KeyStroke into a
// key-down and key-up pair or into a text to insert.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "host/page_host.hpp"

namespace velkor::input {

/// A key the table knows by its macOS virtual key code.
struct NamedKey {
  std::string_view key;   ///< DOM key value
  std::string_view code;  ///< DOM code value
  std::uint16_t vk = 0;   ///< Windows virtual key code
  bool enter = false;     ///< produces a carriage return
};

/// The named key of a macOS virtual key code, or none.
std::optional<NamedKey> named_key(std::uint16_t key_code);

/// The DOM code and Windows virtual key code of a character on a US layout (a lower-case
/// letter counts as its upper-case one); an empty code and 0 for any other character.
std::pair<std::string_view, std::uint16_t> printable_key(char32_t character);

/// DevTools modifier bits: Alt 1, Control 2, Meta 4, Shift 8.
int modifier_bits(const host::KeyStroke& stroke);

/// The parameters of two Input.dispatchKeyEvent commands (down, then up).
using KeyEventPair = std::pair<nlohmann::json, nlohmann::json>;

/// One key press as a key-down and key-up pair, or as a text for Input.insertText.
std::variant<KeyEventPair, std::string> key_press_events(const host::KeyStroke& stroke);

}  // namespace velkor::input
