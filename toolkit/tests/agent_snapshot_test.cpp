#include <gtest/gtest.h>

#include "agent_test_support.hpp"

using velkor::testing::AgentPage;
using nlohmann::json;

TEST(AgentSnapshot, Dump) {
  AgentPage p;
  p.open("/basic.html");
  auto v = p.value("snapshot", {{"compact", true}});
  std::cout << v.dump(1) << "\n" << v["tree"].get<std::string>() << "\n";
  v = p.value("snapshot", {});
  std::cout << v["tree"].get<std::string>() << "\n";
}
