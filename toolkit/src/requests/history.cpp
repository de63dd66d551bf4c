#include "requests/history.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>

#include "json/value.hpp"
#include "project/gitstate.hpp"
#include "project/masking.hpp"
#include "requests/credentials.hpp"
#include "requests/exec.hpp"
#include "runs/run_export.hpp"
#include "runs/run_folders.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace velkor::requests {
namespace fs = std::filesystem;
namespace {

// An open history file held under an exclusive lock. A compaction replaces the file by a new
// one, so a lock taken on a file that is no longer at the path is dropped and taken again.
class LockedFile {
 public:
  LockedFile(const fs::path& path, int flags) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      fd_ = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd_ < 0) {
        error_ = errno;
        return;
      }
      while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        close();
        return;
      }
      struct stat held {
      }, current{};
      if (::fstat(fd_, &held) == 0 && ::lstat(path.c_str(), &current) == 0 &&
          held.st_dev == current.st_dev && held.st_ino == current.st_ino)
        return;
      close();
    }
    error_ = EAGAIN;
  }
  ~LockedFile() { close(); }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  int fd() const { return fd_; }
  int error() const { return error_; }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  int error_ = 0;
};

// One line as the reader takes it: CR LF ends kept apart, blank and non-UTF-8 lines skipped.
std::optional<std::string_view> history_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
  if (!util::is_valid_utf8(line)) return std::nullopt;
  return line;
}

// Hands each line of an open file to `visit` with its offset, reading in pieces so that a long
// history is never held whole. A line without its final line feed counts. False when reading
// failed part-way.
template <class Visit>
bool visit_lines(int fd, Visit&& visit) {
  constexpr std::size_t kPiece = 1 << 20;
  std::string buffer;
  std::uint64_t buffer_offset = 0;  // file offset of buffer[0]
  std::vector<char> piece(kPiece);
  for (;;) {
    const ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    buffer.append(piece.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
      visit(std::string_view(buffer).substr(start, end - start), buffer_offset + start);
    }
    buffer.erase(0, start);
    buffer_offset += start;
  }
  if (!buffer.empty()) visit(std::string_view(buffer), buffer_offset);
  return true;
}

