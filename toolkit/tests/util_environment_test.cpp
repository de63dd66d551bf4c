// The two rules by which the program reads a variable of its environment, text and the bytes of
// a path or a flag, and the environment it hands a child program.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scoped_env.hpp"
#include "util/environment.hpp"

namespace velkor::util {
namespace {

TEST(Environment, TextAndBytesReadAnEmptyVariableAsUnset) {
  struct Case {
    std::optional<std::string> set;
    std::optional<std::string> text;
    std::optional<std::string> bytes;
  };
  const std::string latin1_path = "/home/j\xf6rg";  // a folder named in ISO-8859-1
  for (const auto& c : std::vector<Case>{
           {std::nullopt, std::nullopt, std::nullopt},
           {"", std::nullopt, std::nullopt},
           {"on", "on", "on"},
           {" ", " ", " "},
           {"/opt/\xc5\x82\xc3\xb3"
            "d\xc5\xba",
            "/opt/\xc5\x82\xc3\xb3"
            "d\xc5\xba",
            "/opt/\xc5\x82\xc3\xb3"
            "d\xc5\xba"},
           {latin1_path, std::nullopt, latin1_path},
       }) {
    velkor::testing::ScopedEnv env("VELKOR_ENVIRONMENT_PROBE", c.set);
    EXPECT_EQ(env_value("VELKOR_ENVIRONMENT_PROBE"), c.text) << c.set.value_or("(unset)");
    EXPECT_EQ(env_bytes("VELKOR_ENVIRONMENT_PROBE"), c.bytes) << c.set.value_or("(unset)");
  }
}

// A child's environment keeps every variable it is not told to drop or replace, once each, and
// takes the caller's values last in the caller's order.
TEST(Environment, AChildsEnvironmentDropsAndReplacesOnlyWhatItIsTold) {
  velkor::testing::ScopedEnv kept("VELKOR_CHILD_KEPT", "kept=with an equals sign");
  velkor::testing::ScopedEnv replaced("VELKOR_CHILD_REPLACED", "old");
  velkor::testing::ScopedEnv removed("VELKOR_CHILD_REMOVED", "gone");
  velkor::testing::ScopedEnv prefix("VELKOR_CHILD_REPLACED_TOO", "a longer name stays");
  const std::vector<std::string_view> remove = {"VELKOR_CHILD_REMOVED"};
  const std::vector<std::string> env =
      environment_with({{"VELKOR_CHILD_REPLACED", "new"}, {"VELKOR_CHILD_ADDED", ""}}, remove);
  const auto entries_of = [&env](std::string_view name) {
    std::vector<std::string> out;
    for (const std::string& entry : env)
      if (entry.substr(0, entry.find('=')) == name) out.push_back(entry);
    return out;
  };
  struct Case {
    std::string_view name;
    std::vector<std::string> entries;
  };
  for (const Case& c : std::vector<Case>{
           {"VELKOR_CHILD_KEPT", {"VELKOR_CHILD_KEPT=kept=with an equals sign"}},
           {"VELKOR_CHILD_REPLACED", {"VELKOR_CHILD_REPLACED=new"}},
           {"VELKOR_CHILD_REPLACED_TOO", {"VELKOR_CHILD_REPLACED_TOO=a longer name stays"}},
           {"VELKOR_CHILD_REMOVED", {}},
           {"VELKOR_CHILD_ADDED", {"VELKOR_CHILD_ADDED="}},
       }) {
    EXPECT_EQ(entries_of(c.name), c.entries) << c.name;
  }
  ASSERT_GE(env.size(), 2u);
  EXPECT_EQ(env[env.size() - 2], "VELKOR_CHILD_REPLACED=new");
  EXPECT_EQ(env.back(), "VELKOR_CHILD_ADDED=");
  // Without anything to set or drop, it is this process's environment as it stands.
  const std::vector<std::string> whole = environment_with({});
  EXPECT_NE(std::find(whole.begin(), whole.end(), "VELKOR_CHILD_REMOVED=gone"), whole.end());
}

}  // namespace
}  // namespace velkor::util
