// Which tests a run selects and how, the step progress that turns the executor's records into
// step events at most once each, and the move of a run folder to its artefact folder.
#include <gtest/gtest.h>

#include <sstream>

#include "json/value_fwd.hpp"
#include "project/config.hpp"
#include "run/json_reporter.hpp"
#include "run/progress.hpp"
#include "run/replay_one.hpp"
#include "run/selection.hpp"
#include "server/state.hpp"
#include "temp_dir.hpp"

namespace velkor::run {
namespace {

namespace fs = std::filesystem;

runner::TestProject project_of(const std::string& config_text, std::vector<saved::Meta> metas) {
  runner::TestProject p;
  p.root = "/p";
  p.name = "p";
  auto config = project::parse_project_config(config_text);
  EXPECT_TRUE(config) << config.error().text();
  p.config = *config;
  for (auto& meta : metas) {
    runner::ProjectTest t;
    t.read_only_approved =
        meta.read_only && (meta.read_only_approved || meta.author == saved::TestAuthor::human);
    t.test.path = "/p/.velkor/tests/" + meta.id + ".velkor.js";
    t.test.meta = std::move(meta);
    p.tests.push_back(std::move(t));
  }
  return p;
}

saved::Meta meta(std::string id, bool read_only = false, bool approved = false) {
  saved::Meta m;
  m.id = std::move(id);
  m.name = m.id;
  m.read_only = read_only;
  m.read_only_approved = approved;
  return m;
}

std::vector<std::string> ids(const std::vector<SelectedTest>& selection) {
  std::vector<std::string> out;
  for (const auto& s : selection) out.push_back(s.test->test.meta.id);
  return out;
}

TEST(RunSelection, NamedCollectionAndAllTests) {
  auto p =
      project_of(R"({"envs": {"prod": {"baseUrl": "https://shop.example", "protected": true}}})",
                 {meta("a"), meta("b", true, true), meta("c", true)});
  const auto named = select_run_tests(p, {"b", "a", "b"}, std::nullopt, std::nullopt);
  ASSERT_TRUE(named);
  EXPECT_EQ(ids(*named), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE((*named)[0].named);
  EXPECT_FALSE((*named)[0].skip_reason);  // approved read-only
  ASSERT_TRUE((*named)[1].skip_reason);
  EXPECT_TRUE((*named)[1].skip_reason->starts_with(
      "test a is not marked readOnly and env \"prod\" is protected"));
  EXPECT_EQ((*named)[0].env->name, "prod");
  EXPECT_TRUE((*named)[0].env->is_protected);

  const auto all = select_run_tests(p, {}, std::nullopt, "http://localhost:8080");
  ASSERT_TRUE(all);
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"a", "b", "c"}));
  for (const auto& s : *all) {
    EXPECT_EQ(s.env->name, "url");
    EXPECT_FALSE(s.skip_reason);
    EXPECT_FALSE(s.named);
  }

  p.invalid.push_back({"/p/.velkor/tests/x.velkor.js", "bad header"});
  struct Case {
    std::vector<std::string> ids;
    std::optional<std::string> collection;
    std::string message;
  };
  for (const auto& c :
       std::vector<Case>{{{"x"}, std::nullopt, "test x is not a valid saved test: bad header"},
                         {{"zz"}, std::nullopt, "no saved test zz (tests: a, b, c)"},
                         {{},
                          "smoke",
                          "no collection \"smoke\" in .velkor/config.json (collections: none) "
                          "(collections: none)"}}) {
    auto got = select_run_tests(p, c.ids, c.collection, std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.message);
    EXPECT_EQ(got.error().exit_code, 2);
  }
  // Files that could not be loaded belong to a run of all tests, and to no other selection.
  EXPECT_EQ(unloadable_test_files(p, {}, std::nullopt).size(), 1u);
  EXPECT_TRUE(unloadable_test_files(p, {"a"}, std::nullopt).empty());
  EXPECT_TRUE(unloadable_test_files(p, {}, "smoke").empty());

