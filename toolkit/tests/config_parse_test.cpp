#include <gtest/gtest.h>

#include "project/config.hpp"

using namespace velkor::project;

namespace {
const std::string hint(secrets_hint);

std::string parse_refused(const std::string& text) {
  auto config = parse_project_config(text);
  if (config) return "(accepted)";
  return config.error().text();
}
}  // namespace

TEST(ConfigParse, EmptyObjectGivesDefaults) {
  auto config = parse_project_config("{}");
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->project);
  EXPECT_TRUE(config->envs.empty());
  EXPECT_TRUE(config->credentials.empty());
  EXPECT_EQ(config->layout, velkor::project::LayoutConfig{});
  EXPECT_TRUE(config->warnings.empty());
}

TEST(ConfigParse, FullFileReadsEverySection) {
  auto config = parse_project_config(R"({
    "$schema": "x", "b": 1, "a": 2,
    "project": "Shop",
    "envs": {
      "staging": {"baseUrl": "HTTPS://Staging.Example.com", "protected": true, "note": 1,
                  "vars": {"API": "https://api.example"}},
      "local": {"baseUrl": "http://@localhost:3000/app", "protected": null, "vars": {}}
    },
    "defaultEnv": "staging",
    "vars": {"PORT": 8080, "DEBUG": true, "RATIO": 1.5, "BIG": 1e2, "NEG": -1, "TINY": 1e-7,
             "TOKEN_REF": {"env": "VELKOR_TEST_TOKEN"}},
    "credentials": {"admin": {"username": "", "password": {"env": "VELKOR_TEST_ADMIN_PASSWORD"},
                              "otpSecret": {"local": "admin-otp"},
                              "fields": {"team": "blue", "badge": {"keychain": "badge.1"}}}},
    "collections": {"smoke": {"name": "  Smoke  ", "tests": ["login", "checkout"], "description": "x",
                              "viewports": ["mobile"], "layoutCheck": true}},
    "tests": {"login": {"layoutCheck": null, "extra": 1}},
    "services": {"0080": {"health": "/health"}, "80": {}, "3000": {"health": "health"}, "x": {}},
    "layout": {"thresholds": {"minFontPx": 10}}
  })");
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config->project, "Shop");
  ASSERT_EQ(config->envs.size(), 2u);
  EXPECT_EQ(config->envs.at("staging").base_url.href, "https://staging.example.com/");
  EXPECT_TRUE(config->envs.at("staging").is_protected);
  EXPECT_FALSE(config->envs.at("local").is_protected);
  EXPECT_TRUE(config->env_vars.contains("staging"));
  EXPECT_FALSE(config->env_vars.contains("local"));
  EXPECT_EQ(config->default_env, "staging");
  EXPECT_EQ(std::get<std::string>(config->vars.at("PORT")), "8080");
  EXPECT_EQ(std::get<std::string>(config->vars.at("DEBUG")), "true");
  EXPECT_EQ(std::get<std::string>(config->vars.at("RATIO")), "1.5");
  EXPECT_EQ(std::get<std::string>(config->vars.at("BIG")), "100.0");
  EXPECT_EQ(std::get<std::string>(config->vars.at("NEG")), "-1");
  EXPECT_EQ(std::get<std::string>(config->vars.at("TINY")), "1e-7");
  EXPECT_EQ(std::get<SecretRef>(config->vars.at("TOKEN_REF")).text, "VELKOR_TEST_TOKEN");
  const auto& admin = config->credentials.at("admin");
  EXPECT_EQ(admin.username, "");
  const auto refs = credential_secret_refs(admin);
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0].first, "password");
  EXPECT_EQ(refs[1].first, "otpSecret");
  EXPECT_EQ(refs[2].first, "badge");
  const auto& smoke = config->collections.at("smoke");
  EXPECT_EQ(smoke.name, "Smoke");
  EXPECT_EQ(smoke.tests, (std::vector<std::string>{"login", "checkout"}));
  EXPECT_TRUE(smoke.layout_check);
  ASSERT_EQ(smoke.viewports.size(), 1u);
  EXPECT_FALSE(config->tests.at("login").layout_check);
  EXPECT_EQ(config->services.size(), 2u);  // 80 (the later key of the two) and 3000
  EXPECT_FALSE(config->services.at(80).health);
  EXPECT_FALSE(config->services.at(3000).health);
  EXPECT_EQ(config->layout.min_font_px, 10);
  const std::vector<std::string> warnings = {
      "unknown key \"a\" ignored",
      "unknown key \"b\" ignored",
      "envs.staging: unknown key \"note\" ignored",
      "collections.smoke: unknown key \"description\" ignored",
      "tests.login: unknown key \"extra\" ignored",
      "services.3000.health must be a path on the service itself: it starts with a single /, has "
      "no scheme, host or spaces and is at most 200 characters; ignored",
      "services.\"x\": keys are port numbers (1-65535); ignored",
  };
  EXPECT_EQ(config->warnings, warnings);
}

