// The rules a task changes by: limits and cleaning of its texts, criterion numbering, the
// evidence a passed criterion needs, unlinking and the re-check that follows, and that a
// refused change leaves the task as it was. Also the readers of the task tools' lists, objects
// and links, and the view and rows that judge evidence against the repository.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "tasks/args.hpp"
#include "tasks/rules.hpp"
#include "tasks/view.hpp"

namespace velkor::tasks {
namespace {
using collections::RunOutcome;

// The project id that blank() and Runs::add both use by default, so a run added without an
// explicit root counts as made in the task's own project. Tests pass "fedcba9876543210" where they
// need a run from elsewhere.
constexpr std::string_view kTasksRoot = "0123456789abcdef";
// A full 40-character commit id. The view shortens it to seven characters, which is why the
// expected JSON further down says "bbbbbbb" and, for the earlier commit, "aaaaaaa".
const std::string kHeadNow(40, 'b');
const std::string kHeadBefore(40, 'a');

// Stored runs by id, as the reader of the host's runs folder would reduce them.
struct Runs {
  std::map<std::string, RunOutcome> outcomes;
  mutable int reads = 0;

  // Adds a run, or replaces the one stored under the same id, and returns the object so that calls
  // can be chained. The defaults describe a run of this project at the current commit with nothing
  // uncommitted; a test overrides just the property it is about.
  Runs& add(const std::string& id, std::string status, std::string test,
            std::string root = std::string(kTasksRoot), std::optional<std::string> head = kHeadNow,
            bool dirty = false) {
    RunOutcome o;
    o.status = std::move(status);
    // Derived from the status text, so "failed" and "stopped" both count as not passed.
    o.passed = o.status == "passed";
    o.testId = std::move(test);
    o.projectRootId = std::move(root);
    o.git = model::GitState{std::move(head), dirty, 0};
    // A fixed start time, which the view test expects back as "at": 1000.
    o.startedAt = 1000;
    outcomes[id] = std::move(o);
    return *this;
  }
  // The returned function holds a pointer to this object and must not outlive it. Passing
  // Runs{}.reader() straight into a call is fine, because the temporary lives until the end of
  // that full expression.
  OutcomeReader reader() const {
    return [this](const std::string& id) -> std::optional<RunOutcome> {
      ++reads;
      auto it = outcomes.find(id);
      // An id that was never added reads as no run at all. The tests use this to stand for a run
      // that has since been deleted, such as "pruned".
      if (it == outcomes.end()) return std::nullopt;
      return it->second;
    };
  }
};

// A valid task with nothing linked and no criteria, so that what a test adds is the sole cause of
// what it sees. The status and both times keep their defaults, which the view test expects as
// "pending" and 0.
TaskSession blank() {
  TaskSession t;
  t.id = "t-0001";
  t.title = "Fix login";
  t.projectRootId = std::string(kTasksRoot);
  t.projectRoot = "/work/shop";
  return t;
}

Criterion criterion(std::string id, CriterionState state = CriterionState::unverified,
                    std::vector<std::string> evidence = {}) {
  return Criterion{std::move(id), "text", state, std::nullopt, std::move(evidence)};
}

// Applies the update at time 99 and reduces the result to one string: "(applied)" on success,
// otherwise the error text. On success the task passed in really changes, so later steps of a test
// build on it. On refusal the whole task is compared with a copy taken beforehand, so each
// expected error here also proves that nothing was half applied.
std::string apply_error(TaskSession& task, const TaskUpdate& update, const Runs& runs = {}) {
  const TaskSession before = task;
  auto got = apply_task_update(task, update, runs.reader(), 99);
  if (got) return "(applied)";
  EXPECT_EQ(task, before) << "a refused change must leave the task as it was";
  return got.error().text();
}

TEST(TaskRules, AnEmptyUpdateOnlyTouchesTheTime) {
  TaskSession task = blank();
  TaskSession expected = task;
  // The time is the caller's argument, not the clock. Comparing the whole task afterwards catches
  // a change in any other field.
  expected.updatedAt = 99;
  ASSERT_TRUE(apply_task_update(task, {}, Runs{}.reader(), 99));
  EXPECT_EQ(task, expected);
}

TEST(TaskRules, CleansTextsAndClearsOptionalOnesThatCleanToNothing) {
  TaskSession task = blank();
  task.ticket = "SHOP-1";
  task.env = "staging";
  task.notes = "old";
  TaskUpdate update;
  update.status = TaskStatus::done;
  // 300 characters followed by a zero-width space and a blank. The expected title keeps 200 of
  // them and then the ellipsis, so the ellipsis comes on top of the 200.
  update.title = std::string(300, 'x') + "\u200b ";
  // Whitespace alone in an optional text is not an error: it clears the stored value, here
  // "SHOP-1".
  update.ticket = " \t ";
  update.env = "  local\r\n";
  // Notes keep their inner tab and line break, unlike the outer blanks, and \r\n becomes \n. The
  // token at the end must not be stored.
  update.notes = "  first\tline\r\nsecond line  token=Bearer abcdefghijklmnop \n";
  ASSERT_TRUE(apply_task_update(task, update, Runs{}.reader(), 99));
  EXPECT_EQ(task.status, TaskStatus::done);
  EXPECT_EQ(task.title, std::string(200, 'x') + "…");
  EXPECT_FALSE(task.ticket);
  EXPECT_EQ(task.env, "local");
  ASSERT_TRUE(task.notes);
  // Just the beginning is compared, because what replaces the token is not fixed by this test; the
  // next check requires merely that the token itself is gone.
  EXPECT_TRUE(task.notes->starts_with("first\tline\nsecond line")) << *task.notes;
  EXPECT_EQ(task.notes->find("abcdefghijklmnop"), std::string::npos) << *task.notes;

  TaskUpdate empty_title;
  empty_title.status = TaskStatus::pending;
  // The title is required, so cleaning it to nothing refuses the update instead of clearing the
  // field. The status set beside it must then stay done, which apply_error checks.
  empty_title.title = " \u200b ";
  EXPECT_EQ(apply_error(task, empty_title), "title must not be empty");
}

TEST(TaskRules, NumbersCriteriaAfterTheLargestOne) {
  // The next number is one above the largest that can be read from the existing ids. "x" and "c"
  // hold no number, so counting starts at c1. "c009" reads as 9 and "c+12" as 12, while 4294967296
  // does not fit in 32 bits and is passed over, which leaves 12 as the largest and gives c13.
  const struct {
    std::vector<std::string> existing;
    std::size_t added;
    std::vector<std::string> expected_new;
  } cases[] = {
      {{"c1", "c2", "c7"}, 1, {"c8"}}, {{"x", "c"}, 1, {"c1"}},
      {{"c1"}, 2, {"c2", "c3"}},       {{"c009", "c+12", "c4294967296"}, 1, {"c13"}},
      {{}, 3, {"c1", "c2", "c3"}},
  };
  for (const auto& c : cases) {
    TaskSession task = blank();
    // Pushed in directly, past the rules, so that ids the rules would not hand out can be present
    // too.
    for (const auto& id : c.existing) task.criteria.push_back(criterion(id));
    TaskUpdate update;
    update.addCriteria.assign(c.added, "  the total includes VAT ");
    ASSERT_TRUE(apply_task_update(task, update, Runs{}.reader(), 99));
    std::vector<std::string> added;
    // New criteria are appended, so those from the old size onward are the ones this update made.
    for (std::size_t i = c.existing.size(); i < task.criteria.size(); ++i) {
      added.push_back(task.criteria[i].id);
      EXPECT_EQ(task.criteria[i].text, "the total includes VAT");
      EXPECT_EQ(task.criteria[i].state, CriterionState::unverified);
    }
    EXPECT_EQ(added, c.expected_new) << fmt::format("{}", fmt::join(c.existing, ","));
  }

  // The largest number, once removed, comes back in a later call; in the same call the new
  // criterion is added before the removal and takes the next number.
  TaskSession task = blank();
  task.criteria = {criterion("c1"), criterion("c2")};
  TaskUpdate both;
  both.addCriteria = {"new"};
  both.unlink.criteria = {"c2"};
  ASSERT_TRUE(apply_task_update(task, both, Runs{}.reader(), 99));
  // The list is now c1 and c3: c3 was numbered while c2 was still there, and c2 was removed
  // afterwards.
  EXPECT_EQ(task.criteria.back().id, "c3");
  TaskUpdate drop;
  drop.unlink.criteria = {"c3"};
  ASSERT_TRUE(apply_task_update(task, drop, Runs{}.reader(), 99));
  TaskUpdate add;
  add.addCriteria = {"again"};
  ASSERT_TRUE(apply_task_update(task, add, Runs{}.reader(), 99));
  // With c3 dropped just c1 is left, so the next number is 2. An id can therefore come to name a
  // different criterion than it did before.
  EXPECT_EQ(task.criteria.back().id, "c2");
}

TEST(TaskRules, LimitsRefuseTheWholeChange) {
  TaskSession task = blank();
  // 48 criteria and three new ones would make 51, one over the limit, so none of the three is
  // added, not even the two that would fit.
  for (int i = 1; i <= 48; ++i) task.criteria.push_back(criterion(fmt::format("c{}", i)));
  TaskUpdate update;
  update.status = TaskStatus::done;  // comes first, and is still not applied
  update.title = "new title";
  update.addCriteria = {"a", "b", "c"};
  EXPECT_EQ(apply_error(task, update), "a task has at most 50 criteria");

  TaskUpdate empty_criterion;
  // 48 and 2 make exactly 50, so the count is allowed and the refusal comes from the second text,
  // which cleans to nothing. The valid "ok" before it must not be kept either.
  empty_criterion.addCriteria = {"ok", "\u200b"};
  EXPECT_EQ(apply_error(task, empty_criterion), "a criterion must not be empty");

  task = blank();
  // t0 to t49 fill the limit exactly, so the task is full but still valid.
  for (int i = 0; i < 50; ++i) task.tests.push_back(fmt::format("t{}", i));
  TaskUpdate tests;
  tests.linkTests = {"t3", "t3"};  // already linked: free
  EXPECT_EQ(apply_error(task, tests), "(applied)");
  // The 51st distinct test, and the first link that would really make the list grow.
  tests.linkTests = {"t50"};
  EXPECT_EQ(apply_error(task, tests), "a task links at most 50 tests");

  // r0 to r99 are 100 runs, so r100 would be the 101st.
  for (int i = 0; i < 100; ++i) task.runs.push_back(fmt::format("r{}", i));
  TaskUpdate runs;
  runs.linkRuns = {"r100"};
  EXPECT_EQ(apply_error(task, runs), "a task links at most 100 runs");

  for (int i = 0; i < 20; ++i) {
    task.links.push_back({fmt::format("l{}", i), fmt::format("https://a.example/{}", i)});
  }
  TaskUpdate links;
  // Links are matched by url. This one is already stored as the fourth entry, so it takes no new
  // place in the full list, and the label it had, "l3", is kept.
  links.addLinks = {{"same url, other label", "https://a.example/3"}};
  EXPECT_EQ(apply_error(task, links), "(applied)");
  EXPECT_EQ(task.links[3].label, "l3");
  links.addLinks = {{"new", "https://a.example/new"}};
  EXPECT_EQ(apply_error(task, links), "a task has at most 20 links");
  // Makes room for one link. With 19 stored the count limit no longer applies, and the empty label
  // is the one reason left to refuse.
  task.links.pop_back();
  links.addLinks = {{" \t", "https://a.example/new"}};
  EXPECT_EQ(apply_error(task, links), "a link label must not be empty");
}

// A task with one linked test, "login", and one unverified criterion, plus a set of runs of which
// exactly one can back a pass: 20261104-153012-login. The others each miss a single condition, so
// a refusal points to that condition.
class TaskPassedCriterion : public ::testing::Test {
 protected:
  void SetUp() override {
    task_ = blank();
    task_.tests = {"login"};
    task_.criteria = {criterion("c1")};
    // In order: the backing run, then one that failed, one from another project, one of a test the
    // task does not link, and one that was stopped.
    runs_.add("20261104-153012-login", "passed", "login")
        .add("20261104-153013-login", "failed", "login")
        .add("20261104-153014-login", "passed", "login", "fedcba9876543210")
        .add("20261104-153015-other", "passed", "other")
        .add("20261104-153016-login", "stopped", "login");
    // A copy of the backing run that loses just its test id, as for a run not made from a saved
    // test. It has to be copied after the backing run is added.
    runs_.outcomes["20261104-153017-nosaved"] = runs_.outcomes["20261104-153012-login"];
    runs_.outcomes["20261104-153017-nosaved"].testId.reset();
  }
  // Builds an update that changes one criterion and nothing else. Leaving out the reason differs
  // from giving an empty one: it is passed on as no value.
  TaskUpdate set(std::string id, CriterionState state, std::vector<std::string> evidence = {},
                 std::optional<std::string> reason = std::nullopt) {
    TaskUpdate u;
    u.setCriterion = CriterionUpdate{std::move(id), state, std::move(reason), std::move(evidence)};
    return u;
  }

