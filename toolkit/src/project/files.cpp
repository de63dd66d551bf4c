/*
 * Decides what may be read from a project's .velkor folder and matches paths against ignore
 * patterns. Folder and file lookups sort their outcomes into three kinds: a value, nothing for
 * something absent, and a message for something present but refused. The matchers share no state:
 * path components are joined with "/" and handed to one byte-wise glob routine that must consume
 * the whole text.
 */
#include "project/files.hpp"

#include <sys/stat.h>

#include "util/fs.hpp"
#include "util/text.hpp"

namespace velkor::project {
namespace fs = std::filesystem;
namespace {

bool join_match(const std::vector<std::string>& parts, std::size_t from, std::size_t to,
                std::string_view pattern) {
  std::string joined;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) joined += '/';
    joined += parts[i];
  }
  return glob_match(pattern, joined);
}

bool glob_at(std::string_view p, std::string_view t) {
  // Iterative with one backtrack point per kind of star keeps this linear-ish and free of
  // deep recursion on hostile patterns.
  std::size_t pi = 0, ti = 0;
  // npos means that no single star has been met yet, so a mismatch has nowhere to go back to.
  std::size_t star_p = std::string_view::npos, star_t = 0;
  bool star_crosses = false;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      const bool dbl = pi + 1 < p.size() && p[pi + 1] == '*';
      std::size_t next = pi + (dbl ? 2 : 1);
      if (dbl && next < p.size() && p[next] == '/') ++next;
      if (dbl) {
        // A "**" covers everything a single star could; the rest is matched recursively
        // from every position, which is bounded by the text length.
        for (std::size_t k = ti; k <= t.size(); ++k)
          if (glob_at(p.substr(next), t.substr(k))) return true;
        return false;
      }
      // The star first matches nothing; these two positions allow it to grow later. For "*.o" on
      // "a.b.o" it grows byte by byte until it covers "a.b" and the rest matches ".o".
      star_p = next;
      star_t = ti;
      star_crosses = false;
      pi = next;
      continue;
    }
    // A "?" stands for one byte, not one character, and never for "/".
    if (pi < p.size() && (p[pi] == t[ti] ? true : (p[pi] == '?' && t[ti] != '/'))) {
      ++pi;
      ++ti;
      continue;
    }
    // The last star takes one more byte and the pattern after it is tried again. It may not take a
    // "/", so "*.o" does not match "a/b.o".
    if (star_p != std::string_view::npos && !star_crosses && t[star_t] != '/') {
      ++star_t;
      ti = star_t;
      pi = star_p;
      continue;
    }
    return false;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The text is used up here, so anything left in the pattern other than stars means no match.
  return pi == p.size();
}

}  // namespace

Result<std::optional<fs::path>> velkor_folder(const fs::path& root) {
  const fs::path path = root / ".velkor";
  struct stat st {};
  // lstat looks at the entry itself, where stat would follow a link and hide it from the next
  // check. Any failure, not just a missing entry, counts as no folder.
  if (::lstat(path.c_str(), &st) != 0) return std::optional<fs::path>{};
  if (S_ISLNK(st.st_mode))
    return fail(path.string() + " is a symlink: Velkor only reads a real .velkor folder");
  if (S_ISDIR(st.st_mode)) return std::optional<fs::path>{path};
  return fail(path.string() + " is not a folder");
}

Result<std::optional<std::string>> read_small_text_file(const fs::path& path) {
  // The limit is given to the reader itself, so an oversized file is reported as a refusal and not
  // as a cut text.
  auto read = util::read_regular_file(path, small_file_limit);
  if (!read) {
    switch (read.error().refusal) {
      case util::FileReadRefusal::missing:
        return std::optional<std::string>{};
      case util::FileReadRefusal::link:
        return fail(path.string() + " is a symlink: not read");
      case util::FileReadRefusal::folder:
        return fail(path.string() + " is not a file");
      case util::FileReadRefusal::too_large:
        return fail(path.string() + " is larger than " + std::to_string(small_file_limit) +
                    " bytes");
      case util::FileReadRefusal::not_regular:
        return fail("could not read " + path.string() + ": not a regular file");
      case util::FileReadRefusal::failed:
        break;
    }
    return fail("could not read " + path.string() + ": " + read.error().error.message());
  }
  // Later steps take the text as UTF-8, so broken bytes are refused here and not replaced.
  if (!util::is_valid_utf8(*read))
    return fail("could not read " + path.string() + ": stream did not contain valid UTF-8");
  return std::optional<std::string>{std::move(*read)};
}

bool is_config_name(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    // The ranges are plain ASCII and do not depend on the locale. Every byte of a multi-byte
    // character fails them, so 64 bytes are also 64 characters.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  return glob_at(pattern, text);
}

bool leading_folders_match(const std::vector<std::string>& components, std::size_t k,
                           std::string_view pattern, bool folder_only) {
  if (k == 0 || k > components.size()) return false;
  // The full path may be a file, so a folder-only pattern can match only its parents. For "build"
  // and "x.o", the folder-only pattern "build" matches at k = 1 and is refused at k = 2.
  if (k == components.size() && folder_only) return false;
  if (join_match(components, 0, k, pattern)) return true;
  if (pattern.size() > 2 && pattern.substr(0, 3) == "**/") {
    const std::string_view rest = pattern.substr(3);
    for (std::size_t i = 0; i < k; ++i)
      if (join_match(components, i, k, rest)) return true;
  }
  return false;
}

}  // namespace velkor::project