// The history opened for reading: a regular file reached without following a link, and never
// waited on.
int open_history(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

constexpr std::size_t kCurlLimit = 8192;
constexpr std::string_view kCurlCut = "\n# \xE2\x80\xA6 (cut)";
constexpr std::string_view kRedactedValue = "[redacted]";
constexpr std::string_view kBodyLeftOut =
    "[body left out: it holds a literal that looks like a credential]";
constexpr std::string_view kRunJson = "run.json";
constexpr std::string_view kVelkorVersion = VELKOR_VERSION;

// Two stores of one process never interleave their folder creation, history appends, pruning
// and compaction.
std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string run_folder_slug(const std::optional<std::string>& request_id) {
  if (!request_id) return "adhoc";
  std::string slug = *request_id;
  std::replace(slug.begin(), slug.end(), '/', '-');
  return slug;
}

// The masked record written into the new folder, read back as the store answers it. The JSON
// library's own texts on failure.
Result<model::StoredRun> write_run_json(const model::StoredRun& run, const fs::path& folder) {
  json::Value masked;
  std::string text;
  try {
    masked = mask_secrets_in_json(model::stored_run_to_value(run), {});
    text.reserve(128);
    text = model::value_to_pretty_json(masked);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  auto stored = model::read_stored_run_from_value(masked);
  if (!stored) return stored;
  if (const auto error = util::write_file_atomic(folder / std::string(kRunJson), text)) {
    return fail(runs::could_not_write_message(kRunJson, error));
  }
  return stored;
}

// The object positions of a stored run whose member names are the record's own fields ("*"
// stands for any array element); every other object is free-form data.
constexpr std::string_view kRecordObjects[] = {
    "",
    "/git",
    "/outcome",
    "/outcome/request",
    "/outcome/response",
    "/outcome/timings",
    "/outcome/stats",
    "/outcome/stats/stats",
    "/outcome/samples/*",
    "/outcome/samples/*/timings",
    "/outcome/expects/*",
};

bool is_record_object(std::string_view position) {
  return std::find(std::begin(kRecordObjects), std::end(kRecordObjects), position) !=
         std::end(kRecordObjects);
}

// Header lists of the outcome, as [name, value] pairs.
bool is_header_list(std::string_view position) {
  return position == "/outcome/request/headers" || position == "/outcome/response/headers";
}

// Session cookies and authorisation travel in these headers whatever their values look like,
// so the pattern redaction cannot be trusted to find them.
bool is_credential_header_pair(const json::Value& pair) {
  if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string()) return false;
  const std::string name = util::ascii_lower(pair[0].get_ref<const std::string&>());
  return name == "set-cookie" || name == "cookie" || name == "authorization";
}

json::Value masked_copy(const json::Value& value, const std::vector<std::string>& secrets,
                        const std::string& position) {
  if (value.is_string()) {
    return project::mask_and_redact_text(value.get_ref<const std::string&>(), secrets);
  }
  if (value.is_array()) {
    json::Value out = json::Value::array();
    const std::string inner = position + "/*";
    const bool headers = is_header_list(position);
    for (const auto& item : value) {
      out.push_back(masked_copy(item, secrets, inner));
      if (headers && is_credential_header_pair(item)) out.back()[1] = std::string(kRedactedValue);
    }
    return out;
  }
  if (!value.is_object()) return value;
  const bool record = is_record_object(position);
  json::Value out = json::Value::object();
  for (const auto& [key, item] : value.items()) {
    const std::string inner = position + "/" + (key.find('/') == std::string::npos ? key : "?");
    // Keys come in sorted order, so a later key that masks to an earlier one's text wins.
    out[record ? key : project::mask_and_redact_text(key, secrets)] =
        masked_copy(item, secrets, record ? inner : position + "/?");
  }
  return out;
}

// Single quotes for a POSIX shell: nothing inside is expanded, and a quote of the text ends the
// quoting, adds an escaped quote and starts it again.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string encoded_pairs(const std::map<std::string, std::string>& pairs,
                          const std::vector<std::string>& places, std::string_view place_prefix) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += encode_curl_component(name);
    out += '=';
    const bool flagged =
        !place_prefix.empty() &&
        std::find(places.begin(), places.end(), std::string(place_prefix) + name) != places.end();
    out += flagged ? std::string(kRedactedValue) : encode_curl_component(value);
  }
  return out;
}

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
std::size_t utf8_boundary_before(std::string_view text, std::size_t limit) {
  if (limit >= text.size()) return text.size();
  std::size_t cut = limit;
  for (int back = 0; back < 3 && cut > 0; ++back) {
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) break;
    --cut;
  }
  return cut;
}

}  // namespace

json::Value mask_secrets_in_json(const json::Value& value,
                                 const std::vector<std::string>& secrets) {
  return masked_copy(value, secrets, "");
}

fs::path request_runs_dir(const fs::path& data_dir) {
  return data_dir / "request-runs";
}

fs::path request_history_path(const fs::path& runs_root) {
  const fs::path parent = runs_root.parent_path();
  return (parent.empty() ? runs_root : parent) / "request-history.jsonl";
}

Result<model::StoredRun> run_request_blocking(const RunStoreInput& input) {
  // Everything that does not touch the store is made before the lock: git runs a program.
  model::StoredRun run;
  try {
    run.outcome = model::request_run_record_to_value(input.record);
  } catch (const std::exception& e) {
    return fail(fmt::format("could not store the run: {}", e.what()));
  }
  run.version = 1;
  run.requestId = input.request_id;
  if (input.project_root) {
    run.project = path_text(*input.project_root);
    run.git = project::read_git_state(*input.project_root);
  }
  run.name = input.request.name;
  run.ticket = input.request.ticket;
  run.at = input.at;
  run.velkorVersion = std::string(kVelkorVersion);
  // The one rule the answer uses too: a run that was not ok is never kept as passed.
  run.passed = request_run_ok(input.record);
  run.headline = format_run_headline(input.record);
  run.repeatLine = repeat_text(input.record);
  run.curl = render_request_curl(input.request);

  std::lock_guard lock(store_mutex());
  auto folder =
      runs::create_run_folder(input.runs_root, input.at, run_folder_slug(input.request_id));
  if (!folder)
    return fail("could not create the run folder: " + runs::io_error_text(folder.error()));
  run.runId = folder->id;
  auto stored = write_run_json(run, folder->folder);
  if (stored) {
    if (auto line = append_request_history_entry(request_history_path(input.runs_root),
                                                 model::request_history_entry_for_run(*stored));
        !line) {
      stored = std::unexpected(line.error());
    }
  }
  if (!stored) {
    std::error_code ignored;
    fs::remove_all(folder->folder, ignored);
    return stored;
  }
  const std::uint64_t keep = std::clamp<std::uint64_t>(input.keep, 1, max_kept_request_runs);
  const auto removed = runs::prune_run_folders(input.runs_root, keep, folder->id);
  if (!removed.empty()) {
    // A compaction that fails leaves the history as it was; its stale lines only name runs
    // whose run.json is gone, which the listing passes over.
    (void)compact_request_history(request_history_path(input.runs_root),
                                  std::set<std::string>(removed.begin(), removed.end()));
  }
  return stored;
}

