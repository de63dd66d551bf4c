/*
 * Turns one key stroke into a DevTools key-down and key-up pair, or into a text to insert, and
 * looks up keys in constant tables for that and for chord parsing. key_press_events drives the
 * conversion: it tries a single printable character first, then a named key found by macOS code,
 * and otherwise hands back the stroke's text. The lookups take opposite directions: key_by_name
 * and us_key_for_char go from a name or character to a macOS code, while named_key and
 * printable_key supply the DOM and Windows codes. Nothing is modified after start-up, so calls
 * need no order.
 */
#include "input/keys.hpp"

#include <array>
#include <vector>

#include "json/value_fwd.hpp"
#include "util/unicode.hpp"

namespace velkor::input {

namespace {

// The keys that are named rather than typed, by macOS virtual key code: the DOM key and code,
// the Windows key code, the character macOS gives the key, and the names a chord may use.
constexpr std::array<std::pair<std::uint16_t, NamedKey>, 27> kNamedKeys = {{
    {36, {"Enter", "Enter", 13, true, 0x0D, "enter return"}},
    {76, {"Enter", "NumpadEnter", 13, true, 0x03, ""}},
    {48, {"Tab", "Tab", 9, false, 0x09, "tab"}},
    {53, {"Escape", "Escape", 27, false, 0x1B, "esc escape"}},
    {49, {" ", "Space", 32, false, 0x20, "space spacebar"}},
    {51, {"Backspace", "Backspace", 8, false, 0x7F, "backspace"}},
    {117, {"Delete", "Delete", 46, false, 0xF728, "delete"}},
    {126, {"ArrowUp", "ArrowUp", 38, false, 0xF700, "up arrowup"}},
    {125, {"ArrowDown", "ArrowDown", 40, false, 0xF701, "down arrowdown"}},
    {123, {"ArrowLeft", "ArrowLeft", 37, false, 0xF702, "left arrowleft"}},
    {124, {"ArrowRight", "ArrowRight", 39, false, 0xF703, "right arrowright"}},
    {115, {"Home", "Home", 36, false, 0xF729, "home"}},
    {119, {"End", "End", 35, false, 0xF72B, "end"}},
    {116, {"PageUp", "PageUp", 33, false, 0xF72C, "pageup"}},
    {121, {"PageDown", "PageDown", 34, false, 0xF72D, "pagedown"}},
    {122, {"F1", "F1", 112, false, 0xF704, "f1"}},
    {120, {"F2", "F2", 113, false, 0xF705, "f2"}},
    {99, {"F3", "F3", 114, false, 0xF706, "f3"}},
    {118, {"F4", "F4", 115, false, 0xF707, "f4"}},
    {96, {"F5", "F5", 116, false, 0xF708, "f5"}},
    {97, {"F6", "F6", 117, false, 0xF709, "f6"}},
    {98, {"F7", "F7", 118, false, 0xF70A, "f7"}},
    {100, {"F8", "F8", 119, false, 0xF70B, "f8"}},
    {101, {"F9", "F9", 120, false, 0xF70C, "f9"}},
    {109, {"F10", "F10", 121, false, 0xF70D, "f10"}},
    {103, {"F11", "F11", 122, false, 0xF70E, "f11"}},
    {111, {"F12", "F12", 123, false, 0xF70F, "f12"}},
}};

// The printable characters of a US ANSI keyboard by macOS virtual key code: the character the
// key gives, and with Shift.
struct UsKey {
  // Code 0 is a real key here (the letter a), so a zero code can't stand for "not found";
  // us_key_for_char returns an empty optional instead.
  std::uint16_t code;
  char plain;
  char shifted;  ///< 0: none
};
constexpr std::array<UsKey, 48> kUsKeys = {{
    {0x00, 'a', 0},    {0x01, 's', 0},   {0x02, 'd', 0},    {0x03, 'f', 0},   {0x04, 'h', 0},
    {0x05, 'g', 0},    {0x06, 'z', 0},   {0x07, 'x', 0},    {0x08, 'c', 0},   {0x09, 'v', 0},
    {0x0B, 'b', 0},    {0x0C, 'q', 0},   {0x0D, 'w', 0},    {0x0E, 'e', 0},   {0x0F, 'r', 0},
    {0x10, 'y', 0},    {0x11, 't', 0},   {0x12, '1', '!'},  {0x13, '2', '@'}, {0x14, '3', '#'},
    {0x15, '4', '$'},  {0x16, '6', '^'}, {0x17, '5', '%'},  {0x18, '=', '+'}, {0x19, '9', '('},
    {0x1A, '7', '&'},  {0x1B, '-', '_'}, {0x1C, '8', '*'},  {0x1D, '0', ')'}, {0x1E, ']', '}'},
    {0x1F, 'o', 0},    {0x20, 'u', 0},   {0x21, '[', '{'},  {0x22, 'i', 0},   {0x23, 'p', 0},
    {0x25, 'l', 0},    {0x26, 'j', 0},   {0x27, '\'', '"'}, {0x28, 'k', 0},   {0x29, ';', ':'},
    {0x2A, '\\', '|'}, {0x2B, ',', '<'}, {0x2C, '/', '?'},  {0x2D, 'n', 0},   {0x2E, 'm', 0},
    {0x2F, '.', '>'},  {0x31, ' ', 0},   {0x32, '`', '~'},
}};

// Both characters lead to the same DOM code and Windows code, so `;` and `:` are both Semicolon
// with 186.
struct Punctuation {
  char plain;
  char shifted;
  std::string_view code;
  std::uint16_t vk;
};

// The punctuation keys of a US layout with the character each gives with and without Shift.
constexpr std::array<Punctuation, 11> kPunctuation = {{
    {';', ':', "Semicolon", 186},
    {'=', '+', "Equal", 187},
    {',', '<', "Comma", 188},
    {'-', '_', "Minus", 189},
    {'.', '>', "Period", 190},
    {'/', '?', "Slash", 191},
    {'`', '~', "Backquote", 192},
    {'[', '{', "BracketLeft", 219},
    {'\\', '|', "Backslash", 220},
    {']', '}', "BracketRight", 221},
    {'\'', '"', "Quote", 222},
}};

// The shifted digits ! to ) in the order of the digit keys 1 to 9, then 0.
constexpr std::string_view kShiftedDigits = "!@#$%^&*()";
// Indexed by the digit's value, so it starts at 0, unlike kShiftedDigits, which starts at the 1
// key.
constexpr std::array<std::string_view, 10> kDigitCodes = {"Digit0", "Digit1", "Digit2", "Digit3",
                                                          "Digit4", "Digit5", "Digit6", "Digit7",
                                                          "Digit8", "Digit9"};
// Indexed by the distance from 'A', so the alphabetical order must stay.
constexpr std::array<std::string_view, 26> kLetterCodes = {
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI",
    "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR",
    "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};

std::vector<char32_t> characters_of(std::string_view text) {
  std::vector<char32_t> out;
  // The loop relies on next_scalar moving pos forward; an empty text gives no characters.
  for (std::size_t pos = 0; pos < text.size();) out.push_back(util::next_scalar(text, pos));
  return out;
}

std::string encode_utf8(char32_t c) {
  std::string out;
  util::append_scalar(out, c);
  return out;
}

bool is_text_character(char32_t c) {
  // Leaves out the C0 controls, DEL (0x7F) and the C1 controls up to 0x9F.
  return c >= 0x20 && !(c >= 0x7F && c <= 0x9F);
}

// Characters in U+F700 to U+F8FF are how macOS reports function keys: they type nothing.
bool is_printable(char32_t c) {
  return is_text_character(c) && !(c >= 0xF700 && c <= 0xF8FF);
}

bool is_ascii_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

json::Value key_event(std::string_view type, std::string_view key, std::string_view code, int vk,
                      int modifiers) {
  return {{"type", type},
          {"key", key},
          {"code", code},
          {"windowsVirtualKeyCode", vk},
          {"nativeVirtualKeyCode", vk},
          {"modifiers", modifiers}};
}

}  // namespace

std::optional<NamedKey> named_key(std::uint16_t key_code) {
  // A linear scan over the table. The returned copy holds views of string literals, so it stays
  // valid for the whole run.
  for (const auto& [code, key] : kNamedKeys)
    if (code == key_code) return key;
  return std::nullopt;
}

std::optional<std::pair<std::uint16_t, char32_t>> key_by_name(std::string_view lower_name) {
  for (const auto& [code, key] : kNamedKeys) {
    std::string_view names = key.names;
    // Compares whole blank-separated words, so "page" doesn't match "pageup". An entry with no
    // names, such as NumpadEnter, skips the loop and can be found by its code only; "enter"
    // therefore gives code 36.
    while (!names.empty()) {
      const std::size_t blank = names.find(' ');
      if (names.substr(0, blank) == lower_name) return std::pair(code, key.character);
      // After the last word there is no blank, and the empty view ends the loop.
      names = blank == std::string_view::npos ? std::string_view{} : names.substr(blank + 1);
    }
  }
  return std::nullopt;
}

std::optional<UsKeyCode> us_key_for_char(char32_t c) {
  // Upper-case letters get no key: the caller must look up the lower-case letter and add Shift
  // itself.
  if (c < 0x20 || c > 0x7E || (c >= 'A' && c <= 'Z')) return std::nullopt;
  for (const UsKey& key : kUsKeys) {
    // For example, '1' gives code 0x12 without Shift and '!' gives 0x12 with it.
    if (c == static_cast<unsigned char>(key.plain)) return UsKeyCode{key.code, false};
    if (key.shifted && c == static_cast<unsigned char>(key.shifted))
      return UsKeyCode{key.code, true};
  }
  return std::nullopt;
}

std::pair<std::string_view, std::uint16_t> printable_key(char32_t c) {
  // Letters are folded to upper case because their Windows key code is the upper-case ASCII value:
  // 'a' gives KeyA and 65.
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  if (c >= 'A' && c <= 'Z') return {kLetterCodes[c - 'A'], static_cast<std::uint16_t>(c)};
  if (c >= '0' && c <= '9') return {kDigitCodes[c - '0'], static_cast<std::uint16_t>(c)};
  if (c == ' ') return {"Space", 32};
  // Must come before the cast to char below, which could cut a wider character down to a symbol:
  // U+0121 would become 0x21, '!'.
  if (c >= 0x80) return {"", 0};
  const auto shifted_digit = kShiftedDigits.find(static_cast<char>(c));
  if (shifted_digit != std::string_view::npos) {
    // Position 0 is the 1 key and position 9 the 0 key: '!' gives (0 + 1) % 10 = 1, ')' gives (9 +
    // 1) % 10 = 0.
    const std::size_t digit = (shifted_digit + 1) % 10;
    return {kDigitCodes[digit], static_cast<std::uint16_t>('0' + digit)};
  }
  for (const auto& key : kPunctuation)
    if (c == static_cast<char32_t>(key.plain) || c == static_cast<char32_t>(key.shifted))
      return {key.code, key.vk};
  return {"", 0};
}

int modifier_bits(const host::KeyStroke& stroke) {
  // Shift with Alt gives 8 | 1 = 9.
  return (stroke.alt ? 1 : 0) | (stroke.control ? 2 : 0) | (stroke.meta ? 4 : 0) |
         (stroke.shift ? 8 : 0);
}

std::variant<KeyEventPair, std::string> key_press_events(const host::KeyStroke& stroke) {
  const int modifiers = modifier_bits(stroke);
  // With Control or Meta held the press is a shortcut, so the key-down event carries no text.
  const bool text_suppressed = stroke.control || stroke.meta;
  // The unmodified text is preferred because it identifies the key even when a modifier has
  // changed what the stroke types.
  const std::string& t = stroke.unmodified_text.empty() ? stroke.text : stroke.unmodified_text;
  const std::vector<char32_t> chars = characters_of(t);

  // Two or more characters without a key code are a chunk of text to insert. The length test
  // matters, since code 0 is also the letter a, and a single character must go on to become a key
  // press.
  if (stroke.key_code == 0 && chars.size() >= 2) return stroke.text;

  // Runs before the named keys, so Space is sent with its text " ". Enter (0x0D), Backspace (0x7F)
  // and function keys (U+F700 and up) aren't printable and go on to the table.
  if (chars.size() == 1 && is_printable(chars.front())) {
    const char32_t e = chars.front();
    std::string key;
    const std::vector<char32_t> text_chars = characters_of(stroke.text);
    // Shift gives the upper-case letter whichever case the stroke reported: 'a' becomes 'A'.
    if (stroke.shift && is_ascii_letter(e)) {
      key = encode_utf8(e >= 'a' ? e - ('a' - 'A') : e);
    } else if (text_chars.size() == 1 && is_text_character(text_chars.front())) {
      key = stroke.text;
    } else {
      key = encode_utf8(e);
    }
    // Looked up from the unmodified character; '1' and '!' both give Digit1 and 49, so the key
    // stays the same if Shift is already applied.
    const auto [code, vk] = printable_key(e);
    json::Value down =
        key_event(text_suppressed ? "rawKeyDown" : "keyDown", key, code, vk, modifiers);
    if (!text_suppressed) {
      down["text"] = key;
      down["unmodifiedText"] = key;
    }
    return KeyEventPair{std::move(down), key_event("keyUp", key, code, vk, modifiers)};
  }

  if (const auto named = named_key(stroke.key_code)) {
    // Of the named keys only the two Enter entries type something, a carriage return; the others
    // go out as rawKeyDown without text.
    const bool with_text = named->enter && !text_suppressed;
    json::Value down = key_event(with_text ? "keyDown" : "rawKeyDown", named->key, named->code,
                                 named->vk, modifiers);
    if (with_text) {
      down["text"] = "\r";
      down["unmodifiedText"] = "\r";
    }
    return KeyEventPair{std::move(down),
                        key_event("keyUp", named->key, named->code, named->vk, modifiers)};
  }

  // Reached when the stroke is neither one printable character nor a known key; the text may be
  // empty.
  return stroke.text;
}

}  // namespace velkor::input
