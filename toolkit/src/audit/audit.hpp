#pragma once
// The audit log of tool calls: one compact JSON line per call, appended to a file that is
// rotated once (to "<name>.1") when the next line would take it past its size limit. Nothing
// here fails a tool call: trouble is reported as a warning and the entry is lost.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::audit {

/// One tool call. Absent optional fields are left out of the line, never written as null.
struct AuditEntry {
  std::int64_t ts = 0;                ///< time of the call, Unix milliseconds
  std::uint64_t session = 0;          ///< the calling session's id
  std::optional<std::string> client;  ///< the session's display name
  std::string tool;                   ///< at most 64 characters (clipped by the caller)
  std::optional<std::string> tab_id;  ///< written as "tabId"
  bool ok = true;
  std::optional<std::string> error;   ///< the error text of a failed call
  std::optional<std::string> via;     ///< the route the call came by
  std::optional<json::Value> detail;  ///< extra data of the call
};

/// A warning about the log itself: its "vadidu: " message and the named fields it carries.
struct AuditWarning {
  std::string message;
  std::string error;
  std::optional<std::string> path;
};
using AuditWarningSink = std::function<void(const AuditWarning&)>;

/// The log: a file path, a size limit and the writer state that every holder shares.
class AuditLog {
 public:
  /// Warnings go to `sink`, or to the program's diagnostic log when none is given.
  AuditLog(std::filesystem::path path, std::uint64_t max_bytes, AuditWarningSink sink = {});
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t max_bytes() const { return max_bytes_; }

 private:
  friend void append_audit_entry(AuditLog& log, const AuditEntry& entry);
  void warn(std::string message, std::string error, std::optional<std::string> path) const;

  std::filesystem::path path_;
  std::uint64_t max_bytes_;
  AuditWarningSink sink_;
  std::mutex mutex_;  // guards the open file and its size
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

/// The entry as one line: compact JSON with the keys ts, session, client, tool, tabId, ok,
/// error, via, detail in that order, and a line feed. `error` and `detail` pass through the
/// secret masking first: tool errors and details can quote what a page or a request carried.
std::string audit_entry_line(const AuditEntry& entry);

/// Appends the entry's line, opening the file on first use and rotating it first when the
/// line would take a non-empty file past the limit. Failures become warnings only.
void append_audit_entry(AuditLog& log, const AuditEntry& entry);

/// An open log file and its current size.
struct OpenedAuditLog {
  int fd = -1;             ///< owned by the caller
  std::uint64_t size = 0;  ///< 0 when it cannot be read
};
/// Opens the file for appending, creating it when missing; the system's message on failure.
[[nodiscard]] Result<OpenedAuditLog> open_audit_log(const std::filesystem::path& path);

/// The path with ".1" appended to the whole file name.
std::filesystem::path rotated_audit_log_path(const std::filesystem::path& path);

}  // namespace velkor::audit