  auto empty = project_of("{}", {});
  auto none = select_run_tests(empty, {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no saved tests in /p/.velkor/tests");
  EXPECT_EQ(none.error().hint,
            "write one as .velkor/tests/<id>.velkor.js (docs/writing-tests.md shows how)");
  // A project of only such files is no project without tests: the run names each file.
  empty.invalid.push_back({"/p/.velkor/tests/x.velkor.js", "bad header"});
  const auto only_broken = select_run_tests(empty, {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(only_broken);
  EXPECT_TRUE(only_broken->empty());
  EXPECT_EQ(unloadable_test_files(empty, {}, std::nullopt).size(), 1u);
}

server::RunStateEvent progress(std::string test, std::uint64_t step, server::RunState state,
                               std::optional<std::string> error = std::nullopt) {
  server::RunStateEvent e;
  e.test_text = std::move(test);
  e.step_index = step;
  e.step_name = "s" + std::to_string(step);
  e.state = state;
  e.error = std::move(error);
  return e;
}

TEST(RunProgress, EachStepStartsAndEndsOnceAndMissedEndsComeFromTheReport) {
  std::ostringstream out;
  ReporterList list;
  list.reporters.push_back(make_json_reporter(out));
  StepProgressState state;
  state.test_id = "t";
  auto secrets = std::make_shared<server::RunSecrets>();
  secrets->add("hunter22");
  state.secrets = secrets;
  for (const auto& e :
       {progress("t", 0, server::RunState::running), progress("t", 1, server::RunState::running),
        progress("t", 1, server::RunState::running), progress("t", 1, server::RunState::paused),
        progress("other", 2, server::RunState::running),
        progress("t", 1, server::RunState::failed, "typed hunter22"),
        progress("t", 1, server::RunState::passed), progress("t", 3, server::RunState::passed)})
    step_progress_event(state, list, e);
  std::vector<json::Value> events;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) events.push_back(json::Value::parse(line));
  ASSERT_EQ(events.size(), 3u) << out.str();
  EXPECT_EQ(events[0]["type"], "step_start");
  EXPECT_EQ(events[1]["status"], "failed");
  EXPECT_EQ(events[1]["error"], "typed ••••••");
  EXPECT_EQ(events[2]["step"], 3);
  EXPECT_EQ(events[2]["durationMs"], 0);

  std::vector<model::Step> steps(4);
  for (std::uint64_t i = 0; i < steps.size(); ++i) {
    steps[i].index = i + 1;
    steps[i].name = "r" + std::to_string(i + 1);
    steps[i].durationMs = 10 * (i + 1);
  }
  steps[1].status = model::RunStatus::failed;
  const auto missed = copy_step_records(steps, state, "t", "mobile", std::nullopt);
  ASSERT_EQ(missed.size(), 2u);
  EXPECT_EQ(missed[0].step, 2u);
  EXPECT_TRUE(missed[0].failed);
  EXPECT_EQ(missed[1].step, 4u);
  EXPECT_FALSE(missed[1].failed);  // a step still running counts as passed
  EXPECT_EQ(missed[1].duration_ms, 40u);
  EXPECT_EQ(missed[1].viewport, "mobile");
}

// A value typed with secret: true is known to the script, which may put it (or a piece of it)
// into a later step's name or error; the typing adds it to the run's one set, which the live
// step events read when they are told, so that they hide it like the report does.
TEST(RunProgress, StepEventsHideTheValuesTheRunTyped) {
  std::ostringstream out;
  ReporterList list;
  list.reporters.push_back(make_json_reporter(out));
  StepProgressState state;
  state.test_id = "t";
  auto secrets = std::make_shared<server::RunSecrets>();
  secrets->add("project-secret");
  state.secrets = secrets;
  auto named = [](std::uint64_t step, server::RunState status, std::string name,
                  std::optional<std::string> error = std::nullopt) {
    auto e = progress("t", step, status, std::move(error));
    e.step_name = std::move(name);
    return e;
  };
  // The replay's typing, as the run's set learns it before the step that shows it is told.
  secrets->add("Sup3r-Secret-Value");
  step_progress_event(
      state, list,
      named(1, server::RunState::running, "sign in as Sup3r-Secret-Value and project-secret"));
  step_progress_event(state, list,
                      named(1, server::RunState::failed, "sign in", "echoed Sup3r-Sec"));
  step_progress_event(state, list, named(2, server::RunState::running, "check Sup3r-Secret-Value"));
  for (const std::string value : {"Sup3r-Secret-Value", "project-secret"}) {
    for (std::size_t at = 0; at + 6 <= value.size(); ++at)
      EXPECT_EQ(out.str().find(value.substr(at, 6)), std::string::npos)
          << value.substr(at, 6) << " in " << out.str();
  }
  std::vector<json::Value> events;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) events.push_back(json::Value::parse(line));
  ASSERT_EQ(events.size(), 3u) << out.str();
  const std::string mask = "\u2022\u2022\u2022\u2022\u2022\u2022";
  EXPECT_EQ(events[0]["name"], "sign in as " + mask + " and " + mask);
  EXPECT_EQ(events[1]["error"], "echoed " + mask);
  // The events read the set; they never keep a copy of their own.
  EXPECT_EQ(secrets->values(), (std::vector<std::string>{"project-secret", "Sup3r-Secret-Value"}));
}

TEST(RunArtefacts, RunFoldersReplaceOnlyEarlierRuns) {
  testing::TempDir dir;
  const fs::path out = dir.path();
  dir.write("run-1/report.json", "{}");
  EXPECT_EQ(move_run_folder(out, out / "run-1", "login@mobile", "es"), out / "es" / "login@mobile");
  // An earlier run of the same test is replaced.
  dir.write("run-2/report.json", "{\"new\":1}");
  EXPECT_EQ(move_run_folder(out, out / "run-2", "login@mobile", "es"), out / "es" / "login@mobile");
  EXPECT_EQ(testing::read_file(out / "es" / "login@mobile" / "report.json"), "{\"new\":1}");
  // A folder of another origin stays, and so does the new run.
  dir.write("mine/notes.txt", "keep");
  dir.write("run-3/report.json", "{}");
  EXPECT_EQ(move_run_folder(out, out / "run-3", "mine", std::nullopt), out / "run-3");
  EXPECT_EQ(testing::read_file(out / "mine" / "notes.txt"), "keep");
}

}  // namespace
}  // namespace velkor::run
