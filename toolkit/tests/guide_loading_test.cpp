// Loading a saved test's guide texts before a guide run: where the file is, the file rules, the
// missing-file rule, and the completeness check, with every problem of every test together.
#include <gtest/gtest.h>
#include <unistd.h>

#include <variant>

#include "guide/loading.hpp"
#include "temp_dir.hpp"

using namespace velkor;
using namespace velkor::guide;
namespace fs = std::filesystem;

namespace {

// The script is never run; the loader reads the guide option and the step names "Open" and "Pay"
// from this source text.
constexpr std::string_view kGuideScript =
    "velkor.test('Checkout', async () => {\n"
    "  await velkor.step('Open', async () => {});\n"
    "  await velkor.step('Pay', async () => {});\n"
    "}, {guide: {lang: 'en'}});\n";

// Reduces the three outcomes to one list that tests can compare. The parentheses keep the two
// outcomes without problems apart from real messages.
std::vector<std::string> problems(const GuideTextsLoad& load) {
  if (auto* failed = std::get_if<GuideTextsFailed>(&load)) return failed->problems;
  if (std::holds_alternative<GuideTextsNotNeeded>(load)) return {"(not needed)"};
  return {"(loaded)"};
}

// Has a title and both of kGuideScript's steps in English and Spanish, so a load that fails with
// this content fails because of the file and not its texts.
const std::string kComplete =
    R"({"version": 1, "langs": ["en", "es"], "title": {"en": "Pay", "es": "Pagar"},)"
    R"( "steps": {"Open": {"en": "Open", "es": "Abrir"}, "Pay": {"en": "Pay", "es": "Pagar"}}})";

}  // namespace

TEST(GuideLoading, TextsFileNameFollowsTheTestFile) {
  EXPECT_EQ(guide_texts_path("/p/.velkor/tests/login.velkor.js"),
            fs::path("/p/.velkor/tests/login.guide.json"));
  // The .velkor.js ending must match in case. A path without it has no texts file, and neither
  // does the next one, whose 0xFF byte can't occur in UTF-8.
  EXPECT_EQ(guide_texts_path("/p/Login.VELKOR.JS"), std::nullopt);
  EXPECT_EQ(guide_texts_path(std::string("/p/\xFF.velkor.js")), std::nullopt);
}

TEST(GuideLoading, FileRules) {
  velkor::testing::TempDir dir("velkor-guide-load");
  const fs::path test = dir.path() / "checkout.velkor.js";
  const fs::path texts = dir.path() / "checkout.guide.json";
  const std::vector<Lang> en{Lang::en};

  // The source has a step but no guide option, so the absent texts file is no problem here.
  EXPECT_EQ(problems(load_guide_texts(test, "velkor.step('x')", en)),
            std::vector<std::string>{"(not needed)"});
  EXPECT_EQ(problems(load_guide_texts(test, kGuideScript, {Lang::en, Lang::pl})),
            std::vector<std::string>{
                "checkout.guide.json not found: a guide in en, pl needs the texts of each "
                "language in that file next to the test"});

  fs::create_directory(texts);
  EXPECT_EQ(problems(load_guide_texts(test, kGuideScript, en)),
            std::vector<std::string>{"checkout.guide.json is not a regular file"});
  fs::remove(texts);

  dir.write("real.json", kComplete);
  // The target is a complete and valid file, so the refusal is due to the link alone.
  fs::create_symlink(dir.path() / "real.json", texts);
  EXPECT_EQ(problems(load_guide_texts(test, kGuideScript, en)),
            std::vector<std::string>{"checkout.guide.json is not a regular file"});
  fs::remove(texts);

  // Exactly the limit is read (and then judged as JSON); one byte more is refused unread.
  dir.write("checkout.guide.json", kComplete + std::string(262144 - kComplete.size(), ' '));
  // 262144 is 256 * 1024. The padding is trailing blanks, which JSON allows, so the content stays
  // valid and the size is all that changes between this load and the next.
  EXPECT_EQ(problems(load_guide_texts(test, kGuideScript, en)),
            std::vector<std::string>{"(loaded)"});
  dir.write("checkout.guide.json", kComplete + std::string(262145 - kComplete.size(), ' '));
  EXPECT_EQ(problems(load_guide_texts(test, kGuideScript, en)),
            std::vector<std::string>{"checkout.guide.json is larger than 256 KiB"});

  // The byte 0xFF sits inside a JSON string. The encoding is reported as the problem, not a JSON
  // error or the unknown key.
  dir.write("checkout.guide.json", "{\"version\": 1, \"x\xFF\": 1}");
  EXPECT_EQ(problems(load_guide_texts(test, kGuideScript, en)),
            std::vector<std::string>{"checkout.guide.json is not UTF-8 text"});

  dir.write("checkout.guide.json", R"({"version": 2})");
  // The file also lacks "langs" and "title", yet the version is the sole problem reported: with
  // another version the remaining rules are not applied.
  EXPECT_EQ(problems(load_guide_texts(test, kGuideScript, en)),
            std::vector<std::string>{R"(checkout.guide.json: "version" must be 1)"});

  // A FIFO in the file's place is refused without blocking the loader.
  fs::remove(texts);
  // Nothing opens the other end, so an ordinary blocking open for reading would wait here forever.
  ASSERT_EQ(::mkfifo(texts.c_str(), 0600), 0);
  EXPECT_EQ(problems(load_guide_texts(test, kGuideScript, en)),
            std::vector<std::string>{"checkout.guide.json is not a regular file"});
}

