#pragma once
// The fixed words of guides in each language, the caption templates of recorded actions, and
// the small text rules that turn a run's data into guide text.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guide/lang.hpp"
#include "model/report.hpp"

namespace velkor::guide {

/// One language's texts; built in, never loaded.
struct GuideStrings {
  std::string_view code;
  std::string_view language_name;
  std::string_view step;
  std::string_view warning;
  std::string_view failed_step_warning;  ///< {n}: the failed step's index
  std::string_view failed_test_warning;
  std::string_view screenshot;
  std::string_view result;
  std::string_view final_result;
  std::string_view no_final_screenshot;
  std::string_view watch_recording;
  std::string_view step_failed;
  std::string_view no_screenshots;
  std::string_view watch_video;
  std::string_view subtitles;
  std::string_view media_recorded;  ///< {files}
  std::string_view click;           ///< {name}
  std::string_view double_click;    ///< {name}
  std::string_view type_text;       ///< {text}, {name}
  std::string_view select_values;   ///< {values}, {name}
  std::string_view press_key;       ///< {key}
  std::string_view press_key_in;    ///< {key}, {name}
  std::string_view go_to;           ///< {url}
  std::string_view back;
  std::string_view forward;
  std::string_view reload;
  std::string_view type_password;  ///< {name}
  std::string_view type_value;     ///< {name}
  std::vector<std::string_view> password_words;
};

const GuideStrings& guide_strings(Lang lang);

/// The language of a run's guide: its code read leniently, English when absent or unknown.
Lang guide_lang_of(const model::Report& report);

/// Replaces each "{key}" whose key is in `pairs` (the first matching pair wins); unknown and
/// unclosed placeholders stay; values are not searched again.
std::string fill_placeholders(
    std::string_view tmpl, const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

/// The caption of typing a secret value: the password text for a password field, else the
/// value text, with {name} filled.
std::string caption_with_value(Lang lang, bool password_field, std::string_view name);

/// CR and LF each become a space; then white space is trimmed from both ends.
std::string one_line_text(std::string_view text);

/// The step's title in the guide: its `stepTitles` entry (by its exact name, else by its trimmed
/// name, which is how the texts file keys it), else its name; one line; "Step {index}" when
/// blank.
std::string step_title(const model::Step& step, Lang lang,
                       const std::map<std::string, std::string>& step_titles);

/// The action's caption: `guideCaption` when present (even blank), else `caption`; trimmed, on
/// one line, its first character upper-cased; nothing when blank.
std::optional<std::string> action_caption(const model::Action& action);

/// The warning of a failed run: the first failed step's, else the failed test's; nothing for a
/// run that did not fail.
std::optional<std::string> guide_warning(const model::Report& report, Lang lang);

}  // namespace velkor::guide
