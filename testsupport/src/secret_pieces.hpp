#pragma once
// Looking for a leaked secret the way an attacker would: not only the whole value, but any
// piece of it long enough to narrow a guess down.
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