TEST(GuideLoading, CompletenessNamesEveryGapInOrder) {
  velkor::testing::TempDir dir("velkor-guide-complete");
  const fs::path test = dir.path() / "pay.velkor.js";
  dir.write("pay.guide.json",
            R"({"version": 1, "langs": ["en", "es"], "title": {"en": "Pay", "es": "Pagar"},)"
            R"( "steps": {"Pay": {"en": "Pay"}, "Zzz": {"en": "z"}}})");
  // Problems are grouped by requested language. For es the script's steps come first, "Open"
  // missing from the file and "Pay" lacking es, then "Zzz", which is in the file alone. A language
  // absent from "langs" gives one line instead of one per text. English gaps are not reported,
  // since English was not requested.
  EXPECT_EQ(problems(load_guide_texts(test, kGuideScript, {Lang::es, Lang::pl})),
            (std::vector<std::string>{R"(pay.guide.json: es: steps["Open"].es has no text)",
                                      R"(pay.guide.json: es: steps["Pay"].es has no text)",
                                      R"(pay.guide.json: es: steps["Zzz"].es has no text)",
                                      R"(pay.guide.json: pl: not listed in "langs")"}));

  const std::string intro_script = "velkor.test('x', fn, {guide: {lang: 'en', intro: 'Hi'}});";
  dir.write("pay.guide.json", R"({"version": 1, "langs": ["en"], "title": {}})");
  // The file has no intro at all, but the script does, so an intro in each requested language is
  // needed and the message says why.
  EXPECT_EQ(problems(load_guide_texts(test, intro_script, {Lang::en})),
            (std::vector<std::string>{"pay.guide.json: en: title.en has no text",
                                      "pay.guide.json: en: intro.en has no text (the script gives "
                                      "the guide an intro of its own)"}));
  dir.write("pay.guide.json",
            R"({"version": 1, "langs": ["en"], "title": {"en": "t"}, "intro": {}})");
  // Now the file has an "intro" entry itself, though an empty one. That alone makes the text
  // necessary, so the message doesn't mention the script.
  EXPECT_EQ(problems(load_guide_texts(test, intro_script, {Lang::en})),
            std::vector<std::string>{"pay.guide.json: en: intro.en has no text"});
}

TEST(GuideLoading, ScriptStepNamesNeedingTexts) {
  // Names with escapes or template parts are looked up when they start instead; a name written
  // with blanks around it is trimmed, as the file's keys are, so it can be matched.
  const std::string source =
      "velkor.step('Open', f); velkor.step(\"A\\\"b\", f); velkor.step(`x${y}`, f);\n"
      "velkor.step('  Pay  ', f); velkor.step('   ', f); velkor.step('Open', f);";
  // "Open" appears twice because repeats are kept in source order. The name with an escaped quote
  // and the template with ${y} are left out, "  Pay  " is trimmed to "Pay", and the all-blank name
  // is dropped.
  EXPECT_EQ(step_names_needing_texts(source), (std::vector<std::string>{"Open", "Pay", "Open"}));

  velkor::testing::TempDir dir("velkor-guide-trim");
  dir.write(
      "t.guide.json",
      R"({"version": 1, "langs": ["en"], "title": {"en": "T"}, "steps": {"Pay": {"en": "Pay"}}})");
  // An empty guide object is enough to make this a guide script. The step ' Pay ' finds its text
  // because it is trimmed to the file's key "Pay".
  EXPECT_EQ(problems(load_guide_texts(
                dir.path() / "t.velkor.js",
                "velkor.test('t', async () => { await velkor.step(' Pay ', f); }, {guide: {}})",
                {Lang::en})),
            std::vector<std::string>{"(loaded)"});
}

TEST(GuideLoading, EveryProblemOfEveryTestTogether) {
  velkor::testing::TempDir dir("velkor-guide-ready");
  // The file has a title but no steps, so b fails on completeness, while a has no file at all. The
  // plain script c has no guide and adds no problem.
  dir.write("b.guide.json", R"({"version": 1, "langs": ["en"], "title": {"en": "B"}})");
  const std::string plain = "velkor.step('x', f);";
  const std::vector<GuideTestSource> tests = {
      {dir.path() / "a.velkor.js", kGuideScript},
      {dir.path() / "b.velkor.js", kGuideScript},
      {dir.path() / "c.velkor.js", plain},
  };
  // The list follows the order of the tests, and a missing file for the first doesn't stop the
  // check of the second.
  EXPECT_EQ(check_guide_texts_ready(tests, {Lang::en}),
            (std::vector<std::string>{"a.guide.json not found: a guide in en needs the texts of "
                                      "each language in that file next to the test",
                                      R"(b.guide.json: en: steps["Open"].en has no text)",
                                      R"(b.guide.json: en: steps["Pay"].en has no text)"}));
  // With no languages requested there is nothing to check, so even the missing a.guide.json goes
  // unreported.
  EXPECT_TRUE(check_guide_texts_ready(tests, {}).empty());
}
