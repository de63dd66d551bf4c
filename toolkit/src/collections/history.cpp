/*
 * Stores test runs as a log with one JSON object per line and answers queries from the end of that
 * log. An append takes the process mutex, then a lock on a file beside the log, and adds its line
 * with a single write. If the log has then grown past kHistoryCompactBytes, it is rewritten with
 * its latest entries while both locks are still held. Readers take neither lock and skip each line
 * they cannot parse, so a damaged line costs one entry and not the history.
 */
#include "collections/history.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "json/record.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace velkor::collections {
namespace fs = std::filesystem;

namespace {

// The key names are the format of lines already on disk: if a required key were renamed, older
// lines would no longer parse and would silently vanish from queries.
constexpr auto history_entry_json = json::record<HistoryEntry>(
    "HistoryEntry",  //
    json::field("testId", &HistoryEntry::testId),
    json::field("env", &HistoryEntry::env).defaulted(),
    json::field("projectRoot", &HistoryEntry::projectRoot).defaulted(),
    json::field("status", &HistoryEntry::status), json::field("runId", &HistoryEntry::runId),
    json::field("reportId", &HistoryEntry::reportId).defaulted(),
    json::field("at", &HistoryEntry::at), json::field("durationMs", &HistoryEntry::durationMs),
    json::field("collectionRunId", &HistoryEntry::collectionRunId).defaulted(),
    json::field("gitHead", &HistoryEntry::gitHead).defaulted(),
    json::field("gitDirty", &HistoryEntry::gitDirty).defaulted().omit_false());

// 64 MiB. Entries further from the end than this are not seen by queries, nor by the compaction,
// which reads the same way.
constexpr std::uint64_t kReadTailBytes = 64ull << 20;

// Appends and compactions of this process; the file lock orders them with other processes.
std::mutex& history_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Owns one descriptor and closes it once, hence no copies. Closing also releases a lock taken with
// flock. A failed open is held as -1 and not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string shown(const fs::path& path) {
  return util::utf8_lossy(path.native());
}

// `err` is passed in, so that errno is read at the failed call, before building the message can
// change it.
Result<void> io_failure(std::string_view what, const fs::path& path, int err) {
  return fail(std::string(what) + " " + shown(path) + ": " + util::os_error_text(err));
}

// Lines are nearly always ASCII: only a line with other bytes is checked as UTF-8.
bool is_utf8_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && static_cast<unsigned char>(line[i]) < 0x80) ++i;
  // Checking from the first non-ASCII byte is enough, since ASCII bytes are never part of a longer
  // UTF-8 sequence.
  return i == line.size() || util::is_valid_utf8(line.substr(i));
}

std::optional<HistoryEntry> parse_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
  if (!is_utf8_line(line)) return std::nullopt;
  auto entry = json::from_text<HistoryEntry>(line);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

// Hands each entry of the file to `keep`, in file order; broken lines are skipped.
template <class Keep>
void for_each_entry(const fs::path& path, Keep keep) {
  const std::string text = util::read_file_tail(path, kReadTailBytes);
  std::size_t start = 0;
  while (start < text.size()) {
    // A last line without a line break counts too. For "a\nb" the ends are 1 and 3, and `start`
    // goes 0, 2, 4, which stops the loop.
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (auto entry = parse_line(std::string_view(text).substr(start, end - start))) {
      keep(std::move(*entry));
    }
    start = end + 1;
  }
}

