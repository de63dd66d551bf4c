#pragma once
// Hiding a run's known secret values in what the system writes or shows afterwards.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "json/value_fwd.hpp"

namespace velkor::project {

/// The mask: six U+2022 BULLET characters, whatever the length of the value it hides.
inline constexpr std::string_view secret_mask =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

/// Each known value of at least 3 characters becomes the mask, in every spelling outputs use
/// (`util::secret_spellings`: percent-encoded, JSON- and HTML-escaped, quoted by the page tree),
/// and so does every run of 6 or more characters that begins a spelling of a known value of 8
/// or more (a page that echoes a field per key stroke, or a cut, leaves such beginnings),
/// except where the text quotes a test's own locator as the program's messages do
/// (`name~"Password"`, `text="…"`, `css="…"`, `text "…"`): a message never masks the test's
/// own word, though a whole secret it holds is masked there too. Then the text goes through the
/// pattern redactor, which hides the registered values the same way.
std::string mask_and_redact_text(std::string_view text, const std::vector<std::string>& known);

/// `mask_and_redact_text`, then `clip_text`: cutting first could leave a piece of a secret that
/// no longer reads as one.
std::string mask_then_clip(std::string_view text, const std::vector<std::string>& known,
                           std::size_t max_chars, bool keep_line_breaks);

/// Hides one value (any length) and, when it has 8 or more characters, its beginnings of 6 or
/// more; no pattern redaction.
std::string mask_secret_value(std::string_view text, std::string_view secret);

/// `mask_and_redact_text` over every string of the value, member names included: a secret
/// typed into a field whose value was carried as a key must not survive as that key.
void mask_and_redact_json(json::Value& value, const std::vector<std::string>& known);

/// What a script is answered in a run that holds secrets: `mask_and_redact_json`, except that a
/// member name the program itself writes in its answers (`is_answer_member_name`), which the
/// script reads, is masked only where it holds a whole secret, never for a beginning: a
/// password such as changeme1 must not rename the field changed. Every other name (a header a
/// server sent, a key a page or a script made) is masked like a value. Nothing changes when
/// `known` is empty, so a run without secrets is answered as it always was.
void mask_script_answer(json::Value& value, const std::vector<std::string>& known);

/// Each known value of at least 3 characters, in every spelling, becomes the mask, and so does
/// a beginning of a long one where the text shows it cut short (`Reach::cut_beginnings`); no
/// pattern redaction. What a check compares an address or a message with: a page's own word
/// that merely begins a secret is compared as it stands, so that no user loses an ordinary
/// check because the project holds a secret.
std::string mask_known_secrets(std::string_view text, const std::vector<std::string>& known);

/// What the page library masks a page's texts with before a check compares them, so that it
/// finds the spellings `mask_known_secrets` finds: {"beginningChars": 6, "beginnings": [...],
/// "whole": [...]}, every spelling of each known value of at least 3 characters, under
/// "beginnings" for a value of 8 or more (whose beginnings of "beginningChars" characters or
/// more count), else under "whole". Null when no value is long enough.
json::Value page_mask_spellings(const std::vector<std::string>& known);

/// `mask_secret_value` over every string of the value.
void mask_secret_in_json(json::Value& value, std::string_view secret);

/// Whether a name denotes a secret (19 stems in English, Spanish and Polish, after full
/// Unicode lower-casing; a plain substring test).
bool is_sensitive_field_name(std::string_view name);

}  // namespace velkor::project
