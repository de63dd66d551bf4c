// A script's typing of a named credential, against a page host that scripts what the page
// library says: the world it ran in, what the field says about itself and where the tab is.
// The value goes only into a field the page cannot read back, only from the page library's own
// world, and only while the tab is still on the credential's origin.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "json/value_fwd.hpp"
#include "pagelib/pagelib.hpp"
#include "project/config.hpp"
#include "scoped_env.hpp"
#include "server/state.hpp"
#include "table_host.hpp"
#include "temp_dir.hpp"
#include "test_runtime.hpp"
#include "testexec/typing.hpp"

namespace velkor::testexec {
namespace {

constexpr const char* kTypingOrigin = "http://127.0.0.1:4565";
constexpr const char* kPassword = "Xk9mQ2vL7pR4tW8zB3nJ";

class ScriptedPage : public testing::TableHost {
 public:
  host::PageWorld world = host::PageWorld::isolated;
  bool sensitive = true;
  bool held = true;  ///< what focusHeld says: the field still has the focus
  /// Where the tab is at each page_state, the last one repeated.
  std::vector<std::string> urls = {std::string(kTypingOrigin) + "/login"};
  std::atomic<int> states{0};
  std::vector<std::string> typed;  ///< texts the page library was asked to type

  Async<Result<host::PageWorld>> page_library_world(std::string) override { co_return world; }
  Async<Result<host::PageState>> page_state(std::string) override {
    const std::size_t n = static_cast<std::size_t>(states++);
    host::PageState state;
    state.url = urls[std::min(n, urls.size() - 1)];
    co_return state;
  }
  Async<Result<std::string>> call_page_library(std::string, std::string op, std::string args,
                                               std::chrono::milliseconds) override {
    if (op == "focusField") {
      json::Value value = {{"ref", "e1"}, {"doc", "d1"}, {"url", urls.front()}};
      if (sensitive) value["sensitive"] = true;
      co_return json::Value{{"ok", true}, {"value", value}}.dump();
    }
    if (op == "focusHeld") {
      co_return json::Value{{"ok", true}, {"value", {{"doc", "d1"}, {"held", held}}}}.dump();
    }
    if (op == "type") typed.push_back(json::Value::parse(args)["text"]);
    co_return json::Value{{"ok", true}, {"value", json::Value::object()}}.dump();
  }
};

struct TypingCase {
  const char* what;
  const char* field;
  host::PageWorld world;
  bool sensitive;
  std::vector<std::string> urls;
  std::string outcome;  ///< the error, or "typed"
  bool held = true;
};

TEST(CredentialTyping, OnlyIntoAFieldThePageCannotReadFromItsOwnWorldOnItsOrigin) {
  const std::string login = std::string(kTypingOrigin) + "/login";
  const std::string elsewhere = "http://127.0.0.1:4566/login";
  const std::string world_refusal(pagelib::kPageWorldRefusal);
  const std::string plain_refusal =
      "refused: a secret is only typed into a password, one-time-code or other sensitive field "
      "(one the page can never read back to you); this field is not one";
  const std::vector<TypingCase> cases = {
      {"the password into a password field",
       "password",
       host::PageWorld::isolated,
       true,
       {login},
       "typed"},
      {"the password into a plain field",
       "password",
       host::PageWorld::isolated,
       false,
       {login},
       plain_refusal},
      {"the user name into a plain field",
       "username",
       host::PageWorld::isolated,
       false,
       {login},
       "typed"},
      // Where the page library runs in the page's world, the page could forge what a field says
      // about itself: no credential is typed there, not even the user name.
      {"the password without an isolated world",
       "password",
       host::PageWorld::page,
       true,
       {login},
       world_refusal},
      {"the user name without an isolated world",
       "username",
       host::PageWorld::page,
       false,
       {login},
       world_refusal},
      // The tab was on the credential's origin when the credential was looked up, and has left
      // it by the time the value would be typed.
      {"a tab that left the origin",
       "password",
       host::PageWorld::isolated,
       true,
       {login, elsewhere},
       "refused: the tab left http://127.0.0.1:4565 before the credential "
       "was typed"},
      // The page moved the focus away from the field (into a frame, say) once it had it: no key
      // goes out, and nothing is typed by other means either.
      {"a field that lost the focus",
       "password",
       host::PageWorld::isolated,
       true,
       {login},
       "refused: the focus left the field while a secret was being typed (another element, "
       "frame or page took it): typing stopped, and nothing more was typed",
       false},
  };
  testing::ScopedEnv password("VELKOR_TEST_TYPING_PASSWORD", std::string(kPassword));
  testing::TempDir dir;
  auto config = project::parse_project_config(std::string(R"({"envs":{"local":{"baseUrl":")") +
                                              kTypingOrigin + R"("}},"credentials":{"shop":{)" +
                                              R"("username":"ann","password":)" +
                                              R"({"env":"VELKOR_TEST_TYPING_PASSWORD"}}}})");
  ASSERT_TRUE(config) << config.error().text();
  ProjectContext project;
  project.config = *config;
  project.root = dir.path();
  project.env = config->envs.at("local");

  for (const TypingCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Runtime rt;
    auto host = std::make_shared<ScriptedPage>();
    host->add_tab("tab-1", login);
    host->world = c.world;
    host->sensitive = c.sensitive;
    host->urls = c.urls;
    host->held = c.held;
    auto session = std::make_shared<server::HostSession>(catalog::command_line_switches());
    auto state = std::make_shared<server::ServerState>(host, session, nullptr);
    state->set_runtime(rt.executor(), rt.executor());
    server::ClientSession cli;
    state->add_session(1, std::move(cli));

    json::Value args = {{"credential", "shop"}, {"field", c.field}, {"locator", {{"css", "#f"}}}};
    Typed typed = rt.run(type_credential_in_script(tools::ToolContext{state, 1}, args, project,
                                                   std::string("tab-1"), "r1"));
    if (c.outcome == "typed") {
      ASSERT_TRUE(typed.answer) << typed.answer.error().text();
      ASSERT_EQ(host->typed.size(), 1u);
      const bool secret = std::string(c.field) == "password";
      EXPECT_EQ(host->typed.front(), secret ? kPassword : "ann");
      EXPECT_EQ(typed.secret.has_value(), secret);
      EXPECT_EQ(typed.answer->value("masked", false), secret) << typed.answer->dump();
      EXPECT_EQ(typed.answer->dump().find(kPassword), std::string::npos);
    } else {
      ASSERT_FALSE(typed.answer);
      EXPECT_EQ(typed.answer.error().text(), c.outcome);
      EXPECT_TRUE(host->typed.empty());
    }
  }
}

}  // namespace
}  // namespace velkor::testexec
