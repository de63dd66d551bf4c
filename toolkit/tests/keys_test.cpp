// The key table and how one key press becomes DevTools key events or a text to insert.
#include "input/keys.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"

namespace velkor::input {
namespace {

// Builds key strokes, runs them through key_press_events and checks which of two results comes
// out: a pair of down and up events, or a text to insert. The helpers split the work: this one
// makes the stroke, pair_of unpacks the pair, and down and with_text build the expected JSON.
// Whole events are compared in many checks, so an extra or missing member fails as well as a wrong
// value. The first two tests cover the lookup tables for named and printable keys, the later ones
// the choice between them and the effect of modifiers.
host::KeyStroke press(std::string text, std::uint16_t key_code = 0) {
  host::KeyStroke stroke;
  stroke.text = std::move(text);
  stroke.key_code = key_code;
  return stroke;
}

// Uses EXPECT because a gtest ASSERT cannot return from a function with a result. On a text it
// reports the failure and hands back an empty pair, so the caller's own checks fail too instead of
// std::get throwing.
KeyEventPair pair_of(const host::KeyStroke& stroke) {
  auto events = key_press_events(stroke);
  EXPECT_TRUE(std::holds_alternative<KeyEventPair>(events)) << stroke.text;
  if (!std::holds_alternative<KeyEventPair>(events)) return {};
  return std::get<KeyEventPair>(events);
}

// Serves for keyUp as well as for the down events, since they differ only in type and text. The
// one vk fills both key code members.
json::Value down(std::string type, std::string key, std::string code, int vk, int modifiers) {
  return {{"type", type},
          {"key", key},
          {"code", code},
          {"windowsVirtualKeyCode", vk},
          {"nativeVirtualKeyCode", vk},
          {"modifiers", modifiers}};
}

// Takes the event by value, so the caller's copy stays without text. Only keyDown events are
// expected to carry these two members; rawKeyDown and keyUp have neither.
json::Value with_text(json::Value event, const std::string& text) {
  event["text"] = text;
  event["unmodifiedText"] = text;
  return event;
}

TEST(Keys, NamedKeysByKeyCode) {
  struct Case {
    std::uint16_t key_code;
    const char* key;
    const char* code;
    int vk;
  };
  // 36 and 76 share key and vk and differ only in code. The function keys' own codes follow no
  // order, but their vk is 111 plus the number: F5 is 116, F12 is 123.
  const Case cases[] = {{36, "Enter", "Enter", 13},
                        {76, "Enter", "NumpadEnter", 13},
                        {48, "Tab", "Tab", 9},
                        {53, "Escape", "Escape", 27},
                        {51, "Backspace", "Backspace", 8},
                        {117, "Delete", "Delete", 46},
                        {126, "ArrowUp", "ArrowUp", 38},
                        {123, "ArrowLeft", "ArrowLeft", 37},
                        {115, "Home", "Home", 36},
                        {121, "PageDown", "PageDown", 34},
                        {122, "F1", "F1", 112},
                        {99, "F3", "F3", 114},
                        {96, "F5", "F5", 116},
                        {111, "F12", "F12", 123}};
  for (const Case& c : cases) {
    auto named = named_key(c.key_code);
    ASSERT_TRUE(named) << c.key_code;
    EXPECT_EQ(named->key, c.key);
    EXPECT_EQ(named->code, c.code);
    EXPECT_EQ(named->vk, c.vk);
  }
  // 0 is the code press() gives by default, so it must name no key, or each plain text would turn
  // into that key.
  EXPECT_FALSE(named_key(0));
  EXPECT_FALSE(named_key(200));
}

TEST(Keys, PrintableTableOfAUsLayout) {
  struct Case {
    char32_t c;
    const char* code;
    int vk;
  };
  // A shifted character reports the key it sits on: '!' is Digit1 with vk 49, the code of '1'.
  // Characters outside the layout get an empty code and 0 rather than a failure.
  const Case cases[] = {
      {'a', "KeyA", 65},          {'Z', "KeyZ", 90},         {'0', "Digit0", 48},
      {'9', "Digit9", 57},        {' ', "Space", 32},        {'!', "Digit1", 49},
      {'@', "Digit2", 50},        {'(', "Digit9", 57},       {')', "Digit0", 48},
      {':', "Semicolon", 186},    {'+', "Equal", 187},       {'<', "Comma", 188},
      {'_', "Minus", 189},        {'>', "Period", 190},      {'?', "Slash", 191},
      {'~', "Backquote", 192},    {'{', "BracketLeft", 219}, {'|', "Backslash", 220},
      {'}', "BracketRight", 221}, {'"', "Quote", 222},       {'\'', "Quote", 222},
      {U'\u00e9', "", 0},         {U'\u20ac', "", 0}};
  for (const Case& c : cases) {
    const auto [code, vk] = printable_key(c.c);
    EXPECT_EQ(code, c.code) << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(vk, c.vk) << static_cast<std::uint32_t>(c.c);
  }
}

TEST(Keys, EnterTabAndModifiedEnter) {
  auto enter = pair_of(press("\r", 36));
  EXPECT_EQ(enter.first, with_text(down("keyDown", "Enter", "Enter", 13, 0), "\r"));
  EXPECT_EQ(enter.second, down("keyUp", "Enter", "Enter", 13, 0));

  auto pad = pair_of(press("\r", 76));
  EXPECT_EQ(pad.first["code"], "NumpadEnter");
  EXPECT_EQ(pad.first["key"], "Enter");

  // Control takes the text away: the down event becomes rawKeyDown, with modifiers 2.
  auto control_enter = press("\r", 36);
  control_enter.control = true;
  auto ctrl = pair_of(control_enter);
  EXPECT_EQ(ctrl.first, down("rawKeyDown", "Enter", "Enter", 13, 2));
  EXPECT_EQ(ctrl.second, down("keyUp", "Enter", "Enter", 13, 2));

  // Tab is a raw key even without modifiers, although its stroke carries the text "\t".
  auto tab = pair_of(press("\t", 48));
  EXPECT_EQ(tab.first, down("rawKeyDown", "Tab", "Tab", 9, 0));
  EXPECT_EQ(tab.second, down("keyUp", "Tab", "Tab", 9, 0));

  // A text of several characters with a named key code is that key, not an insertion.
  auto named_multi = pair_of(press("ab", 36));
  EXPECT_EQ(named_multi.first["key"], "Enter");
}

TEST(Keys, PrintablePressesAndModifiers) {
  // Shift alone turns the text "a" into "A" in key and text; code and vk stay those of the key.
  auto shifted = press("a");
  shifted.shift = true;
  auto upper = pair_of(shifted);
  EXPECT_EQ(upper.first, with_text(down("keyDown", "A", "KeyA", 65, 8), "A"));
  EXPECT_EQ(upper.second, down("keyUp", "A", "KeyA", 65, 8));

  EXPECT_EQ(pair_of(press("a")).first, with_text(down("keyDown", "a", "KeyA", 65, 0), "a"));
  EXPECT_EQ(pair_of(press("?")).first, with_text(down("keyDown", "?", "Slash", 191, 0), "?"));
  // Two bytes but one character, so still a key press, with an empty code and vk 0.
  EXPECT_EQ(pair_of(press("\xc3\xa9")).first,
            with_text(down("keyDown", "\xc3\xa9", "", 0, 0), "\xc3\xa9"));

  auto paste = press("v");
  paste.meta = true;
  auto meta = pair_of(paste);
  EXPECT_EQ(meta.first, down("rawKeyDown", "v", "KeyV", 86, 4));
  EXPECT_EQ(meta.second, down("keyUp", "v", "KeyV", 86, 4));

  auto all = press("x");
  // Alt 1 + Control 2 + Meta 4 + Shift 8 = 15.
  all.alt = all.control = all.meta = all.shift = true;
  EXPECT_EQ(pair_of(all).first["modifiers"], 15);

  // The key follows the modified text; code and key code follow the unmodified character.
  auto option = press("\xc3\xa5");
  option.unmodified_text = "a";
  option.alt = true;
  EXPECT_EQ(pair_of(option).first,
            with_text(down("keyDown", "\xc3\xa5", "KeyA", 65, 1), "\xc3\xa5"));

  // A one-character press is its character whatever key code comes with it.
  EXPECT_EQ(pair_of(press("q", 36)).first["key"], "q");
}

TEST(Keys, TextsToInsert) {
  struct Case {
    host::KeyStroke stroke;
    std::string text;
  };
  auto function_key = press("\xef\x9c\x84");  // U+F704, how macOS reports F1
  // No row has a named key code. An empty text with the unknown code 200 gives an empty insertion,
  // and a control character is inserted although it is a single character.
  const Case cases[] = {
      {press("hello"), "hello"},      {press("Zo\xc3\xab \xe2\x82\xac"), "Zo\xc3\xab \xe2\x82\xac"},
      {press("", 200), ""},           {press("\x01"), "\x01"},
      {function_key, "\xef\x9c\x84"},
  };
  for (const Case& c : cases) {
    auto events = key_press_events(c.stroke);
    ASSERT_TRUE(std::holds_alternative<std::string>(events)) << c.text;
    EXPECT_EQ(std::get<std::string>(events), c.text);
  }
  // Two characters are a text even when they are one code point's worth of bytes each.
  EXPECT_TRUE(std::holds_alternative<std::string>(key_press_events(press("\xc3\xa9\xc3\xa9"))));
}

}  // namespace
}  // namespace velkor::input
