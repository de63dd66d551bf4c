// The guide texts file: every check in its order with its message, and what a good file gives.
#include <gtest/gtest.h>

#include "guide/texts.hpp"

using namespace velkor;
using namespace velkor::guide;

namespace {

// Feeds small JSON documents to the parser and compares either the one error message or the parsed
// values. The helper here folds both outcomes into a string, so a table row needs only a text and
// its expected message. A second helper supplies a valid base document, to which a row adds just
// the members under test. The last test checks what cleaning and defaults leave in an accepted
// file.
std::string problem(std::string_view text) {
  auto parsed = parse_guide_texts(text);
  return parsed ? "(parsed)" : parsed.error();
}

// `members` must be empty or start with a comma, since it follows the title directly. The fixed
// part is 60 characters long and counts in reported columns: the second "Pay" key of the duplicate
// row ends at 60 + 37 = column 97. Changing this text moves the columns expected below.
std::string doc(std::string_view members) {
  return std::string(R"({"version": 1, "langs": ["en", "es"], "title": {"en": "Pay"})") +
         std::string(members) + "}";
}

}  // namespace

TEST(GuideTexts, ChecksInOrderWithTheirMessages) {
  // One character over the limit of 120, used for both a title and a step key.
  const std::string long121(121, 'x');
  const std::vector<std::pair<std::string, std::string>> cases = {
      // An editor's byte order mark is read past; a key written twice is refused by its path.
      {"\xEF\xBB\xBF{}", R"("version" must be 1)"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "not valid JSON: expected value at line 1 column 1"},
      {doc(R"(, "steps": {"Pay": {"en": "a"}, "Pay": {"en": "b"}})"),
       "duplicate field `steps.Pay` at line 1 column 97"},
      {doc(R"(, "names": {"Sign in": {"es": "Entrar", "es": "Acceder"}})"),
       R"(duplicate field `names."Sign in".es` at line 1 column 104)"},
      {"[1]", "must be a JSON object"},
      {R"({"comment": 1, "version": 1})",
       R"(unknown field "comment" (expected version, langs, title, intro, steps, names, pace))"},
      {R"({"zeta": 1, "alpha": 2})",
       R"(unknown field "alpha" (expected version, langs, title, intro, steps, names, pace))"},
      {"{}", R"("version" must be 1)"},
      {R"({"version": 2})", R"("version" must be 1)"},
      {R"({"version": 1.0})", R"("version" must be 1)"},
      {R"({"version": "1"})", R"("version" must be 1)"},
      {R"({"version": 1})", R"("langs" must be a list like ["en", "pl"])"},
      {R"({"version": 1, "langs": ["en", 2]})", R"("langs" must hold only text)"},
      {R"({"version": 1, "langs": ["en", "en"]})", R"("langs" lists "en" twice)"},
      {R"({"version": 1, "langs": ["EN"]})",
       R"(langs: unknown language code "EN" (supported: en, es, pl))"},
      {R"({"version": 1, "langs": []})", R"("langs" must list at least one language)"},
      {R"({"version": 1, "langs": ["en"]})", R"("title" is required: {"en": "…", …})"},
      {R"({"version": 1, "langs": ["en"], "title": null})",
       R"(title must be an object like {"en": "…", "pl": "…"})"},
      {R"({"version": 1, "langs": ["en"], "title": {"es": "x"}})",
       R"(title: language "es" is not listed in "langs")"},
      {R"({"version": 1, "langs": ["en"], "title": {"en": 5}})", "title.en must be text"},
      {R"({"version": 1, "langs": ["en"], "title": {"en": ")" + long121 + R"("}})",
       "title.en is longer than 120 characters"},
      {R"({"version": 1, "langs": ["en"], "title": {"en": "   "}})", "title.en is empty"},
      {R"({"version": 1, "langs": ["en"], "title": {"en": "a\nb"}})",
       "title.en has a control character"},
      {doc(R"(, "intro": {"en": "a\tb"})"), "intro.en has a control character"},
      {doc(R"(, "steps": null)"), R"("steps" must be an object keyed by step name)"},
      {doc(R"(, "steps": {")" + long121 + R"(": {}})"), "a step key is longer than 120 characters"},
      {doc(R"(, "steps": {"Pay": {"en": "x\u0080y"}})"),
       R"(steps["Pay"].en has a control character)"},
      {doc(R"(, "names": [])"),
       R"("names" must be an object keyed by the name as the script writes it)"},
      {doc(R"(, "names": {"Sign in": {"pl": "x"}})"),
       R"(names["Sign in"]: language "pl" is not listed in "langs")"},
      {doc(R"(, "pace": 3)"),
       R"("pace" must be an object like {"minMs": 1200, "perCharMs": 55, "maxMs": 8000})"},
      {doc(R"(, "pace": {"minMs": 9000})"), "pace.minMs is larger than pace.maxMs"},
      {doc(R"(, "pace": {"minMs": 10001})"),
       "pace.minMs must be a whole number of milliseconds from 0 to 10000"},
      {doc(R"(, "pace": {"maxMs": -1})"),
       "pace.maxMs must be a whole number of milliseconds from 0 to 30000"},
      {doc(R"(, "pace": {"perCharMs": 1.0})"),
       "pace.perCharMs must be a whole number of milliseconds from 0 to 500"},
      {doc(R"(, "pace": {"speed": 1})"),
       R"(pace: unknown field "speed" (expected minMs, perCharMs, maxMs))"},
  };
  // Some rows hold more than one fault and so fix the order of the checks. An unknown field is
  // reported before a missing version, and "alpha" before "zeta" although "zeta" is written first.
  // A minMs of 9000 passes its own range of 0 to 10000, then fails against the default maxMs of
  // 8000, which applies because the row gives none.
  for (const auto& [text, expected] : cases) EXPECT_EQ(problem(text), expected) << text;
}