// Writes all of `line` with one append, or leaves the file as it was.
Result<void> append_whole_line(const fs::path& path, std::string_view line) {
  // O_APPEND places the write at the end of the file, reading is needed for the last byte below,
  // and O_NOFOLLOW refuses a symbolic link. A new file is readable by its owner only.
  Fd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return io_failure("could not open", path, errno);
  // The size is used to find the last byte and as the point to cut back to. Both rely on no other
  // append in between, so the caller must hold the locks.
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0) return io_failure("could not read", path, errno);
  if (!S_ISREG(before.st_mode)) return io_failure("could not append to", path, EINVAL);
  // A file that does not end a line (a write cut short by another program) gets a line break
  // first, so that its broken tail stays one skipped line and never swallows this one.
  std::string whole;
  // Preset to a line break, so an empty file or a failed read adds no extra one.
  char last = '\n';
  if (before.st_size > 0 && ::pread(fd.get(), &last, 1, before.st_size - 1) == 1 && last != '\n') {
    whole = "\n";
  }
  whole += line;
  line = whole;
  ssize_t n = -1;
  // Retries only a call interrupted before it wrote anything; a partial write ends the loop and is
  // undone below.
  do {
    n = ::write(fd.get(), line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  // A short write sets no errno, so it is reported as EIO. The value is saved before ftruncate can
  // overwrite it.
  const int err = n < 0 ? errno : EIO;
  if (n == static_cast<ssize_t>(line.size())) return {};
  // A part of the line would break the next one's start: cut the file back to where it was.
  if (n > 0) (void)::ftruncate(fd.get(), before.st_size);
  return io_failure("could not append to", path, err);
}

// Expects both locks to be held by the caller; the read inside takes none, so it cannot deadlock.
// Lines that do not parse are not carried over.
Result<void> compact(const fs::path& path) {
  std::vector<HistoryEntry> entries = read_test_history(path);
  // Nothing readable is never a reason to replace what is stored.
  if (entries.empty()) return {};
  // Keeps the end of the file: with three entries more than kHistoryKeptEntries, the first three
  // in file order go.
  const std::size_t keep = std::min(entries.size(), kHistoryKeptEntries);
  std::string text;
  for (auto it = entries.end() - static_cast<std::ptrdiff_t>(keep); it != entries.end(); ++it) {
    text += write_test_history_entry_json(*it);
    text += '\n';
  }
  if (auto error = util::write_file_atomic(path, text)) {
    return fail("could not rewrite " + shown(path) + ": " + error.message());
  }
  return {};
}

// Either match will do: the plain text, in the lossy form used for paths that are not valid UTF-8,
// or two spellings of one path.
bool names_same_root(const std::string& stored, const fs::path& root) {
  return stored == util::utf8_lossy(root.native()) || util::same_path(stored, root);
}

}  // namespace

VELKOR_JSON_RECORD_DEFINE(HistoryEntry, history_entry_json)

fs::path test_history_path(const fs::path& runs_dir) {
  const fs::path parent = runs_dir.parent_path();
  // The log sits beside the runs folder: /state/runs gives /state/test-history.jsonl. A bare
  // "runs" has no parent and a trailing slash leaves no file name; in both cases the log goes
  // inside the folder itself.
  const fs::path folder = parent.empty() || runs_dir.filename().empty() ? runs_dir : parent;
  return test_history_file(folder);
}

fs::path test_history_file(const fs::path& state_dir) {
  return state_dir / "test-history.jsonl";
}

std::string write_test_history_entry_json(const HistoryEntry& entry) {
  // The compact style matters, because a line break inside an entry would split it into two
  // unreadable lines.
  return json::to_text(entry, json::Style::compact);
}

std::vector<HistoryEntry> read_test_history(const fs::path& path) {
  std::vector<HistoryEntry> entries;
  for_each_entry(path, [&](HistoryEntry&& entry) { entries.push_back(std::move(entry)); });
  return entries;
}

Result<void> append_test_history_line(const fs::path& path, const HistoryEntry& entry) {
  std::lock_guard process_lock(history_mutex());
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("could not create " + shown(path.parent_path()) + ": " + ec.message());
  // The lock has a file of its own because compaction replaces the log: a lock on the log would
  // stay with the replaced file, and another process could lock the new one at the same time.
  const fs::path lock_path = path.string() + ".lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) return io_failure("could not open", lock_path, errno);
  int locked = -1;
  do {
    locked = ::flock(lock.get(), LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return io_failure("could not lock", lock_path, errno);

  if (auto appended = append_whole_line(path, write_test_history_entry_json(entry) + '\n');
      !appended) {
    return appended;
  }
  struct stat st {};
  // The entry is stored by now, so a size that cannot be read is no failure; compaction simply
  // waits for a later append.
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (static_cast<std::uint64_t>(st.st_size) <= kHistoryCompactBytes) return {};
  return compact(path);
}

// A filter that is given also drops entries lacking that field: with `env` set, runs without an
// env do not match, and likewise for `root`.
std::vector<HistoryEntry> test_history_for_test(const fs::path& path, const std::string& test_id,
                                                const std::optional<std::string>& env,
                                                const std::optional<fs::path>& root,
                                                std::size_t limit) {
  std::vector<HistoryEntry> kept;
  for_each_entry(path, [&](HistoryEntry&& entry) {
    if (entry.testId != test_id) return;
    if (env && entry.env != env) return;
    if (root && (!entry.projectRoot || !names_same_root(*entry.projectRoot, *root))) return;
    kept.push_back(std::move(entry));
  });
  // Sorted before the cut, so the limit drops the oldest. Entries with equal times stay in file
  // order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) { return a.at > b.at; });
  // A limit of 0 counts as 1, and the outer minimum keeps resize from adding blank entries when
  // fewer matched.
  kept.resize(std::min(kept.size(), std::clamp<std::size_t>(limit, 1, kHistoryQueryLimit)));
  return kept;
}

}  // namespace velkor::collections
