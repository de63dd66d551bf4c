#include "requests/import/import.hpp"

#include "requests/import/curl.hpp"
#include "requests/import/json_paste.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::requests {
namespace {

// The text up to its first white-space character.
std::string_view first_word(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t here = pos;
    if (util::is_white_space(util::next_scalar(text, pos))) return text.substr(0, here);
  }
  return text;
}

}  // namespace

Result<ImportedRequest> import_request(std::string_view text,
                                       const std::optional<std::string>& base_url) {
  // A saved request is UTF-8 text throughout; a paste that is not gets U+FFFD for each bad byte.
  std::string owned;
  if (!util::is_valid_utf8(text)) {
    owned = util::utf8_lossy(text);
    text = owned;
  }
  std::string_view paste = util::trim_white_space(text);
  if (paste.empty())
    return fail(
        "nothing to import: paste a curl command, a HAR entry, a request object or a JSON body");
  if (paste.starts_with("$ ")) paste = util::trim_white_space(paste.substr(2));
  const std::string_view program = first_word(paste);
  if (program == "curl" || program == "curl.exe") {
    auto words = split_curl_words(paste);
    if (!words) return fail(words.error());
    return import_curl_words(*words, base_url);
  }
  return import_json_text(paste, base_url);
}

}  // namespace velkor::requests
