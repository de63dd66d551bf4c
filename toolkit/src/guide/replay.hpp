#pragma once
// A test replayed in one guide language: the guide option a script gives `velkor.test`, and
// the texts of that one language applied at the test's start, at each step's start and to
// every tool call's locators.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "guide/texts.hpp"
#include "json/value_fwd.hpp"
#include "model/guide_info.hpp"
#include "util/result.hpp"

namespace velkor::guide {

/// The texts of one language, as they travel with a replay (read-only while it runs).
struct GuideLangTexts {
  std::optional<model::Pace> pace;
  std::string title;
  std::optional<std::string> intro;
  std::map<std::string, std::string> steps;  ///< step name to its title in this language
  std::map<std::string, std::string> names;  ///< accessible name as written to its translation
  Lang lang = Lang::en;
};

/// The texts of `lang` (entries without a text in that language are left out).
GuideLangTexts guide_texts_for_lang(const GuideTexts& texts, Lang lang);

/// The guide option of `velkor.test(name, fn, {guide})`: null gives no guide; an object gives
/// a new record (md "guide.md", html "guide.html", lang cleaned to [A-Za-z0-9_-] or "en",
/// title and intro). Errors: "guide must be an object like {lang: 'es', title: '…', intro:
/// '…'}" and "guide.{key} must be text".
Result<std::optional<model::GuideInfo>> guide_options_from_value(const json::Value& option);

/// One text member of the guide option: absent or null give nothing; a text is cleaned and cut
/// to `limit` characters (line breaks kept only when asked) and gives nothing when blank; any
/// other value gives "guide.{key} must be text".
Result<std::optional<std::string>> read_guide_option_text(const json::Value& option,
                                                          std::string_view key, std::size_t limit,
                                                          bool keep_line_breaks);

/// At the test's start: refuses a script intro the texts lack ("the script gives the guide an
/// intro, but the guide.json has no \"intro\" for {code}: …"); otherwise sets the guide's
/// lang, title, intro, stepTitles and pace from the texts.
std::optional<std::string> check_guide_intro(const GuideLangTexts& texts, model::GuideInfo& guide);

/// At a step's start: "the guide.json has no text for step {name} in {code}: add
/// steps[{name}].{code}" when the step's key (`guide_step_key`) has no text.
std::optional<std::string> check_guide_step_text(const GuideLangTexts& texts,
                                                 std::string_view step_name);

/// Before each tool call: a locator's "name" that the table holds (exact bytes) becomes its
/// translation, in `args.locator` and, for find and verify_element, in `args` itself.
void apply_guide_names(const std::map<std::string, std::string>& names, std::string_view tool,
                       json::Value& args);

}  // namespace velkor::guide
