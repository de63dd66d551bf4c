#include "runs/history.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "json/record.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace velkor::runs {
namespace fs = std::filesystem;

namespace {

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

constexpr std::uint64_t kReadTailBytes = 64ull << 20;

// Appends and compactions of this process; the file lock orders them with other processes.
std::mutex& history_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string path_shown(const fs::path& path) {
  return util::utf8_lossy(path.native());
}

Result<void> io_failure(std::string_view what, const fs::path& path, int err) {
  return fail(std::string(what) + " " + path_shown(path) + ": " + util::os_error_text(err));
}

// Lines are nearly always ASCII: only a line with other bytes is checked as UTF-8.
bool is_utf8_line(std::string_view line) {
  std::size_t i = 0;
  // Eight bytes at a time while no high bit is set.
  for (std::uint64_t word = 0; i + 8 <= line.size(); i += 8) {
    std::memcpy(&word, line.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < line.size() && static_cast<unsigned char>(line[i]) < 0x80) ++i;
  return i == line.size() || util::is_valid_utf8(line.substr(i));
}

std::optional<HistoryEntry> parse_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
  if (!is_utf8_line(line)) return std::nullopt;
  auto entry = json::from_text<HistoryEntry>(line);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

// Hands each entry of the file to `keep`, in file order; broken lines are skipped, and so are
// lines that `may_hold` rules out before they are read.
template <class MayHold, class Keep>
void for_each_entry(const fs::path& path, MayHold may_hold, Keep keep) {
  const std::string text = util::read_file_tail(path, kReadTailBytes);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    if (may_hold(line)) {
      if (auto entry = parse_line(line)) keep(std::move(*entry));
    }
    start = end + 1;
  }
}

bool any_line(std::string_view) {
  return true;
}

// Writes all of `line` with one append, or leaves the file as it was.
Result<void> append_whole_line(const fs::path& path, std::string_view line) {
  util::UniqueFd fd(
      ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return io_failure("could not open", path, errno);
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0) return io_failure("could not read", path, errno);
  if (!S_ISREG(before.st_mode)) return io_failure("could not append to", path, EINVAL);
  // A file that does not end a line (a write cut short by another program) gets a line break
  // first, so that its broken tail stays one skipped line and never swallows this one.
  std::string whole;
  char last = '\n';
  if (before.st_size > 0 && ::pread(fd.get(), &last, 1, before.st_size - 1) == 1 && last != '\n') {
    whole = "\n";
  }
  whole += line;
  line = whole;
  // A write cut short (a disk that fills up) is followed by one for the rest, whose failure
  // says why: a full disk is told as such.
  std::size_t written = 0;
  int err = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd.get(), line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (written == line.size()) return {};
  // A part of the line would break the next one's start: cut the file back to where it was.
  if (written > 0) (void)::ftruncate(fd.get(), before.st_size);
  return io_failure("could not append to", path, err);
}

Result<void> compact(const fs::path& path) {
  std::vector<HistoryEntry> entries = read_test_history(path);
  // Nothing readable is never a reason to replace what is stored.
  if (entries.empty()) return {};
  const std::size_t keep = std::min(entries.size(), kHistoryKeptEntries);
  std::string text;
  for (auto it = entries.end() - static_cast<std::ptrdiff_t>(keep); it != entries.end(); ++it) {
    text += write_test_history_entry_json(*it);
    text += '\n';
  }
  if (auto error = util::write_file_atomic(path, text)) {
    return fail("could not rewrite " + path_shown(path) + ": " + error.message());
  }
  return {};
}

bool names_same_root(const std::string& stored, const fs::path& root) {
  return stored == util::utf8_lossy(root.native()) || util::same_path(stored, root);
}

}  // namespace

VELKOR_JSON_RECORD_DEFINE(HistoryEntry, history_entry_json)

fs::path test_history_path(const fs::path& runs_dir) {
  const fs::path parent = runs_dir.parent_path();
  const fs::path folder = parent.empty() || runs_dir.filename().empty() ? runs_dir : parent;
  return test_history_file(folder);
}

fs::path test_history_file(const fs::path& state_dir) {
  return state_dir / "test-history.jsonl";
}

std::string write_test_history_entry_json(const HistoryEntry& entry) {
  return json::to_text(entry, json::Style::compact);
}

std::vector<HistoryEntry> read_test_history(const fs::path& path) {
  std::vector<HistoryEntry> entries;
  for_each_entry(path, any_line,
                 [&](HistoryEntry&& entry) { entries.push_back(std::move(entry)); });
  return entries;
}

Result<void> append_test_history_line(const fs::path& path, const HistoryEntry& entry) {
  std::lock_guard process_lock(history_mutex());
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("could not create " + path_shown(path.parent_path()) + ": " + ec.message());
  const fs::path lock_path = path.string() + ".lock";
  util::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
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
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (static_cast<std::uint64_t>(st.st_size) <= kHistoryCompactBytes) return {};
  return compact(path);
}

std::vector<HistoryEntry> test_history_for_test(const fs::path& path, const std::string& test_id,
                                                const std::optional<std::string>& env,
                                                const std::optional<fs::path>& root,
                                                std::size_t limit) {
  const std::size_t wanted = std::clamp<std::size_t>(limit, 1, kHistoryQueryLimit);
  // Only the newest few are answered, so only they are kept while the file is read: each in a
  // slot of its own, with a heap of (time, position, slot) whose top is the oldest kept. The
  // position breaks ties, so equal times keep their file order.
  struct Rank {
    std::int64_t at;
    std::size_t position;
    std::size_t slot;
  };
  const auto newer = [](const Rank& a, const Rank& b) {
    return a.at != b.at ? a.at > b.at : a.position < b.position;
  };
  std::vector<HistoryEntry> slots;
  std::vector<Rank> heap;
  std::size_t position = 0;

  // Most lines are other tests' runs. A line without escapes spells every text as it is, so one
  // that lacks the quoted id cannot be a run of this test and need not be read; a line with an
  // escape might spell the id another way and is always read.
  const std::string quoted = util::json_quote_string(test_id);
  const auto may_hold = [&quoted](std::string_view line) {
    return line.find('\\') != std::string_view::npos || line.find(quoted) != std::string_view::npos;
  };
  for_each_entry(path, may_hold, [&](HistoryEntry&& entry) {
    if (entry.testId != test_id) return;
    if (env && entry.env != env) return;
    if (root && (!entry.projectRoot || !names_same_root(*entry.projectRoot, *root))) return;
    const Rank rank{entry.at, position++, slots.size()};
    if (heap.size() < wanted) {
      slots.push_back(std::move(entry));
      heap.push_back(rank);
      std::push_heap(heap.begin(), heap.end(), newer);
      return;
    }
    if (!newer(rank, heap.front())) return;
    std::pop_heap(heap.begin(), heap.end(), newer);
    const std::size_t slot = heap.back().slot;
    slots[slot] = std::move(entry);
    heap.back() = Rank{rank.at, rank.position, slot};
    std::push_heap(heap.begin(), heap.end(), newer);
  });
  std::sort_heap(heap.begin(), heap.end(), newer);
  std::vector<HistoryEntry> newest;
  newest.reserve(heap.size());
  for (const Rank& rank : heap) newest.push_back(std::move(slots[rank.slot]));
  return newest;
}

}  // namespace velkor::runs
