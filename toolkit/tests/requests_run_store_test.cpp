// The request run store on disk: the folder and run.json of a run, its history line, the prune
// of old runs with the compaction of their lines, and what a failed write leaves behind
// (nothing).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "git_repo.hpp"
#include "guide_samples.hpp"
#include "json/value.hpp"
#include "requests/history.hpp"
#include "requests/stats.hpp"
#include "temp_dir.hpp"

namespace velkor::requests {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

constexpr std::int64_t kAt = 1768469400000;  // 2026-01-15 09:30:00 UTC

// `samples` must not be empty, since its first value also fills the timings. The status applies to
// the response and to every sample alike.
model::RequestRunRecord answered_run(std::uint16_t status, std::vector<double> samples = {120}) {
  model::RequestRunRecord record;
  record.request = {"POST", "http://127.0.0.1:9/api/invoices", "/api/invoices", {}, std::nullopt};
  record.env = "local";
  record.transport = model::Transport::direct;
  record.target = "local";
  model::ResponseRecord response;
  response.status = status;
  response.body = R"({"ok":true})";
  response.size = response.body->size();
  record.response = response;
  // With the default sample of 120 the first three numbers are 0.5, 119 and 0.5, which add up to
  // the fourth, 120.
  record.timings = model::RequestTimings{0.5, samples.front() - 1, 0.5, samples.front()};
  for (double ms : samples) {
    model::RequestSample s;
    s.ms = ms;
    s.status = status;
    s.ok = status < 400;
    s.timings.total_ms = ms;
    record.samples.push_back(s);
  }
  // The statistics are computed from the samples just added, as pairs of duration and success, so
  // the record can't contradict itself when a test changes the samples.
  std::vector<std::pair<double, bool>> times;
  for (const auto& s : record.samples) times.emplace_back(s.ms, s.ok);
  record.stats = repeat_stats(times);
  return record;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// temporary folder and an empty history.
class RunStore : public ::testing::Test {
 protected:
  // The defaults give every run the same second, so a test that needs distinct times passes its
  // own `at`. A `keep` of 200 is far above what these tests store, so pruning happens only where a
  // test lowers it.
  RunStoreInput input(std::optional<std::string> id, model::RequestRunRecord record,
                      std::int64_t at = kAt, std::uint64_t keep = 200) const {
    RunStoreInput in;
    in.runs_root = dir_.path() / "state" / "request-runs";
    in.request_id = std::move(id);
    in.project_root = project_;
    in.request.name = "Create invoice";
    in.request.method = "POST";
    in.request.url = "{{baseUrl}}/api/invoices";
    in.request.ticket = "ABC-1";
    in.at = at;
    in.record = std::move(record);
    in.keep = keep;
    return in;
  }

  // The input names only the runs folder; the history is expected beside it, under the same
  // parent.
  fs::path history() const { return dir_.path() / "state" / "request-history.jsonl"; }
  // The ids keep the order of the lines in the file, so comparing with this list checks the order
  // as well as the content.
  std::vector<std::string> history_ids() const {
    std::vector<std::string> ids;
    for (const auto& e : read_request_history_file(history())) ids.push_back(e.runId);
    return ids;
  }

  // Must stay declared before `project_`: members are initialised in the order of declaration, and
  // the project path is built from this folder.
  TempDir dir_;
  fs::path project_ = dir_.path() / "shop";
};

TEST_F(RunStore, KeepsTheRunItsLineAndACurlThatRepeatsIt) {
  testing::IsolatedGit isolated;
  testing::git_init(project_);
  const std::string head = testing::git_commit(project_, "a.txt", "a");

  auto stored = run_request_blocking(input("billing/create-invoice", answered_run(201)));
  ASSERT_TRUE(stored) << stored.error().text();
  // The id is the UTC time of `at` followed by the request id with its slash turned into a hyphen:
  // 09:30:00 gives 093000, and billing/create-invoice gives billing-create-invoice.
  EXPECT_EQ(stored->runId, "20260115-093000-billing-create-invoice");
  const fs::path file = dir_.path() / "state" / "request-runs" / stored->runId / "run.json";
  const std::string text = read_file(file);
  auto on_disk = model::read_stored_run_from_json(text);
  ASSERT_TRUE(on_disk) << on_disk.error().text();
  EXPECT_EQ(*on_disk, *stored);
  // Compares the exact text too, so a change in layout fails here even when the file still parses
  // to an equal run.
  EXPECT_EQ(text, model::value_to_pretty_json(model::stored_run_to_value(*stored)));
  EXPECT_EQ(stored->requestId, "billing/create-invoice");
  EXPECT_EQ(stored->project, path_text(project_));
  EXPECT_EQ(stored->ticket, "ABC-1");
  EXPECT_EQ(stored->velkorVersion, VELKOR_VERSION);
  ASSERT_TRUE(stored->git);
  EXPECT_EQ(stored->git->head, head);
  EXPECT_TRUE(stored->passed);
  EXPECT_EQ(stored->curl, "curl -X POST '{{baseUrl}}/api/invoices'");
  EXPECT_FALSE(stored->repeatLine);
  EXPECT_EQ(stored->outcome["response"]["status"], 201);

  const auto lines = read_request_history_file(history());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], model::request_history_entry_for_run(*stored));
  EXPECT_EQ(lines[0].gitHead, head);
  EXPECT_EQ(lines[0].status, 201);

