#pragma once
// One responsive layout check of a page in one viewport, with its findings.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"
#include "model/viewport_run.hpp"

namespace velkor::model {

enum class LayoutStatus : std::uint8_t { passed, failed, skipped };
VELKOR_JSON_ENUM(LayoutStatus);
enum class FindingSeverity : std::uint8_t { error, warning };
VELKOR_JSON_ENUM(FindingSeverity);

std::string_view layout_status_name(LayoutStatus status);
std::string_view finding_severity_name(FindingSeverity severity);

/// A box in CSS pixels, document coordinates.
struct Rect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t w = 0;
  std::int64_t h = 0;

  bool operator==(const Rect&) const = default;
};
VELKOR_JSON_RECORD(Rect);

struct Finding {
  std::string rule;
  FindingSeverity severity = FindingSeverity::error;
  std::string selector;
  Rect rect;
  std::string viewport;
  std::string message;
  std::string fix;
  std::optional<std::string> related;
  std::optional<std::string> text;

  bool operator==(const Finding&) const = default;
};
VELKOR_JSON_RECORD(Finding);

struct LayoutCheck {
  LayoutStatus status = LayoutStatus::passed;
  std::string viewport;
  std::optional<std::string> reason;
  std::vector<std::string> rules;
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::uint64_t total = 0;
  bool truncated = false;
  std::vector<Finding> findings;
  std::optional<Measured> measured;
  std::optional<std::string> url;
  std::optional<std::string> screenshot;
  std::vector<std::string> invalidIgnore;
  std::uint64_t step = 0;
  std::int64_t ts = 0;

  bool operator==(const LayoutCheck&) const = default;
};
VELKOR_JSON_RECORD(LayoutCheck);

/// "{severity} {rule} {selector} at {x},{y} {w}x{h} [{viewport}]: {message} — fix: {fix}".
std::string finding_line(const Finding& finding);

/// The check's head line ("layout [{viewport}]: {status} — ..."), then up to `max_findings`
/// finding lines and, when findings were left out, "… {n} findings in all".
std::string layout_check_text(const LayoutCheck& check, std::size_t max_findings);

}  // namespace velkor::model
