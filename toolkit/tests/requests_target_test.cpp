// Where a saved request may go: address classes in every form a URL can write them, metadata
// names, loopback, env origins of added projects, and which env or protected env a URL is on.
#include <gtest/gtest.h>

#include "requests/exec.hpp"
#include "requests/target.hpp"

namespace velkor::requests {
namespace {

util::Url url(std::string_view text) {
  auto parsed = util::parse_url(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : util::Url{};
}

project::EnvConfig target_env(std::string name, std::string_view base, bool is_protected = false) {
  project::EnvConfig e;
  e.name = std::move(name);
  e.base_url = url(base);
  e.is_protected = is_protected;
  return e;
}

project::ProjectConfig config(std::vector<project::EnvConfig> envs) {
  project::ProjectConfig c;
  for (auto& e : envs) c.envs[e.name] = std::move(e);
  return c;
}

constexpr const char* link_local =
    "refused: link-local addresses (169.254.0.0/16, fe80::/10) are never requested";
constexpr const char* metadata = "refused: that address is a cloud metadata service";
constexpr const char* special =
    "refused: that address (unspecified, multicast or broadcast) is never requested";
constexpr const char* metadata_name = "refused: that name is a cloud metadata service";

TEST(RequestTarget, AddressesInEveryForm) {
  KnownProjects projects;
  projects.added.push_back(config({target_env("staging", "https://10.0.0.5")}));
  projects.all = projects.added;
  struct Case {
    const char* url;
    std::string result;  // "loopback", "env", or the refusal (a prefix for "not allowed")
  };
  const Case cases[] = {
      {"http://169.254.169.254/latest", metadata},
      {"http://2852039166/", metadata},
      {"http://0xA9FEA9FE/", metadata},
      {"http://100.100.100.200/", metadata},
      {"http://192.0.0.192/", metadata},
      {"http://[fd00:ec2::254]/", metadata},
      {"http://[::ffff:169.254.169.254]/", metadata},
      {"http://[2002:a9fe:a9fe::]/", metadata},
      {"http://[64:ff9b::a9fe:a9fe]/", metadata},
      {"http://[64:ff9b:1::a9fe:a9fe]/", metadata},
      {"http://[::a9fe:a9fe]/", metadata},
      {"http://169.254.1.1/", link_local},
      {"http://[fe80::1]/", link_local},
      {"http://[febf::1]/", link_local},
      {"http://[::ffff:169.254.1.1]/", link_local},
      {"http://224.0.0.1/", special},
      {"http://239.255.255.250/", special},
      {"http://0.0.0.0/", special},
      {"http://0/", special},
      {"http://255.255.255.255/", special},
      {"http://[::]/", special},
      {"http://[ff02::1]/", special},
      {"http://[64:ff9b::7f00:1]/", special},
      {"http://[2002:7f00:1::]/", special},
      {"http://[::127.0.0.1]/", special},
      {"http://[::2]/", "refused: http://[::2] is not an allowed target"},
      {"http://[::ffff:127.0.0.1]:9/", "loopback"},
      {"http://127.8.9.10:1/", "loopback"},
      {"http://0x7f.1/", "loopback"},
      {"http://[::1]:3000/", "loopback"},
      {"http://localhost:5173/", "loopback"},
      {"http://LOCALHOST./", "loopback"},
      {"http://app.localhost/", "loopback"},
      {"http://xlocalhost/", "refused: http://xlocalhost is not an allowed target"},
      {"http://metadata.google.internal/", metadata_name},
      {"http://Metadata.Google.Internal./", metadata_name},
      {"http://metadata.goog/", metadata_name},
      {"http://instance-data.ec2.internal/", metadata_name},
      {"https://10.0.0.5/", "env"},
      {"https://10.0.0.5:443/", "env"},
      {"http://10.0.0.5/", "refused: http://10.0.0.5 is not an allowed target"},
      {"http://user@localhost/",
       "refused: a URL with a user name or password is never requested (use an Authorization "
       "header with a variable)"},
      {"http://:pw@127.0.0.1/",
       "refused: a URL with a user name or password is never requested (use an Authorization "
       "header with a variable)"},
  };
  for (const auto& c : cases) {
    const auto got = check_request_target(url(c.url), projects);
    const std::string shown = got ? (*got ? "env" : "loopback") : got.error().text();
    EXPECT_TRUE(shown.starts_with(c.result)) << c.url << " gave " << shown;
  }
}

TEST(RequestTarget, OnlyAddedProjectsMakeAnOriginAllowed) {
  KnownProjects projects;
  projects.all.push_back(config({target_env("prod", "https://api.example.com", true)}));
  const auto refused = check_request_target(url("https://api.example.com/x"), projects);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "refused: https://api.example.com is not an allowed target. Saved requests go to "
            "loopback (localhost, 127.0.0.1, ::1) or to the baseUrl of an env in "
            ".velkor/config.json of a project added in Velkor (Settings → Developer → Projects)");
  // The client's project still counts for the env lookups.
  EXPECT_EQ(protected_env_for_url(projects.all, url("http://API.example.com:8080/")), "prod");
  EXPECT_EQ(env_for_url(projects.all, url("https://api.example.com:443/a")), "prod");
}

TEST(RequestTarget, EnvLookups) {
  const std::vector<project::ProjectConfig> all = {
      config({target_env("a-local", "http://127.0.0.1:3000"),
              target_env("b-local", "http://localhost:3000", true),
              target_env("web", "http://localhost")}),
      config({target_env("shop", "https://shop.example.com/base/", true)})};
  struct Case {
    const char* url;
    std::optional<std::string> env;
    std::optional<std::string> protected_env;
  };
  const Case cases[] = {
      {"http://127.0.0.1:3000/x", "a-local", "b-local"},
      {"http://localhost:3000/x", "b-local", "b-local"},
      {"http://[::1]:3000/x", "a-local", "b-local"},
      {"http://app.localhost:80/", "web", std::nullopt},
      {"http://localhost:4000/", std::nullopt, std::nullopt},
      {"https://shop.example.com/other", "shop", "shop"},
      {"http://shop.example.com:81/", std::nullopt, "shop"},
      {"https://example.com/", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(env_for_url(all, url(c.url)), c.env) << c.url;
    EXPECT_EQ(protected_env_for_url(all, url(c.url)), c.protected_env) << c.url;
  }
}

}  // namespace
}  // namespace velkor::requests
