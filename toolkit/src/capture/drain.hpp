#pragma once
// One drain of a page's capture script, read from its JSON text as untrusted data, and the
// numbering of its records in the server-wide capture sequence (by which tools page through
// the logs with `since` and `seq`).
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "capture/records.hpp"
#include "errors/error_records.hpp"
#include "util/result.hpp"

namespace velkor::capture {

/// The largest drain text read; a longer one is refused unread.
inline constexpr std::size_t kMaxDrainBytes = 16 * 1024 * 1024;

struct CaptureDrain {
  std::vector<NetEntry> net;
  std::vector<ConsoleEntry> con;
  std::vector<errors::ErrorEvent> errs;
  std::vector<NetEntry> pend;
  std::vector<NavMark> navs;
  std::uint64_t droppedNet = 0;
  std::uint64_t droppedCon = 0;
  std::uint64_t droppedErr = 0;
  std::uint32_t inflight = 0;
  std::uint64_t lastActivityMsAgo = 0;
};

/// The server-wide capture sequence: numbers start at 1, grow by one, are never reused.
using SequenceCounter = std::atomic<std::uint64_t>;
/// The next number of the sequence.
inline std::uint64_t next_seq(SequenceCounter& counter) {
  return counter.fetch_add(1) + 1;
}

/// Reads a drain answer. Fails with "drain too large ({n} bytes)" or
/// "drain is not valid JSON: {e}"; any other shape gives what of it reads.
[[nodiscard]] Result<CaptureDrain> parse_drain(std::string_view text, std::int64_t now);

/// Numbers the drain's navigation marks (sorted by time first), pending requests, finished
/// requests and console lines, in that order.
void stamp_drain_sequence(SequenceCounter& counter, CaptureDrain& drain);

}  // namespace velkor::capture
