#pragma once
// The guide texts file `<stem>.guide.json` beside a saved test: per language the guide's
// title and intro, a title per step, translated accessible names and the caption pacing.
// People and agents write it; the system only reads it, checking every text with a message
// that names its place.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guide/lang.hpp"
#include "json/value_fwd.hpp"
#include "model/guide_info.hpp"
#include "util/result.hpp"

namespace velkor::guide {

/// Texts per language; only languages the file lists, each text trimmed and checked.
using LangTextMap = std::map<Lang, std::string>;

struct GuideTexts {
  std::vector<Lang> langs;  ///< at least one, distinct, in file order
  LangTextMap title;
  std::optional<LangTextMap> intro;
  std::map<std::string, LangTextMap> steps;  ///< key: the step name trimmed and cleaned
  std::map<std::string, LangTextMap> names;  ///< key: the accessible name exactly as written
  std::optional<model::Pace> pace;

  bool operator==(const GuideTexts&) const = default;
};

/// Parses the document; the first problem ends parsing with its message ("not valid JSON: …",
/// "must be a JSON object", "unknown field …", "\"version\" must be 1", …).
Result<GuideTexts> parse_guide_texts(std::string_view text);

/// An object from language code to text under `context`; texts checked against `limit`.
Result<LangTextMap> parse_lang_text_map(std::string_view context, const json::Value& value,
                                        const std::vector<Lang>& langs, std::size_t limit);

/// The text trimmed, or "{label} is empty", "{label} is longer than {limit} characters",
/// "{label} has a control character". Only texts with `line_feeds` (the intro) may hold LF.
Result<std::string> check_guide_text(std::string_view label, std::string_view text,
                                     std::size_t limit, bool line_feeds = false);

/// The "pace" object: minMs (0–10000, default 1200), perCharMs (0–500, default 55), maxMs
/// (0–30000, default 8000); minMs not above maxMs.
Result<model::Pace> parse_pace(const json::Value& value);

/// The pace a guide video uses when neither the guide nor its texts give one.
inline constexpr model::Pace default_pace{1200, 55, 8000};

}  // namespace velkor::guide