std::string encode_curl_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '$' || c == '-' || c == '.' || c == '_' || c == '{' || c == '}' ||
                       c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string render_request_curl(const model::SavedRequest& request) {
  const std::vector<std::string> places = find_credential_literals(request);
  std::string url = request.url;
  if (!request.query.empty()) {
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += encoded_pairs(request.query, places, "query ");
  }
  std::vector<std::string> lines;
  lines.push_back("curl -X " + request.method + " " + shell_quote(url));
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    const bool flagged = std::find(places.begin(), places.end(), "header " + name) != places.end();
    lines.push_back("-H " +
                    shell_quote(name + ": " + (flagged ? std::string(kRedactedValue) : value)));
    if (util::ascii_lower(name) == "content-type") has_content_type = true;
  }
  const bool body_flagged = std::any_of(places.begin(), places.end(),
                                        [](const std::string& p) { return p.starts_with("body"); });
  const auto body_line = [&](const std::string& text) {
    lines.push_back("-d " + shell_quote(body_flagged ? std::string(kBodyLeftOut) : text));
  };
  if (const auto* body = std::get_if<model::JsonBody>(&request.body)) {
    if (!has_content_type) lines.push_back("-H " + shell_quote("content-type: application/json"));
    body_line(json::dump(body->json));
  } else if (const auto* text = std::get_if<model::TextBody>(&request.body)) {
    if (text->contentType && !has_content_type) {
      lines.push_back("-H " + shell_quote("content-type: " + *text->contentType));
    }
    body_line(text->text);
  } else if (const auto* form = std::get_if<model::FormBody>(&request.body)) {
    body_line(encoded_pairs(form->form, places, ""));
  }

  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += " \\\n  ";
    out += line;
  }
  if (out.size() > kCurlLimit) {
    out.resize(utf8_boundary_before(out, kCurlLimit));
    out += kCurlCut;
  }
  return out;
}

std::string run_json_read_error(std::string_view error) {
  return fmt::format("could not read {}: {}", kRunJson, error);
}

std::string run_json_invalid_error(std::string_view run_id, std::string_view error) {
  return fmt::format("{} of {} is not valid: {}", kRunJson, run_id, error);
}

Result<model::StoredRun> read_stored_run(const fs::path& runs_root, std::string_view run_id) {
  if (!runs::is_run_id(run_id)) return fail("not a request run id");
  const fs::path folder = runs_root / std::string(run_id);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return fail(fmt::format("no request run {}", run_id));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a run folder", run_id));
  const fs::path file = folder / std::string(kRunJson);
  if (::lstat(file.c_str(), &st) != 0) {
    return fail(fmt::format("run {} has no {}", run_id, kRunJson));
  }
  const auto unreadable = [&] {
    return fail(fmt::format("{} of {} is not a readable run file", kRunJson, run_id));
  };
  if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > run_json_limit) {
    return unreadable();
  }
  // Read without following a link and with the size checked on the open file, so a file
  // swapped after the look above is refused all the same.
  auto text = util::read_regular_file(file, run_json_limit);
  if (!text) {
    switch (text.error().refusal) {
      case util::FileReadRefusal::missing:
        return fail(fmt::format("run {} has no {}", run_id, kRunJson));
      case util::FileReadRefusal::failed:
        return fail(run_json_read_error(util::os_error_text(text.error().error.value())));
      default:
        return unreadable();
    }
  }
  if (!util::is_valid_utf8(*text)) return fail(run_json_read_error("the file is not valid UTF-8"));
  auto run = model::read_stored_run_from_json(*text);
  if (!run) return fail(run_json_invalid_error(run_id, run.error().text()));
  return run;
}

