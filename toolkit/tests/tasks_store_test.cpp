// Task files: the text a task is kept as, reading it back (and the exact faults of a hostile or
// broken file), and the folder of task files: links, folders where files belong, sizes, the cap
// on how many tasks are kept.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "json/value_fwd.hpp"
#include "tasks/record.hpp"
#include "tasks/store.hpp"
#include "temp_dir.hpp"

namespace velkor::tasks {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// The smallest text the reader accepts. It ends directly with the closing brace, and the tests
// rely on that: inserting at size() - 1 puts further members inside the object.
constexpr std::string_view kRequiredOnly = R"({
  "schema": 1,
  "id": "fix-login-3fa9",
  "title": "Fix login",
  "projectRootId": "0123456789abcdef",
  "projectRoot": "/work/shop",
  "status": "investigating",
  "createdAt": 1793806212000,
  "updatedAt": 1793806213000
})";

// A task with each optional member filled and the awkward values included: quotes, a tab, a
// control character and a non-ASCII letter in the title, a ticket that is present but empty, and a
// negative time. The second criterion has no reason and no evidence, so both ways of having
// nothing are covered.
TaskSession full_task() {
  TaskSession task;
  task.id = "fix-login-3fa9";
  task.title = "Fix \"login\"\t\x01 redirect ñ";
  task.ticket = "";
  task.projectRootId = "0123456789abcdef";
  task.projectRoot = "/work/shop";
  task.env = "staging";
  task.baseCommit = std::string(40, 'a');
  task.status = TaskStatus::ready_for_review;
  task.criteria = {{"c1", "the total includes VAT", CriterionState::passed, "seen", {"r1", "r2"}},
                   {"c2", "no redirect loop", CriterionState::unverified, std::nullopt, {}}};
  task.tests = {"login"};
  task.runs = {"r1", "r2"};
  task.links = {{"ticket", "https://tracker.example/SHOP-12"}};
  task.notes = "line one\nline two";
  task.createdAt = -5;
  task.updatedAt = 1793806213000;
  return task;
}

TEST(TaskRecord, WritesTheFileLayoutAndReadsItBackUnchanged) {
  const TaskSession task = full_task();
  const std::string text = task_session_to_json(task);
  // Compared as exact text, so the order of members, the indentation and the missing final line
  // break are all part of the layout. The control character is escaped while ñ is written as it
  // is. An empty ticket is kept, an absent reason is left out, and an empty evidence list is still
  // written.
  EXPECT_EQ(text, R"({
  "schema": 1,
  "id": "fix-login-3fa9",
  "title": "Fix \"login\"\t\u0001 redirect ñ",
  "ticket": "",
  "projectRootId": "0123456789abcdef",
  "projectRoot": "/work/shop",
  "env": "staging",
  "baseCommit": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  "status": "ready_for_review",
  "criteria": [
    {
      "id": "c1",
      "text": "the total includes VAT",
      "state": "passed",
      "reason": "seen",
      "evidence": [
        "r1",
        "r2"
      ]
    },
    {
      "id": "c2",
      "text": "no redirect loop",
      "state": "unverified",
      "evidence": []
    }
  ],
  "tests": [
    "login"
  ],
  "runs": [
    "r1",
    "r2"
  ],
  "links": [
    {
      "label": "ticket",
      "url": "https://tracker.example/SHOP-12"
    }
  ],
  "notes": "line one\nline two",
  "createdAt": -5,
  "updatedAt": 1793806213000
})");
  auto back = read_task_session_json(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, task);
  // Writing what was read gives the same text again, so loading and saving a task does not alter
  // its file.
  EXPECT_EQ(task_session_to_json(*back), text);
}

