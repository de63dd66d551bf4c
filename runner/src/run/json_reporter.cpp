#include "run/json_reporter.hpp"

#include <ostream>

namespace velkor::run {
namespace {

class JsonReporter final : public Reporter {
 public:
  explicit JsonReporter(std::ostream& out) : out_(out) {}
  void event(std::int64_t ts_ms, const Event& event) override {
    // A lost line must not end the run: the stream's error state is cleared for the next one.
    out_ << format_event_line(event, ts_ms) << '\n';
    out_.flush();
    out_.clear();
  }

 private:
  std::ostream& out_;
};

}  // namespace

std::unique_ptr<Reporter> make_json_reporter(std::ostream& out) {
  return std::make_unique<JsonReporter>(out);
}

}  // namespace velkor::run