std::string path_text(const fs::path& path) {
  return util::utf8_lossy(util::canonical_or_given(path).native());
}

std::vector<model::RequestHistoryEntry> read_request_history_file(const fs::path& path) {
  std::vector<model::RequestHistoryEntry> entries;
  const int fd = open_history(path);
  if (fd < 0) return entries;
  visit_lines(fd, [&](std::string_view text, std::uint64_t) {
    const auto line = history_line(text);
    if (!line) return;
    if (auto entry = model::read_request_history_line(*line)) entries.push_back(std::move(*entry));
  });
  ::close(fd);
  return entries;
}

std::vector<model::RequestHistoryEntry> newest_request_history_entries(
    const fs::path& path, const std::function<bool(const model::RequestHistoryEntry&)>& wanted,
    const std::function<bool(const model::RequestHistoryEntry&)>& shown, std::size_t limit) {
  std::vector<model::RequestHistoryEntry> out;
  const int fd = open_history(path);
  if (fd < 0) return out;
  // Only the order of the wanted lines is kept; the few lines shown are read again from the same
  // open file, which an append or a compaction meanwhile does not change under these offsets.
  struct Place {
    std::int64_t at;
    std::string run_id;
    std::uint64_t offset;
    std::size_t length;
  };
  std::vector<Place> places;
  visit_lines(fd, [&](std::string_view text, std::uint64_t offset) {
    const auto line = history_line(text);
    if (!line) return;
    auto entry = model::read_request_history_line(*line);
    if (entry && wanted(*entry)) {
      places.push_back({entry->at, std::move(entry->runId), offset, text.size()});
    }
  });
  std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
    if (a.at != b.at) return a.at > b.at;
    return a.run_id > b.run_id;
  });
  std::string bytes;
  for (const Place& place : places) {
    if (out.size() == limit) break;
    bytes.resize(place.length);
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got,
                                static_cast<off_t>(place.offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != bytes.size()) continue;
    const auto line = history_line(bytes);
    if (!line) continue;
    auto entry = model::read_request_history_line(*line);
    if (entry && shown(*entry)) out.push_back(std::move(*entry));
  }
  ::close(fd);
  return out;
}

Result<void> append_request_history_entry(const fs::path& path,
                                          const model::RequestHistoryEntry& entry) {
  const auto failure = [](std::string cause) {
    return fail("could not write the history: " + std::move(cause));
  };
  std::string line = model::write_request_history_entry_json(entry);
  line += '\n';
  std::error_code made;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), made);
  if (made) return failure(made.message());

  LockedFile file(path, O_RDWR | O_APPEND | O_CREAT);
  if (file.fd() < 0) return failure(util::os_error_text(file.error()));
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return failure(util::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return failure("not a regular file");
  const off_t before = st.st_size;
  if (before > 0) {
    char last = '\n';
    if (::pread(file.fd(), &last, 1, before - 1) == 1 && last != '\n') line.insert(0, 1, '\n');
  }
  if (!write_all(file.fd(), line)) {
    const int error = errno;
    // A part of a line would join the next one; what was written is taken back.
    if (::ftruncate(file.fd(), before) != 0) {
      // The torn rest stays; the reader skips it.
    }
    return failure(util::os_error_text(error));
  }
  return {};
}

Result<void> compact_request_history(const fs::path& path,
                                     const std::set<std::string>& removed_run_ids) {
  LockedFile file(path, O_RDONLY);
  if (file.fd() < 0) {
    if (file.error() == ENOENT) return {};
    return fail(util::os_error_text(file.error()));
  }
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return fail(util::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  std::string kept;
  kept.reserve(static_cast<std::size_t>(st.st_size));
  const bool read = visit_lines(file.fd(), [&](std::string_view text, std::uint64_t) {
    const auto line = history_line(text);
    if (!line) return;
    auto entry = model::read_request_history_line(*line);
    if (!entry || removed_run_ids.contains(entry->runId)) return;
    kept += model::write_request_history_entry_json(*entry);
    kept += '\n';
  });
  // A history that cannot be read to its end is left as it is rather than cut short.
  if (!read) return fail(util::os_error_text(errno));
  // Written while the old file is still locked: an append waiting for the lock finds the new
  // file at the path and takes its lock instead.
  if (const auto error = util::write_file_atomic(path, kept)) return fail(error.message());
  return {};
}

}  // namespace velkor::requests
