#pragma once
// The rules for everything read from a project's .velkor folder: a real folder, small real
// files, configuration names, and the two matchers for ignore-file patterns.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velkor::project {

/// Largest configuration-like file that is read, in bytes.
inline constexpr std::uintmax_t small_file_limit = 262144;

/// `<root>/.velkor` when it is a real folder; nothing when absent or unexaminable;
/// a message when it is a symbolic link or not a folder.
Result<std::optional<std::filesystem::path>> velkor_folder(const std::filesystem::path& root);

/// The whole UTF-8 text of a real file of at most 262144 bytes; nothing when absent or
/// unexaminable; a message for a link, a folder, an oversized file or a failed read.
Result<std::optional<std::string>> read_small_text_file(const std::filesystem::path& path);

/// 1 to 64 bytes of ASCII letters, digits, ".", "_" or "-".
bool is_config_name(std::string_view text);

/// Byte-wise match of an ignore pattern (`?`, `*`, `**`) against the whole text.
bool glob_match(std::string_view pattern, std::string_view text);

/// Whether the first `k` components match the pattern (a folder-only pattern never matches
/// the whole path), trying every suffix when the pattern starts with "**/".
bool leading_folders_match(const std::vector<std::string>& components, std::size_t k,
                           std::string_view pattern, bool folder_only);

}  // namespace velkor::project
