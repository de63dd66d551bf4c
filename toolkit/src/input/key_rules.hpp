#pragma once
// What a test or an agent asks to press or type, turned into key strokes that the page host
// delivers as trusted keyboard input: one key chord for press_key ("Shift+Tab", "F5", "a"), and
// the strokes that type a text (one per character, or chunks of 64 characters for a long text).
// Pure functions over their arguments; the key codes come from the table in input/keys.hpp.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/page_host.hpp"
#include "util/result.hpp"

namespace velkor::input {

/// One chord of press_key: its stroke, with the chord's modifiers set, and the key part as the
/// caller wrote it (after trimming; "+" for the plus key).
struct KeyChord {
  host::KeyStroke stroke;
  std::string key;
};

/// Reads one chord: up to 3 modifiers (shift; ctrl, control; alt, opt, option; meta, cmd,
/// command; any case) each followed by "+", then a named key (Enter, Tab, Escape, Space,
/// Backspace, Delete, arrows, Home, End, PageUp, PageDown, F1 to F12; any case) or one
/// character. The refusals name the text: "empty key: …", "unsupported key {…}: …",
/// "too many modifiers in {…}", "unknown modifier {…}: …".
[[nodiscard]] Result<KeyChord> parse_key_chord(std::string_view chord);

/// The strokes that type `text` into a field: one stroke per character for at most 500
/// characters, runs of up to 64 characters (inserted as text) above that; a line break is a
/// Return in a multi-line field and is dropped in a single-line one. A control character other
/// than a line break fails with "the text contains the control character U+{code}".
[[nodiscard]] Result<std::vector<host::KeyStroke>> check_typed_text(std::string_view text,
                                                                    bool multiline);

/// The stroke of one named key: the character as its text, no modifier.
host::KeyStroke char_to_string(std::uint16_t key_code, char32_t character);

/// The stroke that types one character on a US layout: an upper-case letter is its letter's key
/// with Shift, a shifted symbol its key with Shift; any other character has key code 0.
host::KeyStroke key_stroke_for_char(char32_t character);

/// macOS key codes of the keys press_key treats specially.
inline constexpr std::uint16_t kReturnKey = 0x24;
inline constexpr std::uint16_t kSpaceKey = 0x31;
inline constexpr std::uint16_t kBackspaceKey = 0x33;
inline constexpr std::uint16_t kLeftArrowKey = 0x7B;
inline constexpr std::uint16_t kRightArrowKey = 0x7C;

}  // namespace velkor::input
