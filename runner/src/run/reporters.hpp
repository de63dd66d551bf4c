#pragma once
// The reporters of a run behind one list that hands every event to all of them with one time
// stamp: the JSON reporter (one event per line on standard output, run/json_reporter.hpp), the
// pretty reporter (lines for people, run/pretty_reporter.hpp) and the JUnit reporter (junit.xml
// at the end, run/junit_reporter.hpp).
#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli.hpp"
#include "failure.hpp"
#include "run/events.hpp"

namespace velkor::cli {
class DescriptorOutput;
}

namespace velkor::run {

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void event(std::int64_t ts_ms, const Event& event) = 0;
  /// Nothing, a written file, or an error text.
  using Finished = std::variant<std::monostate, std::filesystem::path, std::string>;
  virtual Finished finish() { return {}; }
};

/// The run's reporters in the order they were built, one event at a time.
struct ReporterList {
  std::mutex mutex;
  std::vector<std::unique_ptr<Reporter>> reporters;
};
using SharedReporters = std::shared_ptr<ReporterList>;

/// Where the reporters write and what they know of their streams.
struct ReporterStreams {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  bool out_terminal = false;
  bool err_terminal = false;
  /// `out`'s record of a failed write, when `out` is the process's standard output.
  const cli::DescriptorOutput* out_record = nullptr;
};

/// Whether `out` could not be written for another reason than a reader that went away.
bool standard_output_failed(const ReporterStreams& streams);

/// One reporter per kind in order; the pretty reporter writes to standard error when the JSON
/// reporter is chosen too, so that standard output carries only event lines.
SharedReporters make_reporters(const std::vector<cli::ReporterKind>& kinds,
                               const std::filesystem::path& out_dir,
                               const ReporterStreams& streams);

/// Stamps the event with the current Unix time and gives it to every reporter in order.
void dispatch_event(ReporterList& list, const Event& event);

struct FinishedReporters {
  std::vector<std::filesystem::path> written;
  std::vector<std::string> errors;
};
FinishedReporters finish_reporters(ReporterList& list);

/// The first written path whose last component is junit.xml.
std::optional<std::string> junit_path(const FinishedReporters& finished);

/// Whole milliseconds since `started`, saturating; 0 for a clock that went back.
std::uint64_t elapsed_since(std::chrono::steady_clock::time_point started);

/// Finishes the reporters and sends the only `run_end` of a run that failed as a whole.
void emit_run_error(ReporterList& list, const cli::RunFailure& failure,
                    std::chrono::steady_clock::time_point started, const RunTotals& totals,
                    const std::optional<std::filesystem::path>& out);

}  // namespace velkor::run
