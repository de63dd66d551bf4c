// Request recents files as this program reads them: strictly, and as empty when anything is off.
#include <gtest/gtest.h>

#include "model/request_recents.hpp"
#include "temp_dir.hpp"

namespace velkor::model {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

const std::string kRequest = R"({"version": 7, "name": "GET /x", "method": "GET", "url": "u"})";

// Puts raw text into the list of one endpoint, so a case can supply one call, several or a broken
// one. The unknown member other and the empty second list must not disturb the reading.
std::string file_with(const std::string& recent) {
  return R"({"version": 1, "origin": "http://127.0.0.1:5000", "other": [1],
             "endpoints": {"GET /x": [)" +
         recent + R"(], "GET /y": []}})";
}

// A refused file comes back with no endpoints, so a sum of 0 is how a refusal shows.
std::size_t calls(const RecentFile& file) {
  std::size_t n = 0;
  for (const auto& [_, list] : file.endpoints) n += list.size();
  return n;
}

TEST(RequestRecents, ReadsValidFilesAndNothingElse) {
  // A null status, a negative ts and an unknown member of the call are all allowed.
  const std::string good = R"({"request": )" + kRequest + R"(, "variables": [], "status": null,
                                "ts": -1, "extra": {}})";
  struct Case {
    std::string text;
    std::size_t calls;
  };
  // The array form of a call is request, variables, status, ms, ts, and ends in a required ts.
  // Unknown members are tolerated in the file and in a call but not inside the request, where x
  // empties the result. One bad call discards the file's calls, and so does a byte order mark.
  const Case cases[] = {
      {file_with(good), 1},
      {file_with(good + ", [" + kRequest + R"(, ["v"], 200, 12, 5])"), 2},
      {R"({"version": 2, "origin": "o", "endpoints": {}})", 0},
      {R"({"version": 1.0, "origin": "o", "endpoints": {}})", 0},
      {file_with(R"({"request": )" + kRequest + R"(, "ts": 1})"), 0},
      {file_with(
           R"({"request": {"version": 1, "url": "u", "method": "GET"}, "variables": [], "ts": 1})"),
       0},
      {file_with(R"({"request": {"version": 1, "name": "n", "url": "u", "method": "GET", "x": 1},
                     "variables": [], "ts": 1})"),
       0},
      {file_with(R"({"request": )" + kRequest + R"(, "variables": [], "ms": 12.5, "ts": 1})"), 0},
      {file_with(R"({"request": )" + kRequest + R"(, "variables": [], "ms": -1, "ts": 1})"), 0},
      {file_with("[" + kRequest + R"(, [], null, null])"), 0},
      {"\xEF\xBB\xBF" + file_with(good), 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir.write("f.json", c.text);
    const auto file = read_recent_file_from_json(path);
    EXPECT_EQ(calls(file), c.calls) << c.text;
    if (c.calls) {
      EXPECT_EQ(file.origin, "http://127.0.0.1:5000");
    }
  }
}

TEST(RequestRecents, SizeLimitAndLinks) {
  TempDir dir;
  const std::string body = R"({"version": 1, "origin": "o", "endpoints": {"k": [{"request": )" +
                           kRequest + R"(, "variables": [], "ts": 1}]}})";
  // Spaces after the closing brace are valid JSON, so padding changes the size alone. A file of
  // exactly the limit is read; one more byte makes it empty.
  const std::string exact = body + std::string(recent_file_limit - body.size(), ' ');
  EXPECT_EQ(calls(read_recent_file_from_json(dir.write("exact.json", exact))), 1u);
  EXPECT_EQ(calls(read_recent_file_from_json(dir.write("over.json", exact + " "))), 0u);
  fs::create_symlink(dir.path() / "exact.json", dir.path() / "link.json");
  // The link's target was read just above, so the link itself is what is refused. A directory and
  // a missing path also give an empty result, not an error.
  EXPECT_EQ(calls(read_recent_file_from_json(dir.path() / "link.json")), 0u);
  EXPECT_EQ(calls(read_recent_file_from_json(dir.path())), 0u);
  EXPECT_EQ(calls(read_recent_file_from_json(dir.path() / "missing.json")), 0u);
}

TEST(RequestRecents, FileNamesFollowTheOrigin) {
  // Port 80 is the default for http and is dropped along with path, query and fragment. Below, the
  // host is lowercased and 8443 stays, and text that is not a URL only loses its trailing slashes.
  EXPECT_EQ(recent_origin_text("http://127.0.0.1:80/app/?x#y"), "http://127.0.0.1");
  EXPECT_EQ(recent_origin_text("https://Example.com:8443/"), "https://example.com:8443");
  EXPECT_EQ(recent_origin_text("not a url///"), "not a url");
  const std::string name = recent_file_name("http://127.0.0.1");
  // Sixteen characters and ".json". The name depends on the origin alone, so addresses that reduce
  // to the same origin share a file, while another port gets its own.
  EXPECT_EQ(name.size(), 21u);
  EXPECT_TRUE(name.ends_with(".json"));
  EXPECT_EQ(name, recent_file_name(recent_origin_text("http://127.0.0.1/")));
  EXPECT_NE(name, recent_file_name("http://127.0.0.1:81"));
}

}  // namespace
}  // namespace velkor::model