TEST(TaskRecord, OptionalMembersDefaultAndUnknownOnesAreDropped) {
  auto task = read_task_session_json(kRequiredOnly);
  ASSERT_TRUE(task) << task.error().text();
  EXPECT_FALSE(task->ticket || task->env || task->baseCommit || task->notes);
  const std::string written = task_session_to_json(*task);
  // Lists are written even when empty, whereas the optional texts checked below leave no member
  // behind.
  for (const char* member :
       {R"("criteria": [])", R"("tests": [])", R"("runs": [])", R"("links": [])"}) {
    EXPECT_NE(written.find(member), std::string::npos) << member;
  }
  for (const char* member : {"ticket", "env", "baseCommit", "notes"}) {
    EXPECT_EQ(written.find(member), std::string::npos) << member;
  }

  // null reads as none and disappears; a key of another layout is accepted and forgotten; a
  // criterion's null reason and missing evidence read as none and an empty list.
  std::string text(kRequiredOnly);
  // The inserted text starts with a comma because it follows the last member, just before the
  // closing brace.
  text.insert(text.size() - 1,
              R"(, "ticket": null, "extra": {"a": [1]}, "criteria": [{"id": "c1", "text": "t",
              "state": "failed", "reason": null}])");
  // Whitespace after the object is accepted; another value there is refused, as the next test
  // shows.
  task = read_task_session_json(text + "\n\t ");
  ASSERT_TRUE(task) << task.error().text();
  EXPECT_FALSE(task->ticket);
  ASSERT_EQ(task->criteria.size(), 1u);
  EXPECT_FALSE(task->criteria[0].reason);
  EXPECT_TRUE(task->criteria[0].evidence.empty());
  const std::string again = task_session_to_json(*task);
  EXPECT_EQ(again.find("extra"), std::string::npos);
  EXPECT_EQ(again.find("reason"), std::string::npos);
  EXPECT_NE(again.find(R"("evidence": [])"), std::string::npos);
}

// Each fault is one message naming it, with where reading stopped.
TEST(TaskRecord, RefusesBrokenTextsWithTheReadersMessage) {
  const std::string base(kRequiredOnly);
  // Adds members at the end of the object. They are plain text, not parsed first, so a duplicate
  // key survives to reach the reader.
  const auto with = [&](std::string_view members) {
    std::string text = base;
    text.insert(text.size() - 1, members);
    return text;
  };
  // Goes through an ordered object so that the remaining members keep their order; the result is a
  // single line.
  const auto without = [&](std::string_view key) {
    nlohmann::ordered_json object = nlohmann::ordered_json::parse(base);
    object.erase(std::string(key));
    return object.dump();
  };
  // A repeated member is refused even with a different value, and also inside a criterion. When
  // title and status are both missing, title, the earlier one in the layout, is reported. A null
  // list is an error, although a null optional text reads as none.
  const struct {
    std::string text;
    std::string starts;
  } cases[] = {
      {with(R"(, "id": "again")"), "duplicate field `id` at line"},
      {with(R"(, "criteria": [{"id": "c1", "text": "a", "text": "b", "state": "passed"}])"),
       "duplicate field `text` at line"},
      {without("title"), "missing field `title` at line"},
      {[&] {
         // Removes two required members to pin down which of them is named.
         nlohmann::ordered_json object = nlohmann::ordered_json::parse(base);
         object.erase("title");
         object.erase("status");
         return object.dump();
       }(),
       "missing field `title` at line"},
      {with(R"(, "criteria": [{"id": "c1", "text": "a"}])"), "missing field `state` at line"},
      {with(R"(, "links": [{"url": "https://a.example/"}])"), "missing field `label` at line"},
      {with(R"(, "tests": null)"), "invalid type: null, expected a sequence at line"},
      {base + " {}", "trailing characters at line"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {base.substr(0, base.size() / 2), "EOF while parsing"},
  };
  for (const auto& c : cases) {
    auto got = read_task_session_json(c.text);
    ASSERT_FALSE(got) << c.text;
    // Just the start is compared, since the line and column that follow depend on the text; the
    // next check makes sure that a position is given at all.
    EXPECT_TRUE(got.error().text().starts_with(c.starts)) << got.error().text();
    EXPECT_NE(got.error().text().find(" at line "), std::string::npos) << got.error().text();
  }

  const std::string statuses =
      "expected one of `pending`, `investigating`, `validating`, `ready_for_review`, `done`";
  // Status names must match exactly: neither another case nor dashes in place of underscores are
  // accepted.
  for (const char* status : {"Done", "ready-for-review"}) {
    nlohmann::ordered_json object = nlohmann::ordered_json::parse(base);
    object["status"] = status;
    auto got = read_task_session_json(object.dump());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().text().starts_with(
        fmt::format("unknown variant `{}`, {} at line", status, statuses)))
        << got.error().text();
  }
  // Out of range or of the wrong kind; a schema above this build's still reads.
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"schema", "-1"},
                                                        {"schema", "4294967296"},
                                                        {"createdAt", "1.5"},
                                                        {"updatedAt", "\"1\""}}) {
    // Replaces one value within the text. The old value ends at a comma or a line break, and the
    // line break matters for updatedAt, the last member, which has no comma after it. 4294967296
    // is one more than the largest unsigned 32-bit number.
    std::string text = base;
    const std::string member = fmt::format("\"{}\": ", key);
    const auto at = text.find(member) + member.size();
    text.replace(at, text.find_first_of(",\n", at) - at, value);
    EXPECT_FALSE(read_task_session_json(text)) << key << " " << value;
  }
  nlohmann::ordered_json newer = nlohmann::ordered_json::parse(base);
  // The reader of the text lets a higher schema through. Refusing it is the job of read_task_file,
  // which can then name the task and advise an update.
  newer["schema"] = 2;
  EXPECT_TRUE(read_task_session_json(newer.dump()));
}

