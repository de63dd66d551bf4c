// The page library's mask (agent/mask.js) on Debian's Chromium, held to the table of cases the
// program's matcher is held to (secret_match_test.cpp): the spellings are the ones the host
// hands the library, and each case runs in a fresh copy of the module.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_test_support.hpp"
#include "mask_cases.hpp"
#include "project/masking.hpp"

namespace velkor::testing {
namespace {

TEST(AgentMask, TheTableSharedWithTheProgramsMatcher) {
  AgentPage p;
  HttpServer assets;
  assets.serve_folder(std::filesystem::path(VELKOR_SOURCE_DIR) / "toolkit/assets/agent");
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

}  // namespace
}  // namespace velkor::testing