  // The same request in the same second gets the next free name.
  auto second = run_request_blocking(input("billing/create-invoice", answered_run(201)));
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->runId, "20260115-093000-billing-create-invoice-2");
  // The second run neither replaces the first nor its line: both stay, in the order they were
  // stored.
  EXPECT_EQ(history_ids(), (std::vector<std::string>{stored->runId, second->runId}));
}

TEST_F(RunStore, WhatPassesAndWhatAPastedRunKeeps) {
  struct Case {
    const char* what;
    model::RequestRunRecord record;
    bool passed;
  };
  model::RequestRunRecord no_answer = answered_run(200);
  // The samples and statistics still describe a successful 200, so the failed verdict must come
  // from the missing answer and its error.
  no_answer.response.reset();
  no_answer.error = "connection refused";
  model::RequestRunRecord failed_check = answered_run(200);
  // The answer itself is a 200, which would pass on its own; a single failed check is enough to
  // turn the verdict.
  failed_check.expects = {{"status 201", false, "got 200"}};
  const std::vector<Case> cases = {
      {"an answer without checks", answered_run(204), true},
      {"a server error is never a pass", answered_run(500), false},
      {"no answer", no_answer, false},
      {"a failed check", failed_check, false},
  };
  std::int64_t at = kAt;
  for (const auto& c : cases) {
    // Each case is stored one second after the one before. In the same second the second id would
    // end in -adhoc-2, and the check on the ending below would fail.
    auto stored = run_request_blocking(input(std::nullopt, c.record, at += 1000));
    ASSERT_TRUE(stored) << c.what << ": " << stored.error().text();
    EXPECT_EQ(stored->passed, c.passed) << c.what;
    EXPECT_TRUE(stored->runId.ends_with("-adhoc")) << stored->runId;
    EXPECT_FALSE(stored->requestId);
    const auto line = read_request_history_file(history()).back();
    EXPECT_EQ(line.passed, c.passed) << c.what;
    EXPECT_FALSE(line.requestId);
    // Without a response the history line has no status at all, rather than a zero.
    EXPECT_EQ(line.status.has_value(), c.record.response.has_value()) << c.what;
  }
}

TEST_F(RunStore, ARepeatedRunKeepsItsRepeatLine) {
  // Five samples make this a repeated run. The first, at 100 ms, stands well above the others at
  // 40 to 50, and the line ends by putting such a gap down to connecting.
  auto stored =
      run_request_blocking(input("orders/list", answered_run(200, {100, 40, 45, 50, 42})));
  ASSERT_TRUE(stored) << stored.error().text();
  ASSERT_TRUE(stored->repeatLine);
  EXPECT_TRUE(stored->repeatLine->starts_with("repeat 5: ")) << *stored->repeatLine;
  EXPECT_TRUE(stored->repeatLine->ends_with(" (connect + TLS, approx)")) << *stored->repeatLine;
  EXPECT_EQ(read_request_history_file(history()).back().repeats, 5u);
}

