#include "tasks/args.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "redact/redact.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::tasks {
namespace {

std::string not_a_string_list(std::string_view key) {
  return fmt::format("`{}` must be an array of strings", key);
}

// Whether a form-encoded part of a URL names a credential.
bool names_a_credential(std::string_view part) {
  for (const auto& [name, value] : util::form_decode(part)) {
    if (redact::is_sensitive_name(name)) return true;
  }
  return false;
}

}  // namespace

Result<std::string> read_string_list_entry(const json::Value& element, std::string_view key,
                                           std::size_t max_chars) {
  if (!element.is_string()) return fail(not_a_string_list(key));
  const auto& text = element.get_ref<const std::string&>();
  if (util::scalar_count(text) > max_chars) {
    return fail(fmt::format("an entry of `{}` is longer than {} characters", key, max_chars));
  }
  return text;
}

Result<std::vector<std::string>> read_string_list_arg(const json::Value& args, std::string_view key,
                                                      std::size_t max_entries,
                                                      std::size_t max_chars) {
  std::vector<std::string> texts;
  if (!args.is_object()) return texts;
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return texts;
  if (!it->is_array()) return fail(not_a_string_list(key));
  if (it->size() > max_entries) {
    return fail(fmt::format("`{}` has at most {} entries", key, max_entries));
  }
  for (const auto& element : *it) {
    auto text = read_string_list_entry(element, key, max_chars);
    if (!text) return fail(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

Result<std::optional<json::Value>> read_object_arg(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) return fail(fmt::format("`{}` must be an object", key));
  return *it;
}

Result<std::string> check_task_link(std::string_view url) {
  auto normalized = util::normalize_url_to_open(url);
  if (!normalized) return fail(normalized.error());
  const std::string_view fragment =
      std::string_view(normalized->fragment).substr(normalized->fragment.empty() ? 0 : 1);
  const std::string_view query =
      std::string_view(normalized->query).substr(normalized->query.empty() ? 0 : 1);
  if (names_a_credential(fragment) || names_a_credential(query)) {
    return fail("a link must not carry a credential in its query string or fragment");
  }
  if (util::scalar_count(normalized->href) > kMaxLinkChars) {
    return fail(fmt::format("a link is at most {} characters", kMaxLinkChars));
  }
  return normalized->href;
}

}  // namespace velkor::tasks