  TaskSession task_;
  Runs runs_;
};

TEST_F(TaskPassedCriterion, NeedsARunThatReallyBacksTheTask) {
  const std::string refused =
      "criterion c1 cannot be marked passed without evidence: pass evidence: [<run id>] of a run "
      "that passed, made in this task's project, of a saved test linked to the task (linkTests; "
      "test_runs_list, or the runId test_run returned). A claim in text is not verification; use "
      "accepted_exception with a reason if a person accepted it";
  // The first id was never added, so the reader finds no run for it. Each refusal leaves task_
  // unchanged, so the rounds do not affect each other.
  for (const char* run :
       {"20261104-153011-pruned", "20261104-153013-login", "20261104-153014-login",
        "20261104-153015-other", "20261104-153016-login", "20261104-153017-nosaved"}) {
    EXPECT_EQ(apply_error(task_, set("c1", CriterionState::passed, {run}), runs_), refused) << run;
  }
  // No evidence in the call and none stored on the criterion gives the same refusal as unsuitable
  // evidence.
  EXPECT_EQ(apply_error(task_, set("c1", CriterionState::passed), runs_), refused);

  // A backing run among others: the criterion passes, cites them all, and they become linked.
  ASSERT_EQ(apply_error(task_,
                        set("c1", CriterionState::passed,
                            {"20261104-153013-login", "20261104-153012-login"}, "  seen it "),
                        runs_),
            "(applied)");
  EXPECT_EQ(task_.criteria[0].state, CriterionState::passed);
  // The reason is cleaned like the other texts: the blanks around it are gone.
  EXPECT_EQ(task_.criteria[0].reason, "seen it");
  EXPECT_EQ(task_.criteria[0].evidence,
            (std::vector<std::string>{"20261104-153013-login", "20261104-153012-login"}));
  // The task had no linked runs before. Citing them links them, in the order cited, including the
  // failed run that does not back the pass.
  EXPECT_EQ(task_.runs, task_.criteria[0].evidence);
  // Already backed: passing again needs no new evidence; no reason given drops the old one.
  ASSERT_EQ(apply_error(task_, set("c1", CriterionState::passed), runs_), "(applied)");
  EXPECT_FALSE(task_.criteria[0].reason);
}

TEST_F(TaskPassedCriterion, OtherStatesAndTheirRefusals) {
  // The shape of the id is checked apart from its existence: "c1000" and "C1" are malformed, while
  // "c2" is well formed but absent. A reason of blanks counts as none. The eleven equal entries
  // show that the limit of 10 applies to the list as given, before repeats are merged.
  const struct {
    TaskUpdate update;
    std::string error;
  } cases[] = {
      {set("c1000", CriterionState::failed),
       "a criterion id looks like c1, c2, … (task_get lists them)"},
      {set("C1", CriterionState::failed),
       "a criterion id looks like c1, c2, … (task_get lists them)"},
      {set("c2", CriterionState::failed), "no criterion c2 in this task (task_get lists them)"},
      {set("c1", CriterionState::accepted_exception, {}, " \u200b "),
       "criterion c1 needs a reason to be an accepted_exception: who accepted it and why"},
      {set("c1", CriterionState::failed, std::vector<std::string>(11, "r")),
       "a criterion cites at most 10 runs"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_error(task_, c.update, runs_), c.error);

  // Eight runs are already cited. Of the four in the call r1 is a repeat, so the total would be 8
  // + 3 = 11: the call is short enough by itself, but the criterion would grow past its limit.
  task_.criteria[0].evidence = {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8"};
  EXPECT_EQ(
      apply_error(task_, set("c1", CriterionState::failed, {"r1", "r9", "r10", "r11"}), runs_),
      "criterion c1 would cite 11 runs; at most 10: unlink the runs it no longer needs");

  task_.criteria[0].reason = "old";
  // Marking a criterion failed needs neither a run nor a reason, and the stored reason is dropped
  // because this call gives none.
  ASSERT_EQ(apply_error(task_, set("c1", CriterionState::failed), runs_), "(applied)");
  EXPECT_EQ(task_.criteria[0].state, CriterionState::failed);
  EXPECT_FALSE(task_.criteria[0].reason);
  // An accepted exception rests on its reason alone; no run that passed is asked for.
  ASSERT_EQ(
      apply_error(task_, set("c1", CriterionState::accepted_exception, {}, "PM said so"), runs_),
      "(applied)");
  EXPECT_EQ(task_.criteria[0].reason, "PM said so");
}

TEST_F(TaskPassedCriterion, UnlinkingTheTestOrTheRunTakesThePassAway) {
  ASSERT_EQ(apply_error(task_, set("c1", CriterionState::passed, {"20261104-153012-login"}), runs_),
            "(applied)");
  // A snapshot with c1 passed and backed, restored before each further case so that the unlinks do
  // not add up.
  TaskSession kept = task_;

  TaskUpdate drop_test;
  // The run stays linked and cited, but it is a run of a test the task no longer links, so it
  // stops backing the pass. The criterion falls back to unverified and keeps its evidence.
  drop_test.unlink.tests = {"login"};
  ASSERT_EQ(apply_error(task_, drop_test, runs_), "(applied)");
  EXPECT_EQ(task_.criteria[0].state, CriterionState::unverified);
  EXPECT_EQ(task_.criteria[0].evidence, (std::vector<std::string>{"20261104-153012-login"}));

  task_ = kept;
  TaskUpdate drop_run;
  // Unlinking a run also takes it out of the evidence of the criterion that cites it, so no
  // citation is left to a run the task does not link.
  drop_run.unlink.runs = {"20261104-153012-login"};
  ASSERT_EQ(apply_error(task_, drop_run, runs_), "(applied)");
  EXPECT_EQ(task_.criteria[0].state, CriterionState::unverified);
  EXPECT_TRUE(task_.criteria[0].evidence.empty());
  EXPECT_TRUE(task_.runs.empty());

  // Unlinking something else leaves a backed pass standing; links go by label or url.
  task_ = kept;
  task_.links = {{"spec", "https://a.example/spec"},
                 {"board", "https://a.example/board"},
                 {"keep", "https://a.example/keep"}};
  TaskUpdate other;
  // This id was never linked, and asking to unlink it is not an error.
  other.unlink.runs = {"20261104-153099-never"};
  // One entry matches a label and the other a url, so of the three links just "keep" remains.
  other.unlink.links = {"spec", "https://a.example/board"};
  ASSERT_EQ(apply_error(task_, other, runs_), "(applied)");
  EXPECT_EQ(task_.criteria[0].state, CriterionState::passed);
  ASSERT_EQ(task_.links.size(), 1u);
  EXPECT_EQ(task_.links[0].label, "keep");
}

TEST(TaskArgs, ListsAndObjectsReadWithOneSetOfMessages) {
  const auto args = json::Value::parse(R"({
    "none": null, "text": "a", "mixed": ["a", "b", 3], "spaces": [" a ", " a "],
    "long": ["xxxxx"], "many": [1, 2, 3], "object": {"k": 1}, "list": []
  })");
  EXPECT_EQ(read_string_list_arg(args, "absent", 2, 4)->size(), 0u);
  // An explicit null means the same as a missing member: an empty list, not an error.
  EXPECT_EQ(read_string_list_arg(args, "none", 2, 4)->size(), 0u);
  EXPECT_EQ(read_string_list_arg(args, "text", 2, 4).error().text(),
            "`text` must be an array of strings");
  // The limit of 5 is wide enough for the three entries, so the number among the strings is what
  // gets reported.
  EXPECT_EQ(read_string_list_arg(args, "mixed", 5, 4).error().text(),
            "`mixed` must be an array of strings");
  // These entries are numbers, yet the message is about their count: the length of the list is
  // checked before the kind of its entries.
  EXPECT_EQ(read_string_list_arg(args, "many", 2, 4).error().text(),
            "`many` has at most 2 entries");
  EXPECT_EQ(read_string_list_arg(args, "long", 2, 4).error().text(),
            "an entry of `long` is longer than 4 characters");
  // The limit is inclusive: five characters pass at 5 and were refused at 4 just above.
  EXPECT_EQ(*read_string_list_arg(args, "long", 2, 5), std::vector<std::string>{"xxxxx"});
  // The reader neither trims nor merges repeats; cleaning is left to the rules that apply the
  // update.
  EXPECT_EQ(*read_string_list_arg(args, "spaces", 2, 4), (std::vector<std::string>{" a ", " a "}));
  // Four characters but eight bytes in UTF-8, accepted at a limit of 4, so the limit counts
  // characters.
  EXPECT_EQ(*read_string_list_arg(json::Value::parse(R"({"k": ["ññññ"]})"), "k", 1, 4),
            std::vector<std::string>{"ññññ"});

  // Two layers: the call succeeded, and the object it carries is absent. A list is a real error
  // instead.
  EXPECT_FALSE(*read_object_arg(args, "none"));
  EXPECT_FALSE(*read_object_arg(args, "absent"));
  EXPECT_EQ((*read_object_arg(args, "object"))->at("k"), 1);
  EXPECT_EQ(read_object_arg(args, "list").error().text(), "`list` must be an object");
}

TEST(TaskArgs, LinksAreWebAddressesWithoutCredentials) {
  const std::string credential =
      "a link must not carry a credential in its query string or fragment";
  const struct {
    std::string url;
    std::string result;  // the stored url, or the error
  } cases[] = {
      {"tracker.example/SHOP-12", "https://tracker.example/SHOP-12"},
      {"localhost:3000/a?page=2#top", "http://localhost:3000/a?page=2#top"},
      {"https://a.example/?access_token=x", credential},
      {"https://a.example/?Api-Key=x&page=1", credential},
      {"https://a.example/#sig=abc", credential},
      {"https://a.example/cb#state=1&code=abc", credential},
      {"https://user:pw@a.example/", "URLs with embedded credentials are refused"},
      {"javascript:alert(1)", "only http and https URLs can be opened"},
      {"file:///etc/passwd", "only http and https URLs can be opened, not file:"},
      {"https://a.example/" + std::string(482, 'p'), "https://a.example/" + std::string(482, 'p')},
      {"https://a.example/" + std::string(483, 'p'), "a link is at most 500 characters"},
  };
  for (const auto& c : cases) {
    auto got = check_task_link(c.url);
    // One column serves both outcomes: the stored url if the link was accepted, the error text if
    // not.
    EXPECT_EQ(got ? *got : got.error().text(), c.result) << c.url;
  }
}

// The evidence a run gives, against the repository now.
TEST(TaskView, EvidenceStatesAndVerification) {
  TaskSession task = blank();
  task.tests = {"login"};
  Runs runs;
  // Each run differs from "current" in one respect: its result, its commit, uncommitted changes
  // when it ran, its project, or having no commit recorded.
  runs.add("current", "passed", "login")
      .add("failed-current", "failed", "login")
      .add("older", "passed", "login", std::string(kTasksRoot), kHeadBefore)
      .add("dirty-then", "passed", "login", std::string(kTasksRoot), kHeadNow, true)
      .add("elsewhere", "passed", "login", "fedcba9876543210")
      .add("no-head", "passed", "login", std::string(kTasksRoot), std::nullopt);
  const model::GitState clean{kHeadNow, false, 0};
  const model::GitState dirty{kHeadNow, true, 2};
  // The two answers are independent. Evidence says how a run relates to the repository now,
  // whatever its result, so "failed-current" is current. Verified says what it is worth to the
  // criterion: "none" if no cited run backs it, "outdated" if one does but cannot be shown to
  // match the present state, "current" if it does. "no-head" is therefore unknown yet outdated,
  // while "elsewhere" is unknown and none.
  const struct {
    std::string run;
    std::optional<model::GitState> now;
    std::string evidence;
    std::string verified;
  } cases[] = {
      {"current", clean, "current", "current"},
      {"failed-current", clean, "current", "none"},
      {"current", dirty, "uncommitted", "outdated"},
      {"dirty-then", clean, "uncommitted", "outdated"},
      {"older", clean, "stale", "outdated"},
      {"elsewhere", clean, "unknown", "none"},
      {"no-head", clean, "unknown", "outdated"},
      {"current", std::nullopt, "unknown", "outdated"},
      {"current", model::GitState{std::nullopt, false, 0}, "unknown", "outdated"},
      {"pruned", clean, "deleted", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(evidence_state_text(run_evidence_state(task, runs.reader()(c.run), c.now)),
              c.evidence)
        << c.run;
    EXPECT_EQ(criterion_verification(task, {c.run}, runs.reader(), c.now), c.verified) << c.run;
  }
  // One current run is enough, even when an outdated one is cited before it.
  EXPECT_EQ(criterion_verification(task, {"older", "current"}, runs.reader(), clean), "current");
  EXPECT_EQ(criterion_verification(task, {}, runs.reader(), clean), "none");
}

TEST(TaskView, ShowsEveryCriterionRunAndWhatIsStillMissing) {
  TaskSession task = blank();
  task.tests = {"login"};
  task.baseCommit = kHeadBefore;
  // One criterion for each outcome: a current pass, a pass at an earlier commit, a failure, an
  // accepted exception and a pass whose run is gone. Stored states are set directly, so c5 can say
  // passed although nothing backs it any more.
  task.criteria = {criterion("c1", CriterionState::passed, {"current"}),
                   criterion("c2", CriterionState::passed, {"older"}),
                   criterion("c3", CriterionState::failed),
                   criterion("c4", CriterionState::accepted_exception, {"pruned"}),
                   criterion("c5", CriterionState::passed, {"pruned"})};
  task.criteria[3].reason = "PM accepted";
  task.runs = {"current", "older", "pruned"};
  task.links = {{"ticket", "https://tracker.example/1"}};
  Runs runs;
  runs.add("current", "passed", "login")
      .add("older", "passed", "login", std::string(kTasksRoot), kHeadBefore);
  const auto view = task_evidence_state(task, runs.reader(), model::GitState{kHeadNow, false, 0});
  // "missing" lists c2, c3 and c5 with a reason worked out by the view, not the one stored on the
  // criterion. c4 is absent from it because an accepted exception is settled even though its run
  // is deleted. A criterion without a stored reason has no "reason" member.
  EXPECT_EQ(view, json::Value::parse(R"({
    "baseCommit": "aaaaaaa", "createdAt": 0, "env": null, "id": "t-0001", "notes": null,
    "git": {"changed": 0, "dirty": false, "head": "bbbbbbb"},
    "project": {"root": "/work/shop", "rootId": "0123456789abcdef"},
    "status": "pending", "ticket": null, "title": "Fix login", "updatedAt": 0,
    "tests": ["login"], "links": [{"label": "ticket", "url": "https://tracker.example/1"}],
    "criteria": [
      {"id": "c1", "text": "text", "state": "passed", "verified": "current",
       "evidence": [{"run": "current", "status": "passed", "evidence": "current"}]},
      {"id": "c2", "text": "text", "state": "passed", "verified": "outdated",
       "evidence": [{"run": "older", "status": "passed", "evidence": "stale"}]},
      {"id": "c3", "text": "text", "state": "failed", "verified": "none", "evidence": []},
      {"id": "c4", "text": "text", "state": "accepted_exception", "reason": "PM accepted",
       "verified": "none", "evidence": [{"run": "pruned", "status": "deleted", "evidence": "deleted"}]},
      {"id": "c5", "text": "text", "state": "passed", "verified": "none",
       "evidence": [{"run": "pruned", "status": "deleted", "evidence": "deleted"}]}
    ],
    "missing": [
      {"id": "c2", "text": "text", "state": "passed", "reason": "evidence not current"},
      {"id": "c3", "text": "text", "state": "failed", "reason": "state is failed"},
      {"id": "c5", "text": "text", "state": "passed", "reason": "evidence not current"}
    ],
    "runs": [
      {"id": "current", "status": "passed", "at": 1000, "gitHead": "bbbbbbb", "evidence": "current"},
      {"id": "older", "status": "passed", "at": 1000, "gitHead": "aaaaaaa", "evidence": "stale"},
      {"id": "pruned", "status": "deleted", "at": null, "gitHead": null, "evidence": "deleted"}
    ]
  })"));

  // Without a repository nothing is current.
  const auto no_git = task_evidence_state(task, runs.reader(), std::nullopt);
  EXPECT_TRUE(no_git["git"].is_null());
  // c1 joins c2, c3 and c5, since its run can no longer be compared with anything. The accepted
  // exception c4 still does not count as missing.
  EXPECT_EQ(no_git["missing"].size(), 4u);
  // The row counts passes that are verified as current, not stored states: three criteria say
  // passed, but the count is 0 without a repository and 1, for c1, with it.
  EXPECT_EQ(task_list_row(task, runs.reader(), std::nullopt)["criteria"],
            json::Value::parse(R"({"passed": 0, "total": 5})"));
  EXPECT_EQ(task_list_row(task, runs.reader(), model::GitState{kHeadNow, false, 0}),
            json::Value::parse(R"({"criteria": {"passed": 1, "total": 5}, "id": "t-0001",
              "projectRootId": "0123456789abcdef", "status": "pending", "title": "Fix login",
              "updatedAt": 0})"));
}

}  // namespace
}  // namespace velkor::tasks
