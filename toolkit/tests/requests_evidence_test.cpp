// The evidence bundle of a stored request run: the Markdown's cell, body and fence rules, the
// whole bundle of a fixture run against golden files, and the export folder's refusals.
// Set VELKOR_UPDATE_GOLDEN=1 to rewrite the golden files (then read the diff before committing).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "json/value.hpp"
#include "model/request_run_record.hpp"
#include "requests/evidence.hpp"
#include "requests/history.hpp"
#include "temp_dir.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace velkor::requests {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

constexpr const char* kRunId = "20260115-093000-orders-create";

fs::path golden_dir() {
  return fs::path(VELKOR_TOOLKIT_TESTS_DIR) / "fixtures" / "requests";
}

bool updating_evidence() {
  const char* flag = std::getenv("VELKOR_UPDATE_GOLDEN");
  return flag && *flag && std::string_view(flag) != "0";
}

void check_evidence_golden(const fs::path& path, const std::string& text) {
  if (updating_evidence()) {
    fs::create_directories(path.parent_path());
    ASSERT_FALSE(util::write_file_atomic(path, text)) << path;
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << path << " is missing; run with VELKOR_UPDATE_GOLDEN=1";
  EXPECT_EQ(read_file(path), text) << path;
}

// A repeated POST with a JSON answer, one failed expectation, a note and a token in its body.
model::StoredRun fixture_run(const fs::path& project) {
  model::RequestRunRecord record;
  record.request = {"POST",
                    "http://127.0.0.1:4565/api/orders",
                    "/api/orders",
                    {{"accept", "application/json"}, {"x-pipe", "a|b\nc"}},
                    R"({"sku":"A1","qty":2})"};
  record.env = "local";
  record.transport = model::Transport::direct;
  record.target = "local";
  record.secret_vars = {"apiToken"};
  model::ResponseRecord response;
  response.status = 201;
  response.headers = {{"content-type", "application/json"},
                      {"set-cookie", "sid=abc"},
                      {"x-token", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJlLXZhbHVl"}};
  response.body = R"({"z":"```","id":7,"a":[1,2]})";
  response.size = 1536;
  response.remote_ip = "127.0.0.1";
  record.response = response;
  record.timings = model::RequestTimings{1.0, 12.25, 0.5, 14.0};
  for (double ms : {14.0, 9.0}) {
    model::RequestSample sample;
    sample.ms = ms;
    sample.status = 201;
    sample.ok = true;
    sample.timings.total_ms = ms;
    record.samples.push_back(sample);
  }
  record.stats = model::RepeatStats{{2, 9, 11.5, 14, 14}, 0, 5.0};
  record.expects = {{"status 201", true, "got 201"}, {"header x | y", false, "missing"}};
  record.notes = {"sent twice"};

  model::StoredRun run;
  run.runId = kRunId;
  run.requestId = "orders/create";
  run.project = path_text(project);
  run.name = "Create order";
  run.ticket = "ABC-1";
  run.at = 1768469400000;
  run.velkorVersion = "0.2.13";
  run.git = model::GitState{std::string(40, 'a'), false, std::nullopt};
  run.passed = false;
  run.headline =
      "POST /api/orders [local] 201 \xC2\xB7 14 ms \xC2\xB7 1.5 KB \xC2\xB7 expects 1/2 FAIL";
  run.repeatLine =
      "repeat 2: min 9 \xC2\xB7 median 11.5 \xC2\xB7 p95 14 \xC2\xB7 max 14 ms \xC2\xB7 0 failed "
      "(first cold)";
  run.curl = "curl -X POST '{{baseUrl}}/api/orders' \\\n  -d '```'";
  run.outcome = model::request_run_record_to_value(record);
  return run;
}

TEST(EvidenceMarkdown, CellsAreOneSafeLine) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a|b", 10, "a\\|b"},
      {"a\nb\tc\x7F"
       "d\xC2\x85"
       "e",
       20, "a b c d e"},
      {std::string(121, 'n'), 120, std::string(120, 'n') + "\xE2\x80\xA6"},
      {std::string(120, 'n'), 120, std::string(120, 'n')},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_cell_text(c.text, c.max), c.expected) << c.text;
}

TEST(EvidenceMarkdown, BodiesArePrettyJsonOrTextAndCutAt8192Bytes) {
  auto json_body = prepare_evidence_body(R"({"b":1,"a":[true]})");
  EXPECT_EQ(json_body.info, "json");
  EXPECT_EQ(json_body.text, "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}");
  for (std::string text : {"plain words", "\"a JSON string\"", "42"}) {
    auto body = prepare_evidence_body(text);
    EXPECT_EQ(body.info, "text");
    EXPECT_EQ(body.text, text);
  }
  EXPECT_FALSE(prepare_evidence_body(std::string(8192, 'x')).cut);
  auto cut = prepare_evidence_body(std::string(8191, 'x') + "\xC3\xA9");
  EXPECT_TRUE(cut.cut);
  EXPECT_EQ(cut.text, std::string(8191, 'x'));
  // Deeper than the JSON reader goes: shown as text rather than failing.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(prepare_evidence_body(deep).info, "text");
}

TEST(EvidenceMarkdown, FencesAreLongerThanAnyBacktickRunInside) {
  EXPECT_EQ(fenced_code_block("text", "plain"), "```text\nplain\n```\n");
  EXPECT_EQ(fenced_code_block("", "a ``` b"), "````\na ``` b\n````\n");
  EXPECT_EQ(fenced_code_block("json", "``````"), "```````json\n``````\n```````\n");
}

TEST(EvidenceMarkdown, HeaderPairsSkipWhatIsNotAStringPair) {
  auto value = json::parse(R"({"h":[["a","1"],["b"],["c",2],"d",["e","5","extra"]]})");
  ASSERT_TRUE(value);
  const std::vector<std::pair<std::string, std::string>> expected = {{"a", "1"}, {"e", "5"}};
  EXPECT_EQ(header_pairs_at(*value, "/h"), expected);
  EXPECT_TRUE(header_pairs_at(*value, "/missing").empty());
  EXPECT_TRUE(header_pairs_at(*value, "not a pointer").empty());
}

TEST(EvidenceMarkdown, ShowsWhatARunWithoutAnswerHas) {
  model::StoredRun run;
  run.runId = kRunId;
  run.name = "adhoc";
  run.headline = "GET /x failed";
  run.outcome = json::Value{{"confirmed", "true"},
                            {"samples", json::Value::array({json::Value{{"ms", 1}}})},
                            {"response", json::Value{{"body", ""}}}};
  const std::string md = render_evidence_markdown(run);
  EXPECT_NE(md.find("| Status | 0 |\n| Size | 0 B |\n"), std::string::npos) << md;
  EXPECT_NE(md.find("_The body is empty._\n"), std::string::npos);
  EXPECT_EQ(md.find("Confirmed"), std::string::npos);
  EXPECT_EQ(md.find("| # |"), std::string::npos);
  EXPECT_TRUE(md.ends_with("This request was not saved, so it has no id to replay by.\n")) << md;

  run.outcome = json::Value::object();
  EXPECT_NE(render_evidence_markdown(run).find("No response: nothing answered\n"),
            std::string::npos);
}

TEST(EvidenceMarkdown, CutBodiesNameTheirSizes) {
  model::StoredRun run;
  run.runId = kRunId;
  run.outcome =
      json::Value{{"response", json::Value{{"body", std::string(9000, 'x')}, {"size", 20000u}}},
                  {"samples", json::Value::array()}};
  for (int i = 0; i < 61; ++i) {
    run.outcome["samples"].push_back(json::Value{{"status", 200u}, {"ms", 1.25}, {"ok", true}});
  }
  const std::string md = render_evidence_markdown(run);
  EXPECT_NE(md.find("\n_(cut: the first 8.0 KB of 19.5 KB)_\n"), std::string::npos);
  EXPECT_NE(md.find("| 60 | 200 | 1.2 | yes |\n"), std::string::npos);
  EXPECT_EQ(md.find("| 61 |"), std::string::npos);
}

// The whole bundle of the fixture run, byte for byte (the project's path stands as {project}).
TEST(EvidenceBundle, MatchesTheGoldenFiles) {
  TempDir dir;
  const fs::path project = dir.path() / "shop";
  fs::create_directories(project);
  auto exported = export_request_evidence(fixture_run(project), project);
  ASSERT_TRUE(exported) << exported.error().text();
  const fs::path folder = project / ".velkor" / "exports" / "requests" / kRunId;
  EXPECT_EQ(exported->dir, folder.string());
  EXPECT_EQ(exported->markdown_path, (folder / "evidence.md").string());
  EXPECT_EQ(exported->json_path, (folder / "evidence.json").string());
  EXPECT_EQ(exported->files, (std::vector<std::string>{"evidence.md", "evidence.json"}));
  std::string md = read_file(folder / "evidence.md");
  std::string record = read_file(folder / "evidence.json");
  EXPECT_EQ(exported->bytes, md.size() + record.size());
  EXPECT_EQ(exported->summary, fixture_run(project).headline + "\nevidence: " +
                                   exported->markdown_path + "\npaste evidence.md into ABC-1");
  util::replace_all(record, path_text(project), "{project}");
  check_evidence_golden(golden_dir() / "evidence.md", md);
  check_evidence_golden(golden_dir() / "evidence.json", record);
  // The token in a response header was redacted on the way, in both files.
  EXPECT_EQ(md.find("eyJhbGci"), std::string::npos);
  EXPECT_EQ(record.find("eyJhbGci"), std::string::npos);
}

TEST(EvidenceBundle, RefusesARunOfAnotherProject) {
  TempDir dir;
  const fs::path project = dir.path() / "shop";
  const fs::path other = dir.path() / "other";
  fs::create_directories(project);
  fs::create_directories(other);
  auto run = fixture_run(other);
  const std::string refusal =
      "this run was made in another project (or before runs recorded theirs): export it into "
      "the project it ran in";
  EXPECT_EQ(export_request_evidence(run, project).error().text(), refusal);
  run.project.reset();
  EXPECT_EQ(export_request_evidence(run, project).error().text(), refusal);
  run = fixture_run(project);
  run.runId = "../x";
  EXPECT_EQ(export_request_evidence(run, project).error().text(), "not a request run id");
  EXPECT_FALSE(fs::exists(project / ".velkor"));
}

TEST(EvidenceBundle, WithoutIdOrCurlTheReplayHoldsNulls) {
  TempDir dir;
  const fs::path project = dir.path() / "shop";
  fs::create_directories(project);
  auto run = fixture_run(project);
  run.requestId.reset();
  run.curl.reset();
  ASSERT_TRUE(export_request_evidence(run, project));
  // The second export replaces the files of the first.
  auto again = export_request_evidence(run, project);
  ASSERT_TRUE(again) << again.error().text();
  auto record = json::parse(read_file(again->json_path));
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["replay"], (json::Value{{"curl", nullptr}, {"request", nullptr}}));
  EXPECT_FALSE(record->contains("requestId"));
  EXPECT_FALSE(record->contains("curl"));
  EXPECT_TRUE((*record)["panel"].is_null());
  EXPECT_TRUE(read_file(again->markdown_path)
                  .ends_with("This request was not saved, so it has no id to replay by.\n"));
}

