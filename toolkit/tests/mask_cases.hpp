#pragma once
// The table of cases the program's secret matcher and the page library's mask are both held
// to (fixtures/secrets/mask_cases.json), so that the two cannot drift apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "json/value_fwd.hpp"

namespace velkor::testing {

struct MaskCase {
  std::string what;
  std::vector<std::string> secrets;
  std::string text;
  std::string written;   ///< as every output writes it, '#' for the mask
  std::string compared;  ///< as a comparison reads it, '#' for the mask
};

inline std::vector<MaskCase> mask_cases() {
  std::ifstream in(std::filesystem::path(VELKOR_TOOLKIT_TESTS_DIR) /
                   "fixtures/secrets/mask_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  const json::Value table = json::Value::parse(text.str());
  std::vector<MaskCase> cases;
  for (const json::Value& c : table.at("cases"))
    cases.push_back(
        {c.at("what"), c.at("secrets"), c.at("text"), c.at("written"), c.at("compared")});
  EXPECT_FALSE(cases.empty()) << "the table was not read";
  return cases;
}

/// The text with each mask written as '#', as the table writes it.
inline std::string with_marks(std::string text, std::string_view mask) {
  for (std::size_t at = text.find(mask); at != std::string::npos; at = text.find(mask, at + 1))
    text.replace(at, mask.size(), "#");
  return text;
}

}  // namespace velkor::testing
