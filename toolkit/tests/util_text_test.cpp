#include <gtest/gtest.h>

#include <variant>

#include "util/text.hpp"
#include "util/unicode.hpp"

using namespace velkor::util;

TEST(ClipText, Cases) {
  struct Case {
    std::string text;
    std::size_t max;
    bool keep;
    std::string want;
  };
  const std::string zwsp = "\xE2\x80\x8B", ell = "\xE2\x80\xA6", emoji = "\xF0\x9F\x98\x80";
  const std::vector<Case> cases = {
      {"", 5, false, ""},
      {zwsp + "\r\x01", 5, false, ""},
      {"abcdef", 3, false, "abc" + ell},
      {"abc", 3, false, "abc"},
      {"abc" + zwsp, 3, false, "abc"},
      {"x", 0, false, ell},
      {"a\r\nb", 10, true, "a\nb"},
      {"a\r\nb", 10, false, "ab"},
      {"a\tb", 10, true, "a\tb"},
      {"a\tb", 10, false, "ab"},
      {emoji + emoji, 1, false, emoji + ell},
      {"a\x7f\xC2\x85z", 10, false, "az"},  // DEL and a C1 control
      {"a\xE2\x80\xAE"
       "b",
       10, false, "ab"},  // bidi override
      {"  spaced  ", 20, false, "  spaced  "},
      {"a\xFF"
       "b",
       10, false,
       "a\xEF\xBF\xBD"
       "b"},  // a bad byte shows as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(clip_text(c.text, c.max, c.keep), c.want) << c.text;
}

// Joiners and direction marks are part of what is written: a family emoji is four people
// joined by U+200D, an Arabic date from `Intl` holds U+200F, a Persian word U+200C. Shown and
// stored texts keep them where they stand, on a terminal too; the zero-width space beside
// them still goes.
TEST(ClipText, JoinersAndDirectionMarksAreWrittenAsTheyAre) {
  const std::string zwnj = "\u200c", zwj = "\u200d", lrm = "\u200e", rlm = "\u200f";
  const std::string family = "\U0001F468" + zwj + "\U0001F469" + zwj + "\U0001F467";
  const std::string date = "10" + rlm + "/5" + rlm + "/2030";
  const std::string persian = "\u0645\u06CC" + zwnj + "\u062E\u0648\u0627\u0647\u0645";
  for (const std::string& text : {family, date, persian, "a" + lrm + "b"}) {
    EXPECT_EQ(clip_text(text, 100, false), text);
    EXPECT_EQ(terminal_text(text), text);
  }
  EXPECT_EQ(clip_text(family + "\u200b", 100, false), family);
  // Each kept mark counts as one character of the limit, as every other character does.
  EXPECT_EQ(clip_text(date, 3, false), "10" + rlm + "\u2026");
}

TEST(TerminalText, NoControlReachesTheTerminal) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The 8-bit introducers CSI and OSC, a bidi override and a zero-width space, as UTF-8.
  const std::string csi8 = "\xC2\x9B", osc8 = "\xC2\x9D";
  const std::string rlo = "\xE2\x80\xAE", zwsp = "\xE2\x80\x8B";
  // Without its ESC or its 8-bit introducer, what is left of a sequence is plain text.
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"a\tb\nc", "a\tb\nc"},
      {"shop\x1b]52;c;Y3Vy\x07 name", "shop]52;c;Y3Vy name"},  // clipboard write
      {"a\x1b[2Jb", "a[2Jb"},                                  // clear the screen
      {"a\x1b]0;title\x07z", "a]0;titlez"},                    // window title
      {"a\x1b]8;;http://x\x1b\\z", "a]8;;http://x\\z"},        // a link ended by ESC and "\"
      {"a" + csi8 + "2Jz", "a2Jz"},
      {"a" + osc8 + "0;t\x07z", "a0;tz"},
      {"a\rb\x08z\x7f\x01", "abz"},
      {"a" + rlo + "b" + zwsp, "ab"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_text(c.text), c.want) << c.text;
  // The rule is the one of clip_text, without the cut and with line breaks kept.
  const std::string mixed = "x\x1b]0;t\x07\r\n\t" + csi8 + rlo + "y\x7f";
  EXPECT_EQ(terminal_text(mixed), clip_text(mixed, 1000, true));
}

