#include "util/secret_match.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "secret_pieces.hpp"

namespace velkor::util {
namespace {

struct Case {
  const char* what;
  std::vector<std::string> secrets;
  std::string text;
  std::string masked;
};

TEST(SecretMatcher, WholeValuesAndTheBeginningsOfLongOnes) {
  const std::vector<Case> cases = {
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
  };
  for (const Case& c : cases) {
    const SecretMatcher matcher(c.secrets);
    std::string text = c.text;
    EXPECT_EQ(matcher.mask(text, "#"), c.text != c.masked) << c.what;
    EXPECT_EQ(text, c.masked) << c.what;
  }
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
