#pragma once
// Looking for a leaked secret the way an attacker would: not only the whole value, but any
// piece of it long enough to narrow a guess down.
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.hpp"
#include "util/unicode.hpp"

namespace velkor::testing {

/// Every run of `chars` characters (Unicode scalar values) of the secret, or the whole secret
/// when it is shorter.
inline std::vector<std::string> secret_pieces(std::string_view secret, std::size_t chars = 6) {
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < secret.size();) {
    starts.push_back(pos);
    util::next_scalar(secret, pos);
  }
  starts.push_back(secret.size());
  if (starts.size() - 1 <= chars) return {std::string(secret)};
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i + chars < starts.size(); ++i)
    pieces.emplace_back(secret.substr(starts[i], starts[i + chars] - starts[i]));
  return pieces;
}

/// The first piece of one of the secrets that the text holds, or nothing.
inline std::optional<std::string> leaked_piece(std::string_view text,
                                               const std::vector<std::string>& secrets,
                                               std::size_t chars = 6) {
  for (const auto& secret : secrets)
    for (const auto& piece : secret_pieces(secret, chars))
      if (text.find(piece) != std::string_view::npos) return piece;
  return std::nullopt;
}

/// The forms a secret may leave a page or a test's code in, each once: as it is and turned
/// around (by characters), each in capitals as well, and, for a secret beyond ASCII, each of these
/// decomposed (NFD) too.
inline std::vector<std::string> secret_forms(const std::vector<std::string>& secrets) {
  const auto scalars = [](std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t pos = 0; pos < text.size();) out.push_back(util::next_scalar(text, pos));
    return out;
  };
  const auto joined = [](const std::vector<char32_t>& chars) {
    std::string out;
    for (const char32_t c : chars) util::append_scalar(out, c);
    return out;
  };
  std::vector<std::string> forms;
  const auto add = [&forms](std::string form) {
    if (std::find(forms.begin(), forms.end(), form) == forms.end())
      forms.push_back(std::move(form));
  };
  for (const std::string& secret : secrets) {
    std::vector<char32_t> chars = scalars(secret);
    std::vector<char32_t> capitals = chars;
    for (char32_t& c : capitals)
      c = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
    std::vector<std::string> cased;
    for (std::vector<char32_t> form : {chars, capitals}) {
      cased.push_back(joined(form));
      std::reverse(form.begin(), form.end());
      cased.push_back(joined(form));
    }
    for (const std::string& form : cased) {
      add(form);
      utf8proc_uint8_t* decomposed =
          utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(form.c_str()));
      if (decomposed) add(reinterpret_cast<const char*>(decomposed));
      std::free(decomposed);
    }
  }
  return forms;
}

/// One place a run left text: a stream, a file's contents, a file's name.
struct Artefact {
  std::string where;
  std::string text;
};

/// Every file below the folder, by its contents and by its path below the folder.
inline void collect_files(const std::filesystem::path& folder, const std::string& label,
                          std::vector<Artefact>& artefacts) {
  if (!std::filesystem::exists(folder)) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string relative = std::filesystem::relative(entry.path(), folder).string();
    artefacts.push_back({label + " name " + relative, relative});
    if (entry.is_regular_file()) artefacts.push_back({label + " " + relative, read_file(entry)});
  }
}

}  // namespace velkor::testing
