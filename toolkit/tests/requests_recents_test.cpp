// The page calls the host remembered, as the recent view reads them: which files, in what
// order, and what an oversized, linked or broken file adds (nothing).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/request_recents.hpp"
#include "requests/tools.hpp"
#include "temp_dir.hpp"

namespace velkor::requests {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// A recents file of `origin` whose endpoints keep calls with these time stamps.
std::string recents_json(const std::string& origin,
                         const std::vector<std::pair<std::string, std::vector<int>>>& endpoints) {
  // The doubled braces are fmt escapes that print one brace each. The closing pair added at the
  // end is plain text, so there both braces are printed: one ends the endpoints, the other the
  // whole object.
  std::string out = fmt::format(R"({{"version":1,"origin":"{}","endpoints":{{)", origin);
  bool first_key = true;
  for (const auto& [key, stamps] : endpoints) {
    if (!first_key) out += ',';
    first_key = false;
    out += fmt::format(R"("{}":[)", key);
    for (std::size_t i = 0; i < stamps.size(); ++i) {
      if (i) out += ',';
      out += fmt::format(
          R"({{"request":{{"version":1,"name":"n","method":"GET","url":"{}/x"}},"variables":[],"ts":{}}})",
          origin, stamps[i]);
    }
    out += ']';
  }
  return out + "}}";
}

// The file name comes from `origin` while the content is whatever `text` holds, so a test can
// store a file whose inner origin differs from the one it is named after.
void write_recents(const TempDir& dir, const std::string& origin, const std::string& text) {
  dir.write(fs::path("recents") / model::recent_file_name(origin), text);
}

TEST(RequestRecentsScan, FilterNamesOneOriginFile) {
  TempDir dir;
  write_recents(dir, "http://127.0.0.1:4565",
                recents_json("http://127.0.0.1:4565", {{"GET /a", {1, 2, 3}}}));
  write_recents(dir, "http://127.0.0.1", recents_json("http://127.0.0.1", {{"GET /b", {9}}}));
  // Named after an address without a scheme, while the origin inside is another text again. It
  // shows whether a filter is matched to the file name or to the content.
  write_recents(dir, "127.0.0.1:4565", recents_json("not-a-url", {{"GET /c", {5}}}));
  const fs::path folder = dir.path() / "recents";
  struct Case {
    std::string filter;
    std::string key;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4565/", "GET /a", 3}, {"http://127.0.0.1:4565", "GET /a", 3},
      {"HTTP://127.0.0.1:80/x", "GET /b", 1},  {"http://127.0.0.1", "GET /b", 1},
      {"127.0.0.1:4565/", "GET /c", 1},        {"http://127.0.0.1:9", "", 0},
  };
  for (const auto& c : cases) {
    const auto calls = scan_request_recents(folder, c.filter);
    ASSERT_EQ(calls.size(), c.count) << c.filter;
    for (const auto& call : calls) {
      EXPECT_EQ(call.key, c.key);
      // Each file here has one endpoint, so the number of calls kept for a key equals the number
      // of calls returned: 3 for GET /a.
      EXPECT_EQ(call.seen, c.count);
    }
  }
  const auto c = scan_request_recents(folder, std::string("127.0.0.1:4565/"));
  // Has to stop the test here, because the next check reads the first element.
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c[0].origin, "not-a-url");  // the file's own origin, not the filter
}

TEST(RequestRecentsScan, NewestFirstKeysBreakTiesAndTwoHundredAtMost) {
  TempDir dir;
  // POST /z stands first in the file and shares stamp 7 with GET /y, so the order checked below
  // can't come from the order in the file.
  write_recents(dir, "http://a", recents_json("http://a", {{"POST /z", {7}}, {"GET /y", {7, 1}}}));
  std::vector<int> many(240);
  // Stamps run upwards from 100 to 339. The newest 200 are therefore 339 down to 140, and the
  // stamps 7, 7 and 1 of the other origin fall outside the cut.
  for (int i = 0; i < 240; ++i) many[i] = 100 + i;
  write_recents(dir, "http://b", recents_json("http://b", {{"GET /many", many}}));
  const auto calls = scan_request_recents(dir.path() / "recents", std::nullopt);
  ASSERT_EQ(calls.size(), 200u);
  EXPECT_EQ(calls.front().recent.ts, 339);
  EXPECT_EQ(calls.back().recent.ts, 140);

  const auto small = scan_request_recents(dir.path() / "recents", std::string("http://a"));
  ASSERT_EQ(small.size(), 3u);
  EXPECT_EQ(small[0].key, "GET /y");
  EXPECT_EQ(small[1].key, "POST /z");
  EXPECT_EQ(small[2].recent.ts, 1);
}

TEST(RequestRecentsScan, ReadsAtMostAHundredJsonEntriesAndNothingHostile) {
  TempDir dir;
  const fs::path folder = dir.path() / "recents";
  for (int i = 0; i < 150; ++i) {
    const std::string origin = fmt::format("http://h{}", i);
    // One call per file makes the number of calls equal to the number of files read. With 150
    // files the limit of 200 calls is never reached, so the 100 below comes from the limit on
    // entries.
    write_recents(dir, origin, recents_json(origin, {{"GET /", {i}}}));
  }
  EXPECT_EQ(scan_request_recents(folder, std::nullopt).size(), 100u);

  TempDir other;
  const std::string good = recents_json("http://ok", {{"GET /", {1}}});
  other.write("r/upper.JSON", good);
  other.write("r/later.json.bak", good);
  other.write("r/.json", good);
  // Spaces after the object leave it valid JSON, so what sets this file apart is its size of more
  // than 2 MiB.
  other.write("r/big.json",
              recents_json("http://big", {{"GET /", {1}}}) + std::string(2 * 1048576, ' '));
  other.write("r/broken.json", good.substr(0, good.size() / 2));
  other.write("elsewhere/target.json", good);
  // The link has a proper .json name and points to a readable, valid file, which leaves being a
  // link as the reason it adds nothing.
  fs::create_symlink(other.path() / "elsewhere" / "target.json", other.path() / "r" / "link.json");
  EXPECT_TRUE(scan_request_recents(other.path() / "r", std::nullopt).empty());
  EXPECT_TRUE(scan_request_recents(other.path() / "missing", std::nullopt).empty());
  // The counter-check: the same text under a plain name is read, with the rejected files still
  // beside it.
  other.write("r/ok.json", good);
  EXPECT_EQ(scan_request_recents(other.path() / "r", std::nullopt).size(), 1u);
}

}  // namespace
}  // namespace velkor::requests
