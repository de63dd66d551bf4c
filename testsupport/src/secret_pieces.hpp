#pragma once
// Looking for a leaked secret the way an attacker would: not only the whole value, but any
// piece of it long enough to narrow a guess down.
#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

/// A text as a person reads it: percent escapes, JSON escapes ("\\u00df", a surrogate pair) and
/// HTML references ("&#xdf;", "&amp;") read, the Turkish i's as "i", then in NFKC with full case
/// folding and every default-ignorable code point left out (utf8proc's own NFKC_Casefold, not
/// the program's matcher). Runs of 64 or more base64 characters (a picture inlined in a page)
/// are left out: read without case, they hold any short piece by chance.
inline std::string read_as_a_person(std::string_view text) {
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const auto hex_at = [&](std::string_view t, std::size_t at, std::size_t n, std::uint32_t& v) {
    if (at + n > t.size()) return false;
    v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const int d = hex(t[at + k]);
      if (d < 0) return false;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  };
  // Percent escapes first: an address may carry a JSON or HTML escape inside.
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t v = 0;
    if (text[i] == '%' && hex_at(text, i + 1, 2, v)) {
      bytes += static_cast<char>(v);
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  std::string read;
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t v = 0;
    if (bytes[i] == '\\' && i + 1 < bytes.size() && bytes[i + 1] == 'u' &&
        hex_at(bytes, i + 2, 4, v)) {
      std::uint32_t low = 0;
      i += 6;
      if (v >= 0xD800 && v < 0xDC00 && i + 6 <= bytes.size() && bytes[i] == '\\' &&
          bytes[i + 1] == 'u' && hex_at(bytes, i + 2, 4, low) && low >= 0xDC00 && low < 0xE000) {
        v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      }
      util::append_scalar(read, static_cast<char32_t>(v));
      continue;
    }
    if (bytes[i] == '&') {
      const std::size_t semi = bytes.find(';', i);
      if (semi != std::string::npos && semi - i <= 10) {
        const std::string_view ref = std::string_view(bytes).substr(i + 1, semi - i - 1);
        static const std::pair<std::string_view, char32_t> named[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"shy", 0xAD}};
        char32_t c = 0;
        for (const auto& [name, value] : named)
          if (ref == name) c = value;
        if (c == 0 && ref.size() > 1 && ref[0] == '#') {
          std::uint32_t n = 0;
          bool ok = true;
          if (ref[1] == 'x' || ref[1] == 'X') {
            ok = ref.size() > 2 && hex_at(ref, 2, ref.size() - 2, n);
          } else {
            for (const char d : ref.substr(1)) {
              ok = ok && d >= '0' && d <= '9';
              n = n * 10 + static_cast<std::uint32_t>(d - '0');
            }
          }
          if (ok && n > 0 && n < 0x110000) c = static_cast<char32_t>(n);
        }
        if (c != 0) {
          util::append_scalar(read, c);
          i = semi + 1;
          continue;
        }
      }
    }
    read += bytes[i++];
  }
  std::string turkish;
  for (std::size_t pos = 0; pos < read.size();) {
    const std::size_t start = pos;
    const char32_t c = util::next_scalar(read, pos);
    if (c == 0x130 || c == 0x131) {
      turkish += 'i';
    } else {
      turkish.append(read, start, pos - start);
    }
  }
  std::string kept;
  const auto is_base64 = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
  };
  for (std::size_t i = 0; i < turkish.size();) {
    std::size_t end = i;
    while (end < turkish.size() && is_base64(turkish[end])) ++end;
    if (end - i < 64) kept.append(turkish, i, std::max<std::size_t>(end - i, 1));
    i = std::max(end, i + 1);
  }
  utf8proc_uint8_t* folded = nullptr;
  const utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(kept.data()),
      static_cast<utf8proc_ssize_t>(kept.size()), &folded,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT |
                                     UTF8PROC_CASEFOLD | UTF8PROC_IGNORE));
  std::string out =
      n < 0 ? kept
            : std::string(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(n));
  std::free(folded);
  return out;
}

/// The first piece of one of the secrets, or of the secret turned around, that the text holds as
/// a person reads it (read_as_a_person, on both sides), or nothing.
inline std::optional<std::string> leaked_piece_as_read(std::string_view text,
                                                       const std::vector<std::string>& secrets,
                                                       std::size_t chars = 6) {
  const std::string read = read_as_a_person(text);
  for (const std::string& secret : secrets) {
    std::vector<char32_t> turned;
    for (std::size_t pos = 0; pos < secret.size();)
      turned.push_back(util::next_scalar(secret, pos));
    std::reverse(turned.begin(), turned.end());
    std::string reversed;
    for (const char32_t c : turned) util::append_scalar(reversed, c);
    for (const std::string& form : {secret, reversed})
      for (const auto& piece : secret_pieces(read_as_a_person(form), chars))
        if (read.find(piece) != std::string::npos) return piece;
  }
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
