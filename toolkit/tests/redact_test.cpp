#include "redact/redact.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "json/value_fwd.hpp"
#include "toolkit_assets.hpp"

namespace json = velkor::json;

using namespace velkor::redact;

class Redact : public ::testing::Test {
 protected:
  void SetUp() override { SecretRegistry::clear_for_tests(); }
  void TearDown() override { SecretRegistry::clear_for_tests(); }
};

TEST_F(Redact, KeyRules) {
  const std::vector<std::pair<const char*, int>> cases = {
      {"Password", 1},      {"X-API-Key", 1}, {"set_cookie", 1}, {"user_password", 2},
      {"myAccessKeyId", 2}, {"code", 3},      {"Key", 3},        {"sig", 3},
      {"error_code", 0},    {"spinner", 0},   {"--__", 0}};
  for (const auto& [name, rule] : cases) EXPECT_EQ(key_rule(name), rule) << name;
  for (const char* n : {"sig", "code", "x_signature_v2"}) EXPECT_TRUE(is_sensitive_name(n)) << n;
  EXPECT_FALSE(is_sensitive_name("page"));
  for (const char* h : {"Set-Cookie", "X-CSRF-Token", "x-api-key", "X-Session-Id"})
    EXPECT_TRUE(is_sensitive_header(h)) << h;
  EXPECT_FALSE(is_sensitive_header("content-type"));
}

// The quoted names of the capture script's array `name` (`const NAME = ['a', 'b', ...];`).
std::set<std::string> script_list(std::string_view script, std::string_view name) {
  const std::string head = "const " + std::string(name) + " = [";
  const std::size_t start = script.find(head);
  if (start == std::string_view::npos) return {};
  const std::size_t end = script.find("];", start);
  std::string_view body = script.substr(start + head.size(), end - start - head.size());
  std::set<std::string> names;
  for (std::size_t open = body.find('\''); open != std::string_view::npos;
       open = body.find('\'', open + 1)) {
    const std::size_t close = body.find('\'', open + 1);
    names.insert(std::string(body.substr(open + 1, close - open - 1)));
    open = close;
  }
  return names;
}

// The page redacts before anything leaves it and the program redacts again: a name one side
// hides and the other keeps would show in whichever record skipped the other.
TEST(RedactLists, ThePageAndTheProgramHideTheSameNames) {
  const std::string_view script = velkor::assets::capture_js();
  const auto names = credential_key_names();
  const auto words = credential_key_words();
  const std::set<std::string> keys = script_list(script, "CRED_KEYS");
  const std::set<std::string> script_words = script_list(script, "CRED_WORDS");
  ASSERT_FALSE(keys.empty());
  ASSERT_FALSE(script_words.empty());
  EXPECT_EQ(keys, std::set<std::string>(names.begin(), names.end()));
  EXPECT_EQ(script_words, std::set<std::string>(words.begin(), words.end()));
}

TEST_F(Redact, LooksSecret) {
  EXPECT_FALSE(looks_secret("2024-01-15"));
  EXPECT_FALSE(looks_secret("payment_gateway_error"));
  EXPECT_TRUE(looks_secret("a1b2c3d4e5f6g7h8i9j0"));
  EXPECT_FALSE(looks_secret("a1b2c3d4e5f6g7h"));
}

TEST_F(Redact, Values) {
  EXPECT_EQ(redact_values("Authorization: Bearer abcdef123456"),
            "Authorization: Bearer [redacted]");
  EXPECT_EQ(redact_values("token expiredsoon"), "token expiredsoon");
  EXPECT_EQ(redact_values("token abc12345xyz"), "token [redacted]");
  EXPECT_EQ(redact_values("jwt eyJhbGciOi.eyJzdWIiOi.sig_x end"), "jwt [redacted-jwt] end");
  EXPECT_EQ(redact_values("key sk_live_abcdefgh12 here"), "key [redacted] here");
  EXPECT_EQ(redact_values("AKIAABCDEFGHIJKLMNOP"), "[redacted]");
  SecretRegistry::add(saved_requests_source, {"  hunter2hunter2 ", "short"});
  EXPECT_EQ(redact_values("pw hunter2hunter2 short"), "pw [redacted] short");
  // The beginning of a registered value, as an echo per key stroke or a cut leaves it.
  EXPECT_EQ(redact_values("pw hunter2hu / hunte"), "pw [redacted] / hunte");
}

