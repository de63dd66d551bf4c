#pragma once
// Guide languages: the three languages a walkthrough is written in, and the four readers of
// language codes, each as lenient as the place it reads from.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::guide {

/// A guide language; the value is its index into every per-language table.
enum class Lang : std::uint8_t { en = 0, es = 1, pl = 2 };

inline constexpr Lang all_langs[] = {Lang::en, Lang::es, Lang::pl};

/// "en", "es" or "pl".
std::string_view lang_code(Lang lang);

/// "en, es, pl": the supported codes as messages list them.
std::string supported_lang_codes();

/// One code as a person or a stored record writes it: trimmed, the part before the first "-"
/// or "_", ASCII case ignored ("PL", "pl-PL", "es_419", " en "); nothing for anything else.
std::optional<Lang> parse_lang(std::string_view text);

/// A list of codes, each text possibly comma-separated; each language once, in order of first
/// appearance; blank pieces skipped. Error: "unknown language {piece} (supported: en, es, pl)"
/// for the first piece over 8 bytes or not a language.
Result<std::vector<Lang>> parse_langs(const std::vector<std::string>& texts);

/// The "lang" member of a tool's arguments: absent, null or [] give no languages; a text or an
/// array of texts go through `parse_langs`. Errors: "lang must be a language code or a list of
/// them" (an array member that is not text), "lang must be a language code ("pl") or a list of
/// them (["en", "pl"])" (any other type), or the error of `parse_langs`.
Result<std::vector<Lang>> parse_lang_arg(const json::Value& args);

/// A language key of the guide texts file: exactly "en", "es" or "pl". Error: "{context}:
/// unknown language code {key} (supported: en, es, pl)", the key quoted.
Result<Lang> parse_lang_key(std::string_view context, std::string_view key);

}  // namespace velkor::guide
