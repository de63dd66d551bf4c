// The variables of a run: where each value comes from, where a secret may stand and go, and
// which texts a run masks and registers.
#include <gtest/gtest.h>

#include <functional>

#include "json/value.hpp"
#include "requests/scope.hpp"

namespace velkor::requests {
namespace {

// Holds only where the secret is found, not its value; the value comes from the resolver passed to
// the call.
project::SecretRef secret(std::string name) {
  return project::SecretRef{project::SecretRef::Kind::env, std::move(name)};
}

// `base` must be a valid URL, because the parse result is dereferenced without a check.
project::EnvConfig env(std::string name, std::string_view base) {
  project::EnvConfig e;
  e.name = std::move(name);
  e.base_url = *util::parse_url(base);
  return e;
}

model::SavedRequest scoped_request(std::string url) {
  model::SavedRequest r;
  r.name = "r";
  r.method = "GET";
  r.url = std::move(url);
  return r;
}

// Fails on every read, so a call that succeeds with this resolver did not depend on the value of a
// secret.
const SecretResolver no_secrets = [](const std::string&, const project::SecretRef&) {
  return Result<std::string>(fail("no secrets here"));
};

TEST(RequestScope, ResolutionOrder) {
  project::ProjectConfig config;
  // Run variables win over those of the env, and those win over the project's. `a` is set only
  // here, `b` also in the env and `c` in all three places, so they end as project, env and run.
  config.vars = {{"a", std::string("project")},
                 {"b", std::string("project")},
                 {"c", std::string("project")},
                 {"token", secret("VELKOR_TEST_T")}};
  config.env_vars["staging"] = {{"b", std::string("env")}, {"c", std::string("env")}};
  // The two slashes at the end don't reach `baseUrl`, so a template such as {{baseUrl}}/x gets a
  // single slash.
  const auto staging = env("staging", "https://staging.example.com/api//");
  // Fixed values make the result predictable; the numbers come back as text, like any other
  // variable.
  BuiltinValues builtins{"u-u-i-d", 1700000000, 7};
  const VarScope scope =
      build_var_scope(config, staging, {{"c", "run"}, {"token", "plain"}}, builtins);
  auto resolved = resolve_request_vars(
      scope, {"a", "b", "c", "token", "baseUrl", "env", "$uuid", "$timestamp", "$randomInt"},
      no_secrets);
  ASSERT_TRUE(resolved) << resolved.error().text();
  EXPECT_EQ(resolved->values,
            (std::map<std::string, std::string>{{"$randomInt", "7"},
                                                {"$timestamp", "1700000000"},
                                                {"$uuid", "u-u-i-d"},
                                                {"a", "project"},
                                                {"b", "env"},
                                                {"baseUrl", "https://staging.example.com/api"},
                                                {"c", "run"},
                                                {"env", "staging"},
                                                {"token", "plain"}}));
  // `token` is a secret in the project, but the run passed a plain value for it. What counts is
  // the definition that won, so no name is marked secret.
  EXPECT_TRUE(resolved->secret_names.empty());

  // A project variable named like a built-in wins over it.
  config.vars["baseUrl"] = std::string("http://mine");
  const VarScope mine = build_var_scope(config, env("e", "https://x.example.com/"), {}, builtins);
  EXPECT_EQ(resolve_request_vars(mine, {"baseUrl"}, no_secrets)->values.at("baseUrl"),
            "http://mine");

  // Without an env there is no baseUrl or env; unresolved names come before any secret read.
  const VarScope bare = build_var_scope(project::ProjectConfig{}, std::nullopt, {}, builtins);
  // `$uuid` resolves without an env and is therefore not in the message, which gathers all missing
  // names instead of stopping at the first.
  EXPECT_EQ(resolve_request_vars(bare, {"baseUrl", "env", "$uuid"}, no_secrets).error().text(),
            "unresolved variables: baseUrl, env (define them in .velkor/config.json under vars "
            "or envs.<env>.vars, or pass vars)");

  VarScope secrets;
  secrets.vars = {{"a", secret("A")}, {"b", secret("B")}, {"c", secret("C")}};
  int reads = 0;
  const auto got = resolve_request_vars(
      secrets, {"a", "b", "c"}, [&](const std::string& name, const project::SecretRef&) {
        // Counts the reads: `a` gives a value, `b` gives an empty one and ends the call, and `c`
        // is never asked for, which makes two.
        ++reads;
        return name == "a" ? Result<std::string>("va") : Result<std::string>(std::string());
      });
  EXPECT_EQ(got.error().text(), "variable b: the secret is empty");
  EXPECT_EQ(reads, 2);
}

TEST(RequestScope, BuiltinsAreFreshAndWellFormed) {
  const BuiltinValues a = make_builtin_values();
  const BuiltinValues b = make_builtin_values();
  EXPECT_NE(a.uuid, b.uuid);
  ASSERT_EQ(a.uuid.size(), 36u);
  // In the layout 8-4-4-4-12 with hyphens, index 14 is the version digit, 4 for a random UUID.
  // Index 19 is the variant digit, which must be 8, 9, a or b.
  EXPECT_EQ(a.uuid[14], '4');
  EXPECT_NE(std::string("89ab").find(a.uuid[19]), std::string::npos) << a.uuid;
  EXPECT_LE(a.random_int, 1000u);
  EXPECT_GT(a.timestamp, 1700000000u);
}

TEST(RequestScope, SecretPlacement) {
  VarScope scope;
  // Two secrets and two ordinary variables. The ordinary ones may stand anywhere, so the cases can
  // use `host` in the address without being refused for it.
  scope.vars = {{"apiToken", secret("T")},
                {"pw", secret("P")},
                {"host", std::string("api.example.com")},
                {"plain", std::string("x")}};
  const auto api = env("prod", "https://api.example.com");
  struct Case {
    const char* what;
    std::function<void(model::SavedRequest&)> change;
    std::string error;  // empty: passes
  };
  const std::string spots_prefix =
      "refused: secret variables (apiToken, pw) can only be used in header values and under "
      "credential-named body fields (password, token, apiKey, client_secret, …); found in ";
  const std::string spots_suffix = ". Elsewhere a server could store the value and show it back";
  const Case cases[] = {
      {"header", [](auto& r) { r.headers["authorization"] = "Bearer {{apiToken}} {{pw}}"; }, ""},
      {"credential-named JSON fields",
       [](auto& r) {
         // A credential name also covers the items of a list below it, and it counts at any depth,
         // as with the password inside `user`.
         r.method = "POST";
         r.body = model::JsonBody{json::Value::parse(
             R"({"password":"{{pw}}","tokens":["{{apiToken}}"],"user":{"password":"{{pw}}"}})")};
       },
       ""},
      {"form client_secret",
       [](auto& r) {
         // Both fields hold a secret, but only `x` is reported, because `client_secret` is a
         // credential name.
         r.body = model::FormBody{{{"client_secret", "{{pw}}"}, {"x", "{{apiToken}}"}}};
       },
       spots_prefix + "body.x" + spots_suffix},
      {"everywhere, in order",
       [](auto& r) {
         r.url = "https://{{host}}/{{apiToken}}";
         // A credential name helps only in the body: the query parameter `token` is refused too.
         // Parameters are reported by name, `a` before `token`, although they are written the
         // other way round.
         r.query = {{"token", "{{pw}}"}, {"a", "{{apiToken}}"}};
         r.body = model::JsonBody{json::Value::parse(R"({"note":"{{pw}}","list":["{{pw}}"]})")};
       },
       spots_prefix + "url, query a, query token, body.list[0], body.note" + spots_suffix},
      {"a string body", [](auto& r) { r.body = model::JsonBody{"{{apiToken}}"}; },
       spots_prefix + "body" + spots_suffix},
      {"an array body",
       [](auto& r) { r.body = model::JsonBody{json::Value::parse(R"(["{{pw}}"])")}; },
       spots_prefix + "body[0]" + spots_suffix},
      {"text body",
       [](auto& r) {
         // The text reads like a password field, but a text body has no named fields to judge by,
         // so a secret is refused anywhere in it.
         r.body = model::TextBody{"password={{pw}}", std::nullopt};
       },
       spots_prefix + "text body" + spots_suffix},
      {"expect wins over other spots",
       [](auto& r) {
         // The query alone would be refused with the list of spots. The message about `expect`
         // comes instead, so that check is made first.
         r.query = {{"t", "{{pw}}"}};
         r.expect.contains = "{{apiToken}}";
       },
       "secret variables (apiToken, pw) cannot be used in expect: an assertion would show them"},
      {"another origin",
       [](auto& r) {
         // The host is the same and the secret stands in a header, where it is allowed. The scheme
         // is part of the origin, though, so http instead of https is enough to refuse it.
         r.url = "http://{{host}}/x";
         r.headers["x"] = "{{pw}}";
       },
       "refused: secret variables (apiToken, pw) are sent only to https://api.example.com, the "
       "origin of env \"prod\"; this request goes to http://api.example.com"},
      {"not a URL", [](auto& r) { r.url = "{{plain}}/x"; },
       "refused: secret variables (apiToken, pw) are sent only to https://api.example.com, the "
       "origin of env \"prod\"; this request goes to an address that is not a URL"},
      {"the url's unresolved names", [](auto& r) { r.url = "https://{{nowhere}}/x"; },
       "unresolved variables: nowhere (define them in .velkor/config.json under vars or "
       "envs.<env>.vars, or pass vars)"},
  };
  for (const auto& c : cases) {
    // Every case changes a fresh request. Its address must have its variables filled in before it
    // is compared, and :443 is the default port of https, so it counts as the env's own origin.
    model::SavedRequest r = scoped_request("https://{{host}}:443/x");
    c.change(r);
    const auto got = check_secret_placement(scope, r, api, {"apiToken", "pw"});
    // Success is turned into an empty text, which is how a case says that it passes.
    EXPECT_EQ(got ? std::string() : got.error().text(), c.error) << c.what;
  }
  // The request holds no secret itself; the names passed in are enough for a refusal when there is
  // no env to compare the origin with.
  EXPECT_EQ(check_secret_placement(scope, scoped_request("https://api.example.com/"), std::nullopt,
                                   {"apiToken"})
                .error()
                .text(),
            "refused: secret variables (apiToken) need an env: they are sent only to the origin "
            "of an env of the project that defines them");
}

TEST(RequestScope, TabTransportRefusesSecrets) {
  VarScope scope;
  // `b` is listed before `a`, yet the message names them in alphabetical order. `unused` is left
  // out because no part of the request refers to it.
  scope.vars = {{"b", secret("B")}, {"a", secret("A")}, {"unused", secret("U")}};
  model::SavedRequest r = scoped_request("http://localhost/");
  r.transport = model::Transport::tab;
  r.headers = {{"x-a", "{{a}}"}, {"x-b", "{{b}}"}};
  EXPECT_EQ(check_tab_transport_vars(scope, r, no_secrets).error().text(),
            "secret variables (a, b) can only be sent with the direct transport, never through a "
            "tab");
  // With the headers gone the request uses no secret, and secrets that are merely defined in the
  // scope don't block the tab transport.
  r.headers.clear();
  EXPECT_TRUE(check_tab_transport_vars(scope, r, no_secrets));
}

TEST(RequestScope, MaskListAndRegistration) {
  ResolvedVars vars;
  // The values differ in what encoding does to them: a space and an ampersand, a quote and a
  // backslash, nothing to encode, and spaces at both ends.
  vars.values = {{"a", "p w&d"}, {"b", "q\"x\\"}, {"c", "abc123"}, {"d", "  12345678  "}};
  vars.secret_names = {"a", "b", "c", "d"};
  // Each value is listed as it is, form-encoded and JSON-escaped, with equal forms kept once, so
  // abc123 appears a single time. Longer texts come first: if a short one were replaced inside a
  // longer one, the rest of the longer one would stay readable.
  EXPECT_EQ(secret_mask_list(vars),
            (std::vector<std::string>{"  12345678  ", "++12345678++", "q%22x%5C", "p+w%26d",
                                      "q\\\"x\\\\", "abc123", "p w&d", "q\"x\\"}));
  // Registering asks for at least 8 characters after trimming. The value of `d` shrinks from 12 to
  // 8 and stays, q%22x%5C has exactly 8, and p+w%26d with 7 is dropped along with all shorter
  // texts.
  EXPECT_EQ(registrable_secrets(secret_mask_list(vars)),
            (std::vector<std::string>{"12345678", "++12345678++", "q%22x%5C"}));
}

}  // namespace
}  // namespace velkor::requests
