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
#include "json/value_fwd.hpp"

namespace velkor::input {

/// A key the table knows by its macOS virtual key code.
struct NamedKey {
  std::string_view key;    ///< DOM key value
  std::string_view code;   ///< DOM code value
  std::uint16_t vk = 0;    ///< Windows virtual key code
  bool enter = false;      ///< produces a carriage return
  char32_t character = 0;  ///< what macOS reports the key types (U+F700… for function keys)
  std::string_view names;  ///< the names a key chord may give it, lower case, blank-separated
};

/// The named key of a macOS virtual key code, or none.
std::optional<NamedKey> named_key(std::uint16_t key_code);

/// The macOS key code and character of a key named in a chord ("enter", "pageup", "f5" …;
/// lower case), or none.
std::optional<std::pair<std::uint16_t, char32_t>> key_by_name(std::string_view lower_name);

/// A printable ASCII character's key on a US ANSI keyboard: its macOS key code and whether
/// Shift gives it.
struct UsKeyCode {
  std::uint16_t code = 0;
  bool shift = false;
};
/// The key of U+0020 to U+007E other than the upper-case letters; none for anything else.
std::optional<UsKeyCode> us_key_for_char(char32_t c);

/// The DOM code and Windows virtual key code of a character on a US layout (a lower-case
/// letter counts as its upper-case one); an empty code and 0 for any other character.
std::pair<std::string_view, std::uint16_t> printable_key(char32_t character);

/// DevTools modifier bits: Alt 1, Control 2, Meta 4, Shift 8.
int modifier_bits(const host::KeyStroke& stroke);

/// The parameters of two Input.dispatchKeyEvent commands (down, then up).
using KeyEventPair = std::pair<json::Value, json::Value>;

/// One key press as a key-down and key-up pair, or as a text for Input.insertText.
std::variant<KeyEventPair, std::string> key_press_events(const host::KeyStroke& stroke);

}  // namespace velkor::input
