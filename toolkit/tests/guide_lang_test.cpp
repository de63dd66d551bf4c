// Guide language codes: the lenient one-code reader, lists from people and tools, and the strict
// keys of the guide texts file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "guide/lang.hpp"
#include "json/value_fwd.hpp"

using namespace velkor;
using namespace velkor::guide;

namespace {

// Turns either outcome into one string, so a test line can compare lists and errors alike: codes
// joined by commas, an empty string for an empty list, or the message after "error: ".
std::string codes(const Result<std::vector<Lang>>& langs) {
  if (!langs) return "error: " + langs.error().text();
  std::string out;
  for (Lang l : *langs) out += std::string(out.empty() ? "" : ",") + std::string(lang_code(l));
  return out;
}

}  // namespace

TEST(GuideLang, ParseLangIsLenientAboutCaseSuffixAndBlanks) {
  // Two letters count when the text ends there or a hyphen or underscore follows: "EN-" passes
  // with an empty suffix, "eng" does not. The last case starts with the UTF-8 bytes of a wide
  // Unicode blank (U+2003). Its literal is split because "e" is a hex digit and would otherwise be
  // read as part of the \x83 escape.
  const std::vector<std::pair<std::string, std::optional<Lang>>> cases = {
      {"PL", Lang::pl},
      {"pl-PL", Lang::pl},
      {"es_MX", Lang::es},
      {" en ", Lang::en},
      {"EN-", Lang::en},
      {"eng", std::nullopt},
      {"-en", std::nullopt},
      {"", std::nullopt},
      {"e", std::nullopt},
      {"\xE2\x80\x83"
       "es\t",
       Lang::es},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_lang(text), expected) << text;
}

TEST(GuideLang, ParseLangsKeepsFirstAppearanceAndNamesTheBadPiece) {
  EXPECT_EQ(codes(parse_langs({"en,pl"})), "en,pl");
  // Every argument may itself be a comma list. The pieces form one sequence, and a language seen
  // before is dropped, as "pl-PL" is after "pl" in the next check.
  EXPECT_EQ(codes(parse_langs({"pl", "en, PL"})), "pl,en");
  EXPECT_EQ(codes(parse_langs({"pl, pl-PL"})), "pl");
  // Blank pieces are skipped without an error, so the result is a successful empty list.
  EXPECT_EQ(codes(parse_langs({" , ,"})), "");
  EXPECT_EQ(codes(parse_langs({"es-419"})), "es");
  EXPECT_EQ(codes(parse_langs({"de"})), R"(error: unknown language "de" (supported: en, es, pl))");
  EXPECT_EQ(codes(parse_langs({"en", "xx"})),
            R"(error: unknown language "xx" (supported: en, es, pl))");
  // One suffix is accepted, as in "es-419", but a second one makes the piece unknown.
  EXPECT_EQ(codes(parse_langs({"en-Latn-GB"})),
            R"(error: unknown language "en-Latn-GB" (supported: en, es, pl))");
  // A long piece is shortened in the message: of its 20 letters the first 16 are shown, followed
  // by an ellipsis character.
  EXPECT_EQ(codes(parse_langs({"abcdefghijklmnopqrst"})),
            "error: unknown language \"abcdefghijklmnop\xE2\x80\xA6\" (supported: en, es, pl)");
}

TEST(GuideLang, ToolArgumentForms) {
  // A missing key, null and an empty list all mean that no language was chosen. A list with a
  // wrong element gets a different message from a value that is neither text nor list.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"lang": "es,pl"})", "es,pl"},
      {R"({"lang": []})", ""},
      {R"({"lang": null})", ""},
      {R"({})", ""},
      {R"({"lang": ["pl", "en"]})", "pl,en"},
      {R"({"lang": ["pl", 3]})", "error: lang must be a language code or a list of them"},
      {R"({"lang": 3})",
       R"(error: lang must be a language code ("pl") or a list of them (["en", "pl"]))"},
      {R"({"lang": {"a": 1}})",
       R"(error: lang must be a language code ("pl") or a list of them (["en", "pl"]))"},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(codes(parse_lang_arg(json::Value::parse(args))), expected) << args;
  }
}

TEST(GuideLang, FileKeysAreExact) {
  EXPECT_EQ(parse_lang_key("title", "en"), Lang::en);
  // The first three are spellings that parse_lang accepts for tool input. Keys in the texts file
  // must be the bare lower-case code, so that one language can't appear under two spellings.
  for (std::string key : {"EN", " en", "en-GB", "english"}) {
    auto lang = parse_lang_key("title", key);
    ASSERT_FALSE(lang) << key;
    EXPECT_EQ(lang.error().text(),
              "title: unknown language code \"" + key + "\" (supported: en, es, pl)");
  }
}
