#pragma once
// One step of a run, with the tool calls it made.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"
#include "model/assertion.hpp"
#include "model/evidence.hpp"
#include "model/point.hpp"
#include "model/report_enums.hpp"

namespace velkor::model {

/// One tool call made while a step was open.
struct Action {
  std::string tool;
  std::optional<std::string> target;
  std::optional<std::string> detail;
  bool ok = false;
  std::optional<std::string> error;
  std::uint64_t ms = 0;
  std::int64_t ts = 0;
  std::optional<std::string> caption;
  std::optional<Point> point;
  std::optional<std::string> shot;
  bool navigated = false;
  std::optional<std::string> guideShot;
  std::optional<std::string> guideCaption;
  /// What was unusual about how the action reached the page (the note of its input).
  std::optional<std::string> note;

  bool operator==(const Action&) const = default;
};
VELKOR_JSON_RECORD(Action);

struct Step {
  std::uint64_t index = 0;
  std::string name;
  RunStatus status = RunStatus::running;
  std::int64_t startedAt = 0;
  std::int64_t endedAt = 0;
  std::uint64_t durationMs = 0;
  std::optional<std::string> error;
  std::optional<Assertion> failedAssertion;
  std::vector<Assertion> assertions;
  std::vector<Action> actions;
  Evidence evidence;

  bool operator==(const Step&) const = default;
};
VELKOR_JSON_RECORD(Step);

}  // namespace velkor::model