TEST(TaskRecord, EnumerationTextsAreExact) {
  EXPECT_EQ(task_status_from_text("ready_for_review"), TaskStatus::ready_for_review);
  EXPECT_EQ(criterion_state_from_json_value(json::Value("accepted_exception")),
            CriterionState::accepted_exception);
  EXPECT_EQ(criterion_state_from_text("Passed").error().text(),
            "unknown variant `Passed`, expected one of `unverified`, `passed`, `failed`, "
            "`not_run`, `unsupported`, `accepted_exception`");
  // A value that is not a string is an error, not converted to a status by its number.
  EXPECT_FALSE(task_status_from_json_value(json::Value(1)));
}

TEST(TaskIds, FollowTheIdRule) {
  // An id has 1 to 48 characters, lowercase letters, digits and dashes, and must not begin with a
  // dash. Ending in a dash, doubling one or starting with a digit is allowed.
  for (const std::string& id :
       std::vector<std::string>{"a", "fix--login-", "0-9", std::string(48, 'z')}) {
    EXPECT_TRUE(is_task_id(id)) << id;
  }
  for (const std::string& id :
       std::vector<std::string>{"", "-a", "Fix", "a.b", "a_b", "a b", "ñ", std::string(49, 'z')}) {
    EXPECT_FALSE(is_task_id(id)) << id;
  }
}

class TaskStore : public ::testing::Test {
 protected:
  // Two levels below the temporary folder and not created here: some tests check that writing
  // makes both levels, others that a refused write makes neither.
  fs::path folder() const { return dir_.path() / "state" / "tasks"; }
  TaskSession task(std::string id) const {
    TaskSession t = full_task();
    t.id = std::move(id);
    return t;
  }
  // Places a file without going through write_task_file, so its text may be broken, too large or
  // hold an id that differs from the file name.
  void put(const std::string& id, std::string_view text) const {
    dir_.write(fs::path("state") / "tasks" / (id + ".json"), text);
  }
  // Reduces a read to one string: "(read)" if it worked, otherwise the error text.
  std::string read_error(const std::string& id) const {
    auto got = read_task_file(folder(), id);
    return got ? "(read)" : got.error().text();
  }

  TempDir dir_;
};

