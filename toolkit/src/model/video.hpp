#pragma once
// A run's recording: its frames, the animation made of them, and what went wrong.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"

namespace velkor::model {

struct Frame {
  std::string file;  ///< relative to the run folder ("frames/000001.png")
  std::int64_t ts = 0;

  bool operator==(const Frame&) const = default;
};
VELKOR_JSON_RECORD(Frame);

struct Video {
  std::optional<std::string> file;
  std::optional<std::string> mp4;
  std::vector<Frame> frames;
  std::uint64_t fps = 0;
  std::uint64_t durationMs = 0;
  std::uint64_t bytes = 0;
  bool truncated = false;
  std::vector<std::string> notes;

  bool operator==(const Video&) const = default;
};
VELKOR_JSON_RECORD(Video);

}  // namespace velkor::model
