/*
 * Carries one language's guide texts through a test replay. guide_texts_for_lang cuts the
 * multi-language texts down to one language, and guide_options_from_value builds the guide record
 * from the script's option. At the test's start check_guide_intro compares the two and overwrites
 * the record from the texts; after that the step check and the name translation only read them.
 * Refusals come back as values, either a failed Result or a message, and an empty optional means
 * there is nothing to report.
 */
#include "guide/replay.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "guide/loading.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::guide {
namespace {

// Changes the name in place after a single lookup, so a table that swaps two names works: with
// Save to Open and Open to Save, "Save" ends as "Open". A name that is missing, not a string or
// not in the table stays as written.
void translate_locator_name(const std::map<std::string, std::string>& names, json::Value& locator) {
  const auto name = locator.find("name");
  if (name == locator.end() || !name->is_string()) return;
  const auto hit = names.find(name->get_ref<const std::string&>());
  if (hit != names.end()) *name = hit->second;
}

}  // namespace

GuideLangTexts guide_texts_for_lang(const GuideTexts& texts, Lang lang) {
  GuideLangTexts out;
  out.lang = lang;
  out.pace = texts.pace;
  // A title missing in this language stays an empty string, while a missing intro stays nullopt,
  // which check_guide_intro relies on.
  if (auto it = texts.title.find(lang); it != texts.title.end()) out.title = it->second;
  if (texts.intro) {
    if (auto it = texts.intro->find(lang); it != texts.intro->end()) out.intro = it->second;
  }
  for (const auto& [step, map] : texts.steps) {
    // A step left out here is what check_guide_step_text later reports; a name left out simply
    // stays untranslated.
    if (auto it = map.find(lang); it != map.end()) out.steps.emplace(step, it->second);
  }
  for (const auto& [name, map] : texts.names) {
    if (auto it = map.find(lang); it != map.end()) out.names.emplace(name, it->second);
  }
  return out;
}

Result<std::optional<std::string>> read_guide_option_text(const json::Value& option,
                                                          std::string_view key, std::size_t limit,
                                                          bool keep_line_breaks) {
  const auto it = option.find(key);
  if (it == option.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(fmt::format("guide.{} must be text", key));
  std::string text = util::clip_text(it->get_ref<const std::string&>(), limit, keep_line_breaks);
  // Trimming serves only the blank test; the text is returned with whatever outer white space the
  // clipping left.
  if (util::trim_white_space(text).empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(text));
}

Result<std::optional<model::GuideInfo>> guide_options_from_value(const json::Value& option) {
  if (option.is_null()) return std::optional<model::GuideInfo>{};
  if (!option.is_object()) {
    return fail("guide must be an object like {lang: 'es', title: '…', intro: '…'}");
  }
  // Each result has two layers: a failed Result is a wrong type and ends the call, an empty
  // optional inside is an absent text.
  auto lang = read_guide_option_text(option, "lang", 16, false);
  if (!lang) return std::unexpected(lang.error());
  auto title = read_guide_option_text(option, "title", 120, false);
  if (!title) return std::unexpected(title.error());
  auto intro = read_guide_option_text(option, "intro", 4000, true);
  if (!intro) return std::unexpected(intro.error());

  model::GuideInfo guide;
  guide.md = "guide.md";
  guide.html = "guide.html";
  if (*lang) {
    for (char c : **lang) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (keep) guide.lang += c;
    }
  }
  if (guide.lang.empty()) guide.lang = "en";
  guide.title = std::move(*title);
  guide.intro = std::move(*intro);
  return std::optional<model::GuideInfo>(std::move(guide));
}

std::optional<std::string> check_guide_intro(const GuideLangTexts& texts, model::GuideInfo& guide) {
  const std::string_view code = lang_code(texts.lang);
  // Tested before the first assignment, so a refusal leaves the guide record unchanged.
  if (guide.intro && !texts.intro) {
    return fmt::format(
        "the script gives the guide an intro, but the guide.json has no \"intro\" for {}: add it, "
        "or remove the intro from the script",
        code);
  }
  guide.lang = std::string(code);
  guide.title = texts.title;
  guide.intro = texts.intro;
  guide.stepTitles = texts.steps;
  guide.pace = texts.pace;
  return std::nullopt;
}

std::optional<std::string> check_guide_step_text(const GuideLangTexts& texts,
                                                 std::string_view step_name) {
  const std::string name = guide_step_key(step_name);
  if (texts.steps.contains(name)) return std::nullopt;
  const std::string quoted = util::quote_name(name);
  return fmt::format("the guide.json has no text for step {0} in {1}: add steps[{0}].{1}", quoted,
                     lang_code(texts.lang));
}

void apply_guide_names(const std::map<std::string, std::string>& names, std::string_view tool,
                       json::Value& args) {
  if (names.empty() || !args.is_object()) return;
  if (auto locator = args.find("locator"); locator != args.end() && locator->is_object()) {
    translate_locator_name(names, *locator);
  }
  // These two tools are also searched at the top level of their arguments; for other tools a
  // top-level "name" is left alone.
  if (tool == "find" || tool == "verify_element") translate_locator_name(names, args);
}

}  // namespace velkor::guide