// One search decides whether a text holds any value pattern at all; each pattern, in any case
// the pattern allows and inside other text, must still be found and hidden.
TEST_F(Redact, EveryValuePatternIsFoundInsideText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a eyJhbGciOiJI.eyJzdWIiOiIx.c2ln b", "a [redacted-jwt] b"},
      {"x BEARER abcdefgh1234 y", "x BEARER [redacted] y"},
      {"basic\tdXNlcjpwYXNz", "basic\t[redacted]"},
      {"(Token Ab12cd34ef)", "(Token [redacted])"},
      {"k=rk_test_abcdefgh9", "k=[redacted]"},
      {"pk_live_ABCDEFGH1", "[redacted]"},
      {"whsec_abcdefghijklmnop", "[redacted]"},
      {"sk-proj-abcdefghij0123456789", "[redacted]"},
      {"sk-ant-abcdefghij0123456789", "[redacted]"},
      {"ghp_abcdefghij0123456789", "[redacted]"},
      {"gho_abcdefghij0123456789", "[redacted]"},
      {"github_pat_abcdefghij0123456789", "[redacted]"},
      {"xoxb-1234567890", "[redacted]"},
      {"ASIAABCDEFGHIJKLMNOP.", "[redacted]."},
      {"AIza" + std::string(35, 'x'), "[redacted]"},
      {"glpat-abcdefghij0123456789", "[redacted]"},
      {"npm_" + std::string(36, 'a'), "[redacted]"},
      {"gsk_abcdefghij0123456789", "[redacted]"},
      {"xai-abcdefghij0123456789", "[redacted]"},
      {"csk-abcdefghij0123456789", "[redacted]"},
      {"nvapi-abcdefghij0123456789", "[redacted]"},
      {"hf_" + std::string(30, 'z'), "[redacted]"},
      // Near misses stay as they are.
      {"sk_live_short", "sk_live_short"},
      {"the bearer of bad news", "the bearer of bad news"},
      {"xsk_live_abcdefgh12", "xsk_live_abcdefgh12"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(redact_values(text), want) << text;
}

TEST_F(Redact, FreeText) {
  EXPECT_EQ(redact_text("password=abc"), "password=[redacted]");
  EXPECT_EQ(redact_text(R"(password: "abc def")"), R"(password: "[redacted]")");
  EXPECT_EQ(redact_text("code=payment_gateway_error"), "code=payment_gateway_error");
  EXPECT_EQ(redact_text("user_token: 12345"), "user_token: 12345");
  EXPECT_EQ(redact_text("user_token: abc"), "user_token: [redacted]");
  // A pair inside the value of a pair kept, as a page tree writes a text.
  EXPECT_EQ(redact_text("- text: password=abc api_key=def"),
            "- text: password=[redacted] api_key=[redacted]");
  // However deep a page nests its pairs, the one inside is hidden and the reading ends.
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "a=";
  const std::string deep = redact_text(nested + "password=hunter22");
  EXPECT_EQ(deep.find("hunter22"), std::string::npos);
  EXPECT_TRUE(deep.starts_with("a=a=a=")) << deep.substr(0, 40);
  // A file's name before a colon is what the message is about: its words stay, and a pair in
  // them is still judged by its own key.
  const std::vector<std::pair<std::string, std::string>> files = {
      {".velkor/secrets.local.json: duplicate field `shopper-pw` at line 1 column 30",
       ".velkor/secrets.local.json: duplicate field `shopper-pw` at line 1 column 30"},
      {"could not read .velkor/secrets.local.json: Permission denied",
       "could not read .velkor/secrets.local.json: Permission denied"},
      {"token.txt: password=hunter22", "token.txt: password=[redacted]"},
      {"secrets.local.json=hunter22", "secrets.local.json=[redacted]"},
      {R"({"secrets.local.json": "hunter22"})", R"({"secrets.local.json": "[redacted]"})"},
  };
  for (const auto& [text, want] : files) EXPECT_EQ(redact_text(text), want) << text;
  // A text redacted where it was captured is redacted again where it is written: once is all.
  for (const std::string text :
       {"password=abc", R"(password: "abc def")", "token: eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjF9.sig",
        R"({"password":"hunter22"})", "password=[hunter22] pin=null"}) {
    const std::string once = redact_text(text);
    EXPECT_EQ(redact_text(once), once) << text;
  }
}

// JSON text (a project summary a test threw, say) is redacted as its structure would be, and
// stays JSON: a structure under a credential name keeps its brackets and has its members judged
// by their own names, null stays, and a hidden number is written as the quoted mask.
TEST_F(Redact, FreeTextThatIsJson) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"collections":[],"credentials":[],"secretsLocal":{"exists":false}})",
       R"({"collections":[],"credentials":[],"secretsLocal":{"exists":false}})"},
      {R"({"credentials":[{"name":"shopper","password":"hunter22"}],"token":{"v":1}})",
       R"({"credentials":[{"name":"shopper","password":"[redacted]"}],"token":{"v":1}})"},
      {R"({"credentials":[1,2],"auth":[[true]],"session":null})",
       R"({"credentials":[1,2],"auth":[[true]],"session":null})"},
      {R"({"pin":1234,"otp":true,"user_token":7})",
       R"({"pin":"[redacted]","otp":"[redacted]","user_token":7})"},
      // Outside JSON the rules stay as they were.
      {"password=[hunter22] pin=null", "password=[redacted]] pin=[redacted]"},
      {R"("password":[hunter22])", R"("password":"[redacted]"])"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(redact_text(text), want) << text;
}

