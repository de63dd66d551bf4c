/*
 * Appends entries to a log file, one JSON object per line, and moves the file aside when the next
 * line would take it over its limit. append_audit_entry builds the line first and then holds the
 * log's mutex for opening, rotating and writing. A negative fd_ means closed; while the file is
 * open, size_ tracks its length. The caller gets no result: file errors go to warn.
 */
#include "audit/audit.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "json/value_fwd.hpp"
#include "project/masking.hpp"
#include "util/text.hpp"

namespace velkor::audit {
namespace fs = std::filesystem;
namespace {

constexpr const char* open_failed = "vadidu: could not open the audit log";
constexpr const char* rotate_failed = "vadidu: could not rotate the audit log";
constexpr const char* append_failed = "vadidu: could not append to the audit log";

// The key is written unescaped, so it must be a plain literal. The leading comma means another
// field has to come first.
void add_text(std::string& line, std::string_view key, std::string_view value) {
  line += ",\"";
  line += key;
  line += "\":";
  line += util::json_quote_string(value);
}

bool write_all(int fd, std::string_view bytes, std::string& error) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // An interrupted call wrote nothing and is repeated. A short write goes round again too: if 60
    // of 100 bytes went out, the last 40 follow.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? std::strerror(errno) : "nothing was written";
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

AuditLog::AuditLog(fs::path path, std::uint64_t max_bytes, AuditWarningSink sink)
    : path_(std::move(path)), max_bytes_(max_bytes), sink_(std::move(sink)) {}

AuditLog::~AuditLog() {
  close_fd(fd_);
}

void AuditLog::warn(std::string message, std::string error, std::optional<std::string> path) const {
  // A sink takes the place of the spdlog output; a warning never goes to both.
  if (sink_) {
    sink_(AuditWarning{std::move(message), std::move(error), std::move(path)});
    return;
  }
  if (path) {
    spdlog::warn("{} error={} path={}", message, util::json_quote_string(error),
                 util::json_quote_string(*path));
  } else {
    spdlog::warn("{} error={}", message, util::json_quote_string(error));
  }
}

std::string audit_entry_line(const AuditEntry& entry) {
  // No run's secret values are known here; masking still hides registered secrets and
  // credential-looking tokens.
  static const std::vector<std::string> no_known_values;
  std::string line;
  line.reserve(128);
  line += "{\"ts\":";
  line += std::to_string(entry.ts);
  line += ",\"session\":";
  line += std::to_string(entry.session);
  if (entry.client) add_text(line, "client", *entry.client);
  add_text(line, "tool", entry.tool);
  if (entry.tab_id) add_text(line, "tabId", *entry.tab_id);
  line += entry.ok ? ",\"ok\":true" : ",\"ok\":false";
  if (entry.error)
    add_text(line, "error", project::mask_and_redact_text(*entry.error, no_known_values));
  if (entry.via) add_text(line, "via", *entry.via);
  if (entry.detail) {
    // Masking works in place, so it is done on a copy and the entry stays unchanged.
    json::Value detail = *entry.detail;
    project::mask_and_redact_json(detail, no_known_values);
    line += ",\"detail\":";
    // Indent -1 keeps the object on one line, and `replace` substitutes invalid UTF-8 where the
    // default handler would throw.
    line += detail.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  }
  line += "}\n";
  return line;
}

Result<OpenedAuditLog> open_audit_log(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(std::strerror(errno));
  OpenedAuditLog opened{fd, 0};
  struct stat st {};
  // Content from an earlier run counts towards the limit. If fstat fails, the size is taken as 0.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) opened.size = static_cast<std::uint64_t>(st.st_size);
  return opened;
}

fs::path rotated_audit_log_path(const fs::path& path) {
  fs::path rotated = path;
  rotated += ".1";
  return rotated;
}

void append_audit_entry(AuditLog& log, const AuditEntry& entry) {
  std::string line;
  try {
    line = audit_entry_line(entry);
  } catch (const std::exception&) {
    return;  // nothing to write that could be trusted
  }

  std::lock_guard lock(log.mutex_);
  if (log.fd_ < 0) {
    auto opened = open_audit_log(log.path_);
    if (!opened) {
      log.warn(open_failed, opened.error().text(), log.path_.string());
      return;
    }
    log.fd_ = opened->fd;
    log.size_ = opened->size;
  }

  // An empty file always takes the line, even one longer than the limit.
  if (log.size_ != 0 && log.size_ + line.size() > log.max_bytes_) {
    // With a limit of 100, a file of 90 and a line of 20 rotate; a line of 10 still fits.
    close_fd(log.fd_);
    // rename replaces an existing ".1", so one old log is kept. If it fails, the same file is
    // reopened and the entry still appended.
    if (std::rename(log.path_.c_str(), rotated_audit_log_path(log.path_).c_str()) != 0)
      log.warn(rotate_failed, std::strerror(errno), std::nullopt);
    auto opened = open_audit_log(log.path_);
    if (!opened) {
      log.warn(open_failed, opened.error().text(), log.path_.string());
      return;
    }
    log.fd_ = opened->fd;
    log.size_ = opened->size;
  }

  std::string error;
  if (!write_all(log.fd_, line, error)) {
    log.warn(append_failed, error, std::nullopt);
    // A partial write leaves size_ behind the real length; closing makes the next entry reopen the
    // file and measure it again.
    close_fd(log.fd_);
    return;
  }
  log.size_ += line.size();
}

}  // namespace velkor::audit