TEST(ConfigParse, TopLevelAndEnvRefusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "must be a JSON object"},
      {"\"x\"", "must be a JSON object"},
      {R"({"project": null})", "project must be a string"},
      {R"({"envs": []})", "envs must be an object of {\"<name>\": {\"baseUrl\": …}}"},
      {R"({"envs": {"a b": {"baseUrl": "http://x"}}})",
       "envs.\"a b\": env names are 1-64 letters, digits, . _ -"},
      {R"({"envs": {"s": {}}})", "envs.s.baseUrl must be a string URL"},
      {R"({"envs": {"s": {"protected": true}}})", "envs.s.baseUrl must be a string URL"},
      {R"({"envs": {"s": {"baseUrl": 5}}})", "envs.s.baseUrl must be a string URL"},
      {R"({"envs": {"s": "http://x"}})", "envs.s.baseUrl must be a string URL"},
      {R"({"envs": {"s": {"baseUrl": "staging.example"}}})",
       "envs.s.baseUrl is not a URL: relative URL without a base"},
      {R"({"envs": {"s": {"baseUrl": "ftp://x.example"}}})",
       "envs.s.baseUrl must be an http(s) URL"},
      {R"({"envs": {"s": {"baseUrl": "http://bob@x.example"}}})",
       "envs.s.baseUrl must not carry a user or password: " + hint},
      {R"({"envs": {"s": {"baseUrl": "http://:pw@x.example"}}})",
       "envs.s.baseUrl must not carry a user or password: " + hint},
      {R"({"envs": {"s": {"baseUrl": "http://x.example", "protected": "yes"}}})",
       "envs.s.protected must be true or false"},
      {R"({"envs": {"s": {"baseUrl": "http://x.example", "vars": []}}})",
       "envs.s.vars must be an object of {\"<name>\": \"text\" | {\"keychain\": …}}"},
      {R"({"defaultEnv": 1})", "defaultEnv must be a string"},
      {R"({"envs": {"b": {"baseUrl": "http://b.example"}, "a": {"baseUrl": "http://a.example"}}, "defaultEnv": "c"})",
       "defaultEnv \"c\" is not one of envs (a, b)"},
      {R"({"defaultEnv": "c"})", "defaultEnv \"c\" is not one of envs ()"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(parse_refused(text), message) << text;
  auto empty = parse_project_config("");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().text().starts_with("not valid JSON: ")) << empty.error().text();
  EXPECT_TRUE(parse_refused("{} x").starts_with("not valid JSON: "));
  EXPECT_TRUE(parse_refused("{\"a\":1,}").starts_with("not valid JSON: "));
  EXPECT_EQ(parse_refused(std::string(200, '[') + std::string(200, ']')),
            "not valid JSON: recursion limit exceeded at line 1 column 128");
}

