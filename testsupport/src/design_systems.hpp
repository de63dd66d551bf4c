#pragma once
// The design systems of web components that browser tests serve from loopback: a settings page
// built from Shoelace's components, a booking page built from Material Web's, a delivery desk
// built from Ionic's browser build and a delivery form around Vaadin's date picker, with the
// packages pinned in testsupport/design_systems (installed by scripts/setup with `npm ci`).
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "util/digest.hpp"
#include "util/text.hpp"

namespace velkor::testing {

inline std::filesystem::path design_systems_folder() {
  return std::filesystem::path(VELKOR_SOURCE_DIR) / "testsupport/design_systems";
}

/// Why the pages cannot load their components (the packages are not installed as the lock
/// pins them), or the empty text when they can. A test fails with it: a machine without them
/// must not pass by skipping.
inline std::string design_systems_missing() {
  const auto folder = design_systems_folder();
  const auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  };
  const std::string want = util::hex_lower(util::sha256(read(folder / "package-lock.json")));
  std::string stamp = read(folder / "node_modules/.installed");
  while (!stamp.empty() && (stamp.back() == '\n' || stamp.back() == '\r')) stamp.pop_back();
  if (stamp == want) return {};
  return "the design-system packages of " + folder.string() +
         " are not installed as its package-lock.json pins them: run scripts/setup";
}

}  // namespace velkor::testing
