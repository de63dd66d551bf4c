// The guides' language texts and the text rules that turn a run's data into guide text.
#include <gtest/gtest.h>

#include "guide/strings.hpp"
#include "guide_samples.hpp"

using namespace velkor;
using namespace velkor::guide;

// Pins the exact wording that comes out of the guide text functions: filled templates, captions,
// step titles, the warning of a failed run and the choice of language. Models are built in place
// and passed straight to the functions, so nothing touches the disk. Each test keeps its own data
// and can run alone.
TEST(GuideStrings, FillPlaceholders) {
  const std::vector<std::tuple<
      std::string, std::vector<std::pair<std::string_view, std::string_view>>, std::string>>
      cases = {
          {"press «{key}» in «{name}»",
           {{"key", "Enter"}, {"name", "Search"}},
           "press «Enter» in «Search»"},
          {"press «{key}» in «{name}»", {{"key", "Enter"}}, "press «Enter» in «{name}»"},
          {"{n}{n}", {{"n", "4"}}, "44"},
          {"{", {{"n", "4"}}, "{"},
          {"{{n}}", {{"n", "4"}}, "{4}"},
          {"{name", {{"name", "x"}}, "{name"},
          {"{n}", {{"n", "{n}"}}, "{n}"},
      };
  // Values put in are not scanned again, so "{n}" filled with "{n}" stays "{n}". Unknown names and
  // unclosed braces stay as written.
  for (const auto& [tmpl, pairs, expected] : cases)
    EXPECT_EQ(fill_placeholders(tmpl, pairs), expected) << tmpl;
}

TEST(GuideStrings, CaptionsStepTitlesAndWarnings) {
  EXPECT_EQ(caption_with_value(Lang::pl, true, "Hasło"), "wpisz swoje hasło w polu «Hasło»");
  EXPECT_EQ(caption_with_value(Lang::es, false, "Código"), "escribe el valor en «Código»");
  // The carriage return and the line feed each become a space, hence two spaces between the
  // letters.
  EXPECT_EQ(one_line_text(" a\r\nb "), "a  b");

  model::Step blank;
  blank.index = 2;
  blank.name = "  ";
  EXPECT_EQ(step_title(blank, Lang::en, {}), "Step 2");
  EXPECT_EQ(step_title(blank, Lang::pl, {}), "Krok 2");
  model::Step menu;
  menu.index = 3;
  menu.name = "Menu";
  EXPECT_EQ(step_title(menu, Lang::en, {{"Menu", "Open\nthe menu"}}), "Open the menu");
  // A blank text for the step gives the numbered title, not the name "Menu".
  EXPECT_EQ(step_title(menu, Lang::es, {{"Menu", "  "}}), "Paso 3");
  menu.name = " Menu ";
  EXPECT_EQ(step_title(menu, Lang::en, {{"Menu", "Abrir"}}), "Abrir");

  model::Action a;
  // A blank guideCaption suppresses the caption; only an absent one falls back to `caption`.
  a.guideCaption = "   ";
  a.caption = "open the menu";
  EXPECT_EQ(action_caption(a), std::nullopt);
  a.guideCaption.reset();
  a.caption = "haz clic en «Guardar»\n";
  EXPECT_EQ(action_caption(a), "Haz clic en «Guardar»");
  // Capitalising works on whole characters, not bytes, and may lengthen the text.
  a.caption = "ßtraße";
  EXPECT_EQ(action_caption(a), "SStraße");
  a.caption = "łódź";
  EXPECT_EQ(action_caption(a), "Łódź");

  model::Report r;
  r.status = model::RunStatus::failed;
  model::Step s1, s2, s3;
  s1.index = 1, s1.status = model::RunStatus::failed;
  s2.index = 2, s2.status = model::RunStatus::passed;
  s3.index = 3, s3.status = model::RunStatus::failed;
  r.steps = {s2, s1, s3};
  EXPECT_EQ(
      guide_warning(r, Lang::en),
      "This walkthrough did not complete: step 1 failed. Do not publish this guide as it is.");
  // With no failed step to name, the warning blames the test as a whole.
  r.steps = {s2};
  EXPECT_EQ(
      guide_warning(r, Lang::en),
      "This walkthrough did not complete: the test failed. Do not publish this guide as it is.");
  r.status = model::RunStatus::running;
  EXPECT_EQ(guide_warning(r, Lang::en), std::nullopt);
}

TEST(GuideStrings, LanguageOfARun) {
  model::Report r;
  EXPECT_EQ(guide_lang_of(r), Lang::en);
  r.guide = velkor::testing::guide_info("es-MX");
  EXPECT_EQ(guide_lang_of(r), Lang::es);
  // Letter case and the region part are ignored; an unsupported language falls back to English.
  r.guide->lang = "ES_es";
  EXPECT_EQ(guide_lang_of(r), Lang::es);
  r.guide->lang = "de";
  EXPECT_EQ(guide_lang_of(r), Lang::en);
  EXPECT_EQ(guide_strings(Lang::pl).code, "pl");
  EXPECT_EQ(guide_strings(Lang::es).password_words.size(), 3u);
}