TEST(ConfigParse, NamesAndPlainTextSecrets) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"vars": {"pin": "1234"}})", "vars.pin looks like a secret and is plain text: " + hint},
      {R"({"vars": {"api_key": "x"}})",
       "vars.api_key looks like a secret and is plain text: " + hint},
      {R"({"vars": {"myKeyName": "x"}})",
       "vars.myKeyName looks like a secret and is plain text: " + hint},
      {R"({"vars": {"session": "x"}})",
       "vars.session looks like a secret and is plain text: " + hint},
      {R"({"vars": {"$x": "1"}})", "vars.$x: variable names are 1-64 letters, digits, . _ -"},
      {R"({"vars": {")" + std::string(65, 'v') + R"(": "1"}})",
       "vars." + std::string(65, 'v') + ": variable names are 1-64 letters, digits, . _ -"},
      {R"({"vars": {"X": null}})",
       "vars.X must be {\"keychain\": …}, {\"env\": …} or {\"local\": …}"},
      {R"({"credentials": []})",
       "credentials must be an object of {\"<name>\": {username, password, otpSecret, fields}}"},
      {R"({"credentials": {"a b": {}}})",
       "credentials.\"a b\": credential names are 1-64 letters, digits, . _ -"},
      {R"({"credentials": {"a": 1}})", "credentials.\"a\" must be an object"},
      {R"({"credentials": {"a": {"fields": {"otp": "1"}, "password": "p"}}})",
       "credentials.\"a\".fields.otp: field names are 1-64 letters, digits, . _ - (and not "
       "username/password/otp/otpSecret)"},
      {R"({"credentials": {"a": {"fields": {"password": {"env": "VELKOR_TEST_A"}}}}})",
       "credentials.\"a\".fields.password: field names are 1-64 letters, digits, . _ - (and not "
       "username/password/otp/otpSecret)"},
      {R"({"credentials": {"a": {"fields": {"apiToken": "t"}}}})",
       "credentials.\"a\".fields.apiToken looks like a secret and is plain text: " + hint},
      {R"({"credentials": {"a": {"fields": {"deviceKey": "t"}}}})",
       "credentials.\"a\".fields.deviceKey looks like a secret and is plain text: " + hint},
      {R"({"credentials": {"a": {"password": "hunter2"}}})",
       "credentials.\"a\".password is plain text: " + hint},
      {R"({"credentials": {"a": {"otpSecret": "JBSWY3DP"}}})",
       "credentials.\"a\".otpSecret is plain text: " + hint},
      {R"({"credentials": {"a": {"username": {"env": "VELKOR_TEST_U"}}}})",
       "credentials.\"a\".username must be a string"},
      {R"({"credentials": {"a": {"fields": []}}})", "credentials.\"a\".fields must be an object"},
      {R"({"credentials": {"a": {"role": "x"}}})",
       "credentials.\"a\": unknown key \"role\" (a credential has username, password, otpSecret "
       "and fields)"},
      {R"({"credentials": {"a": {"password": {"env": "velkor_test_a"}}}})",
       "credentials.\"a\".password.env must be an upper-case variable name starting with "
       "VELKOR_TEST_ "
       "(e.g. VELKOR_TEST_PELVOX_PASSWORD), so a config cannot read other variables"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(parse_refused(text), message) << text;

  // A session field is plain text under a credential (only the first two checks apply there),
  // and numbers and booleans are never refused, whatever the name.
  auto ok = parse_project_config(
      R"({"credentials": {"a": {"fields": {"session": "s"}}}, "vars": {"password": 5, "token": true}})");
  ASSERT_TRUE(ok) << ok.error().text();
}

TEST(ConfigParse, RefusedSecretsAreNeverEchoed) {
  for (const std::string text :
       {R"({"vars": {"pin": "s3cr3t-value"}})",
        R"({"credentials": {"a": {"password": "s3cr3t-value"}}})",
        R"({"credentials": {"a": {"fields": {"token": "s3cr3t-value"}}}})",
        R"({"envs": {"s": {"baseUrl": "http://bob:s3cr3t-value@x.example"}}})"}) {
    const std::string message = parse_refused(text);
    EXPECT_EQ(message.find("s3cr3t-value"), std::string::npos) << message;
    EXPECT_EQ(message.find("bob"), std::string::npos) << message;
  }
}

TEST(ConfigParse, CollectionsTestsAndLayoutRefusals) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"collections": []})",
       "collections must be an object of {\"<id>\": {\"name\": …, \"tests\": [\"<test id>\", …]}}"},
      {R"({"collections": {"a b": {}}})",
       "collections.\"a b\": collection ids are 1-64 letters, digits, . _ -"},
      {R"({"collections": {"s": 1}})", "collections.s must be an object with name and tests"},
      {R"({"collections": {"s": {}}})", "collections.s.name must be a non-empty string"},
      {R"({"collections": {"s": {"name": "   ", "tests": []}}})",
       "collections.s.name must be a non-empty string"},
      {R"({"collections": {"s": {"name": "S"}}})",
       "collections.s.tests must be an array of saved test ids"},
      {R"({"collections": {"s": {"name": "S", "tests": ["ok", "-login"]}}})",
       "collections.s.tests[1] must be a saved test id (lowercase letters, digits and dashes)"},
      {R"({"collections": {"s": {"name": "S", "tests": ["Login"]}}})",
       "collections.s.tests[0] must be a saved test id (lowercase letters, digits and dashes)"},
      {R"({"collections": {"s": {"name": "S", "tests": [3]}}})",
       "collections.s.tests[0] must be a saved test id (lowercase letters, digits and dashes)"},
      {R"({"collections": {"s": {"name": "S", "tests": [")" + std::string(49, 'a') + R"("]}}})",
       "collections.s.tests[0] must be a saved test id (lowercase letters, digits and dashes)"},
      {R"({"collections": {"s": {"name": "S", "tests": ["a", "a"]}}})",
       "collections.s.tests lists a twice"},
      {R"({"collections": {"s": {"name": "S", "tests": [], "layoutCheck": 1}}})",
       "collections.s.layoutCheck must be true or false"},
      {R"({"collections": {"s": {"name": "S", "tests": [], "viewports": [], "layoutCheck": 1}}})",
       "collections.s.viewports must list 1 to 8 viewports"},
      {R"({"tests": []})",
       "tests must be an object of {\"<test id>\": {\"viewports\": […], \"layoutCheck\": true}}"},
      {R"({"tests": {"My-Test": {}}})",
       "tests.\"My-Test\": keys are saved test ids (lowercase letters, digits and dashes)"},
      {R"({"tests": {"t": []}})", "tests.t must be an object with viewports and/or layoutCheck"},
      {R"({"tests": {"t": {"viewports": ["mobile", {"width": 1, "height": 2}]}}})",
       "tests.t.viewports[1].width must be between 200 and 4096"},
      {R"({"layout": null})",
       "layout must be an object: {\"ignore\": [\"<selector>\"], \"thresholds\": {…}}"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(parse_refused(text), message) << text;

  auto long_name =
      parse_project_config(R"({"collections": {"s": {"name": ")" + std::string(130, 'n') +
                           R"(", "tests": []}}, "project": ")" + std::string(100, 'p') + "\"}");
  ASSERT_TRUE(long_name);
  EXPECT_EQ(long_name->collections.at("s").name, std::string(120, 'n'));
  EXPECT_EQ(*long_name->project, std::string(80, 'p'));
}

