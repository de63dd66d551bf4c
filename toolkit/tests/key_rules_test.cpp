// The keyboard input rules: reading press_key's chords and planning the strokes of a typed text.
#include "input/key_rules.hpp"

#include <gtest/gtest.h>

namespace velkor::input {
namespace {

// Feeds chord strings and typed texts to the key rules and compares the strokes, or the exact
// error text, that come back. The two chord tests are tables: accepted chords are checked for the
// key as spelled and for the stroke's code, texts and modifiers, refused ones for their message.
// The text test flattens strokes to their texts to see how a text is split, then looks at key
// codes and at sizes around the 500-character limit. This hint is compared letter for letter, so a
// new wording in the rules has to be repeated here.
const std::string kHint =
    "use names like Enter, Tab, Escape, Backspace, ArrowDown, PageUp, F5, a single character, "
    "with Shift+/Control+/Alt+/Meta+ prefixes";

// An accepted chord and its stroke. text and plain differ where Control turns a letter into a
// control character: Control+a expects 0x01 (0x61 & 0x1f) beside a plain "a", while Control+1
// keeps "1" in both.
struct ChordCase {
  std::string chord;
  std::string key;
  // 0 is the code of the A key and also what é and € get, so the code alone does not tell them
  // apart.
  std::uint16_t code;
  std::string text;
  std::string plain;
  // shift is also expected without a prefix when the character itself needs it, as for "A", "!"
  // and "+"; "Shift+a" sets it too but keeps the lower-case text.
  bool shift, control, alt, meta;
};

TEST(KeyRules, ChordsTheirKeysAndModifiers) {
  // Outer blanks are trimmed, yet a lone space, or one right after a plus, is the Space key. The
  // key keeps the caller's spelling, so "RETURN" is not rewritten to "Enter".
  const std::vector<ChordCase> cases = {
      {"+", "+", 0x18, "+", "+", true, false, false, false},
      {"Shift++", "+", 0x18, "+", "+", true, false, false, false},
      {"Control+Shift++", "+", 0x18, "+", "+", true, true, false, false},
      {"  Enter  ", "Enter", 0x24, "\r", "\r", false, false, false, false},
      {"RETURN", "RETURN", 0x24, "\r", "\r", false, false, false, false},
      {"shift+tab", "tab", 0x30, "\t", "\t", true, false, false, false},
      {"Esc", "Esc", 0x35, "\x1b", "\x1b", false, false, false, false},
      {"Spacebar", "Spacebar", 0x31, " ", " ", false, false, false, false},
      {" ", " ", 0x31, " ", " ", false, false, false, false},
      {"Shift+ ", " ", 0x31, " ", " ", true, false, false, false},
      {" Control+ ", " ", 0x31, " ", " ", false, true, false, false},
      {"Backspace", "Backspace", 0x33, "\x7f", "\x7f", false, false, false, false},
      {"Delete", "Delete", 0x75, "\uf728", "\uf728", false, false, false, false},
      {"ArrowDown", "ArrowDown", 0x7D, "\uf701", "\uf701", false, false, false, false},
      {"opt+left", "left", 0x7B, "\uf702", "\uf702", false, false, true, false},
      {"cmd+Right", "Right", 0x7C, "\uf703", "\uf703", false, false, false, true},
      {"PageUp", "PageUp", 0x74, "\uf72c", "\uf72c", false, false, false, false},
      {"f5", "f5", 0x60, "\uf708", "\uf708", false, false, false, false},
      {"F05", "F05", 0x60, "\uf708", "\uf708", false, false, false, false},
      {"F12", "F12", 0x6F, "\uf70f", "\uf70f", false, false, false, false},
      {"A", "A", 0x00, "A", "A", true, false, false, false},
      {"Shift+a", "a", 0x00, "a", "a", true, false, false, false},
      {"Control+a", "a", 0x00, "\x01", "a", false, true, false, false},
      {"ctrl+Z", "Z", 0x06, "\x1a", "Z", true, true, false, false},
      {"Control+1", "1", 0x12, "1", "1", false, true, false, false},
      {"!", "!", 0x12, "!", "!", true, false, false, false},
      {"é", "é", 0, "é", "é", false, false, false, false},
      {"€", "€", 0, "€", "€", false, false, false, false},
      {"Meta+Alt+Shift+k", "k", 0x28, "k", "k", true, false, true, true},
      {"Shift+Shift+x", "x", 0x07, "x", "x", true, false, false, false},
  };
  for (const ChordCase& c : cases) {
    auto got = parse_key_chord(c.chord);
    // Leaves the test at the first refused chord, because the checks below read through got.
    ASSERT_TRUE(got) << c.chord << ": " << got.error().text();
    EXPECT_EQ(got->key, c.key) << c.chord;
    EXPECT_EQ(got->stroke.key_code, c.code) << c.chord;
    EXPECT_EQ(got->stroke.text, c.text) << c.chord;
    EXPECT_EQ(got->stroke.unmodified_text, c.plain) << c.chord;
    EXPECT_EQ(got->stroke.shift, c.shift) << c.chord;
    EXPECT_EQ(got->stroke.control, c.control) << c.chord;
    EXPECT_EQ(got->stroke.alt, c.alt) << c.chord;
    EXPECT_EQ(got->stroke.meta, c.meta) << c.chord;
  }
}

TEST(KeyRules, ChordRefusalsInTheirOrder) {
  // Rows that break two rules fix which is checked first: "a+b+c+d+e" has too many modifiers
  // before "a" is found to be none, and Hyper is refused before Nope. In "Shift+\t" the tab is
  // trimmed, which leaves "Shift+" with no key, quoted whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty key: " + kHint},
      {" \t ", "empty key: " + kHint},
      {"  ", "empty key: " + kHint},
      {"Shift+\t", "unsupported key \"Shift+\": " + kHint},
      {"++", "unknown modifier \"\": " + kHint},
      {"Shift+", "unsupported key \"Shift+\": " + kHint},
      {"Shift + a", "unknown modifier \"Shift \": " + kHint},
      {"a+b+c+d+e", "too many modifiers in \"a+b+c+d+e\""},
      {"Hyper+Nope", "unknown modifier \"Hyper\": " + kHint},
      {"Control+Nope", "unsupported key \"Nope\": " + kHint},
      {"F0", "unsupported key \"F0\": " + kHint},
      {"F13", "unsupported key \"F13\": " + kHint},
      {"Insert", "unsupported key \"Insert\": " + kHint},
      {"Shift+\"q\"", "unsupported key \"\\\"q\\\"\": " + kHint},
  };
  for (const auto& [chord, error] : cases) {
    auto got = parse_key_chord(chord);
    ASSERT_FALSE(got) << chord;
    EXPECT_EQ(got.error().text(), error) << chord;
  }
  // Three modifiers still pass; four, as in the table above, do not.
  EXPECT_TRUE(parse_key_chord("Shift+Alt+Control+a"));
}

// Keeps the order and count of the strokes but drops their key codes, which the tests check
// separately.
std::vector<std::string> texts(const std::vector<host::KeyStroke>& strokes) {
  std::vector<std::string> out;
  for (const auto& s : strokes) out.push_back(s.text);
  return out;
}

TEST(KeyRules, TypedTextStrokes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(texts(*check_typed_text("", false)), V{});
  // With true a line break becomes one Enter stroke, and \r\n counts as a single break; with false
  // it is dropped.
  EXPECT_EQ(texts(*check_typed_text("a\r\nb", true)), (V{"a", "\r", "b"}));
  EXPECT_EQ(texts(*check_typed_text("a\r\nb", false)), (V{"a", "b"}));
  EXPECT_EQ(texts(*check_typed_text("a\nb\rc", true)), (V{"a", "\r", "b", "\r", "c"}));
  // 4 + 1 + 5: the zero-width space is kept as a stroke of its own.
  EXPECT_EQ(texts(*check_typed_text("zero\u200bwidth", false)).size(), 10u);

  const auto typed = *check_typed_text("Hi!", false);
  ASSERT_EQ(typed.size(), 3u);
  EXPECT_EQ(typed[0].key_code, 0x04);
  EXPECT_TRUE(typed[0].shift);
  EXPECT_EQ(typed[2].key_code, 0x12);
  EXPECT_TRUE(typed[2].shift);

  // Above 500 characters: chunks of 64 inserted as text, cut short before a line break.
  const auto long_text = *check_typed_text(std::string(501, 'x'), false);
  // 501 = 7 * 64 + 53, so seven full chunks and a rest.
  ASSERT_EQ(long_text.size(), 8u);
  EXPECT_EQ(long_text[0].text, std::string(64, 'x'));
  EXPECT_EQ(long_text[0].key_code, 0);
  EXPECT_EQ(long_text[7].text, std::string(53, 'x'));
  // The 300 x's give four full chunks and one of 44, so the break is stroke 5 and stays a real
  // Enter press.
  const auto broken = *check_typed_text(std::string(300, 'x') + "\n" + std::string(300, 'y'), true);
  EXPECT_EQ(broken[4].text, std::string(300 - 4 * 64, 'x'));
  EXPECT_EQ(broken[5].text, "\r");
  EXPECT_EQ(broken[5].key_code, 0x24);
  // The limit is inclusive: 500 characters are still pressed one by one.
  EXPECT_EQ(check_typed_text(std::string(500, 'x'), false)->size(), 500u);

  // Tab is refused even where line breaks are allowed; DEL and the range from U+0080 are covered
  // by the next two checks.
  EXPECT_EQ(check_typed_text("a\tb", true).error().text(),
            "the text contains the control character U+0009");
  EXPECT_EQ(check_typed_text("\x7f", true).error().text(),
            "the text contains the control character U+007F");
  EXPECT_EQ(check_typed_text("ok\u0085", true).error().text(),
            "the text contains the control character U+0085");
}

}  // namespace
}  // namespace velkor::input
