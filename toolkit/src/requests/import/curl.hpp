#pragma once
// Pasted curl commands: the words as a POSIX shell would cut them (without any expansion and
// without ever running a shell), and the options that describe the request itself.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "requests/import/pasted.hpp"
#include "util/result.hpp"

namespace velkor::requests {

/// The words of a command: blanks, tabs and line breaks separate; single quotes keep their text;
/// double quotes undo only \" \$ \\ \` and a backslash-newline; $'…' takes the C escapes
/// (\n \r \t \" \' \\ \xHH \uHHHH \UHHHHHHHH); outside quotes a backslash escapes the next
/// character and a backslash before LF or CR LF joins the lines; "#" at a word's start comments
/// to the end of the line. Fails only on an open quote ("unterminated ' quote in the curl
/// command", the same with a double quote, "unterminated $'…' quote in the curl command").
Result<std::vector<std::string>> split_curl_words(std::string_view text);

/// What the walk over a command keeps beside the pasted request.
struct CurlImportState {
  std::vector<std::string> data_parts;  ///< the data options' values, in command order
  bool json_used = false;               ///< --json was given
};

/// Records one value-taking option (named as written: "-X", "--request") in the pasted request,
/// or refuses the import: data read from files, multipart forms and uploads. Options it does not
/// know change nothing.
Result<void> apply_curl_option(PastedRequest& pasted, CurlImportState& state, std::string_view name,
                               std::string_view value);

/// Sets the method to POST when the pasted request has none.
void default_method_post(PastedRequest& pasted);

/// Walks the words of a curl command (the program's name first) and imports the request.
Result<ImportedRequest> import_curl_words(const std::vector<std::string>& words,
                                          const std::optional<std::string>& base_url);

}  // namespace velkor::requests
