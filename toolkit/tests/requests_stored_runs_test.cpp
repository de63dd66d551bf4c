// Stored request runs as a reader finds them on disk, edited, truncated or hostile, and the
// masking every stored or exported run passes through.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/value.hpp"
#include "model/request_run_record.hpp"
#include "redact/redact.hpp"
#include "requests/history.hpp"
#include "temp_dir.hpp"

namespace velkor::requests {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

constexpr const char* kStoredRunId = "20260115-093000-get-users";

std::string run_json(const std::string& run_id) {
  model::StoredRun run;
  run.runId = run_id;
  run.name = "Get users";
  run.velkorVersion = "0.2.13";
  run.headline = "GET /users 200";
  run.outcome = json::Value::object();
  return model::value_to_pretty_json(model::stored_run_to_value(run));
}

TEST(StoredRuns, ReaderNamesWhatIsWrongAndNeverFollowsALink) {
  TempDir dir;
  const fs::path root = dir.path() / "request-runs";
  const fs::path outside = dir.path() / "outside";
  dir.write("outside/run.json", run_json(kStoredRunId));
  dir.write(fmt::format("request-runs/{}/run.json", kStoredRunId), run_json(kStoredRunId));
  dir.write("request-runs/20260115-093000-linked-file/.keep", "");
  fs::create_symlink(outside / "run.json", root / "20260115-093000-linked-file" / "run.json");
  fs::create_directory_symlink(outside, root / "20260115-093000-linked-folder");
  dir.write("request-runs/20260115-093000-big/run.json", std::string(9 * 1048576, ' '));
  dir.write("request-runs/20260115-093000-garbage/run.json", "{not json");
  dir.write("request-runs/20260115-093000-latin/run.json", "{\"name\":\"\xE9\"}");
  fs::create_directories(root / "20260115-093000-empty");
  fs::create_directories(root / "20260115-093000-dir/run.json");
  dir.write("request-runs/20260115-093000-file", "x");

  auto good = read_stored_run(root, kStoredRunId);
  ASSERT_TRUE(good) << good.error().text();
  EXPECT_EQ(good->name, "Get users");

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2026-01-15", "not a request run id"},
      {"20260115-093000-Get-Users", "not a request run id"},
      {"../outside", "not a request run id"},
      {"20260115-093000-missing", "no request run 20260115-093000-missing"},
      {"20260115-093000-file", "20260115-093000-file is not a run folder"},
      {"20260115-093000-linked-folder", "20260115-093000-linked-folder is not a run folder"},
      {"20260115-093000-empty", "run 20260115-093000-empty has no run.json"},
      {"20260115-093000-linked-file",
       "run.json of 20260115-093000-linked-file is not a readable run file"},
      {"20260115-093000-dir", "run.json of 20260115-093000-dir is not a readable run file"},
      {"20260115-093000-big", "run.json of 20260115-093000-big is not a readable run file"},
      {"20260115-093000-latin", "could not read run.json: the file is not valid UTF-8"},
  };
  for (const auto& [id, message] : cases) {
    auto got = read_stored_run(root, id);
    ASSERT_FALSE(got) << id;
    EXPECT_EQ(got.error().text(), message);
  }
  auto garbage = read_stored_run(root, "20260115-093000-garbage");
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(
      garbage.error().text().starts_with("run.json of 20260115-093000-garbage is not valid: "))
      << garbage.error().text();
}

TEST(StoredRuns, PathTextResolvesLinksAndKeepsMissingPaths) {
  TempDir dir;
  fs::create_directories(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  EXPECT_EQ(path_text(dir.path() / "link"), fs::canonical(dir.path() / "real").string());
  EXPECT_EQ(path_text(dir.path() / "link" / "."), path_text(dir.path() / "real"));
  EXPECT_EQ(path_text("/no/such/folder/../x"), "/no/such/folder/../x");
}

TEST(StoredRunMasking, MasksValuesEverywhereAndNamesOnlyInFreeFormData) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJlLXZhbHVl";
  model::RequestRunRecord record;
  record.request.method = "GET";
  record.request.headers = {{"Authorization", "Basic dXNlcjpwYXNz"}, {"Cookie", "sid=1"}};
  model::ResponseRecord response;
  response.headers = {{"Set-Cookie", "sid=2; HttpOnly"}, {"x-id", "status"}};
  response.body = "token " + jwt;
  record.response = response;
  model::StoredRun run;
  run.runId = kStoredRunId;
  run.name = "status";
  run.headline = "hunter2 went through";
  run.outcome = model::request_run_record_to_value(record);
  run.outcome["extra"] = json::Value{{"status", 1}, {"hunter2", 2}};

  // "status" and "name" are secrets here, yet the record's own fields keep their names.
  const json::Value masked =
      mask_secrets_in_json(model::stored_run_to_value(run), {"status", "name", "hunter2", "ab"});
  auto back = model::read_stored_run_from_value(masked);
  ASSERT_TRUE(back) << back.error().text();
  const std::string bullets =
      "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  EXPECT_EQ(back->name, bullets);
  EXPECT_EQ(back->headline, bullets + " went through");
  EXPECT_EQ(back->runId, kStoredRunId);
  const json::Value& outcome = back->outcome;
  EXPECT_TRUE(outcome.contains("response"));
  EXPECT_EQ(outcome["response"]["body"].get<std::string>().find(jwt), std::string::npos);
  EXPECT_EQ(outcome["request"]["headers"],
            (json::Value::array({{"Authorization", "[redacted]"}, {"Cookie", "[redacted]"}})));
  EXPECT_EQ(outcome["response"]["headers"][0], (json::Value::array({"Set-Cookie", "[redacted]"})));
  EXPECT_EQ(outcome["response"]["headers"][1], (json::Value::array({"x-id", bullets})));
  // Free-form data loses its secret names too; of two names that meet, the later one's wins.
  EXPECT_EQ(outcome["extra"], (json::Value{{bullets, 1}}));
}

}  // namespace
}  // namespace velkor::requests
