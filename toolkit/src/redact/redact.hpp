#pragma once
// Redaction: everything kept or shown from a page or a request passes through here first, so
// that credentials never reach a log, a report or an agent. Rules on names (JSON keys, query
// and form fields, headers, name=value texts) and patterns on values (registered secrets,
// JSON web tokens, bearer/basic/token credentials, vendor API keys).
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value_fwd.hpp"

namespace velkor::redact {

/// The process-wide store of secret values in use, by source name. Entries only grow.
class SecretRegistry {
 public:
  /// Adds each value (trimmed) that has at least `min_chars` characters and is not listed yet.
  static void add(const std::string& source, const std::vector<std::string>& values,
                  std::size_t min_chars = 8);
  /// Adds each value not listed yet as it is, then keeps the `cap` longest of the source
  /// (equal lengths in the order they came), so a long-running process cannot grow it without
  /// bound while the values most worth hiding stay.
  static void add_keeping_longest(const std::string& source, const std::vector<std::string>& values,
                                  std::size_t cap);
  /// Every value of every source (for masking).
  static std::vector<std::string> snapshot();
  /// Removes everything; for tests only.
  static void clear_for_tests();
};

/// The source name under which request execution registers its secret values.
inline constexpr const char* saved_requests_source = "saved-requests";

/// ASCII letters lower-cased, ASCII digits kept, everything else dropped.
std::string normalize_key_name(std::string_view name);
/// 0 keep, 1 hide any scalar, 2 hide strings (free text: non-numbers), 3 hide secret-looking.
int key_rule(std::string_view name);
/// The normalised names `key_rule` gives 1, and the words whose presence in a normalised name
/// gives 2. The capture script redacts in the page by the same two lists (`CRED_KEYS`,
/// `CRED_WORDS`).
std::span<const std::string_view> credential_key_names();
std::span<const std::string_view> credential_key_words();
bool is_sensitive_name(std::string_view name);
bool is_sensitive_header(std::string_view name);
bool looks_secret(std::string_view value);

/// Registered values become "[redacted]".
std::string mask_registered_secrets(std::string_view text);
void mask_registered_secrets_in_json(json::Value& value);

/// Registered values, JSON web tokens, bearer/basic/token credentials and vendor keys hidden.
std::string redact_values(std::string_view text);
/// Free text: name=value and name: value pairs by their name's rule, then `redact_values`.
std::string redact_text(std::string_view text);
/// `redact_text`, but a pair that is part of one of `own` stays: a message that quotes the
/// test's own texts beside what a page said.
std::string redact_text_except(std::string_view text, std::span<const std::string> own);
/// In place, at every depth: strings by value patterns, members by their name's rule.
void redact_json(json::Value& value, int depth = 0);

struct RedactedBody {
  std::string text;
  bool truncated = false;
};
/// A request or response body made safe (JSON, form or free text) and cut to `limit` bytes.
RedactedBody redact_body(std::string_view text, std::size_t limit);
/// A URL made safe to show: credentials removed, sensitive query values and fragments hidden.
std::string redact_url(std::string_view url);
/// One decoded query pair, its value hidden when the name is sensitive.
std::pair<std::string, std::string> url_query_pair_redactor(
    std::pair<std::string, std::string> pair);
/// The header list `[[name, value], …]` under `member` of a drained object, at most 64 pairs.
std::vector<std::pair<std::string, std::string>> parse_header_pairs(const json::Value& object,
                                                                    std::string_view member);

}  // namespace velkor::redact
