// The credential-literal scanner: which literals of a request look like credentials, and where.
#include <gtest/gtest.h>

#include "json/value.hpp"
#include "requests/credentials.hpp"

namespace velkor::requests {
namespace {

const std::string kToken = "a8Fk2LmQ9xZ4vB7nR1tY6uW3eS5dG0hJ";
const std::string kCredentialJwt =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";

model::SavedRequest credential_request(const std::string& url) {
  model::SavedRequest r;
  r.name.assign(1, 'n');
  r.method.assign("GET");
  r.url = url;
  return r;
}

using Places = std::vector<std::string>;

TEST(CredentialScanner, Urls) {
  const std::pair<std::string, Places> cases[] = {
      {"{{webhookUrl}}", {}},
      {"https://hooks.slack.com/services/T000/B000/" + kToken + "?x=" + kToken,
       {"url (a webhook URL: the address itself is the credential)"}},
      {"https://discord.com/api/webhooks/1/" + kToken,
       {"url (a webhook URL: the address itself is the credential)"}},
      {"https://Canary.Discord.com./API/v10/webhooks/1/x",
       {"url (a webhook URL: the address itself is the credential)"}},
      {"https://discord.com/api/users/1", {}},
      {"https://outlook.office.com/webhookb2/x",
       {"url (a webhook URL: the address itself is the credential)"}},
      {"https://outlook.office365.com/mail", {}},
      {"https://contoso.webhook.office.com/x",
       {"url (a webhook URL: the address itself is the credential)"}},
      {"https://hooks.zapier.com/hooks/catch/1/abc/",
       {"url (a webhook URL: the address itself is the credential)"}},
      {"{{baseUrl}}/users/" + kToken, {"url path segment 3"}},
      {"https://api.example.com/users/" + kToken, {"url path segment 2"}},
      {"https://api.example.com//users//" + kToken + "#frag", {"url path segment 2"}},
      {"https://api.example.com/users/123e4567-e89b-12d3-a456-426614174000", {}},
      {"https://api.example.com/users/507f1f77bcf86cd799439011", {}},
      {"https://api.example.com/x?api_key=literal&page=2&token=", {"url query api_key"}},
      {"https://api.example.com/x?api_key={{key}}&q=" + kToken, {"url query q"}},
  };
  for (const auto& [url, places] : cases)
    EXPECT_EQ(find_credential_literals(credential_request(url)), places) << url;
}

TEST(CredentialScanner, HeadersAndQuery) {
  auto r = credential_request("{{baseUrl}}/x");
  r.headers = {{"authorization", "Bearer {{apiToken}}"},
               {"accept", kToken},
               {"x-trace", kToken},
               {"x-api-key", " "},
               {"cookie", "{{c}}"}};
  EXPECT_EQ(find_credential_literals(r), Places{});
  r.headers = {{"authorization", "Basic {{user}}:{{pass}}"}, {"x-session-token", "abc"}};
  EXPECT_EQ(find_credential_literals(r),
            (Places{"header authorization", "header x-session-token"}));
  r.headers = {{"authorization", "Bearer " + kToken}};
  EXPECT_EQ(find_credential_literals(r), Places{"header authorization"});
  r.headers.clear();
  r.query = {{"token", ""}, {"page", "2"}, {"id", kToken}, {"key", "{{k}}"}, {"secret", "s"}};
  EXPECT_EQ(find_credential_literals(r), (Places{"query id", "query secret"}));
}

TEST(CredentialScanner, Bodies) {
  const std::pair<model::Body, Places> cases[] = {
      {model::FormBody{{{"password", ""}, {"user", "a"}}}, {"body.password"}},
      {model::FormBody{{{"password", "{{pw}}"}}}, {}},
      {model::TextBody{"user=a&password=hunter2", std::nullopt}, {"body.password"}},
      {model::TextBody{"password=", std::nullopt}, {}},
      {model::TextBody{"password=\n" + kToken, std::nullopt}, {"body (text)"}},
      {model::TextBody{R"({"apiKey": "literal"})", std::nullopt}, {"body.apiKey"}},
      {model::TextBody{R"({"note": "Bearer )" + kToken + R"("})", std::nullopt}, {"body (text)"}},
      {model::TextBody{"hello world", std::nullopt}, {}},
      {model::JsonBody{json::parse(R"({"auth": {"token": "literal", "user": "u"}})").value()},
       {"body.auth.token"}},
      {model::JsonBody{json::parse(R"({"tokens": ["a", "b"], "list": [{"secret": "s"}]})").value()},
       {"body.list[0].secret"}},
      // An empty text is no credential, in a JSON body as in a JSON text.
      {model::JsonBody{json::parse(R"({"user": {"password": "", "name": "a"}})").value()}, {}},
      {model::TextBody{R"({"password": ""})", std::nullopt}, {}},
      {model::JsonBody{json::parse(R"({"pin": 1234, "password": "{{pw}}"})").value()}, {}},
  };
  for (const auto& [body, places] : cases) {
    auto r = credential_request("{{baseUrl}}/x");
    r.body = body;
    EXPECT_EQ(find_credential_literals(r), places) << json::dump(model::body_to_value(body));
  }
}

TEST(CredentialScanner, NotesAndOrder) {
  auto r = credential_request("https://api.example.com/u/" + kToken);
  r.headers = {{"x-api-key", "literal"}};
  r.body = model::FormBody{{{"secret", "s"}}};
  r.notes = "password=hunter2";
  EXPECT_EQ(find_credential_literals(r),
            (Places{"url path segment 2", "header x-api-key", "body.secret", "notes.password"}));
  r = credential_request("{{baseUrl}}");
  r.notes = "the token is " + kCredentialJwt + " for now";
  EXPECT_EQ(find_credential_literals(r), Places{"notes (text)"});
}

TEST(CredentialScanner, SecretLookingValues) {
  for (const std::string& v :
       {kToken, kCredentialJwt, std::string("sk_live_") + std::string(24, 'a')})
    EXPECT_TRUE(looks_like_secret_value(" " + v + " ")) << v;
  for (const std::string& v :
       {std::string(), std::string("  "), std::string("{{x}}") + kToken, std::string("42"),
        std::string("123E4567-E89B-12D3-A456-426614174000"),
        std::string("507F1F77BCF86CD799439011"), std::string("hello-world")})
    EXPECT_FALSE(looks_like_secret_value(v)) << v;
}

}  // namespace
}  // namespace velkor::requests
