// The two rules by which the program reads a variable of its environment: text, and the bytes of
// a path or a flag.
#include <gtest/gtest.h>

#include <optional>
#include <string>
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

}  // namespace
}  // namespace velkor::util
