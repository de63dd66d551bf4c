#pragma once
// How guide exports name files after people's titles: document titles, wiki page files and
// parent folders, attachments, and the wiki's `.order` files. Nothing here touches the disk.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velkor::guide_export {

/// Control characters become spaces; trimmed, cut to 200 characters, trimmed again.
std::string clean_document_title(std::string_view text);

/// The file stem a title gives, as the wiki names page files: control characters, "#", "/" and
/// "\" become "-", blanks and dots trimmed, a space "-", the characters a wiki or Windows
/// refuses percent-encoded, a reserved device name gets a "-", at most 235 characters and 240
/// bytes. Nothing when nothing usable is left.
std::optional<std::string> title_file_stem(std::string_view title);

/// Whether the stem names a file that coding tools read as instructions or a repository keeps
/// for itself (README, AGENTS, CLAUDE, LICENSE, *.prompt …).
bool is_instruction_file_name(std::string_view stem);

/// The run command's check of `--guide-export-title`. Errors: "{title} leaves nothing usable
/// as a file name; give the document a title", "the title {title} would create {stem}.docx or
/// .html, a file name that tools read as instructions …".
Result<void> check_guide_document_title(std::string_view title);

/// The stems of a wikiPath's levels ("/"-separated; blank levels skipped). Errors: "wikiPath
/// segment {segment} is not a valid page title", "wikiPath has {n} levels; at most 12".
Result<std::vector<std::string>> parse_wiki_path(const std::optional<std::string>& text);

/// "{prefix}-{8 hex digits of SHA-256(data)}-{file name sanitised, its last 120 characters}".
std::string attachment_file_name(std::string_view prefix, std::string_view data,
                                 std::string_view file_name);

/// The existing `.order` lines, unchanged, with each new name appended unless a line equals it.
std::string merge_order_lines(std::string_view existing, const std::vector<std::string>& names);

/// The key by which two wiki page titles name the same page: NFC, then full lower case.
std::string title_compare_key(std::string_view text);

/// The prefix of a page's attachment names: ASCII letters and digits lowered, every run of
/// other characters one "-", at most 40 characters, "guide" when nothing is left.
std::string page_slug(std::string_view title);

}  // namespace velkor::guide_export
