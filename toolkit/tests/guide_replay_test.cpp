// A replay in one guide language: the script's guide option, the texts put into the run's guide
// record, step texts and translated locator names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "guide/loading.hpp"
#include "guide/replay.hpp"
#include "json/value_fwd.hpp"
#include "util/text.hpp"

using namespace velkor;
using namespace velkor::guide;

namespace {

// Parses a small guide.json and narrows it to Spanish. Its gaps are deliberate: "Open" has no
// Spanish text, the pace gives minMs alone, and the intro is there on request.
GuideLangTexts es_texts(bool with_intro) {
  std::string doc =
      R"({"version": 1, "langs": ["en", "es"], "title": {"en": "Checkout", "es": "Pago"},)"
      R"( "steps": {"Pay": {"es": "Pagar"}, "Open": {"en": "Open"}}, "names": {"Sign in": {"es": "Iniciar sesión"}},)"
      R"( "pace": {"minMs": 100})";
  // The closing brace is added at the parse call, so the intro can still be inserted as a last
  // member here.
  if (with_intro) doc += R"(, "intro": {"es": "Hola"})";
  auto texts = parse_guide_texts(doc + "}");
  EXPECT_TRUE(texts) << texts.error().text();
  return guide_texts_for_lang(*texts, Lang::es);
}

}  // namespace

TEST(GuideReplay, GuideOption) {
  // Null means that the script asks for no guide, which is not an error; an empty object asks for
  // one with all defaults.
  EXPECT_EQ(guide_options_from_value(json::Value(nullptr)).value(), std::nullopt);
  for (const json::Value& bad : {json::Value("es"), json::Value(5)}) {
    EXPECT_EQ(guide_options_from_value(bad).error().text(),
              "guide must be an object like {lang: 'es', title: '…', intro: '…'}");
  }
  EXPECT_EQ(guide_options_from_value(json::Value{{"title", 42}}).error().text(),
            "guide.title must be text");
  auto empty = guide_options_from_value(json::Value::object()).value();
  EXPECT_EQ(empty->lang, "en");
  EXPECT_EQ(empty->md, "guide.md");
  EXPECT_EQ(empty->html, "guide.html");
  EXPECT_FALSE(empty->title || empty->intro);
  auto full =
      guide_options_from_value(
          json::Value{
              {"lang", "es MX!"}, {"title", std::string(130, 't')}, {"intro", "a\nb"}, {"x", 1}})
          .value();
  // Characters that do not belong in a language code are dropped, so "es MX!" becomes esMX. A
  // title of 130 characters is cut to 120 plus an ellipsis, the intro keeps its line break, and
  // the unknown key x is ignored.
  EXPECT_EQ(full->lang, "esMX");
  EXPECT_EQ(*full->title, std::string(120, 't') + "\xE2\x80\xA6");
  EXPECT_EQ(*full->intro, "a\nb");
  EXPECT_EQ(guide_options_from_value(json::Value{{"title", "   "}}).value()->title, std::nullopt);
  // A long language code ends in a letter, so it is not given an ellipsis as a long title is.
  EXPECT_EQ(
      *guide_options_from_value(json::Value{{"lang", std::string(20, 'a')}}).value()->lang.rbegin(),
      'a');
}

TEST(GuideReplay, TheFileDecidesTheGuideAtTheStart) {
  model::GuideInfo guide = *guide_options_from_value(json::Value{{"title", "Checkout"}}).value();
  // On success the check also writes into guide: language, title and intro from the file replace
  // those of the script. stepTitles receives Pay alone, because Open has no Spanish text, and the
  // two pace values that the file omits keep their defaults.
  EXPECT_EQ(check_guide_intro(es_texts(true), guide), std::nullopt);
  EXPECT_EQ(guide.lang, "es");
  EXPECT_EQ(guide.title, "Pago");
  EXPECT_EQ(guide.intro, "Hola");
  EXPECT_EQ(guide.stepTitles, (std::map<std::string, std::string>{{"Pay", "Pagar"}}));
  EXPECT_EQ(guide.pace, (model::Pace{100, 55, 8000}));

  model::GuideInfo with_intro = *guide_options_from_value(json::Value{{"intro", "Hi"}}).value();
  EXPECT_EQ(
      check_guide_intro(es_texts(false), with_intro),
      "the script gives the guide an intro, but the guide.json has no \"intro\" for es: add it, or "
      "remove the intro from the script");
  // The refused check leaves the record as it was, still in en, so a failure does not produce a
  // half-translated guide.
  EXPECT_EQ(with_intro.lang, "en");
}

