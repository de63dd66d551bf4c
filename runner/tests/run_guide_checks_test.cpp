// The checks a run with guide languages makes before any engine starts: every problem of every
// guide test's texts listed in one refusal, and test ids that would share a folder with a
// language.
#include <gtest/gtest.h>

#include "run/guide_checks.hpp"
#include "temp_dir.hpp"

namespace velkor::run {
namespace {

namespace fs = std::filesystem;
using guide::Lang;

const std::string kGuideScript = R"(await velkor.test("Pay", async () => {
  await velkor.step("Open", async () => {});
}, {guide: {title: "Pay"}});
)";

const std::string kPlainScript = R"(await velkor.test("Plain", async () => {
  await velkor.step("Open", async () => {});
});
)";

const std::string kEnglishOnly = R"({"version": 1, "langs": ["en"], "title": {"en": "Pay"},
  "steps": {"Open": {"en": "Open the shop"}}})";

struct Fixture {
  velkor::testing::TempDir dir{"velkor-guide-checks"};
  std::vector<runner::ProjectTest> tests;

  // Room for every test up front: the selection points into this list.
  Fixture() { tests.reserve(8); }

  SelectedTest add(const std::string& id, const std::string& source,
                   std::optional<std::string> texts = std::nullopt,
                   std::optional<std::string> skip = std::nullopt) {
    runner::ProjectTest t;
    t.test.meta.id = id;
    t.test.source = source;
    t.test.path = dir.write(id + ".velkor.js", source);
    if (texts) dir.write(id + ".guide.json", *texts);
    tests.push_back(std::move(t));
    SelectedTest s;
    s.test = &tests.back();
    s.skip_reason = std::move(skip);
    return s;
  }
};

TEST(RunGuideChecks, EveryProblemOfEveryRunnableGuideTestInOneRefusal) {
  Fixture f;
  const std::vector<SelectedTest> selection = {
      f.add("pay", kGuideScript, kEnglishOnly),
      f.add("plain", kPlainScript),
      f.add("skipped", kGuideScript, std::nullopt, "test skipped is not marked readOnly"),
      f.add("refund", kGuideScript),
  };

  // Without languages nothing is loaded, whatever the tests lack.
  EXPECT_FALSE(check_guide_langs(selection, {std::nullopt}));
  // English is complete for pay; refund has no file at all.
  const auto en = check_guide_langs(selection, {Lang::en});
  ASSERT_TRUE(en);
  EXPECT_EQ(en->message,
            "the guide texts are not ready for --lang en; nothing was run:\n"
            "  refund.guide.json not found: a guide in en needs the texts of each language in "
            "that file next to the test");

  const auto es_pl = check_guide_langs(selection, {Lang::es, Lang::pl});
  ASSERT_TRUE(es_pl);
  EXPECT_EQ(es_pl->exit_code, 2);
  EXPECT_EQ(es_pl->hint,
            "write <test-id>.guide.json next to each guide test with a text per "
            "language (docs/Velkor_Tests.md)");
  EXPECT_EQ(es_pl->message,
            "the guide texts are not ready for --lang es,pl; nothing was run:\n"
            "  pay.guide.json: es: not listed in \"langs\"\n"
            "  pay.guide.json: pl: not listed in \"langs\"\n"
            "  refund.guide.json not found: a guide in es, pl needs the texts of each language in "
            "that file next to the test");

  // A file that does not parse stops the run with the parser's first problem.
  Fixture broken;
  const std::vector<SelectedTest> one = {
      broken.add("pay", kGuideScript, R"({"version": 1, "langs": ["en", "en"]})")};
  const auto bad = check_guide_langs(one, {Lang::en});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->message,
            "the guide texts are not ready for --lang en; nothing was run:\n"
            "  pay.guide.json: \"langs\" lists \"en\" twice");
}

TEST(RunGuideChecks, TestIdsThatAreLanguageFoldersOnlyWithSeveralLanguages) {
  Fixture f;
  const std::vector<SelectedTest> selection = {
      f.add("pay", kPlainScript), f.add("de", kPlainScript), f.add("esp", kPlainScript),
      f.add("es", kPlainScript, std::nullopt, "skipped on a protected env"),
      f.add("pl", kPlainScript)};
  EXPECT_FALSE(check_lang_folder_clash(selection, 1));
  const auto clash = check_lang_folder_clash(selection, 2);
  ASSERT_TRUE(clash);
  EXPECT_EQ(clash->exit_code, 2);
  EXPECT_FALSE(clash->hint);
  EXPECT_EQ(clash->message,
            "the test id es is also a language folder: with several --lang languages the "
            "artifacts go to <out>/<lang>/<id>, so rename the test or run it with one language");
  EXPECT_FALSE(check_lang_folder_clash({selection[0], selection[1], selection[2]}, 3));
}

}  // namespace
}  // namespace velkor::run