TEST_F(TaskStore, WritesCreatesAndReplaces) {
  // The first write makes the folder and its missing parents.
  ASSERT_TRUE(write_task_file(folder(), task("fix-login-3fa9"), true));
  auto back = read_task_file(folder(), "fix-login-3fa9");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, task("fix-login-3fa9"));
  EXPECT_EQ(read_file(folder() / "fix-login-3fa9.json"), task_session_to_json(*back));

  // The last argument asks for a new task, which must not exist yet. With false, as below, the
  // stored file is replaced.
  EXPECT_EQ(write_task_file(folder(), task("fix-login-3fa9"), true).error().text(),
            "task fix-login-3fa9 already exists");
  TaskSession changed = task("fix-login-3fa9");
  changed.title = "changed";
  ASSERT_TRUE(write_task_file(folder(), changed, false));
  EXPECT_EQ(read_task_file(folder(), "fix-login-3fa9")->title, "changed");
  // No temporary file is left beside the task.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);

  // The longest id allowed. One more character is refused on writing as well as on reading.
  const std::string longest(48, 'a');
  EXPECT_TRUE(write_task_file(folder(), task(longest), true));
  EXPECT_TRUE(read_task_file(folder(), longest));
  EXPECT_EQ(write_task_file(folder(), task(std::string(49, 'a')), true).error().text(),
            "not a task id");
  EXPECT_EQ(read_error(std::string(49, 'a')),
            "not a task id: ids are lowercase letters, digits and dashes (task_list lists them)");
}

TEST_F(TaskStore, ReadingRefusesHostileAndBrokenFiles) {
  fs::create_directories(folder());
  // The target is a valid task whose id matches the name of the link, so the link itself is the
  // one thing wrong with it.
  const fs::path outside = dir_.write("outside.json", task_session_to_json(task("linked")));
  fs::create_symlink(outside, folder() / "linked.json");
  fs::create_directories(folder() / "folder.json");
  // Opening a pipe for reading normally waits for a writer, so the reader has to recognise it
  // without blocking; otherwise this test would hang.
  ASSERT_EQ(::mkfifo((folder() / "pipe.json").c_str(), 0600), 0);
  // Ends in the middle of the second line, which is the position the message is expected to give.
  put("broken", "{\"schema\": 1,\n\"id\": ");
  // A valid task stored under another name: the id inside the file has to agree with the name it
  // is read by.
  put("other", task_session_to_json(task("another")));
  TaskSession newer = task("newer");
  newer.schema = 2;
  put("newer", task_session_to_json(newer));
  TaskSession older = task("older");
  older.schema = 0;
  put("older", task_session_to_json(older));

  // Exactly 256 KiB is read; one byte more is not.
  TaskSession big = task("big");
  // Set to an empty text, not to none, so that the measured size already includes the notes
  // member. Each 'n' then adds exactly one byte, as it needs no escape, and the file lands on the
  // limit.
  big.notes = "";
  const std::size_t bare = task_session_to_json(big).size();
  big.notes = std::string(kMaxTaskFileBytes - bare, 'n');
  ASSERT_EQ(task_session_to_json(big).size(), kMaxTaskFileBytes);
  put("big", task_session_to_json(big));
  // A blank at the end keeps the text valid, so the size is the sole reason for the refusal.
  put("bigger", task_session_to_json(big) + " ");

  EXPECT_EQ(read_error("nothing"), "no task nothing (task_list lists them)");
  for (const char* id : {"linked", "folder", "pipe"}) {
    EXPECT_EQ(read_error(id),
              fmt::format("task {} is not a regular file; Velkor does not follow links", id));
  }
  EXPECT_TRUE(read_error("broken").starts_with("task broken could not be read: EOF while parsing"))
      << read_error("broken");
  EXPECT_NE(read_error("broken").find(" at line 2 column"), std::string::npos);
  EXPECT_EQ(read_error("other"), "task file other holds a task with another id");
  EXPECT_EQ(read_error("newer"),
            "task newer was written by a newer Velkor (schema 2); update Velkor to read it");
  // A schema number below the current one is read; a higher one is refused.
  EXPECT_EQ(read_error("older"), "(read)");
  EXPECT_EQ(read_error("big"), "(read)");
  EXPECT_EQ(read_error("bigger"), "task bigger is larger than 256 KiB");
}

