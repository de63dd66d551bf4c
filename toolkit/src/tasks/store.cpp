/*
 * Keeps tasks on disk as one JSON file each, named after the task's id, with reads, writes and
 * removals that all check the id's shape before it becomes part of a path. A write turns the task
 * into text, tests that text and the places it will go, and only then hands it to an atomic file
 * write. Reading goes the other way and ends by comparing the parsed task with the name it was
 * asked for. No state is kept between calls, so a caller that reads, changes and writes back must
 * do its own locking.
 */
#include "tasks/store.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/fs.hpp"

namespace velkor::tasks {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNotATaskId =
    "not a task id: ids are lowercase letters, digits and dashes (task_list lists them)";

fs::path task_path(const fs::path& folder, const std::string& id) {
  return folder / (id + ".json");
}

// What stands at `path`, the link itself when it is one; none when nothing can be seen there.
std::optional<struct stat> look_without_following(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Unlike lstat, stat goes through a link, so a link whose target is gone counts as absent here.
bool exists_following(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string error_text(const std::error_code& error) {
  return error.message();
}

}  // namespace

Result<TaskSession> read_task_file(const fs::path& folder, const std::string& id) {
  if (!is_task_id(id)) return fail(std::string(kNotATaskId));
  auto bytes = util::read_regular_file(task_path(folder, id), kMaxTaskFileBytes);
  if (!bytes) {
    switch (bytes.error().refusal) {
      case util::FileReadRefusal::missing:
        return fail(fmt::format("no task {} (task_list lists them)", id));
      case util::FileReadRefusal::link:
      case util::FileReadRefusal::folder:
      // A pipe or a device is no task file either, and reading one could block for ever.
      case util::FileReadRefusal::not_regular:
        return fail(fmt::format("task {} is not a regular file; Velkor does not follow links", id));
      case util::FileReadRefusal::too_large:
        return fail(fmt::format("task {} is larger than {} KiB", id, kMaxTaskFileBytes / 1024));
      case util::FileReadRefusal::failed:
        // Leaves the switch for the message below, the one that carries the system's error text.
        break;
    }
    return fail(fmt::format("task {} could not be read: {}", id, error_text(bytes.error().error)));
  }
  auto task = read_task_session_json(*bytes);
  if (!task) return fail(fmt::format("task {} could not be read: {}", id, task.error().text()));
  // Refusing a newer schema at reading also stops an update, which reads first, from writing the
  // file back in this schema's form.
  if (task->schema > kTaskSchema) {
    return fail(
        fmt::format("task {} was written by a newer Velkor (schema {}); update Velkor to read it",
                    id, task->schema));
  }
  // write_task_file picks the path from the id inside the task. Were a file a.json holding the id
  // b accepted, updating a would write b.json.
  if (task->id != id) return fail(fmt::format("task file {} holds a task with another id", id));
  return std::move(*task);
}

Result<void> write_task_file(const fs::path& folder, const TaskSession& task, bool create) {
  if (!is_task_id(task.id)) return fail("not a task id");
  if (auto st = look_without_following(folder); st && S_ISLNK(st->st_mode)) {
    return fail("the tasks folder is a symlink; Velkor does not follow links");
  }
  const std::string text = task_session_to_json(task);
  // The limit is the one reading applies, so a task that could not be read back is never written.
  // It is tested before the folder is created.
  if (text.size() > kMaxTaskFileBytes) {
    return fail(
        fmt::format("the task would be larger than {} KiB: trim its notes, links or criteria",
                    kMaxTaskFileBytes / 1024));
  }
  if (!exists_following(folder)) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("could not create the tasks folder: " + error_text(error));
  }
  const fs::path path = task_path(folder, task.id);
  if (auto st = look_without_following(path); st && S_ISLNK(st->st_mode)) {
    return fail(fmt::format("task {} is a symlink; Velkor does not follow links", task.id));
  }
  const Error exists(Error::Kind::exists, fmt::format("task {} already exists", task.id));
  if (create) {
    if (exists_following(path)) return fail(exists);
    // Every entry with a task file's name counts, readable or not: with 499 the task is created,
    // with 500 it is refused. Replacing a task skips this count.
    if (list_task_files(folder).size() >= kMaxTasks) {
      return fail(
          fmt::format("at most {} tasks are kept: task_delete the ones that are done", kMaxTasks));
    }
  }
  // A new task is published only where nothing stands, so two creators of one id cannot both
  // believe they made it.
  const auto error =
      util::write_file_atomic(path, text, create ? util::Replace::no : util::Replace::yes);
  if (error == std::errc::file_exists && create) return fail(exists);
  if (error) return fail("could not save the task: " + error_text(error));
  return {};
}

std::vector<std::string> list_task_files(const fs::path& folder) {
  std::vector<std::string> ids;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return ids;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".json")) continue;
    // Drops the five characters of ".json", so "fix-login-1a2b.json" gives "fix-login-1a2b". A
    // name whose remainder is not a task id is passed over without an error.
    std::string id = name.substr(0, name.size() - 5);
    if (is_task_id(id)) ids.push_back(std::move(id));
  }
  return ids;
}

Result<void> remove_task_file(const fs::path& folder, const std::string& id) {
  if (!is_task_id(id)) return fail(std::string(kNotATaskId));
  // unlink removes the name itself: if a link stands there, the link goes and its target stays.
  if (::unlink(task_path(folder, id).c_str()) != 0) {
    return fail(fmt::format("could not remove task {}: {}", id, util::os_error_text(errno)));
  }
  return {};
}

}  // namespace velkor::tasks
