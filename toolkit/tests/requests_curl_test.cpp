// The curl command a stored request run carries: its text for requests as written, and the
// proof that it is a working command — Debian's curl, started by a shell from the very text,
// delivers the same request to a loopback server.
#include <gtest/gtest.h>

#include "http_server.hpp"
#include "json/value.hpp"
#include "requests/history.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace velkor::requests {
namespace {

model::SavedRequest curl_request(std::string method, std::string url) {
  model::SavedRequest r;
  r.name = "r";
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

struct CurlCase {
  const char* what;
  model::SavedRequest request;
  std::string expected;
};

std::vector<CurlCase> curl_cases() {
  std::vector<CurlCase> cases;
  {
    auto r = curl_request("POST", "{{baseUrl}}/users");
    r.query = {{"page", "2"}};
    r.headers = {{"Accept", "application/json"}};
    r.body = model::JsonBody{json::Value{{"name", "test"}}};
    cases.push_back({"a JSON body gets its content type", r,
                     "curl -X POST '{{baseUrl}}/users?page=2' \\\n"
                     "  -H 'Accept: application/json' \\\n"
                     "  -H 'content-type: application/json' \\\n"
                     "  -d '{\"name\":\"test\"}'"});
  }
  cases.push_back(
      {"a bare GET is one line", curl_request("GET", "http://h/x"), "curl -X GET 'http://h/x'"});
  {
    auto r = curl_request("GET", "http://h/s?x=1");
    r.query = {{"q", "a b&c"}, {"t", "{{token}}"}, {"$r", "caf\xC3\xA9|"}};
    cases.push_back({"saved query pairs follow a query in the URL, encoded", r,
                     "curl -X GET 'http://h/s?x=1&$r=caf%C3%A9%7C&q=a%20b%26c&t={{token}}'"});
  }
  {
    auto r = curl_request("PUT", "http://h/it's");
    r.headers = {{"X-Note", "it's"}};
    r.body = model::TextBody{"plain", std::nullopt};
    cases.push_back(
        {"single quotes are closed, escaped and reopened; a text body without a type "
         "adds no header",
         r,
         "curl -X PUT 'http://h/it'\\''s' \\\n"
         "  -H 'X-Note: it'\\''s' \\\n"
         "  -d 'plain'"});
  }
  {
    auto r = curl_request("POST", "http://h/j");
    r.headers = {{"Content-Type", "application/vnd.x+json"}};
    r.body = model::JsonBody{json::Value{{"b", 1}, {"a", nullptr}}};
    cases.push_back({"a saved content type in any case wins over the JSON one", r,
                     "curl -X POST 'http://h/j' \\\n"
                     "  -H 'Content-Type: application/vnd.x+json' \\\n"
                     "  -d '{\"a\":null,\"b\":1}'"});
  }
  {
    auto r = curl_request("POST", "http://h/t");
    r.body = model::TextBody{"<a/>", "text/xml"};
    cases.push_back({"a text body's own content type", r,
                     "curl -X POST 'http://h/t' \\\n"
                     "  -H 'content-type: text/xml' \\\n"
                     "  -d '<a/>'"});
  }
  {
    auto r = curl_request("POST", "http://h/f");
    r.body = model::FormBody{{{"b", "x y"}, {"a", "{{v}}"}}};
    cases.push_back({"a form body is encoded pairs without a content type", r,
                     "curl -X POST 'http://h/f' \\\n  -d 'a={{v}}&b=x%20y'"});
  }
  {
    auto r = curl_request("GET", "http://h/u/sk_live_4eC39HqLyjWDarjtT1zdp7dc");
    r.headers = {{"Authorization", "Bearer sk_live_4eC39HqLyjWDarjtT1zdp7dc"}};
    r.query = {{"api_key", "a8Fk2LmQ9xZ4vB7nR1tY6uW3eS5dG0hJ"}};
    cases.push_back({"flagged header and query values are redacted, the URL as written is not", r,
                     "curl -X GET "
                     "'http://h/u/sk_live_4eC39HqLyjWDarjtT1zdp7dc?api_key=[redacted]' \\\n"
                     "  -H 'Authorization: [redacted]'"});
  }
  for (model::Body body : {model::Body{model::JsonBody{json::Value{{"password", "hunter2"}}}},
                           model::Body{model::FormBody{{{"password", "hunter2"}}}},
                           model::Body{model::TextBody{
                               "token=ghp_aB3dE5fG7hJ9kL1mN3pQ5rS7tU9vW1xY3zA5", "text/plain"}}}) {
    auto r = curl_request("POST", "http://h/b");
    r.body = std::move(body);
    std::string expected = "curl -X POST 'http://h/b' \\\n";
    if (std::holds_alternative<model::JsonBody>(r.body)) {
      expected += "  -H 'content-type: application/json' \\\n";
    } else if (std::holds_alternative<model::TextBody>(r.body)) {
      expected += "  -H 'content-type: text/plain' \\\n";
    }
    expected += "  -d '[body left out: it holds a literal that looks like a credential]'";
    cases.push_back({"a body holding a credential is left out, whatever its kind", r, expected});
  }
  return cases;
}

TEST(RequestCurl, RendersTheRequestAsWritten) {
  for (const auto& c : curl_cases()) {
    EXPECT_EQ(render_request_curl(c.request), c.expected) << c.what;
  }
}

TEST(RequestCurl, LongCommandsAreCutOnACharacterBoundary) {
  const std::string cut_mark = "\n# \xE2\x80\xA6 (cut)";
  auto r = curl_request("POST", "http://h/x");
  r.body = model::TextBody{std::string(10000, 'a'), std::nullopt};
  const std::string whole = "curl -X POST 'http://h/x' \\\n  -d '" + std::string(10000, 'a') + "'";
  EXPECT_EQ(render_request_curl(r), whole.substr(0, 8192) + cut_mark);

  // Shift a run of two-byte characters so that byte 8192 falls inside one of them.
  const std::string head = "curl -X POST 'http://h/x' \\\n  -d '";
  std::string text(8192 - head.size() - 1, 'a');
  for (int i = 0; i < 100; ++i) text += "\xC3\xA9";
  r.body = model::TextBody{text, std::nullopt};
  const std::string got = render_request_curl(r);
  ASSERT_TRUE(got.ends_with(cut_mark));
  const std::string kept = got.substr(0, got.size() - cut_mark.size());
  EXPECT_EQ(kept.size(), 8191u);
  EXPECT_TRUE(util::is_valid_utf8(kept));
}

TEST(RequestCurl, EncodesOnlyWhatAPlaceholderDoesNotNeed) {
  EXPECT_EQ(encode_curl_component("{{$uuid}}-A.z_~"), "{{$uuid}}-A.z_~");
  EXPECT_EQ(encode_curl_component("a|b/c=d"), "a%7Cb%2Fc%3Dd");
}

// The text, run by a shell as a person would paste it, sends the request it was made from.
TEST(RequestCurl, DebianCurlSendsTheSameRequest) {
  testing::HttpServer server;
  server.handle("/echo", [](const testing::SeenRequest&) {
    return testing::Response{204, {}, ""};
  });
  const auto bash = util::find_program("bash");
  ASSERT_TRUE(bash.has_value());

  std::vector<model::SavedRequest> requests;
  {
    auto r = curl_request("POST", server.url("/echo?x=1"));
    r.query = {{"q", "two words & more"}, {"u", "\xC3\xBC"}};
    r.headers = {{"X-Note", "it's \"quoted\" $HOME `x`"}};
    r.body = model::JsonBody{json::Value{{"b", 1}, {"a", "it's"}}};
    requests.push_back(r);
  }
  {
    auto r = curl_request("PATCH", server.url("/echo"));
    r.body = model::FormBody{{{"name", "A & B"}, {"n", "1"}}};
    requests.push_back(r);
  }
  {
    auto r = curl_request("PUT", server.url("/echo"));
    r.body = model::TextBody{"line one\nline 'two' $(true)", "text/plain"};
    requests.push_back(r);
  }
  for (const auto& r : requests) {
    const std::string command = render_request_curl(r);
    SCOPED_TRACE(command);
    util::SpawnOptions options;
    options.program = *bash;
    options.args = {"-c", command + " -sS -o /dev/null"};
    options.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
    options.stdout_to_null = true;
    auto child = util::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error().text();
    const auto status = child->wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "curl did not finish";
    ASSERT_EQ(*status, 0);

    const testing::SeenRequest seen = server.requests().back();
    EXPECT_EQ(seen.method, r.method);
    if (std::holds_alternative<model::JsonBody>(r.body)) {
      EXPECT_EQ(seen.target, "/echo?x=1&q=two%20words%20%26%20more&u=%C3%BC");
      EXPECT_EQ(seen.headers.at("x-note"), r.headers.at("X-Note"));
      EXPECT_EQ(seen.headers.at("content-type"), "application/json");
      EXPECT_EQ(seen.body, R"({"a":"it's","b":1})");
    } else if (std::holds_alternative<model::FormBody>(r.body)) {
      EXPECT_EQ(seen.headers.at("content-type"), "application/x-www-form-urlencoded");
      EXPECT_EQ(seen.body, "n=1&name=A%20%26%20B");
    } else {
      EXPECT_EQ(seen.headers.at("content-type"), "text/plain");
      EXPECT_EQ(seen.body, "line one\nline 'two' $(true)");
    }
  }
}

}  // namespace
}  // namespace velkor::requests