TEST_F(TaskStore, WritingRefusesLinksAndOversizedTasksBeforeTouchingAnything) {
  TaskSession huge = task("huge");
  // The notes alone take up the whole limit, so with the other members the task is certainly over
  // it.
  huge.notes = std::string(kMaxTaskFileBytes, 'n');
  EXPECT_EQ(write_task_file(folder(), huge, true).error().text(),
            "the task would be larger than 256 KiB: trim its notes, links or criteria");
  // The size is checked before any folder is made, so not even the parent folder exists after the
  // refusal.
  EXPECT_FALSE(fs::exists(dir_.path() / "state"));

  fs::create_directories(folder());
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // The target does not exist, so a write that followed the link would create it. The check after
  // the refusal looks for exactly that file.
  fs::create_symlink(elsewhere / "target.json", folder() / "linked.json");
  EXPECT_EQ(write_task_file(folder(), task("linked"), false).error().text(),
            "task linked is a symlink; Velkor does not follow links");
  EXPECT_FALSE(fs::exists(elsewhere / "target.json"));

  const fs::path link_folder = dir_.path() / "tasks-link";
  // Here the tasks folder itself is the link. The task must not turn up in the folder it points to
  // either.
  fs::create_directory_symlink(elsewhere, link_folder);
  EXPECT_EQ(write_task_file(link_folder, task("any"), true).error().text(),
            "the tasks folder is a symlink; Velkor does not follow links");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // Reading through a linked folder still works.
  ASSERT_TRUE(write_task_file(elsewhere, task("kept"), true));
  EXPECT_TRUE(read_task_file(link_folder, "kept"));

  // A file where the folder belongs.
  const fs::path blocked = dir_.write("blocked", "") / "tasks";
  EXPECT_TRUE(write_task_file(blocked, task("a"), true)
                  .error()
                  .text()
                  .starts_with("could not create the tasks folder: "));
}

TEST_F(TaskStore, CreationStopsAtFiveHundredTasks) {
  fs::create_directories(folder());
  // All 499 files hold the id "x", whatever their name. They still count towards the cap, so it
  // goes by the files in the folder and not by tasks that would read correctly.
  const std::string text = task_session_to_json(task("x"));
  for (int i = 0; i < 499; ++i) put(fmt::format("t{}", i), text);
  // 499 files leave room for exactly one: this creation makes 500, and the next one is refused.
  ASSERT_TRUE(write_task_file(folder(), task("five-hundredth"), true));
  EXPECT_EQ(write_task_file(folder(), task("one-more"), true).error().text(),
            "at most 500 tasks are kept: task_delete the ones that are done");
  // Changing a task is not creating one.
  EXPECT_TRUE(write_task_file(folder(), task("five-hundredth"), false));
  EXPECT_FALSE(fs::exists(folder() / "one-more.json"));
}

TEST_F(TaskStore, ListsOnlyNamesOfTaskFiles) {
  // A folder with a fitting name is listed too, because listing goes by the name alone; reading it
  // is what refuses it.
  fs::create_directories(folder() / "f.json");
  // Just the first name qualifies, although its file is empty. The others have an uppercase id or
  // extension, no id at all, another ending or an id that begins with a dash.
  for (const char* name :
       {"b.json", "B.json", "c.JSON", ".json", "d.json.bak", "e.tmp", "-g.json"}) {
    dir_.write(fs::path("state") / "tasks" / name, "");
  }
  const auto ids = list_task_files(folder());
  // Compared as a set, so the order of the list is not fixed by this test.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"b", "f"}));
  // A folder that does not exist gives an empty list and no error, as is the case before the first
  // task is written.
  EXPECT_TRUE(list_task_files(dir_.path() / "absent").empty());
}

TEST_F(TaskStore, RemovesOnlyTheTaskFile) {
  ASSERT_TRUE(write_task_file(folder(), task("gone"), true));
  // A neighbour with the same stem, which must survive the removal.
  dir_.write("state/tasks/gone.tmp", "");
  ASSERT_TRUE(remove_task_file(folder(), "gone"));
  EXPECT_EQ(read_error("gone"), "no task gone (task_list lists them)");
  EXPECT_TRUE(fs::exists(folder() / "gone.tmp"));
  // Removing a task that is already gone is reported as an error, not passed over in silence.
  EXPECT_TRUE(remove_task_file(folder(), "gone")
                  .error()
                  .text()
                  .starts_with("could not remove task gone: "));
}

}  // namespace
}  // namespace velkor::tasks
