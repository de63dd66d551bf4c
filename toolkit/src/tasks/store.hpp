#pragma once
// The task files of one tasks folder: `<folder>/<id>.json`, one task each. Reading never
// follows a link at the task file and bounds the bytes it reads; writing also refuses a tasks
// folder that is a link, bounds the text, caps how many tasks a folder may hold and replaces
// the file in one rename, so a reader sees the whole old task or the whole new one.
//
// Every operation does blocking file work.
#include <filesystem>
#include <string>
#include <vector>

#include "tasks/record.hpp"
#include "util/result.hpp"

namespace velkor::tasks {

/// A task file larger than this is not read, and a task text larger than this not written.
inline constexpr std::uintmax_t kMaxTaskFileBytes = 262144;
/// Creating a task is refused once a folder holds this many task files.
inline constexpr std::size_t kMaxTasks = 500;

/// The task stored under `id`. Errors: "not a task id: …", "no task {id} (task_list lists
/// them)", "task {id} is not a regular file; Velkor does not follow links", "task {id} is
/// larger than 256 KiB", "task {id} could not be read: …", the newer-schema text and "task file
/// {id} holds a task with another id". Changes nothing on disk.
[[nodiscard]] Result<TaskSession> read_task_file(const std::filesystem::path& folder,
                                                 const std::string& id);

/// Writes the task to `<folder>/<task id>.json`, creating the folder when it is missing. With
/// `create` the file must not exist yet (also when another writer creates it meanwhile) and the
/// folder must hold fewer than 500 tasks; without, the file is created or replaced. A refused
/// write touches no task file.
[[nodiscard]] Result<void> write_task_file(const std::filesystem::path& folder,
                                           const TaskSession& task, bool create);

/// The ids of the folder's task files, in listing order: entries named `<task id>.json`, of
/// any kind. A folder that cannot be listed gives none.
std::vector<std::string> list_task_files(const std::filesystem::path& folder);

/// Removes `<folder>/<id>.json` and nothing else; the error text when that fails.
[[nodiscard]] Result<void> remove_task_file(const std::filesystem::path& folder,
                                            const std::string& id);

}  // namespace velkor::tasks
