#include "run/json_reporter.hpp"

#include <ostream>

namespace velkor::run {
namespace {

class JsonReporter final : public Reporter {
 public:
  explicit JsonReporter(std::ostream& out) : out_(out) {}
  void event(std::int64_t ts_ms, const Event& event) override {
    // A line that cannot be written does not stop the run, which still writes its files: the
    // program's standard output keeps the failure, and the program ends with it (cli/output).
    out_ << format_event_line(event, ts_ms) << '\n';
    out_.flush();
  }

 private:
  std::ostream& out_;
};

}  // namespace

std::unique_ptr<Reporter> make_json_reporter(std::ostream& out) {
  return std::make_unique<JsonReporter>(out);
}

}  // namespace velkor::run