TEST_F(RunStore, PrunesTheOldestRunsAndTheirLines) {
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    // Ten runs one second apart with `keep` at 10 fill the store exactly, so nothing is pruned
    // until the next run.
    auto stored = run_request_blocking(input("orders/list", answered_run(200), kAt + i * 1000, 10));
    ASSERT_TRUE(stored) << stored.error().text();
    ids.push_back(stored->runId);
  }
  { std::ofstream(history(), std::ios::app) << "not a history line\n"; }
  // The temporary stream above is closed at the end of its statement, so the stray line is on disk
  // before this run is stored. This run is one over the limit and sets off the prune.
  auto eleventh = run_request_blocking(input("orders/list", answered_run(200), kAt + 10000, 10));
  ASSERT_TRUE(eleventh) << eleventh.error().text();
  EXPECT_FALSE(fs::exists(dir_.path() / "state" / "request-runs" / ids.front()));
  // Only the oldest run goes: the expected list is the second to the tenth id, then the new one.
  std::vector<std::string> expected(ids.begin() + 1, ids.end());
  expected.push_back(eleventh->runId);
  EXPECT_EQ(history_ids(), expected);
  // Compaction drops the line that can't be read as an entry, along with those of pruned runs.
  EXPECT_EQ(read_file(history()).find("not a history line"), std::string::npos);

  // keep 0 counts as 1: only the run just stored survives.
  auto last = run_request_blocking(input("orders/list", answered_run(200), kAt + 20000, 0));
  ASSERT_TRUE(last) << last.error().text();
  EXPECT_EQ(history_ids(), std::vector<std::string>{last->runId});
  // Counts every entry in the runs folder, so a leftover of any other kind would fail this as
  // well.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "state" / "request-runs"),
                          fs::directory_iterator()),
            1);
}

TEST_F(RunStore, StoresOfOneProcessTakeTurns) {
  std::vector<std::thread> threads;
  // The slots exist before any thread starts, so each thread writes its own element and the vector
  // never moves. They begin as failures, so a slot that was never filled can't pass for a stored
  // run.
  std::vector<Result<model::StoredRun>> results(8, fail("not run"));
  // All eight runs share one request id and one second, so they compete for the same folder name
  // and must each find a free one.
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back(
        [&, i] { results[i] = run_request_blocking(input("orders/list", answered_run(200))); });
  }
  // Results may be read only after every thread has ended, as the threads write to them by
  // reference.
  for (auto& t : threads) t.join();
  std::set<std::string> ids;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().text();
    ids.insert(r->runId);
  }
  EXPECT_EQ(ids.size(), results.size());
  const auto lines = history_ids();
  // Compared as sets because the order in which the threads get their turn is not fixed. The
  // separate check on the count catches a line written twice, which a set would hide.
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), ids);
  EXPECT_EQ(lines.size(), results.size());
}

TEST_F(RunStore, AFailedWriteLeavesNoFolderAndNoLine) {
  // A run stored beforehand shows that the failure below leaves earlier runs and lines untouched.
  auto ok = run_request_blocking(input("orders/list", answered_run(200)));
  ASSERT_TRUE(ok) << ok.error().text();
  // The limit holds for the call inside the lambda. The folder of the run can still be created, so
  // the failure comes at writing run.json and the store has a folder to take away again.
  auto failed = testing::with_file_size_limit(100, [&] {
    return run_request_blocking(input("orders/list", answered_run(200), kAt + 5000));
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("could not write run.json: "))
      << failed.error().text();
  EXPECT_EQ(history_ids(), std::vector<std::string>{ok->runId});
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "state" / "request-runs"),
                          fs::directory_iterator()),
            1);

  // A runs folder that cannot be made: the message says so and nothing is written.
  TempDir other;
  // A regular file where the folder should be makes creation fail for every user, even one whom
  // permission bits don't stop.
  other.write("state/request-runs", "a file, not a folder");
  auto blocked = input("orders/list", answered_run(200));
  blocked.runs_root = other.path() / "state" / "request-runs";
  auto refused = run_request_blocking(blocked);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("could not create the run folder: "))
      << refused.error().text();
  EXPECT_FALSE(fs::exists(other.path() / "state" / "request-history.jsonl"));
}

}  // namespace
}  // namespace velkor::requests