TEST(ConfigParse, ServicesOnlyWarn) {
  auto config = parse_project_config(
      R"({"services": {"0": {}, "65536": {}, "+8080": {}, "80a": {}, "08080": {"health": null, "x": 1},
                       "1": {"health": "//x"}, "2": {"health": "/a b"}, "3": {"health": "/@"},
                       "4": {"health": "/a\\b"}, "5": {"health": "/)" +
      std::string(200, 'h') + R"("},
                       "6": 7, "7": {"health": "/"}}})");
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config->services.size(), 7u);
  EXPECT_EQ(config->services.at(7).health, "/");
  EXPECT_FALSE(config->services.at(8080).health);
  EXPECT_EQ(config->warnings.size(), 11u);
  auto array = parse_project_config(R"({"services": []})");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->warnings,
            std::vector<std::string>{
                "services must be an object of {\"<port>\": {\"health\": \"/path\"}}; ignored"});
}

TEST(ConfigParse, AKeyWrittenTwiceIsRefusedWithItsPath) {
  // What a merge can leave: two copies of an env, only the first protected.
  const std::string merged = R"({"envs": {
    "staging": {"baseUrl": "https://staging.example", "protected": true},
    "staging": {"baseUrl": "https://staging.example"}
  }})";
  EXPECT_EQ(parse_refused(merged), "duplicate field `envs.staging` at line 3 column 13");
  const std::pair<std::string, std::string> cases[] = {
      {R"({"project": "a", "project": "b"})", "duplicate field `project` at line 1 column 26"},
      {R"({"envs": {"s": {"baseUrl": "http://x", "protected": true, "protected": false}}})",
       "duplicate field `envs.s.protected` at line 1 column 69"},
      {R"({"credentials": {"admin": {"username": "a", "username": "b"}}})",
       "duplicate field `credentials.admin.username` at line 1 column 54"},
      {R"({"collections": {"smoke": {"tests": ["a"], "tests": ["b"]}}})",
       "duplicate field `collections.smoke.tests` at line 1 column 50"},
      // Unknown keys are held to the same rule: a second copy of a setting is never skipped.
      {R"({"extra": {"x": 1, "x": 2}})", "duplicate field `extra.x` at line 1 column 22"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(parse_refused(text), message) << text;
}

TEST(ConfigParse, AByteOrderMarkIsReadPast) {
  auto config = parse_project_config("\xEF\xBB\xBF{\"project\": \"Shop\"}");
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config->project, "Shop");
  EXPECT_EQ(parse_refused("\xEF\xBB\xBF{\"project\": 5}"), "project must be a string");
  EXPECT_EQ(parse_refused("\xEF\xBB\xBF\xEF\xBB\xBF{}"),
            "not valid JSON: expected value at line 1 column 1");
}

TEST(ConfigParse, SyntaxErrorsNeverQuoteTheText) {
  for (const char* text : {R"({"credentials": {"a": {"password": "s3cr3t\q"}}})",
                           R"({"vars": {"X": s3cr3t}})", "{\"vars\": {\"X\": \"s3cr3t\n\"}}"}) {
    const std::string message = parse_refused(text);
    EXPECT_TRUE(message.starts_with("not valid JSON: ")) << message;
    EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;
  }
}
