// The rules a rendered request meets before it is sent, and the form in which a run shows it.
#include <gtest/gtest.h>

#include <functional>

#include "json/value.hpp"
#include "project/masking.hpp"
#include "requests/exec.hpp"
#include "requests/limits.hpp"
#include "util/text.hpp"

namespace velkor::requests {
namespace {

RenderedRequest get(std::string url) {
  RenderedRequest r;
  r.method = "GET";
  r.url = std::move(url);
  return r;
}

KnownProjects protected_local_project(bool readable = true) {
  project::ProjectConfig c;
  project::EnvConfig e;
  e.name = "prod";
  e.base_url = *util::parse_url("http://localhost:3000");
  e.is_protected = true;
  c.envs["prod"] = e;
  KnownProjects p;
  p.added = {c};
  p.all = {c};
  p.all_readable = readable;
  return p;
}

TEST(RequestLimits, FirstFaultInOrder) {
  struct Case {
    const char* what;
    std::function<void(RenderedRequest&)> change;
    std::uint32_t repeat;
    std::string error;  // empty: passes
  };
  const std::string long_path(8192 - std::string("http://localhost/").size(), 'a');
  const Case cases[] = {
      {"repeat 0 before anything", [](auto& r) { r.url = "ftp://x"; }, 0, "repeat must be 1 to 50"},
      {"repeat 51", [](auto&) {}, 51, "repeat must be 1 to 50"},
      {"repeat 50", [](auto&) {}, 50, ""},
      {"a bare path, quoted up to its query", [](auto& r) { r.url = "/api/x?token=abc"; }, 1,
       "/api/x is not an absolute URL (is {{baseUrl}} defined? pass an env)"},
      {"ftp", [](auto& r) { r.url = "ftp://localhost/x"; }, 1,
       "only http and https URLs can be requested"},
      {"URL of 8192 bytes", [&](auto& r) { r.url = "http://localhost/" + long_path; }, 1, ""},
      {"URL of 8193 bytes", [&](auto& r) { r.url = "http://localhost/a" + long_path; }, 1,
       "the URL is longer than 8192 bytes"},
      {"query merged before the length check",
       [&](auto& r) {
         r.url = "http://localhost/" + long_path;
         r.query = {{"q", "1"}};
       },
       1, "the URL is longer than 8192 bytes"},
      {"target", [](auto& r) { r.url = "http://169.254.169.254/"; }, 1,
       "refused: that address is a cloud metadata service"},
      {"65 headers",
       [](auto& r) {
         for (int i = 0; i < 65; ++i) r.headers.try_emplace(std::to_string(i), "v");
       },
       1, "at most 64 headers"},
      {"64 headers",
       [](auto& r) {
         for (int i = 0; i < 64; ++i) r.headers.try_emplace(std::to_string(i), "v");
       },
       1, ""},
      {"proxy header", [](auto& r) { r.headers["Proxy-Authorization"] = "x"; }, 1,
       "header proxy-authorization cannot be set: the transport owns it, and requests never send "
       "cookies"},
      {"host with blanks", [](auto& r) { r.headers[" Host "] = "x"; }, 1,
       "header  host  cannot be set: the transport owns it, and requests never send cookies"},
      {"cookie", [](auto& r) { r.headers["Cookie"] = "a=b"; }, 1,
       "header cookie cannot be set: the transport owns it, and requests never send cookies"},
      {"tab in a value", [](auto& r) { r.headers["X-A"] = "a\tb"; }, 1, ""},
      {"line feed in a value", [](auto& r) { r.headers["X-A"] = "a\nb"; }, 1,
       "header x-a: a value is at most 8192 bytes, on one line"},
      {"CR in a value", [](auto& r) { r.headers["X-A"] = "a\rb"; }, 1,
       "header x-a: a value is at most 8192 bytes, on one line"},
      {"NUL in a value", [](auto& r) { r.headers["X-A"] = std::string("a\0b", 3); }, 1,
       "header x-a: a value is at most 8192 bytes, on one line"},
      {"long value", [](auto& r) { r.headers["X-A"] = std::string(8193, 'v'); }, 1,
       "header x-a: a value is at most 8192 bytes, on one line"},
      {"get with a body",
       [](auto& r) {
         r.method = "get";
         r.body = model::TextBody{"x", std::nullopt};
       },
       1, "GET cannot have a body"},
      {"body over 256 KiB",
       [](auto& r) {
         r.method = "POST";
         r.body = model::TextBody{std::string(262145, 'x'), std::nullopt};
       },
       1, "the request body is 262145 bytes; the most a request sends is 256 KB"},
      {"body of 256 KiB",
       [](auto& r) {
         r.method = "POST";
         r.body = model::TextBody{std::string(262144, 'x'), std::nullopt};
       },
       1, ""},
  };
  for (const auto& c : cases) {
    RenderedRequest r = get("http://localhost:8080/x");
    c.change(r);
    const auto got = check_request_limits(r, {}, c.repeat, false, false, {});
    EXPECT_EQ(got ? std::string() : got.error().text(), c.error) << c.what;
  }
}

TEST(RequestLimits, BuildsTheUrlAndTheBody) {
  RenderedRequest r = get("http://LOCALHOST:8080/a/../b?x=1#frag");
  r.query = {{"b", "c d"}, {"a", "&"}};
  EXPECT_EQ(build_request_url(r), "http://localhost:8080/b?x=1&a=%26&b=c+d#frag");
  // An empty "?" or "#" at the end of the address is written in it though it adds nothing.
  for (const auto& [url, want] : std::vector<std::pair<std::string, std::string>>{
           {"http://localhost/p", "http://localhost/p?a=%26&b=c+d"},
           {"http://localhost/p?", "http://localhost/p?a=%26&b=c+d"},
           {"http://localhost/p#", "http://localhost/p?a=%26&b=c+d#"},
           {"http://localhost/p?#", "http://localhost/p?a=%26&b=c+d#"},
           {"http://localhost/p?#f", "http://localhost/p?a=%26&b=c+d#f"},
           {"http://localhost/p?x#", "http://localhost/p?x&a=%26&b=c+d#"}}) {
    r.url = url;
    EXPECT_EQ(build_request_url(r), want) << url;
  }

  r = get("http://localhost/x");
  r.method = " post ";
  r.body = model::JsonBody{json::Value::parse(R"({"b":1,"a":[true]})")};
  auto v = check_request_limits(r, {}, 1, false, false, {});
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->method, "POST");
  EXPECT_EQ(v->body, R"({"a":[true],"b":1})");
  EXPECT_EQ(v->headers, (std::vector<model::HeaderPair>{{"content-type", "application/json"}}));
  r.headers["Content-Type"] = "application/vnd+json";
  v = check_request_limits(r, {}, 1, false, false, {});
  EXPECT_EQ(v->headers, (std::vector<model::HeaderPair>{{"Content-Type", "application/vnd+json"}}));

