#pragma once
// Reading the lists, nested objects and links of the task tools' arguments, with one set of
// messages, and the rule for which URLs a task may keep: task files are plain files that agents
// and people read, so a link never carries a credential.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::tasks {

/// The longest link a task keeps, in characters, once normalised.
inline constexpr std::size_t kMaxLinkChars = 500;

/// The texts under `key`, as given and in order (absent or null: none). Errors: "`{key}` must be
/// an array of strings", "`{key}` has at most {max_entries} entries", "an entry of `{key}` is
/// longer than {max_chars} characters".
[[nodiscard]] Result<std::vector<std::string>> read_string_list_arg(const json::Value& args,
                                                                    std::string_view key,
                                                                    std::size_t max_entries,
                                                                    std::size_t max_chars);

/// One element of such a list: its text, or the list's error.
[[nodiscard]] Result<std::string> read_string_list_entry(const json::Value& element,
                                                         std::string_view key,
                                                         std::size_t max_chars);

/// The object under `key`; none when absent or null; "`{key}` must be an object" otherwise.
[[nodiscard]] Result<std::optional<json::Value>> read_object_arg(const json::Value& args,
                                                                 std::string_view key);

/// The URL a task keeps for `url`: the address a tab would open, without a credential-named
/// parameter in its query or fragment, of at most 500 characters.
[[nodiscard]] Result<std::string> check_task_link(std::string_view url);

}  // namespace velkor::tasks
