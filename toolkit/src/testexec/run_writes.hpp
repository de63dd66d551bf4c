#pragma once
// The writes a test run makes beside it, in the order they were handed over, one at a time on
// the blocking pool, so that they overlap what the test does next (its next action's pause,
// mostly) instead of holding up its steps:
// - the running report.json: a report handed over while an older one waits unwritten, with
//   only announcements after it, takes its place, since only the newest would stay on disk;
// - the run's own pictures, taken in the engine's fast encoding and written as they came:
//   each is encoded again compactly (the same pixels, a fraction of the bytes) and written
//   over its file, and every report written after it gives the size stored;
// - announcements (the progress line, the notice to peers, the replay's status record): each
//   is made once everything handed over before it is written, so that whoever reads the run
//   after an announcement finds what it announced.
// A failed write is dropped: the last complete report.json stays, and a picture that could not
// be written again keeps the bytes it was first written with. The run's end does not wait for
// its last pictures: it writes the finished report at once and has it written again, with the
// sizes stored, once they are (`settle`, `after_pictures`). While writes go on, the server
// counts them as work beside the runs, which the command's end waits for.
//
// Thread safety: the methods may be called from any thread of the runtime.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/report.hpp"
#include "util/async.hpp"

namespace velkor::tools {
struct ToolContext;
}

namespace velkor::testexec {

/// What is made once the writes before it are done: what the run tells (a progress line, the
/// notice to its peers), then, in a replay, its status for the host's listener. Neither part
/// may throw.
struct Announcement {
  std::function<void()> told;
  std::function<void()> status;

  explicit operator bool() const { return told || status; }
  void operator()() const {
    if (told) told();
    if (status) status();
  }
};

class RunWrites : public std::enable_shared_from_this<RunWrites> {
 public:
  /// Create through std::make_shared: the write under way keeps the record alive.
  RunWrites() = default;
  RunWrites(const RunWrites&) = delete;
  RunWrites& operator=(const RunWrites&) = delete;

  /// Writes `report`, masked with `secrets`, as report.json of `dir`, with the stored sizes of
  /// the pictures written before it, then makes `announce` (when given). Returns at once.
  Async<void> hand_over(tools::ToolContext session, std::shared_ptr<model::Report> report,
                        std::filesystem::path dir, std::vector<std::string> secrets,
                        Announcement announce = {});

  /// Encodes the picture that `path` holds (`png`, its bytes) compactly and writes it over the
  /// file; `file` is its name in the report. Returns at once.
  Async<void> compact_picture(tools::ToolContext session, std::filesystem::path path,
                              std::string file, std::shared_ptr<const std::string> png);

  /// Completes once everything handed over so far is written (or its write failed) and every
  /// announcement before it made.
  Async<void> written();

  /// Makes way for the run's finished report, without waiting for the pictures: the running
  /// reports still waiting are dropped (the finished one replaces them), a report write under
  /// way is waited for, and the announcements that were waiting are given back in order, for
  /// the caller to make once the finished report is on disk. The pictures go on being stored.
  Async<std::vector<Announcement>> settle();

  /// Whether a picture is still to be stored (waiting, or under way).
  bool storing_pictures() const;

  /// Runs `work` on the blocking pool once every picture handed over so far is stored, then
  /// makes `announce`. Returns at once.
  Async<void> after_pictures(tools::ToolContext session, std::function<void()> work,
                             Announcement announce);

  /// Gives every picture of the report that was written again its stored size.
  void apply_stored_sizes(model::Report& report) const;

 private:
  struct Job {
    enum class Kind { report, picture, announcement, task } kind = Kind::report;
    std::shared_ptr<model::Report> report;
    std::filesystem::path path;  ///< the report's folder, or the picture's file
    std::vector<std::string> secrets;
    std::string file;
    std::shared_ptr<const std::string> png;
    Announcement announce;
    std::function<void()> work;  ///< a task's
  };
  struct Waiter;

  Async<void> queue(tools::ToolContext session, std::vector<Job> jobs, bool replaces_report);
  Async<void> write_all(tools::ToolContext session);
  void run_job(Job& job);

  mutable std::mutex mutex_;
  std::deque<Job> jobs_;
  bool writing_ = false;
  std::optional<Job::Kind> under_way_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
  std::vector<std::shared_ptr<Waiter>> report_waiters_;
  std::map<std::string, std::uint64_t> stored_sizes_;
};

}  // namespace velkor::testexec
