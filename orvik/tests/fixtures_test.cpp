// Real-shaped pages, one per route and fallback of the main pass, each read whole and compared
// with its golden record. Set ORVIK_UPDATE_GOLDEN=1 to rewrite the golden files after a
// deliberate change, and read the diff before committing it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvik/html.hpp"

namespace velkor::orvik {
namespace {

// Each fixture page is read from disk, derived into a record at a fixed time and compared as JSON
// with the golden file of the same name. When the update switch is set, that file is rewritten
// just before the comparison. A second suite derives one page on several threads at once and
// compares every result with a record derived beforehand.
const std::string kFixtures = std::string(VELKOR_ORVIK_TESTS_DIR) + "/fixtures/";

// A path that can't be opened gives an empty string, which is why the golden test asserts on
// emptiness before it compares.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Fixture {
  std::string name;
  std::string url;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Fixture.
void PrintTo(const Fixture& f, std::ostream* os) {
  *os << f.name;
}

class Fixtures : public testing::TestWithParam<Fixture> {};

TEST_P(Fixtures, RecordMatchesGolden) {
  const Fixture& f = GetParam();
  const std::string html = read_file(kFixtures + f.name + ".html");
  ASSERT_FALSE(html.empty()) << f.name;
  const auto url = ada::parse<ada::url_aggregator>(f.url, nullptr);
  ASSERT_TRUE(url);
  // The time is fixed because a page without a date takes it as its ts; a real clock would change
  // the record on each run.
  const nlohmann::json got =
      page_structure_to_json(derive_page({}, PageInput{*url, html, 1700000000}));
  const std::string golden_path = kFixtures + f.name + ".json";
  if (std::getenv("ORVIK_UPDATE_GOLDEN")) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the golden is read back below.
    std::ofstream(golden_path, std::ios::binary) << got.dump(2) << "\n";
  }
  const std::string golden = read_file(golden_path);
  ASSERT_FALSE(golden.empty()) << golden_path;
  EXPECT_EQ(got, nlohmann::json::parse(golden)) << got.dump(2);
}

// The name picks both the .html and the .json file and becomes the test's suffix, so it must be
// unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pages, Fixtures,
    testing::Values(
        Fixture{"news_article", "https://www.dailyledger.example/world/2024/03/05/harbour-reopens"},
        Fixture{"product", "https://shop.lumenhaus.example/p/desk-lamp-aria"},
        Fixture{"video", "https://tv.nordpost.example/clips/storm-over-the-fjord"},
        Fixture{"watch_page", "https://www.youtube.com/watch?v=aBcDeFgHiJ0&list=x"},
        Fixture{"forum_post", "https://forum.tinkerers.example/t/soldering-iron-tips/4821"},
        Fixture{"main_only", "https://blog.quietfield.example/notes/on-slow-bread"},
        Fixture{"og_article", "https://magazine.example/culture/the-last-lighthouse#comments"},
        Fixture{"og_product", "https://market.example/item/oak-stool"},
        Fixture{"bare", "https://intranet.example/status"},
        Fixture{"broken_markup", "https://oldsite.example/index.php?page=news&id=7"},
        Fixture{"json_ld_wrapped", "https://recipes.example/soup/lentil"},
        Fixture{"json_ld_untitled", "https://press.example/releases/q3"}),
    [](const testing::TestParamInfo<Fixture>& info) { return info.param.name; });

// Readings run side by side on the blocking pool; they share only the compiled selectors.
TEST(FixturesConcurrently, ThreadsReadTheSameRecords) {
  const std::string html = read_file(kFixtures + "news_article.html");
  const auto url = *ada::parse<ada::url_aggregator>("https://www.dailyledger.example/a");
  const PageInput input{url, html, 1700000000};
  const nlohmann::json expected = page_structure_to_json(derive_page({}, input));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i)
        if (page_structure_to_json(derive_page({}, input)) != expected) ++mismatches;
    });
  }
  // Joining comes before the check and before the locals go, since the threads hold references to
  // input, expected and mismatches.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace velkor::orvik
