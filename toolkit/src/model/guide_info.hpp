/*
 * Declares plain value types that own their strings and compare member by member. GuideInfo holds
 * the other two as optional parts, and each type is announced as a JSON record here while its
 * field table stays in the .cpp.
 */
#pragma once
// The guide part of a report made in guide mode.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"

namespace velkor::model {

struct GuideMedia {
  std::optional<std::string> video;
  std::string vtt;
  std::string srt;
  std::vector<std::string> warnings;

  bool operator==(const GuideMedia&) const = default;
};
VELKOR_JSON_RECORD(GuideMedia);

struct Pace {
  std::uint64_t minMs = 0;
  std::uint64_t perCharMs = 0;
  std::uint64_t maxMs = 0;

  bool operator==(const Pace&) const = default;
};
VELKOR_JSON_RECORD(Pace);

struct GuideInfo {
  std::string md;
  std::string html;
  std::string lang;
  std::optional<std::string> title;
  std::optional<std::string> intro;
  std::map<std::string, std::string> stepTitles;  ///< ascending byte order of step names
  std::optional<GuideMedia> media;
  // Absent is distinct from a present Pace of zeros, and equality tells the two apart.
  std::optional<Pace> pace;

  bool operator==(const GuideInfo&) const = default;
};
VELKOR_JSON_RECORD(GuideInfo);

}  // namespace velkor::model
