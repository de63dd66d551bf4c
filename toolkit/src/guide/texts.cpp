/*
 * Turns the JSON text of a guide's texts into a GuideTexts value, or into a message for the first
 * problem met. parse_guide_texts checks the member names, then the version, then the language
 * list, because the later per-language maps are checked against that list. Title and intro go
 * through parse_lang_text_map, steps and names through keyed_maps, and both routes end in
 * lang_text_map, which hands each text to check_guide_text for trimming, length and control
 * characters. Nothing is kept between calls, and an error passes upward through the Result of each
 * caller.
 */
#include "guide/texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::guide {
namespace {

constexpr std::size_t kTitleLimit = 120;
constexpr std::size_t kIntroLimit = 4000;
constexpr std::size_t kStepTextLimit = 300;
constexpr std::size_t kNameTextLimit = 120;
constexpr std::size_t kKeyLimit = 120;
constexpr std::size_t kMaxSteps = 200;
constexpr std::size_t kMaxNames = 500;

constexpr std::string_view kMembers[] = {"version", "langs", "title", "intro",
                                         "steps",   "names", "pace"};

// TAB and LF count as control characters too, so a caller that permits a line feed has to make
// that exception itself.
bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Accepts only what the parser stored as an unsigned integer, so -1, 1.0 and "1" all give nullopt
// instead of being converted.
std::optional<std::uint64_t> whole_number(const json::Value& v) {
  if (!v.is_number_unsigned()) return std::nullopt;
  return v.get<std::uint64_t>();
}

Result<LangTextMap> lang_text_map(std::string_view context, const json::Value& value,
                                  const std::vector<Lang>& langs, std::size_t limit,
                                  bool line_feeds) {
  if (!value.is_object()) {
    return fail(fmt::format(R"({} must be an object like {{"en": "…", "pl": "…"}})", context));
  }
  LangTextMap map;
  for (const auto& [key, text] : value.items()) {
    auto lang = parse_lang_key(context, key);
    if (!lang) return std::unexpected(lang.error());
    // The check runs one way only: a text needs a listed language, but a listed language may lack
    // a text here, so readers of the map must allow for a missing key.
    if (std::find(langs.begin(), langs.end(), *lang) == langs.end()) {
      return fail(fmt::format(R"({}: language {} is not listed in "langs")", context,
                              util::quote_name(key)));
    }
    if (!text.is_string()) return fail(fmt::format("{}.{} must be text", context, key));
    // The label doubles as the place in the message: context "title" and key "en" give "title.en
    // is empty" for a blank text.
    auto checked = check_guide_text(fmt::format("{}.{}", context, key),
                                    text.get_ref<const std::string&>(), limit, line_feeds);
    if (!checked) return std::unexpected(checked.error());
    map[*lang] = std::move(*checked);
  }
  return map;
}

// "steps" and "names": an object of at most `max` entries, each key checked as a text and each
// value a per-language map under "{member}[{key}]".
template <class KeyOf>
Result<std::map<std::string, LangTextMap>> keyed_maps(
    const json::Value& value, std::string_view member, std::string_view not_object,
    std::string_view key_label, std::size_t max, std::size_t limit, const std::vector<Lang>& langs,
    KeyOf key_of) {
  if (!value.is_object()) return fail(std::string(not_object));
  // Counts the entries as written, before keys that end up equal are merged.
  if (value.size() > max) return fail(fmt::format(R"("{}" has more than {} entries)", member, max));
  std::map<std::string, LangTextMap> out;
  for (const auto& [name, texts] : value.items()) {
    // key_of gets both the raw and the trimmed key, since steps and names are stored under
    // different forms of it.
    auto checked = check_guide_text(key_label, name, kKeyLimit);
    if (!checked) return std::unexpected(checked.error());
    const std::string context = fmt::format("{}[{}]", member, util::quote_name(name));
    auto map = lang_text_map(context, texts, langs, limit, false);
    if (!map) return std::unexpected(map.error());
    out[key_of(name, *checked)] = std::move(*map);
  }
  return out;
}

}  // namespace

Result<std::string> check_guide_text(std::string_view label, std::string_view text,
                                     std::size_t limit, bool line_feeds) {
  const std::string_view trimmed = util::trim_white_space(text);
  if (trimmed.empty()) return fail(fmt::format("{} is empty", label));
  // Counted in Unicode characters after trimming, so outer blanks do not use up the limit and a
  // letter of two bytes counts once.
  if (util::scalar_count(trimmed) > limit) {
    return fail(fmt::format("{} is longer than {} characters", label, limit));
  }
  for (std::size_t pos = 0; pos < trimmed.size();) {
    // next_scalar moves pos past the character it returns, which is what brings this loop to its
    // end.
    const char32_t c = util::next_scalar(trimmed, pos);
    if (is_control(c) && !(line_feeds && c == '\n')) {
      return fail(fmt::format("{} has a control character", label));
    }
  }
  return std::string(trimmed);
}

Result<LangTextMap> parse_lang_text_map(std::string_view context, const json::Value& value,
                                        const std::vector<Lang>& langs, std::size_t limit) {
  // The limit also acts as the switch for line feeds: another text given the limit 4000 would
  // accept them as well.
  return lang_text_map(context, value, langs, limit, limit == kIntroLimit);
}

