#include "util/secret_match.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mask_cases.hpp"
#include "secret_pieces.hpp"

namespace velkor::util {
namespace {

struct MatchCase {
  const char* what;
  std::vector<std::string> secrets;
  std::string text;
  std::string masked;
};

TEST(SecretMatcher, WholeValuesAndTheBeginningsOfLongOnes) {
  const std::vector<MatchCase> cases = {
      {"nothing to find", {"Xk9mQ2vL7pR4"}, "plain text", "plain text"},
      {"a whole value", {"Xk9mQ2vL7pR4"}, "pw=Xk9mQ2vL7pR4;", "pw=#;"},
      {"a beginning of six characters", {"Xk9mQ2vL7pR4"}, "got Xk9mQ2 then", "got # then"},
      {"a beginning of five stays", {"Xk9mQ2vL7pR4"}, "got Xk9mQ then", "got Xk9mQ then"},
      {"the longest beginning at a place", {"Xk9mQ2vL7pR4"}, "Xk9mQ2vL7x", "#x"},
      {"a short value is found whole only", {"hunt3r7"}, "hunt3r hunt3r7", "hunt3r #"},
      {"a value of eight characters has beginnings", {"hunt3r77"}, "hunt3r7!", "#!"},
      {"the middle of a value is no beginning", {"Xk9mQ2vL7pR4"}, "mQ2vL7pR4", "mQ2vL7pR4"},
      // A page that echoes the field per key stroke leaves every beginning.
      {"a key stroke echo",
       {"Xk9mQ2vL7pR4"},
       "X|Xk|Xk9|Xk9m|Xk9mQ|Xk9mQ2|Xk9mQ2v|Xk9mQ2vL7pR4",
       "X|Xk|Xk9|Xk9m|Xk9mQ|#|#|#"},
      // Two finds that overlap become one mask; two that touch stay two.
      {"overlapping finds join", {"abcdefgh", "defghijk"}, "abcdefghijk", "#"},
      {"touching finds stay apart", {"abcdefgh"}, "abcdefghabcdefgh", "##"},
      {"several values at once",
       {"Xk9mQ2vL7pR4", "Sup3r-Secret", "abc"},
       "abc Sup3r-Sec Xk9mQ2vL",
       "# # #"},
      // Characters, not bytes: a beginning of six characters of a value with accents; a cut that
      // falls inside a character does not count as one more.
      {"multi-byte characters",
       {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
       "x\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9y",
       "x#y"},
      {"five accented characters stay",
       {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
       "x\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3y",
       "x\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3y"},
      {"an empty value finds nothing", {""}, "text", "text"},
      // A page may show a value in capitals (text-transform, a badge): its letters are found in
      // either case, whole and as beginnings.
      {"a value shown in capitals", {"Xk9mQ2vL7pR4"}, "key XK9MQ2VL7PR4.", "key #."},
      {"a beginning in another case", {"hunt3r77"}, "HUNT3R!", "#!"},
  };
  for (const MatchCase& c : cases) {
    const SecretMatcher matcher(c.secrets);
    std::string text = c.text;
    EXPECT_EQ(matcher.mask(text, "#"), c.text != c.masked) << c.what;
    EXPECT_EQ(text, c.masked) << c.what;
  }
}

// The table the page library's mask is held to as well (agent_mask_test.cpp): what every output
// writes (every beginning masked) and what a comparison reads (a beginning masked only where
// the text shows it cut short: an ellipsis or a run of mask characters after it), in any case,
// normal form or width, and with invisible characters inside.
TEST(SecretMatcher, TheTableSharedWithThePageLibrary) {
  for (const testing::MaskCase& c : testing::mask_cases()) {
    const SecretMatcher matcher(c.secrets);
    EXPECT_EQ(matcher.masked(c.text, "#", SecretMatcher::Reach::beginnings), c.written) << c.what;
    EXPECT_EQ(matcher.masked(c.text, "#", SecretMatcher::Reach::cut_beginnings), c.compared)
        << c.what;
  }
}

// A beginning that lies inside a place the caller names (where a message quotes the test's own
// locator) stays; the whole value, and a beginning elsewhere, do not.
TEST(SecretMatcher, ABeginningInsideAnOwnPlaceStays) {
  const SecretMatcher matcher({"Password-7Qm2Vx9L"});
  struct Own {
    std::string text;
    std::vector<SecretMatcher::Place> own;
    std::string masked;
  };
  const std::vector<Own> cases = {
      {"name~\"Password\" and Password", {{6, 14}}, "name~\"Password\" and #"},
      {"name~\"PASSWORD\"", {{6, 14}}, "name~\"PASSWORD\""},
      {"name~\"Password\"", {{7, 14}}, "name~\"#\""},
      {"Password-7Qm2Vx9L", {{0, 17}}, "#"},
      {"Password-7Qm%2D", {{0, 16}}, "Password-7Qm%2D"},
  };
  for (const Own& c : cases)
    EXPECT_EQ(matcher.masked(c.text, "#", SecretMatcher::Reach::beginnings, c.own), c.masked)
        << c.text;
}

TEST(SecretMatcher, NoSixCharacterPieceOfAnEchoedSecretSurvives) {
  const std::string secret = "Xk9mQ2vL7pR4tW8zB3nJ";
  std::string echo;
  for (std::size_t n = 1; n <= secret.size(); ++n) echo += "input " + secret.substr(0, n) + "\n";
  // A cut of the log keeps the front of its last line.
  echo += "input " + secret.substr(0, 13);
  const std::string masked = SecretMatcher({secret}).masked(echo, "[hidden]");
  EXPECT_EQ(testing::leaked_piece(masked, {secret}), std::nullopt) << masked;
}

TEST(SecretSpellings, EachSpellingOutputsUse) {
  struct Spelled {
    const char* what;
    std::string value;
    std::vector<std::string> spellings;
  };
  const std::vector<Spelled> cases = {
      {"letters and digits have one spelling", "Xk9mQ2vL7pR4", {"Xk9mQ2vL7pR4"}},
      {"a space and an ampersand", "a b&c", {"a b&c", "a%20b%26c", "a+b%26c", "a b&amp;c"}},
      {"what a form puts into an address",
       "Ab%&+ /=?#@:",
       {"Ab%&+ /=?#@:", "Ab%25%26%2B%20%2F%3D%3F%23%40%3A", "Ab%25%26%2b%20%2f%3d%3f%23%40%3a",
        "Ab%25%26%2B+%2F%3D%3F%23%40%3A", "Ab%25%26%2b+%2f%3d%3f%23%40%3a", "Ab%&amp;+ /=?#@:"}},
      {"quotes, a backslash and a letter outside ASCII, also as an ISO-8859-1 page sends it",
       "Cd\"\\x/\xC3\xA9",
       {"Cd\"\\x/\xC3\xA9", "Cd%22%5Cx%2F%C3%A9", "Cd%22%5cx%2f%c3%a9", "Cd\\\"\\\\x/\xC3\xA9",
        "Cd&quot;\\x/\xC3\xA9", "Cd%22%5Cx%2F%E9", "Cd%22%5cx%2f%e9"}},
      {"a letter beyond ISO-8859-1 has no such spelling",
       "Zo\xC5\x82w",
       {"Zo\xC5\x82w", "Zo%C5%82w", "Zo%c5%82w"}},
      {"an apostrophe and angle brackets",
       "it's <b>",
       {"it's <b>", "it's%20%3Cb%3E", "it's%20%3cb%3e", "it%27s+%3Cb%3E", "it%27s+%3cb%3e",
        "it's &lt;b&gt;", "it&#39;s &lt;b&gt;", "it&#x27;s &lt;b&gt;"}},
      {"a quote and angle brackets, in a text and in an attribute",
       "a\"<b>",
       {"a\"<b>", "a%22%3Cb%3E", "a%22%3cb%3e", "a\\\"<b>", "a\"&lt;b&gt;", "a&quot;&lt;b&gt;",
        "a&quot;<b>"}},
      {"control characters, and white space as the page tree cleans it",
       "a\tb\n c",
       {"a\tb\n c", "a%09b%0A%20c", "a%09b%0a%20c", "a%09b%0A+c", "a%09b%0a+c", "a\\tb\\n c",
        "a b c"}},
  };
  for (const Spelled& c : cases) EXPECT_EQ(secret_spellings(c.value), c.spellings) << c.what;
}

TEST(SecretMatcher, EverySpellingAndItsBeginnings) {
  const std::string pw = "Ab%&+ /=?#@:\"\\x";
  const std::vector<MatchCase> cases = {
      {"the address a form led to",
       {pw},
       "/welcome?user=ann&pw=Ab%25%26%2B+%2F%3D%3F%23%40%3A%22%5Cx&go=1",
       "/welcome?user=ann&pw=#&go=1"},
      {"lower-case escapes", {pw}, "v=Ab%25%26%2b+%2f%3d%3f%23%40%3a%22%5cx", "v=#"},
      {"encodeURIComponent", {pw}, "v=Ab%25%26%2B%20%2F%3D%3F%23%40%3A%22%5Cx", "v=#"},
      {"a JSON request body", {pw}, R"({"pw":"Ab%&+ /=?#@:\"\\x"})", R"({"pw":"#"})"},
      {"the page tree",
       {pw},
       R"(- document "Signing in with Ab%&+ /=?#@:\"\\x")",
       R"(- document "Signing in with #")"},
      {"an attribute", {pw}, R"(<input value="Ab%&amp;+ /=?#@:&quot;\x">)", R"(<input value="#">)"},
      {"the beginning of a spelling", {pw}, "pw=Ab%25%26%2B+ then", "pw=# then"},
      // Decoded, the escapes and the space after them are the value's first six characters.
      {"the beginning of what the escapes stand for", {pw}, "pw=Ab%25%26%2B then", "pw=#then"},
      {"six characters of a spelling", {pw}, "pw=Ab%25% then", "pw=# then"},
      {"five stay", {pw}, "pw=Ab%25 then", "pw=Ab%25 then"},
      {"a short value's spellings are found whole only",
       {"a b&c"},
       "q=a+b%26c q=a+b%2",
       "q=# q=a+b%2"},
  };
  for (const MatchCase& c : cases) {
    std::string text = c.text;
    SecretMatcher(c.secrets).mask(text, "#");
    EXPECT_EQ(text, c.masked) << c.what;
  }
}

// The page tree joins two elements with a space, and a page's form escapes bytes of its own
// charset in either case: neither hides a value.
TEST(SecretMatcher, WhiteSpaceBetweenElementsAndEscapesByTheirBytes) {
  const std::string pw = "Xk9mQ2vL7pR4";
  const std::string latin = "Z\xC3\xA9phyr-k\xC3\xBCnstler";  // Zéphyr-künstler
  const std::vector<MatchCase> cases = {
      {"a value held in two elements", {pw}, "key Xk9mQ2 vL7pR4 end", "key # end"},
      {"split early, and split twice", {pw}, "Xk 9mQ2v\nL7pR4.", "#."},
      {"a run of white space", {pw}, "Xk9mQ2v  \t L7pR4", "#"},
      {"white space counts as no character", {pw}, "Xk9m Q!", "Xk9m Q!"},
      {"a short value split in two", {"abc"}, "a bc", "#"},
      {"white space the value holds is matched as it is", {"ab cdefgh"}, "x ab cdefgh", "x #"},
      {"an ISO-8859-1 form", {latin}, "/next?pw=Z%E9phyr-k%FCnstler&go=1", "/next?pw=#&go=1"},
      {"lower-case ISO-8859-1 escapes", {latin}, "pw=Z%e9phyr-k%fcnstler", "pw=#"},
      {"the beginning of an ISO-8859-1 form", {latin}, "pw=Z%E9phyr then", "pw=# then"},
      {"escapes of any case and of letters a form leaves alone",
       {pw},
       "v=%58k9mQ2vL7p%52%34",
       "v=#"},
      {"digits of mixed case", {"Ab&Cd/Ef:Gh"}, "v=Ab%26Cd%2fEf%3AGh", "v=#"},
      {"a form's spaces as plus signs", {"a b c d e f g h"}, "q=a+b%20c+d+e+f+g+h", "q=#"},
      {"an escape that is none stays", {pw}, "100%zz Xk9mQ", "100%zz Xk9mQ"},
  };
  for (const MatchCase& c : cases) {
    std::string text = c.text;
    SecretMatcher(c.secrets).mask(text, "#");
    EXPECT_EQ(text, c.masked) << c.what;
  }
}

TEST(SecretMatcher, NoSixCharacterPieceOfAnySpellingSurvivesACut) {
  const std::string pw = "Ab%&+ /=?#@:\"\\x<'>";
  const std::vector<std::string> spellings = secret_spellings(pw);
  std::string text;
  for (const std::string& spelling : spellings) {
    for (std::size_t n = 6; n <= spelling.size(); ++n) text += "[" + spelling.substr(0, n) + "]\n";
  }
  const std::string masked = SecretMatcher({pw}).masked(text, "#");
  EXPECT_EQ(testing::leaked_piece(masked, spellings), std::nullopt) << masked;
}

TEST(SecretMatcher, WholeValuesOnlyWhenAsked) {
  const SecretMatcher matcher({"Xk9mQ2vL7pR4"});
  std::string text = "Xk9mQ2 and Xk9mQ2vL7pR4";
  EXPECT_TRUE(matcher.mask(text, "#", SecretMatcher::Reach::whole_values));
  EXPECT_EQ(text, "Xk9mQ2 and #");
}

TEST(SecretMatcher, MovedMatcherStillFinds) {
  // Short values live inside the matcher's own storage; moving it must keep the search intact.
  SecretMatcher first({"abc", "Xk9mQ2vL7pR4"});
  SecretMatcher moved(std::move(first));
  SecretMatcher assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.masked("abc Xk9mQ2v", "#"), "# #");
}

}  // namespace
}  // namespace velkor::util
