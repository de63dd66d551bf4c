#pragma once
// The writes of a running test's report.json, made beside the run: a step hands its report over
// and goes on while the report is masked and written on the blocking pool, so that the work
// overlaps what the test does next (its next action's pause, mostly). The writes of one run are
// made one at a time, in the order the reports were handed over; a report handed over while an
// older one waits unwritten takes its place, since only the newest would have stayed on disk.
// A failed write is dropped: the last complete report.json stays.
//
// Thread safety: the methods may be called from any thread of the runtime.
#include <filesystem>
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

class ReportWrites : public std::enable_shared_from_this<ReportWrites> {
 public:
  /// Create through std::make_shared: the write under way keeps the record alive.
  ReportWrites() = default;
  ReportWrites(const ReportWrites&) = delete;
  ReportWrites& operator=(const ReportWrites&) = delete;

  /// Writes `report`, masked with `secrets`, as report.json of `dir`: starts the write, or
  /// leaves the report for the write under way to take next. Returns at once.
  Async<void> hand_over(tools::ToolContext session, std::shared_ptr<const model::Report> report,
                        std::filesystem::path dir, std::vector<std::string> secrets);

  /// Completes once every report handed over so far is written (or its write failed).
  Async<void> written();

 private:
  struct Pending {
    std::shared_ptr<const model::Report> report;
    std::filesystem::path dir;
    std::vector<std::string> secrets;
  };
  struct Waiter;

  Async<void> write_all(tools::ToolContext session);

  std::mutex mutex_;
  std::optional<Pending> next_;
  bool writing_ = false;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace velkor::testexec
