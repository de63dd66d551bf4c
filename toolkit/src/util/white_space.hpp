#pragma once
// White space in the Unicode sense (the White_Space property), for readers of outside text
// that must treat a no-break space or an ideographic space like a blank.
#include <string_view>

namespace velkor::util {

/// True for the 25 code points that carry the Unicode White_Space property.
bool is_white_space(char32_t c);

/// Byte offset of the first white-space character of the UTF-8 text, or npos.
std::size_t find_white_space(std::string_view text);

/// The UTF-8 text without white space at either end; bytes that are not UTF-8 are kept.
std::string_view trim_white_space(std::string_view text);

}  // namespace velkor::util
