#include "input/key_rules.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "input/keys.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::input {
namespace {

constexpr std::string_view kHint =
    "use names like Enter, Tab, Escape, Backspace, ArrowDown, PageUp, F5, a single character, "
    "with Shift+/Control+/Alt+/Meta+ prefixes";
constexpr std::size_t kMaxModifiers = 3;
constexpr std::size_t kMaxPerCharacter = 500;
constexpr std::size_t kChunkChars = 64;

std::string utf8_of(char32_t c) {
  std::string out;
  util::append_scalar(out, c);
  return out;
}

enum class Modifier { shift, control, alt, meta };

std::optional<Modifier> modifier_named(std::string_view piece) {
  const std::string name = util::ascii_lower(piece);
  if (name == "shift") return Modifier::shift;
  if (name == "ctrl" || name == "control") return Modifier::control;
  if (name == "alt" || name == "opt" || name == "option") return Modifier::alt;
  if (name == "meta" || name == "cmd" || name == "command") return Modifier::meta;
  return std::nullopt;
}

// "f" and a decimal number from 1 to 12 (leading zeros allowed) names a function key.
std::optional<std::pair<std::uint16_t, char32_t>> function_key(std::string_view lower) {
  if (lower.size() < 2 || lower.front() != 'f') return std::nullopt;
  std::string_view digits = lower.substr(1);
  if (digits.front() == '+') digits.remove_prefix(1);
  unsigned number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
      number < 1 || number > 12)
    return std::nullopt;
  return key_by_name(fmt::format("f{}", number));
}

bool refused_control(char32_t c) {
  return c <= 0x08 || c == 0x09 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) ||
         (c >= 0x7F && c <= 0x9F);
}

host::KeyStroke text_chunk(std::string chunk) {
  host::KeyStroke stroke;
  stroke.text = chunk;
  stroke.unmodified_text = std::move(chunk);
  return stroke;
}

}  // namespace

host::KeyStroke char_to_string(std::uint16_t key_code, char32_t character) {
  host::KeyStroke stroke = text_chunk(utf8_of(character));
  stroke.key_code = key_code;
  return stroke;
}

host::KeyStroke key_stroke_for_char(char32_t character) {
  host::KeyStroke stroke = text_chunk(utf8_of(character));
  if (character >= 'A' && character <= 'Z') {
    stroke.key_code = us_key_for_char(character - 'A' + 'a')->code;
    stroke.shift = true;
  } else if (auto key = us_key_for_char(character)) {
    stroke.key_code = key->code;
    stroke.shift = key->shift;
  }
  return stroke;
}

Result<KeyChord> parse_key_chord(std::string_view chord) {
  const std::string_view text = util::trim_white_space(chord);
  // A space is a key, the Space key: alone (" ") or after modifiers ("Shift+ "), it is the white
  // space that trimming took away.
  const bool space_key =
      chord == " " ||
      (text.size() > 1 && text.ends_with('+') && !text.ends_with("++") &&
       text.data() + text.size() < chord.data() + chord.size() && text.data()[text.size()] == ' ');
  if (text.empty() && !space_key) return fail(fmt::format("empty key: {}", kHint));

  std::string_view key;
  std::optional<std::string_view> modifiers;
  if (space_key) {
    key = " ";
    if (!text.empty()) modifiers = text.substr(0, text.size() - 1);
  } else if (text == "+") {
    key = "+";
  } else if (text.ends_with("++")) {
    key = "+";
    modifiers = text.substr(0, text.size() - 2);
  } else if (const std::size_t plus = text.rfind('+'); plus != std::string_view::npos) {
    key = text.substr(plus + 1);
    modifiers = text.substr(0, plus);
    if (key.empty())
      return fail(fmt::format("unsupported key {}: {}", util::quote_name(text), kHint));
  } else {
    key = text;
  }

  std::array<bool, 4> held{};
  if (modifiers) {
    std::vector<std::string_view> pieces;
    for (std::string_view rest = *modifiers;;) {
      const std::size_t plus = rest.find('+');
      pieces.push_back(rest.substr(0, plus));
      if (plus == std::string_view::npos) break;
      rest.remove_prefix(plus + 1);
    }
    if (pieces.size() > kMaxModifiers)
      return fail(fmt::format("too many modifiers in {}", util::quote_name(text)));
    for (std::string_view piece : pieces) {
      const auto modifier = modifier_named(piece);
      if (!modifier)
        return fail(fmt::format("unknown modifier {}: {}", util::quote_name(piece), kHint));
      held[static_cast<std::size_t>(*modifier)] = true;
    }
  }

  host::KeyStroke stroke;
  if (util::scalar_count(key) == 1) {
    std::size_t pos = 0;
    stroke = key_stroke_for_char(util::next_scalar(key, pos));
  } else {
    const std::string lower = util::ascii_lower(key);
    auto named = key_by_name(lower);
    if (!named) named = function_key(lower);
    if (!named) return fail(fmt::format("unsupported key {}: {}", util::quote_name(key), kHint));
    stroke = char_to_string(named->first, named->second);
  }
  stroke.shift = stroke.shift || held[static_cast<std::size_t>(Modifier::shift)];
  stroke.control = held[static_cast<std::size_t>(Modifier::control)];
  stroke.alt = held[static_cast<std::size_t>(Modifier::alt)];
  stroke.meta = held[static_cast<std::size_t>(Modifier::meta)];
  // Control with a letter types that letter's control character, as a keyboard does.
  const std::string& plain = stroke.unmodified_text;
  if (stroke.control && !plain.empty()) {
    const char first = plain.front();
    if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))
      stroke.text = std::string(1, static_cast<char>((first | 0x20) - 0x60));
  }
  return KeyChord{std::move(stroke), std::string(key)};
}

Result<std::vector<host::KeyStroke>> check_typed_text(std::string_view text, bool multiline) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    const char32_t c = util::next_scalar(text, pos);
    if (refused_control(c))
      return fail(fmt::format("the text contains the control character U+{:04X}",
                              static_cast<std::uint32_t>(c)));
  }

  std::vector<host::KeyStroke> strokes;
  std::string chunk;
  std::size_t chunk_chars = 0;
  bool after_carriage_return = false;
  auto push_chunk = [&] {
    if (chunk.empty()) return;
    strokes.push_back(text_chunk(std::move(chunk)));
    chunk.clear();
    chunk_chars = 0;
  };
  auto press_return = [&] {
    push_chunk();
    strokes.push_back(char_to_string(kReturnKey, U'\r'));
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = util::next_scalar(text, pos);
    if (c == U'\n') {
      if (!after_carriage_return && multiline) press_return();
      after_carriage_return = false;
      continue;
    }
    if (c == U'\r') {
      after_carriage_return = true;
      if (multiline) press_return();
      continue;
    }
    after_carriage_return = false;
    if (count <= kMaxPerCharacter) {
      strokes.push_back(key_stroke_for_char(c));
      continue;
    }
    util::append_scalar(chunk, c);
    if (++chunk_chars == kChunkChars) push_chunk();
  }
  push_chunk();
  return strokes;
}

}  // namespace velkor::input