TEST_F(Redact, Json) {
  json::Value v =
      json::Value::parse(R"({"password":5,"pin":true,"user_token":7,"api_token":"x","note":null,
                          "code":"payment_gateway_error","list":["Bearer abcdefgh1234"]})");
  redact_json(v);
  EXPECT_EQ(v, json::Value::parse(R"({"password":"[redacted]","pin":"[redacted]","user_token":7,
                               "api_token":"[redacted]","note":null,"code":"payment_gateway_error",
                               "list":["Bearer [redacted]"]})"));
}

// Credentials are hidden however deep the reader lets a body go; past its limit of 127 levels
// the body is redacted as text instead of being left as it is.
TEST_F(Redact, EveryDepthTheReaderAccepts) {
  const auto nested = [](int depth, const std::string& inner) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    text += inner;
    text.append(static_cast<std::size_t>(depth), '}');
    return text;
  };
  const std::string credentials =
      R"({"password":"hunter2-Deep","api_key":"k3y-Value-Deep","note":"Bearer abcdefgh1234"})";
  for (const int depth : {64, 65, 100, 126, 127, 150, 5000}) {
    const std::string body = redact_body(nested(depth, credentials), 1u << 20).text;
    for (const char* secret : {"hunter2-Deep", "k3y-Value-Deep", "abcdefgh1234"})
      EXPECT_EQ(body.find(secret), std::string::npos) << depth << " " << secret;
    EXPECT_NE(body.find("[redacted]"), std::string::npos) << depth;
  }
  json::Value deep = {{"password", "hunter2-Deep"}, {"list", {"Bearer abcdefgh1234"}}};
  for (int i = 0; i < 120; ++i) deep = json::Value::array({deep});
  redact_json(deep);
  const std::string text = deep.dump();
  EXPECT_EQ(text.find("hunter2-Deep"), std::string::npos);
  EXPECT_EQ(text.find("abcdefgh1234"), std::string::npos);
}

TEST_F(Redact, Body) {
  EXPECT_EQ(redact_body(R"( {"b":1,"a":"x","password":"p"} )", 1000).text,
            R"({"a":"x","b":1,"password":"[redacted]"})");
  EXPECT_EQ(redact_body("{not json password=abc", 1000).text, "{not json password=[redacted]");
  EXPECT_EQ(redact_body("user=bob&password=abc&x=Bearer%20abcdefgh1234", 1000).text,
            "user=bob&password=%5Bredacted%5D&x=Bearer+%5Bredacted%5D");
  EXPECT_EQ(redact_body("has space password=abc", 1000).text, "has space password=[redacted]");
  const auto cut = redact_body("h\xC3\xA9llo", 2);
  EXPECT_EQ(cut.text, "h");
  EXPECT_TRUE(cut.truncated);
}

TEST_F(Redact, Url) {
  EXPECT_EQ(redact_url("https://bob:pw@example.com/a?user=1&token=abc#x"),
            "https://example.com/a?user=1&token=%5Bredacted%5D#x");
  EXPECT_EQ(redact_url("https://example.com/#access_token=abc"), "https://example.com/#[redacted]");
  EXPECT_EQ(redact_url("data:" + std::string(100, 'a')),
            "data:" + std::string(59, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(redact_url(std::string(3000, 'z')), std::string(2048, 'z') + "\xE2\x80\xA6");
}

TEST_F(Redact, HeaderPairs) {
  json::Value list = json::Value::array();
  list.push_back({"bad name", "v"});
  list.push_back({"x:y", "v"});
  list.push_back({"Authorization"});
  list.push_back({"x-a", 5});
  list.push_back({"only-name"});
  for (int i = 0; i < 70; ++i) list.push_back({std::string("h").append(std::to_string(i)), "v"});
  const auto pairs = parse_header_pairs(json::Value{{"headers", list}}, "headers");
  ASSERT_EQ(pairs.size(), 64u);
  EXPECT_EQ(pairs[0], std::make_pair(std::string("authorization"), std::string("[redacted]")));
  EXPECT_EQ(pairs[1], std::make_pair(std::string("x-a"), std::string()));
  EXPECT_EQ(pairs[2].first, "h0");
  EXPECT_TRUE(parse_header_pairs(json::Value::array(), "headers").empty());
}
