#pragma once
// What was gathered about the page when a step ended or a run failed, and its items.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.hpp"
#include "json/value_fwd.hpp"

namespace velkor::model {

/// One screenshot or DOM snapshot kept in the run folder.
struct Shot {
  std::string file;  ///< file name in the run folder
  std::string name;
  bool automatic = false;  ///< JSON key "auto": taken by the executor, not asked for by the script
  std::uint64_t bytes = 0;
  std::int64_t ts = 0;

  bool operator==(const Shot&) const = default;
};
VELKOR_JSON_RECORD(Shot);

/// One console message of level error or warn.
struct ConsoleLine {
  std::string level;
  std::optional<std::string> kind;
  std::string text;
  std::optional<std::string> source;

  bool operator==(const ConsoleLine&) const = default;
};
VELKOR_JSON_RECORD(ConsoleLine);

/// One Error Inbox group as the evidence saw it.
struct ErrorLine {
  std::string id;
  std::string kind;
  std::uint64_t count = 0;
  std::string message;
  std::optional<std::string> at;
  std::optional<std::string> action;

  bool operator==(const ErrorLine&) const = default;
};
VELKOR_JSON_RECORD(ErrorLine);

/// The network summary of one capture; `failing` entries are carried unchanged.
struct NetEvidence {
  std::uint64_t total = 0;
  std::uint64_t failed = 0;
  std::vector<std::string> lines;
  std::vector<json::Value> failing;
  bool truncated = false;

  bool operator==(const NetEvidence&) const = default;
};
VELKOR_JSON_RECORD(NetEvidence);

/// How a note of an evidence that lacks its screenshot begins; the reason follows.
inline constexpr std::string_view kScreenshotUnavailableNote = "screenshot unavailable: ";

struct Evidence {
  std::optional<std::string> url;
  std::optional<std::string> title;
  std::vector<Shot> screenshots;
  std::optional<NetEvidence> network;
  std::vector<ConsoleLine> console;
  std::vector<ErrorLine> errors;
  std::vector<json::Value> errorDetails;
  std::optional<json::Value> debug;  ///< never holds null: null reads as absent
  std::vector<std::string> notes;

  bool operator==(const Evidence&) const = default;
};
VELKOR_JSON_RECORD(Evidence);

}  // namespace velkor::model