TEST(GuideTexts, StepAndNameLimitsCountEntries) {
  std::string steps = R"(, "steps": {)";
  // The keys s0 to s200 make 201 entries, one over the limit. They all differ, so the duplicate
  // check cannot answer first, and empty objects are valid values, so the count is the only fault.
  for (int i = 0; i < 201; ++i) {
    if (i) steps += ',';
    steps += "\"s" + std::to_string(i);
    steps += "\": {}";
  }
  // The brace added here closes "steps"; `doc` closes the whole document.
  EXPECT_EQ(problem(doc(steps + "}")), R"("steps" has more than 200 entries)");
}

TEST(GuideTexts, AGoodFileParsesWithTrimmedStepKeysAndExactNameKeys) {
  auto texts = parse_guide_texts(doc(
      R"(, "intro": {"en": " First\nSecond "}, "steps": {" Pay ": {"en": "old"}, "Pay": {"en": "Pay now", "es": "Pagar"}, "Open": {}},)"
      R"( "names": {"Sign in ": {"es": "Entrar"}}, "pace": {})"));
  // Must stop the test on failure, because the lines below dereference `texts`.
  ASSERT_TRUE(texts) << texts.error();
  EXPECT_EQ(texts->langs, (std::vector<Lang>{Lang::en, Lang::es}));
  // The intro is trimmed at its ends but keeps its inner line break, which a title may not have.
  EXPECT_EQ(texts->intro->at(Lang::en), "First\nSecond");
  // " Pay " and "Pay" clean to one key; the later one in byte order ("Pay") wins.
  EXPECT_EQ(texts->steps.at("Pay").at(Lang::es), "Pagar");
  // A step without any text keeps its entry, with no languages in it.
  EXPECT_TRUE(texts->steps.at("Open").empty());
  EXPECT_TRUE(texts->names.contains("Sign in "));
  // An empty "pace" object takes every default, while null, as the next check shows, counts as no
  // pace at all.
  EXPECT_EQ(texts->pace, (model::Pace{1200, 55, 8000}));
  EXPECT_EQ(parse_guide_texts(doc(R"(, "intro": null, "pace": null)"))->pace, std::nullopt);
}
