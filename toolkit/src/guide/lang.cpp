#include "guide/lang.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::guide {
namespace {

constexpr std::string_view kCodes[] = {"en", "es", "pl"};

std::optional<Lang> lang_of_code(std::string_view code) {
  for (Lang lang : all_langs)
    if (kCodes[static_cast<int>(lang)] == code) return lang;
  return std::nullopt;
}

}  // namespace

std::string_view lang_code(Lang lang) {
  return kCodes[static_cast<int>(lang)];
}

std::string supported_lang_codes() {
  return fmt::format("{}", fmt::join(kCodes, ", "));
}

std::optional<Lang> parse_lang(std::string_view text) {
  text = util::trim_white_space(text);
  const auto cut = text.find_first_of("-_");
  const std::string_view head = text.substr(0, cut);
  if (head.empty()) return std::nullopt;
  return lang_of_code(util::ascii_lower(head));
}

Result<std::vector<Lang>> parse_langs(const std::vector<std::string>& texts) {
  std::vector<Lang> langs;
  for (const auto& text : texts) {
    std::string_view rest(text);
    while (true) {
      const auto comma = rest.find(',');
      const std::string_view piece = util::trim_white_space(rest.substr(0, comma));
      if (!piece.empty()) {
        const auto lang = piece.size() <= 8 ? parse_lang(piece) : std::nullopt;
        if (!lang) {
          return fail(fmt::format("unknown language {} (supported: {})",
                                  util::quote_name(util::clip_text(piece, 16, false)),
                                  supported_lang_codes()));
        }
        if (std::find(langs.begin(), langs.end(), *lang) == langs.end()) langs.push_back(*lang);
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return langs;
}

Result<std::vector<Lang>> parse_lang_arg(const json::Value& args) {
  if (!args.is_object()) return std::vector<Lang>{};
  const auto it = args.find("lang");
  if (it == args.end() || it->is_null()) return std::vector<Lang>{};
  if (it->is_string()) return parse_langs({it->get<std::string>()});
  if (it->is_array()) {
    std::vector<std::string> texts;
    for (const auto& member : *it) {
      if (!member.is_string()) return fail("lang must be a language code or a list of them");
      texts.push_back(member.get<std::string>());
    }
    return parse_langs(texts);
  }
  return fail(R"(lang must be a language code ("pl") or a list of them (["en", "pl"]))");
}

Result<Lang> parse_lang_key(std::string_view context, std::string_view key) {
  if (auto lang = lang_of_code(key)) return *lang;
  return fail(fmt::format("{}: unknown language code {} (supported: {})", context,
                          util::quote_name(key), supported_lang_codes()));
}

}  // namespace velkor::guide