Result<model::Pace> parse_pace(const json::Value& value) {
  if (!value.is_object()) {
    return fail(R"("pace" must be an object like {"minMs": 1200, "perCharMs": 55, "maxMs": 8000})");
  }
  // Starting from the defaults lets the object name only some fields: {"minMs": 2000} gives 2000,
  // 55 and 8000.
  model::Pace pace = default_pace;
  for (const auto& [key, v] : value.items()) {
    // Each branch sets slot and bound together, so one range check and one store serve all three
    // fields. The bound itself is still allowed.
    std::uint64_t* slot = nullptr;
    std::uint64_t bound = 0;
    if (key == "maxMs") {
      slot = &pace.maxMs, bound = 30000;
    } else if (key == "minMs") {
      slot = &pace.minMs, bound = 10000;
    } else if (key == "perCharMs") {
      slot = &pace.perCharMs, bound = 500;
    } else {
      return fail(fmt::format("pace: unknown field {} (expected minMs, perCharMs, maxMs)",
                              util::quote_name(key)));
    }
    const auto n = whole_number(v);
    if (!n || *n > bound) {
      return fail(
          fmt::format("pace.{} must be a whole number of milliseconds from 0 to {}", key, bound));
    }
    *slot = *n;
  }
  // Compared after the loop because a default may take part: {"maxMs": 1000} alone is refused, as
  // minMs is still 1200.
  if (pace.minMs > pace.maxMs) return fail("pace.minMs is larger than pace.maxMs");
  return pace;
}

Result<GuideTexts> parse_guide_texts(std::string_view text) {
  auto parsed = json::parse_project_document(text);
  if (!parsed) return fail(parsed.error());
  const json::Value& doc = *parsed;
  if (!doc.is_object()) return fail("must be a JSON object");
  // Members are visited in byte order of their names (the value keeps them sorted).
  for (const auto& [key, value] : doc.items()) {
    if (std::find(std::begin(kMembers), std::end(kMembers), key) == std::end(kMembers)) {
      return fail(fmt::format(
          "unknown field {} (expected version, langs, title, intro, steps, names, pace)",
          util::quote_name(key)));
    }
  }

  const auto version = doc.find("version");
  // An empty optional is unequal to 1, so "1" and 1.0 get the same message as a missing version.
  if (version == doc.end() || whole_number(*version) != 1u) return fail(R"("version" must be 1)");

  GuideTexts texts;
  const auto langs = doc.find("langs");
  if (langs == doc.end() || !langs->is_array()) {
    return fail(R"("langs" must be a list like ["en", "pl"])");
  }
  for (const auto& member : *langs) {
    if (!member.is_string()) return fail(R"("langs" must hold only text)");
    auto lang = parse_lang_key("langs", member.get_ref<const std::string&>());
    if (!lang) return std::unexpected(lang.error());
    // Compares parsed languages rather than spellings. A plain search is used so that the vector
    // keeps the file's order.
    if (std::find(texts.langs.begin(), texts.langs.end(), *lang) != texts.langs.end()) {
      return fail(fmt::format(R"("langs" lists {} twice)", util::quote_name(lang_code(*lang))));
    }
    texts.langs.push_back(*lang);
  }
  // An empty list passes the loop above without a complaint, so it needs its own check.
  if (texts.langs.empty()) return fail(R"("langs" must list at least one language)");

  const auto title = doc.find("title");
  if (title == doc.end()) return fail(R"("title" is required: {"en": "…", …})");
  auto title_map = parse_lang_text_map("title", *title, texts.langs, kTitleLimit);
  if (!title_map) return std::unexpected(title_map.error());
  texts.title = std::move(*title_map);

  // A null intro counts as absent. A null title does not: it reaches lang_text_map and is refused
  // as not being an object.
  if (const auto intro = doc.find("intro"); intro != doc.end() && !intro->is_null()) {
    auto map = parse_lang_text_map("intro", *intro, texts.langs, kIntroLimit);
    if (!map) return std::unexpected(map.error());
    texts.intro = std::move(*map);
  }

  // Null is not taken as absent here; keyed_maps refuses it with the not_object message.
  if (const auto steps = doc.find("steps"); steps != doc.end()) {
    // A later key that cleans to the same text replaces the earlier one.
    auto map = keyed_maps(*steps, "steps", R"("steps" must be an object keyed by step name)",
                          "a step key", kMaxSteps, kStepTextLimit, texts.langs,
                          [](const std::string&, const std::string& trimmed) {
                            return util::clip_text(trimmed, kKeyLimit, false);
                          });
    if (!map) return std::unexpected(map.error());
    texts.steps = std::move(*map);
  }

  // The trimmed key only serves to reject bad ones. Stored as written, " Save " and "Save" stay
  // two entries.
  if (const auto names = doc.find("names"); names != doc.end()) {
    auto map = keyed_maps(*names, "names",
                          R"("names" must be an object keyed by the name as the script writes it)",
                          "a names key", kMaxNames, kNameTextLimit, texts.langs,
                          [](const std::string& written, const std::string&) { return written; });
    if (!map) return std::unexpected(map.error());
    texts.names = std::move(*map);
  }

  if (const auto pace = doc.find("pace"); pace != doc.end() && !pace->is_null()) {
    auto parsed_pace = parse_pace(*pace);
    if (!parsed_pace) return std::unexpected(parsed_pace.error());
    texts.pace = *parsed_pace;
  }
  return texts;
}

}  // namespace velkor::guide
