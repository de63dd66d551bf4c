#pragma once
// Finding, reading and checking the guide texts file of a saved test before a guide run, so
// that every problem of every test is known before any test starts.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "guide/texts.hpp"

namespace velkor::guide {

/// The texts file is not needed: none exists and the script asks for no guide, or the test
/// file is not named as a saved test.
struct GuideTextsNotNeeded {};

/// Problems, each already naming the file.
struct GuideTextsFailed {
  std::vector<std::string> problems;
};

using GuideTextsLoad = std::variant<GuideTexts, GuideTextsNotNeeded, GuideTextsFailed>;

/// `<stem>.guide.json` beside `<stem>.velkor.js`; nothing for a file name that is not UTF-8
/// or lacks the ".velkor.js" ending (exact bytes).
std::optional<std::filesystem::path> guide_texts_path(const std::filesystem::path& test_file);

/// Reads the texts file of a saved test (no links, no folders, at most 256 KiB, UTF-8), parses
/// it and checks it against `langs` and the steps the script writes. Blocking file I/O.
GuideTextsLoad load_guide_texts(const std::filesystem::path& test_file, std::string_view source,
                                const std::vector<Lang>& langs);

/// The key a step's texts are filed under: the step's name cut as a run records it (cleaned,
/// 120 characters, no line breaks), then trimmed, so that a step written with blanks around
/// its name finds the file's trimmed key. The check before a run and the look-up when a step
/// starts both use it, so a step that passes the one is found by the other.
std::string guide_step_key(std::string_view step_name);

/// The step names of a script that must have texts, as `guide_step_key` files them: at most
/// the first 5000, without names holding a backslash or "${"; blank ones dropped.
std::vector<std::string> step_names_needing_texts(std::string_view source);

/// Every gap of the texts for the requested languages, in request order (empty: complete).
std::vector<std::string> find_missing_guide_texts(const GuideTexts& texts,
                                                  const std::vector<Lang>& langs,
                                                  const std::vector<std::string>& step_names,
                                                  bool script_gives_intro);

/// Whether a script's own guide option gives an intro (guide: { …, intro: … }).
bool script_gives_guide_intro(std::string_view source);

/// One saved test to check before a guide run.
struct GuideTestSource {
  std::filesystem::path file;  ///< the saved test's file
  std::string_view source;     ///< its script
};

/// Loads the texts of every test for every language and gathers all problems in test order;
/// empty when every guide test is ready. Blocking file I/O.
std::vector<std::string> check_guide_texts_ready(const std::vector<GuideTestSource>& tests,
                                                 const std::vector<Lang>& langs);

/// The same as a tool's refusal: none when every text is there, else "the guide texts are not
/// ready, nothing was run:" and one problem a line.
std::optional<std::string> guide_texts_not_ready(const std::vector<GuideTestSource>& tests,
                                                 const std::vector<Lang>& langs);

}  // namespace velkor::guide
