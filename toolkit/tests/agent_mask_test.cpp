// The page library's mask (pagelib/mask.js) on Debian's Chromium, held to the table of cases the
// program's matcher is held to (secret_match_test.cpp): the spellings are the ones the host
// hands the library, and each case runs in a fresh copy of the module.
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_test_support.hpp"
#include "mask_cases.hpp"
#include "project/masking.hpp"
#include "util/folded_text.hpp"
#include "util/unicode.hpp"

namespace velkor::testing {
namespace {

TEST(AgentMask, TheTableSharedWithTheProgramsMatcher) {
  AgentPage p;
  HttpServer assets;
  assets.serve_folder(std::filesystem::path(VELKOR_SOURCE_DIR) / "toolkit/assets/pagelib");
  assets.page("/table.html", "<!doctype html><meta charset=utf-8><title>table</title>");
  p.open_url(assets.url("/table.html"));
  int n = 0;
  for (const MaskCase& c : mask_cases()) {
    const json::Value spellings = project::page_mask_spellings(c.secrets);
    const std::string expression =
        "(async () => { const m = await import('/mask.js?case=" + std::to_string(++n) +
        "'); m.noteSecretSpellings(" + spellings.dump() +
        "); const t = " + json::Value(c.text).dump() +
        "; return [m.maskSecrets(t, 'written'), m.maskSecrets(t)]; })()";
    const json::Value masked = p.page(expression);
    ASSERT_TRUE(masked.is_array()) << c.what << ": " << masked.dump();
    EXPECT_EQ(with_marks(masked[0], project::secret_mask), c.written) << c.what;
    EXPECT_EQ(with_marks(masked[1], project::secret_mask), c.compared) << c.what;
  }
}

// Every character the program's folding changes, or that is no plain letter, folded by both:
// a secret holding the character is found by the page library where the page shows what the
// program folds it to, and a secret holding that is found where the page shows the character
// ("ß" and "SS", "İ" and "i", a full-width letter and its letter, a ligature and its letters).
// Each entry carries a number of its own, so that no entry's text matches another's secret.
TEST(AgentMask, EveryCharacterFoldsAsTheProgramFoldsIt) {
  struct Entry {
    char32_t c;
    std::string as_is;
    std::string folded;
  };
  std::vector<Entry> entries;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    if (category == UTF8PROC_CATEGORY_CN || category == UTF8PROC_CATEGORY_CO ||
        category == UTF8PROC_CATEGORY_CS || category == UTF8PROC_CATEGORY_CC ||
        category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
        category == UTF8PROC_CATEGORY_ZP)
      continue;
    // A mark joins the character before it, and one that nobody sees reads as none: the table
    // of cases holds those.
    if (util::joins_previous(c) || util::is_default_ignorable(c)) continue;
    std::string as_is;
    util::append_scalar(as_is, c);
    std::string folded = util::folded_char(c);
    if (category == UTF8PROC_CATEGORY_LO && folded == as_is) continue;
    // A folding that begins with a mark (the Thai sara am) joins the separator before it.
    char32_t first = 0;
    std::size_t bad = 0;
    if (folded.empty() || folded.find_first_of("| \t\n") != std::string::npos ||
        util::decode_scalar(folded, 0, first, bad) == 0 || util::joins_previous(first))
      continue;
    entries.push_back({c, std::move(as_is), std::move(folded)});
  }
  ASSERT_GT(entries.size(), 10000u);

  AgentPage p;
  HttpServer assets;
  assets.serve_folder(std::filesystem::path(VELKOR_SOURCE_DIR) / "toolkit/assets/pagelib");
  assets.page("/fold.html", "<!doctype html><meta charset=utf-8><title>fold</title>");
  p.open_url(assets.url("/fold.html"));
  constexpr std::size_t kBatch = 4000;
  int round = 0;
  for (std::size_t from = 0; from < entries.size(); from += kBatch) {
    const std::size_t to = std::min(entries.size(), from + kBatch);
    for (const bool secret_as_is : {true, false}) {
      json::Value secrets = json::Value::array();
      std::string text;
      for (std::size_t k = from; k < to; ++k) {
        const std::string tag = "~" + std::to_string(k) + "~";
        const Entry& e = entries[k];
        secrets.push_back((secret_as_is ? e.as_is : e.folded) + tag);
        text += "|" + (secret_as_is ? e.folded : e.as_is) + tag;
      }
      const json::Value spec = {{"beginningChars", 6}, {"whole", secrets}};
      const std::string expression =
          "(async () => { const m = await import('/mask.js?fold=" + std::to_string(++round) +
          "'); m.noteSecretSpellings(" + spec.dump() + "); const parts = m.maskSecrets(" +
          json::Value(text).dump() +
          ").split('|'); const missed = []; for (let k = 1; k < parts.length; k++) if (parts[k] "
          "!== m.SECRET_MASK) missed.push(k - 1); return missed; })()";
      const json::Value missed = p.page(expression);
      ASSERT_TRUE(missed.is_array()) << missed.dump();
      for (const json::Value& k : missed) {
        const Entry& e = entries[from + k.get<std::size_t>()];
        ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(e.c) << " \"" << e.as_is
                      << "\" folds to \"" << e.folded << "\" in the program, but the library "
                      << (secret_as_is ? "does not find the character's secret in that"
                                       : "does not find that secret in the character");
      }
    }
  }
}

}  // namespace
}  // namespace velkor::testing