  const auto form = encode_request_body(model::FormBody{{{"b", "x y"}, {"a", "1&2"}}});
  EXPECT_EQ((*form)->bytes, "a=1%262&b=x+y");
  EXPECT_EQ((*form)->content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ((*encode_request_body(model::TextBody{"t", std::nullopt}))->content_type,
            "text/plain; charset=utf-8");
  EXPECT_FALSE(*encode_request_body(model::NoBody{}));
}

TEST(RequestLimits, WritesAndRepeats) {
  struct Case {
    const char* what;
    std::string method;
    std::map<std::string, std::string> headers;
    std::string query;
    model::Body body;
    bool write;
  };
  const Case cases[] = {
      {"GET", "GET", {}, "", model::NoBody{}, false},
      {"options", " options ", {}, "", model::NoBody{}, false},
      {"POST", "POST", {}, "", model::NoBody{}, true},
      {"override to DELETE",
       "GET",
       {{"X-HTTP-Method-Override", "DELETE"}},
       "",
       model::NoBody{},
       true},
      {"override to get", "GET", {{"X-HTTP-Method-Override", "get"}}, "", model::NoBody{}, false},
      {"_method query", "GET", {}, "?_METHOD=PUT", model::NoBody{}, true},
      {"_method number in JSON",
       "GET",
       {},
       "",
       model::JsonBody{json::Value::parse(R"({"_method":1})")},
       true},
      {"_method deeper in JSON",
       "GET",
       {},
       "",
       model::JsonBody{json::Value::parse(R"({"a":{"_method":"PUT"}})")},
       false},
      {"_method form field", "GET", {}, "", model::FormBody{{{"_Method", "patch"}}}, true},
  };
  for (const auto& c : cases) {
    const auto url = util::parse_url("http://localhost/x" + c.query);
    EXPECT_EQ(is_write_request(c.method, c.headers, url_query_pairs(*url), c.body), c.write)
        << c.what;
  }

  EXPECT_EQ(cap_repeat(true, true, 5, true).repeat, 1u);
  EXPECT_EQ(
      cap_repeat(true, true, 5, true).notes,
      std::vector<std::string>{"repeat capped at 1: writes are never repeated on a protected env"});
  EXPECT_EQ(cap_repeat(true, false, 5, false).notes,
            std::vector<std::string>{
                "repeat capped at 1: a write is repeated only with repeatWrites: true"});
  EXPECT_EQ(cap_repeat(true, false, 5, true).repeat, 5u);
  EXPECT_EQ(cap_repeat(false, true, 5, false).repeat, 5u);
  EXPECT_EQ(cap_repeat(true, false, 0, false).repeat, 0u);

  RenderedRequest post = get("http://127.0.0.1:3000/x");
  post.method = "POST";
  auto v = check_request_limits(post, protected_local_project(), 5, true, false, {});
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->protected_env, "prod");
  EXPECT_EQ(v->repeat, 1u);
  EXPECT_TRUE(v->write);
  EXPECT_FALSE(v->env_target);
  EXPECT_EQ(check_request_limits(post, protected_local_project(false), 1, false, false, {})
                .error()
                .text(),
            "refused: the .velkor/config.json of a known project could not be read, so a "
            "protected env cannot be ruled out; only reads are sent until it is fixed");
  EXPECT_TRUE(check_request_limits(get("http://127.0.0.1:3000/x"), protected_local_project(false),
                                   1, false, true, {}));
}

TEST(RequestLimits, InsecureTlsOnlyForLoopback) {
  project::ProjectConfig c;
  project::EnvConfig e;
  e.name = "staging";
  e.base_url = *util::parse_url("https://staging.example.com");
  c.envs["staging"] = e;
  KnownProjects p;
  p.added = {c};
  p.all = {c};
  auto v = check_request_limits(get("https://staging.example.com/x"), p, 1, false, false, {});
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_TRUE(v->env_target);
  EXPECT_EQ(v->env, "staging");
  EXPECT_EQ(check_request_limits(get("https://staging.example.com/x"), p, 1, false, true, {})
                .error()
                .text(),
            "insecureTls is only allowed for loopback targets; a remote server's certificate is "
            "always verified");
}

TEST(MaskedRequest, ShowsNoSecretAndNoCredential) {
  const std::string bullets(project::secret_mask);
  RenderedRequest display = get("http://localhost/u/s3cr3t-path/x?token=abc123&page=2");
  display.query = {{"q", "1"}};
  display.headers = {{"Authorization", "Bearer literal-token"},
                     {"X-Api-Key", bullets},
                     {"X-Long", std::string(3000, 'v')}};
  display.method = "post";
  display.body = model::FormBody{{{"password", "hunter2"}, {"user", "ann"}}};
  const MaskedRequest shown = render_request_masked(display, {"s3cr3t-path"});
  EXPECT_EQ(shown.method, "POST");
  EXPECT_EQ(shown.path, "/u/" + bullets + "/x");
  EXPECT_NE(shown.url.find("/u/" + bullets + "/x?"), std::string::npos) << shown.url;
  EXPECT_EQ(shown.url.find("abc123"), std::string::npos) << shown.url;
  EXPECT_NE(shown.url.find("page=2"), std::string::npos);
  ASSERT_EQ(shown.headers.size(), 3u);
  EXPECT_EQ(shown.headers[0], (model::HeaderPair{"Authorization", "[redacted]"}));
  EXPECT_EQ(shown.headers[1], (model::HeaderPair{"X-Api-Key", bullets}));
  EXPECT_EQ(shown.headers[2].second, util::clip_text(std::string(3000, 'v'), 1024, false));
  ASSERT_TRUE(shown.body);
  EXPECT_EQ(shown.body->find("hunter2"), std::string::npos) << *shown.body;
  EXPECT_NE(shown.body->find("user=ann"), std::string::npos) << *shown.body;

  // A url that does not build is still reported, its query redacted by name all the same.
  const MaskedRequest bare = render_request_masked(get("/login?token=abc123&x=1"), {});
  EXPECT_EQ(bare.path, "/login");
  EXPECT_EQ(bare.url.find("abc123"), std::string::npos) << bare.url;
  EXPECT_NE(bare.url.find("x=1"), std::string::npos) << bare.url;

  // A pasted body nested 100000 deep is no JSON to the reader: it is shown as text, with its
  // credentials hidden by name.
  RenderedRequest deep = get("http://localhost/x");
  deep.method = "POST";
  deep.body = model::TextBody{R"({"password":"hunter2-deep","list":)" + std::string(100000, '[') +
                                  std::string(100000, ']') + "}",
                              "application/json"};
  const MaskedRequest deep_shown = render_request_masked(deep, {});
  ASSERT_TRUE(deep_shown.body);
  EXPECT_EQ(deep_shown.body->find("hunter2"), std::string::npos);
  EXPECT_NE(deep_shown.body->find("[redacted]"), std::string::npos);

  RenderedRequest big = get("http://localhost/x");
  big.method = "POST";
  big.body = model::TextBody{std::string(262145, 'x'), std::nullopt};
  EXPECT_FALSE(render_request_masked(big, {}).body);
}

}  // namespace
}  // namespace velkor::requests
