#include "input/keys.hpp"

#include <array>
#include <vector>

#include "util/unicode.hpp"

namespace velkor::input {
using json = nlohmann::json;

namespace {

constexpr std::array<std::pair<std::uint16_t, NamedKey>, 26> kNamedKeys = {{
    {36, {"Enter", "Enter", 13, true}},
    {76, {"Enter", "NumpadEnter", 13, true}},
    {48, {"Tab", "Tab", 9}},
    {53, {"Escape", "Escape", 27}},
    {51, {"Backspace", "Backspace", 8}},
    {117, {"Delete", "Delete", 46}},
    {126, {"ArrowUp", "ArrowUp", 38}},
    {125, {"ArrowDown", "ArrowDown", 40}},
    {123, {"ArrowLeft", "ArrowLeft", 37}},
    {124, {"ArrowRight", "ArrowRight", 39}},
    {115, {"Home", "Home", 36}},
    {119, {"End", "End", 35}},
    {116, {"PageUp", "PageUp", 33}},
    {121, {"PageDown", "PageDown", 34}},
    {122, {"F1", "F1", 112}},
    {120, {"F2", "F2", 113}},
    {99, {"F3", "F3", 114}},
    {118, {"F4", "F4", 115}},
    {96, {"F5", "F5", 116}},
    {97, {"F6", "F6", 117}},
    {98, {"F7", "F7", 118}},
    {100, {"F8", "F8", 119}},
    {101, {"F9", "F9", 120}},
    {109, {"F10", "F10", 121}},
    {103, {"F11", "F11", 122}},
    {111, {"F12", "F12", 123}},
}};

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
constexpr std::array<std::string_view, 10> kDigitCodes = {"Digit0", "Digit1", "Digit2", "Digit3",
                                                          "Digit4", "Digit5", "Digit6", "Digit7",
                                                          "Digit8", "Digit9"};
constexpr std::array<std::string_view, 26> kLetterCodes = {
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI",
    "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR",
    "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};

std::vector<char32_t> characters_of(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(util::next_scalar(text, pos));
  return out;
}

std::string utf8_of(char32_t c) {
  std::string out;
  util::append_scalar(out, c);
  return out;
}

bool is_text_character(char32_t c) {
  return c >= 0x20 && !(c >= 0x7F && c <= 0x9F);
}

// Characters in U+F700 to U+F8FF are how macOS reports function keys: they type nothing.
bool is_printable(char32_t c) {
  return is_text_character(c) && !(c >= 0xF700 && c <= 0xF8FF);
}

bool is_ascii_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

json key_event(std::string_view type, std::string_view key, std::string_view code, int vk,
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
  for (const auto& [code, key] : kNamedKeys)
    if (code == key_code) return key;
  return std::nullopt;
}

std::pair<std::string_view, std::uint16_t> printable_key(char32_t c) {
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  if (c >= 'A' && c <= 'Z') return {kLetterCodes[c - 'A'], static_cast<std::uint16_t>(c)};
  if (c >= '0' && c <= '9') return {kDigitCodes[c - '0'], static_cast<std::uint16_t>(c)};
  if (c == ' ') return {"Space", 32};
  if (c >= 0x80) return {"", 0};
  const auto shifted_digit = kShiftedDigits.find(static_cast<char>(c));
  if (shifted_digit != std::string_view::npos) {
    const std::size_t digit = (shifted_digit + 1) % 10;
    return {kDigitCodes[digit], static_cast<std::uint16_t>('0' + digit)};
  }
  for (const auto& key : kPunctuation)
    if (c == static_cast<char32_t>(key.plain) || c == static_cast<char32_t>(key.shifted))
      return {key.code, key.vk};
  return {"", 0};
}

int modifier_bits(const host::KeyStroke& stroke) {
  return (stroke.alt ? 1 : 0) | (stroke.control ? 2 : 0) | (stroke.meta ? 4 : 0) |
         (stroke.shift ? 8 : 0);
}

std::variant<KeyEventPair, std::string> key_press_events(const host::KeyStroke& stroke) {
  const int modifiers = modifier_bits(stroke);
  const bool text_suppressed = stroke.control || stroke.meta;
  const std::string& t = stroke.unmodified_text.empty() ? stroke.text : stroke.unmodified_text;
  const std::vector<char32_t> chars = characters_of(t);

  if (stroke.key_code == 0 && chars.size() >= 2) return stroke.text;

  if (chars.size() == 1 && is_printable(chars.front())) {
    const char32_t e = chars.front();
    std::string key;
    const std::vector<char32_t> text_chars = characters_of(stroke.text);
    if (stroke.shift && is_ascii_letter(e)) {
      key = utf8_of(e >= 'a' ? e - ('a' - 'A') : e);
    } else if (text_chars.size() == 1 && is_text_character(text_chars.front())) {
      key = stroke.text;
    } else {
      key = utf8_of(e);
    }
    const auto [code, vk] = printable_key(e);
    json down = key_event(text_suppressed ? "rawKeyDown" : "keyDown", key, code, vk, modifiers);
    if (!text_suppressed) {
      down["text"] = key;
      down["unmodifiedText"] = key;
    }
    return KeyEventPair{std::move(down), key_event("keyUp", key, code, vk, modifiers)};
  }

  if (const auto named = named_key(stroke.key_code)) {
    const bool with_text = named->enter && !text_suppressed;
    json down = key_event(with_text ? "keyDown" : "rawKeyDown", named->key, named->code, named->vk,
                          modifiers);
    if (with_text) {
      down["text"] = "\r";
      down["unmodifiedText"] = "\r";
    }
    return KeyEventPair{std::move(down),
                        key_event("keyUp", named->key, named->code, named->vk, modifiers)};
  }

  return stroke.text;
}

}  // namespace velkor::input