TEST(ExportFolder, RefusesBadRunIdsNamesAndSizesBeforeTouchingAnything) {
  TempDir dir;
  const fs::path exports = dir.path() / "exports";
  const std::vector<std::pair<std::string, std::vector<ExportFile>>> cases = {
      {"../x", {{"a.md", "x"}}},
      {kRunId, {}},
      {kRunId, {{".env", "x"}}},
      {kRunId, {{"a b", "x"}}},
      {kRunId, {{std::string(129, 'a'), "x"}}},
      {kRunId, {{"a/b", "x"}}},
      {kRunId, {{"big", std::string(41943041, 'x')}}},
  };
  for (const auto& [id, files] : cases) {
    auto got = write_export_folder(id, files, exports, dir.path());
    ASSERT_FALSE(got) << id;
    EXPECT_EQ(got.error().text(), id == kRunId
                                      ? "the export has a file name or size that is not allowed"
                                      : "not a run id");
  }
  EXPECT_FALSE(fs::exists(exports));
  std::vector<ExportFile> many(401, ExportFile{"a", "x"});
  EXPECT_FALSE(write_export_folder(kRunId, many, exports, dir.path()));
}

TEST(ExportFolder, WritesOnlyInsideTheProjectAndNeverThroughALink) {
  TempDir dir;
  const fs::path project = dir.path() / "p";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(project / "inner");
  fs::create_directories(outside);
  const std::vector<ExportFile> files = {{"evidence.md", "m"}, {"evidence.json", "{}"}};

  // An exports folder that is a link out of the project is refused; one into it is followed.
  fs::create_directory_symlink(outside, project / "out");
  auto refused = write_export_folder(kRunId, files, project / "out" / "requests", project);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            fmt::format("the exports folder {} resolves outside {} (a symlink?): "
                        "refusing to write there",
                        (project / "out" / "requests").string(), project.string()));
  EXPECT_TRUE(fs::is_empty(outside));
  fs::create_directory_symlink(project / "inner", project / "in");
  auto followed = write_export_folder(kRunId, files, project / "in", project);
  ASSERT_TRUE(followed) << followed.error().text();
  EXPECT_EQ(read_file(project / "inner" / kRunId / "evidence.md"), "m");

  // A second export replaces the files, leaves what a person added, and replaces a link
  // without touching its target.
  const fs::path folder = project / "inner" / kRunId;
  testing::TempDir target_dir;
  const fs::path target = target_dir.write("target.json", "kept");
  fs::remove(folder / "evidence.json");
  fs::create_symlink(target, folder / "evidence.json");
  std::ofstream(folder / "notes.txt") << "mine";
  auto again = write_export_folder(kRunId, files, project / "in", project);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->bytes, 3u);
  EXPECT_FALSE(fs::is_symlink(folder / "evidence.json"));
  EXPECT_EQ(read_file(folder / "evidence.json"), "{}");
  EXPECT_EQ(read_file(target), "kept");
  EXPECT_EQ(read_file(folder / "notes.txt"), "mine");

  // A folder where a file goes, and a link or file where the run folder goes, stop the export.
  fs::remove(folder / "evidence.md");
  fs::create_directory(folder / "evidence.md");
  EXPECT_EQ(write_export_folder(kRunId, files, project / "in", project).error().text(),
            "evidence.md already exists in the export folder and is a folder");
  const std::string other_id = "20260115-093000-other";
  fs::create_directory_symlink(outside, project / "inner" / other_id);
  EXPECT_EQ(write_export_folder(other_id, files, project / "in", project).error().text(),
            fmt::format("{} exists and is not a folder", (project / "inner" / other_id).string()));
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST(ExportFolder, HintNamesTheTicket) {
  EXPECT_EQ(evidence_hint_line("ABC-1"), "paste evidence.md into ABC-1");
  EXPECT_EQ(evidence_hint_line(std::nullopt), "paste evidence.md into the issue");
}

}  // namespace
}  // namespace velkor::requests
