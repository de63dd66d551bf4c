#pragma once
// The one table of how an env's baseUrl and a path join (fixtures/urls/base_url_joins.json),
// read by the tests of both joins: velkor.url in the sandbox and the program's join_base_url.
// One table for the two keeps them from drifting apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace velkor::testing {

/// One base of the table and what each path of the table joins to on it.
struct BaseUrlJoins {
  std::string base;
  std::string is;  ///< the kind of base the row shows, for a failure's message
  std::vector<std::pair<std::string, std::string>> joins;  ///< (path, address), the table's order
};

/// The table's rows; a row that misses a path of the table's list, or has one more, fails the
/// test that reads it.
inline std::vector<BaseUrlJoins> base_url_joins() {
  std::ifstream in(std::filesystem::path(VELKOR_TOOLKIT_TESTS_DIR) / "fixtures" / "urls" /
                   "base_url_joins.json");
  std::stringstream text;
  text << in.rdbuf();
  auto table = json::parse(text.str());
  EXPECT_TRUE(table) << (table ? "" : table.error());
  if (!table) return {};
  std::vector<BaseUrlJoins> rows;
  for (const json::Value& row : (*table)["bases"]) {
    BaseUrlJoins out{row["base"].get<std::string>(), row["is"].get<std::string>(), {}};
    const json::Value& joins = row["joins"];
    EXPECT_EQ(joins.size(), (*table)["paths"].size()) << out.base;
    for (const json::Value& path : (*table)["paths"]) {
      const std::string p = path.get<std::string>();
      EXPECT_TRUE(joins.contains(p)) << out.base << " has no join for " << path.dump();
      if (joins.contains(p)) out.joins.emplace_back(p, joins[p].get<std::string>());
    }
    rows.push_back(std::move(out));
  }
  EXPECT_FALSE(rows.empty());
  return rows;
}

}  // namespace velkor::testing