TEST(GuideReplay, StepTexts) {
  const auto texts = es_texts(false);
  EXPECT_EQ(check_guide_step_text(texts, "Pay"), std::nullopt);
  // Blanks around a step name are ignored, but the rest must match exactly. A step with a text in
  // another language alone, like Open, is an error and does not fall back to English.
  EXPECT_EQ(check_guide_step_text(texts, " Pay "), std::nullopt);
  EXPECT_EQ(check_guide_step_text(texts, "Pay!"),
            R"(the guide.json has no text for step "Pay!" in es: add steps["Pay!"].es)");
  EXPECT_EQ(check_guide_step_text(texts, "Open"),
            R"(the guide.json has no text for step "Open" in es: add steps["Open"].es)");
}

// The check before a run asks the file for the keys of the script's step names; when the step
// starts, its recorded name (cleaned and cut to 120 characters) is looked up. Both must name
// the same key, also when invisible characters stand around the blanks of a name.
TEST(GuideReplay, TheCheckBeforeARunAndTheStepStartAgreeOnEveryKey) {
  // The last two names sit right at the limit of 120 characters. One has three leading blanks and
  // 117 letters, so trimming and cutting must happen in the same order on both sides. The other
  // has 120 characters but 121 bytes in UTF-8, so a cut by bytes would lose a letter.
  const std::vector<std::string> names = {
      "Pay",
      "  Pay  ",
      "\u200b Pay",
      "Pay \u2060",
      "\ufeff \u200b  Pay",
      "   " + std::string(117, 'x'),
      "a\u00e9" + std::string(118, 'w'),
  };
  for (const std::string& name : names) {
    // Takes the key from script source, as the check before a run does, and stores a text under
    // it. The recorded form of the same name must then find that text.
    const auto keys = step_names_needing_texts("velkor.step('" + name + "', f);");
    ASSERT_EQ(keys.size(), 1u) << name;
    GuideLangTexts texts;
    texts.lang = Lang::en;
    texts.steps[keys[0]] = "text";
    const std::string recorded = util::clip_text(name, 120, false);
    EXPECT_EQ(check_guide_step_text(texts, recorded), std::nullopt) << name;
  }
}

TEST(GuideReplay, LocatorNamesAreTranslatedExactly) {
  const auto names = es_texts(false).names;
  struct Case {
    std::string tool;
    json::Value args;
    json::Value expected;
  };
  // The name is looked up inside locator for click and at the top level for find; a click with a
  // top-level name stays as it is. Matching is exact, so another case, a trailing blank or a
  // number leaves the arguments unchanged.
  const std::vector<Case> cases = {
      {"click",
       {{"locator", {{"role", "button"}, {"name", "Sign in"}}}},
       {{"locator", {{"role", "button"}, {"name", "Iniciar sesión"}}}}},
      {"find",
       {{"role", "button"}, {"name", "Sign in"}},
       {{"role", "button"}, {"name", "Iniciar sesión"}}},
      {"click",
       {{"role", "button"}, {"name", "Sign in"}},
       {{"role", "button"}, {"name", "Sign in"}}},
      {"click", {{"locator", {{"name", "sign in"}}}}, {{"locator", {{"name", "sign in"}}}}},
      {"click", {{"locator", {{"name", "Sign in "}}}}, {{"locator", {{"name", "Sign in "}}}}},
      {"click", {{"locator", {{"name", 5}}}}, {{"locator", {{"name", 5}}}}},
  };
  // Taken by value because apply_guide_names changes the arguments in place.
  for (auto c : cases) {
    apply_guide_names(names, c.tool, c.args);
    EXPECT_EQ(c.args, c.expected) << c.tool;
  }
  json::Value untouched = {{"locator", {{"name", "Sign in"}}}};
  // With no translations the arguments must come through untouched.
  apply_guide_names({}, "click", untouched);
  EXPECT_EQ(untouched["locator"]["name"], "Sign in");
}