TEST(TerminalText, KeepsOnlyThePlainColoursWhenAsked) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"\x1b[1;31mFAIL\x1b[0m \x1b[2mdim\x1b[0m", "\x1b[1;31mFAIL\x1b[0m \x1b[2mdim\x1b[0m"},
      {"a\x1b[2Jb\x1b[Hz", "a[2Jb[Hz"},
      {"a\x1b[8mhidden\x1b[0m", "a[8mhidden\x1b[0m"},    // conceal
      {"a\x1b[30;40mblack\x1b[7m", "a[30;40mblack[7m"},  // black on black, reverse
      {"a\x1b[31;2;5m!", "a[31;2;5m!"},                  // blink among colours
      {"a\x1b[m\x1b[;31mz", "a[m[;31mz"},                // empty parameters
      {"a\x1b]0;t\x07z", "a]0;tz"},
      {"a\xC2\x9B" + std::string("31mz"), "a31mz"},  // an 8-bit CSI is never kept
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_text(c.text, true), c.want) << c.text;
  EXPECT_EQ(terminal_text("\x1b[1;31mFAIL\x1b[0m"), "[1;31mFAIL[0m");
}

TEST(HexLower, Bytes) {
  EXPECT_EQ(hex_lower(std::string_view("")), "");
  EXPECT_EQ(hex_lower(std::string_view("\x00\xff\x1a", 3)), "00ff1a");
}

TEST(JsonQuoteString, Escapes) {
  EXPECT_EQ(json_quote_string("a\n\"b"), "\"a\\n\\\"b\"");
  EXPECT_EQ(json_quote_string("\x1f"), "\"\\u001f\"");
  EXPECT_EQ(json_quote_string("/\x7f\xC3\xA9\\\b\f\r\t"), "\"/\x7f\xC3\xA9\\\\\\b\\f\\r\\t\"");
}

TEST(XmlEscape, SpecialCharactersEscapedForbiddenOnesDropped) {
  EXPECT_EQ(xml_escape("x < y & 'z' \"q\""), "x &lt; y &amp; &apos;z&apos; &quot;q&quot;");
  EXPECT_EQ(xml_escape("a\fb\xEF\xBF\xBF\t\n\r"), "ab\t\n\r");
}

TEST(Utf8, ValidityAndErrorPosition) {
  struct Case {
    std::string bytes;
    bool ok;
    std::size_t valid_up_to;
    std::size_t error_len;
  };
  const std::vector<Case> cases = {
      {"plain", true, 0, 0},
      {"\xC3\xA9\xF0\x9F\x98\x80", true, 0, 0},
      {"ab\xFF", false, 2, 1},
      {"a\xC0\xAF", false, 1, 1},         // overlong
      {"\xED\xA0\x80", false, 0, 1},      // surrogate
      {"ab\xE2\x82", false, 2, 0},        // cut short at the end
      {"\xF4\x90\x80\x80", false, 0, 1},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    auto r = utf8_string_from_bytes(c.bytes);
    if (c.ok) {
      ASSERT_TRUE(std::holds_alternative<std::string>(r));
      EXPECT_EQ(std::get<std::string>(r), c.bytes);
    } else {
      ASSERT_TRUE(std::holds_alternative<Utf8Failure>(r)) << c.bytes;
      const auto& f = std::get<Utf8Failure>(r);
      EXPECT_EQ(f.bytes, c.bytes);
      EXPECT_EQ(f.error.valid_up_to, c.valid_up_to);
      EXPECT_EQ(f.error.error_len, c.error_len);
    }
  }
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b\xE2\x82"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(TrimWhiteSpace, EitherEndOrBoth) {
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80";
  struct Case {
    std::string text, start, end, both;
  };
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {" \t\n", "", "", ""},
      {" a b ", "a b ", " a b", "a b"},
      {nbsp + "x" + ideographic, "x" + ideographic, nbsp + "x", "x"},
      {"x\xE2\x80\xA6 ", "x\xE2\x80\xA6 ", "x\xE2\x80\xA6", "x\xE2\x80\xA6"},  // "…" is kept
      {"\x80 ", "\x80 ", "\x80", "\x80"},  // a stray byte is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_start_white_space(c.text), c.start) << c.text;
    EXPECT_EQ(trim_end_white_space(c.text), c.end) << c.text;
    EXPECT_EQ(trim_white_space(c.text), c.both) << c.text;
  }
}

TEST(QuoteName, EscapesWhatDoesNotShowAsItself) {
  struct Case {
    std::string text, quoted;
  };
  const std::vector<Case> cases = {
      {"Pay", R"("Pay")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {std::string("a\tb\r\n\0c", 7), "\"a\\tb\\r\\n\\0c\""},
      {"P\xC3\xA1y", "\"P\xC3\xA1y\""},               // a precomposed letter is a letter
      {"Pa\xCC\x81y", R"("Pa\u{301}y")"},             // the same name with a combining acute
      {"\xCC\x81x", R"("\u{301}x")"},                 // at the start too
      {"\xE0\xA4\x95\xE0\xA4\xBE", R"("क\u{93e}")"},  // a spacing vowel sign is a mark as well
      {"it's \xE2\x80\x8B", R"("it's \u{200b}")"},
      {"a b", R"("a b")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_name(c.text), c.quoted) << c.text;
}
