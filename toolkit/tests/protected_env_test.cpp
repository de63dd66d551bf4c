// Whether a URL lies in a protected env of a project the session knows: every known project's
// configuration read afresh, a broken one counted, the host compared without scheme or port.
#include "tools/protected_env.hpp"

#include <gtest/gtest.h>

#include "project/config.hpp"
#include "project/roots.hpp"
#include "tool_layer_support.hpp"

namespace velkor::tools {
namespace {

using testing::ToolLayerFixture;

constexpr const char* kProtectedShop = R"({"envs": {
    "live": {"baseUrl": "https://shop.example", "protected": true},
    "local": {"baseUrl": "http://localhost:3000"}}})";

ProtectedEnvCheck check_protected(ToolLayerFixture& f, const std::string& url) {
  return f.rt.run(protected_env_of_url(f.context(), url));
}

TEST(ProtectedEnv, KnownProjectsAndTheirHosts) {
  ToolLayerFixture f;
  // No known project: nothing is protected, nothing unreadable.
  auto none = check_protected(f, "https://shop.example/");
  EXPECT_FALSE(none.is_protected);
  EXPECT_FALSE(none.unreadable);

  testing::TempDir shop("velkor-shop");
  shop.write(".velkor/config.json", kProtectedShop);
  f.state->host_session().set_project_folder(shop.path());
  const std::pair<std::string, bool> urls[] = {
      {"https://shop.example/cart", true},
      {"http://SHOP.example.:8080/x", true},  // another scheme and port, the same host
      {"ws://shop.example/socket", false},
      {"http://localhost:3000/", false},
      {"about:blank", false},
      {"not a url", false},
  };
  for (const auto& [url, expected] : urls)
    EXPECT_EQ(check_protected(f, url).is_protected, expected) << url;

  // A project without a configuration counts as neither; a broken one as unreadable, while the
  // readable one still decides.
  testing::TempDir bare("velkor-bare");
  testing::TempDir broken("velkor-broken");
  broken.write(".velkor/config.json", "{ not json");
  server::ClientSession client;
  client.roots = std::vector<std::filesystem::path>{bare.path(), broken.path()};
  f.state->add_session(7, client);
  const auto both = check_protected(f, "https://shop.example/");
  EXPECT_TRUE(both.is_protected);
  EXPECT_TRUE(both.unreadable);
  const auto other = check_protected(f, "https://other.example/");
  EXPECT_FALSE(other.is_protected);
  EXPECT_TRUE(other.unreadable);

  // Edits take effect at the next call.
  broken.write(".velkor/config.json", "{}");
  EXPECT_FALSE(check_protected(f, "https://other.example/").unreadable);
}

TEST(ProtectedEnv, RootsMergeOnce) {
  testing::TempDir a("velkor-a");
  std::filesystem::create_directory(a.path() / "inner");
  std::filesystem::create_directory_symlink(a.path(), a.path() / "link");
  const auto merged = project::merge_project_roots({{a.path() / "inner" / "..", false},
                                                    {a.path() / "missing", false},
                                                    {a.path() / "link", false}},
                                                   {{a.path(), true}, {a.path() / "inner", true}});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].root, std::filesystem::canonical(a.path()));
  EXPECT_EQ(merged[0].origin, "mcp");
  EXPECT_FALSE(merged[0].allow_ignored);
  EXPECT_EQ(merged[1].root, std::filesystem::canonical(a.path() / "inner"));
  EXPECT_EQ(merged[1].origin, "user");
}

}  // namespace
}  // namespace velkor::tools
