// The in-page fetch on our side: the request checks against the tab's address, the request handed
// to the page, and the page's answer read back.
#include "pagefetch/pagefetch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"

namespace velkor::pagefetch {
namespace {

// Has a port, a path, a query and a fragment, so the tests can show which parts a resolved URL or
// an origin keeps.
const std::string kTab = "http://127.0.0.1:8080/app/page?x=1#top";

// Returns the refusal's text. If the request passes after all, the empty string makes the caller's
// comparison fail as well.
std::string refusal(const json::Value& args, const std::string& tab = kTab) {
  auto got = parse_page_fetch_args(args, tab);
  EXPECT_FALSE(got) << args.dump();
  return got ? std::string() : got.error().text();
}

TEST(PageFetch, RequestsThatPass) {
  auto get = parse_page_fetch_args(json::Value{{"url", "/api/items"}}, kTab);
  ASSERT_TRUE(get) << get.error().text();
  EXPECT_EQ(get->method, "GET");
  EXPECT_EQ(get->url, "http://127.0.0.1:8080/api/items");
  // The origin keeps scheme, host and port, and drops the tab's path, query and fragment.
  EXPECT_EQ(get->expect_origin, "http://127.0.0.1:8080");
  EXPECT_FALSE(get->body);

  // An empty url is given, not missing: it resolves to the tab's own address without the fragment.
  EXPECT_EQ(parse_page_fetch_args(json::Value{{"url", ""}}, kTab)->url,
            "http://127.0.0.1:8080/app/page?x=1");
  // The method is trimmed and put in capitals before it is checked.
  EXPECT_EQ(parse_page_fetch_args(
                json::Value{{"url", "http://127.0.0.1:8080/x"}, {"method", " post "}}, kTab)
                ->method,
            "POST");
  // A null method or body counts as absent, so the method falls back to GET and the body is not
  // refused.
  EXPECT_EQ(
      parse_page_fetch_args(json::Value{{"url", "/"}, {"method", nullptr}, {"body", nullptr}}, kTab)
          ->method,
      "GET");

  // 32 headers are the most that pass; the test of refusals tries 33.
  json::Value headers = json::Value::object();
  for (int i = 0; i < 32; ++i) headers["x-h" + std::to_string(i)] = "v";
  EXPECT_TRUE(parse_page_fetch_args(json::Value{{"url", "/"}, {"headers", headers}}, kTab));

  // The body is exactly at its limit of 262144 bytes, and the two header names differ only in
  // case.
  auto both = parse_page_fetch_args(json::Value{{"url", "/"},
                                                {"method", "PUT"},
                                                {"headers", {{"Accept", "a/b"}, {"accept", "c/d"}}},
                                                {"body", std::string(262144, 'b')}},
                                    kTab);
  ASSERT_TRUE(both) << both.error().text();
  EXPECT_EQ(both->headers.size(), 2u);
  const json::Value spec = json::Value::parse(page_fetch_spec_json(*both));
  // Names are put in lower case here, so the two entries counted above become one. "Accept" sorts
  // before "accept", which makes "c/d" the later value and the one that stays.
  EXPECT_EQ(spec["headers"], (json::Value{{"accept", "c/d"}}));
  EXPECT_EQ(spec["expectOrigin"], "http://127.0.0.1:8080");
  EXPECT_EQ(spec["method"], "PUT");
  // A missing body is handed over as null and missing headers as an empty object, so the page
  // finds the same keys in either case.
  EXPECT_EQ(
      page_fetch_spec_json(*get),
      R"({"body":null,"expectOrigin":"http://127.0.0.1:8080","headers":{},"method":"GET","url":"http://127.0.0.1:8080/api/items"})");
}

TEST(PageFetch, RefusalsInOrder) {
  // Texts are compared in full. The method appears as normalised, so "connect" is reported as
  // CONNECT. A URL starting with // takes the tab's scheme but its own host, and its token is
  // redacted in the message. An https address with the same host and port is still another origin.
  // Only the first 40 characters of an overlong header name are repeated. An empty string counts
  // as a body, so GET refuses it, although null passes.
  const std::vector<std::pair<json::Value, std::string>> cases = {
      {{{"url", "/"}, {"method", 5}}, "method must be a string"},
      {{{"url", "/"}, {"method", ""}},
       "refused: method \"\" is not one of GET, HEAD, POST, PUT, PATCH, DELETE"},
      {{{"url", "/"}, {"method", "connect"}},
       "refused: method \"CONNECT\" is not one of GET, HEAD, POST, PUT, PATCH, DELETE"},
      {{{"method", "GET"}},
       "url is required: a path (/api/items) or an absolute URL on the tab's own origin"},
      {{{"url", std::string(4097, 'a')}}, "url longer than 4096 bytes"},
      {{{"url", "http://[::1/"}}, "refused: url does not parse"},
      {{{"url", "http://user:pw@127.0.0.1:8080/"}},
       "refused: a URL with a user name or password is never fetched"},
      {{{"url", "//other.example/x?token=abc"}},
       "refused: velkor.fetch only reaches the tab's own origin (http://127.0.0.1:8080); "
       "http://other.example/x?token=%5Bredacted%5D is not it. Open a tab on that site and fetch "
       "from there"},
      {{{"url", "https://127.0.0.1:8080/"}},
       "refused: velkor.fetch only reaches the tab's own origin (http://127.0.0.1:8080); "
       "https://127.0.0.1:8080/ is not it. Open a tab on that site and fetch from there"},
      {{{"url", "/"}, {"headers", "a"}}, "headers must be an object of strings"},
      {{{"url", "/"}, {"headers", {{"Authorization", "x"}}}},
       "refused: velkor.fetch never sets the authorization header. A credential does not go "
       "through a script's headers: the page's own session (cookies) is sent already, and there "
       "is no way to name a credential for a header"},
      {{{"url", "/"}, {"headers", {{"Proxy-Connection", "x"}}}},
       "refused: velkor.fetch never sets the proxy-connection header. A credential does not go "
       "through a script's headers: the page's own session (cookies) is sent already, and there "
       "is no way to name a credential for a header"},
      {{{"url", "/"}, {"headers", {{"Sec-Fetch-Mode", "x"}}}},
       "refused: velkor.fetch does not set the sec-fetch-mode header"},
      {{{"url", "/"}, {"headers", {{"Content-Length", "1"}}}},
       "refused: velkor.fetch does not set the content-length header"},
      {{{"url", "/"}, {"headers", {{"x_y", "1"}}}}, "refused: \"x_y\" is not a header name"},
      {{{"url", "/"}, {"headers", {{std::string(65, 'a'), "1"}}}},
       "refused: \"" + std::string(40, 'a') + "\" is not a header name"},
      {{{"url", "/"}, {"headers", {{"X-N", 1}}}}, "header \"X-N\" must be a string"},
      {{{"url", "/"}, {"headers", {{"X-N", "a\tb"}}}},
       "header \"X-N\": a value is at most 1024 characters, on one line"},
      {{{"url", "/"}, {"headers", {{"X-N", std::string(1025, 'a')}}}},
       "header \"X-N\": a value is at most 1024 characters, on one line"},
      {{{"url", "/"}, {"headers", {{"X-Note", "Bearer abcdefghijklmnopqrstuvwxyz0123456789"}}}},
       "refused: the value of header \"X-Note\": looks like a credential, and a script does "
       "not send those"},
      {{{"url", "/"}, {"body", 1}},
       "body must be a string (JSON.stringify an object yourself and set content-type)"},
      {{{"url", "/"}, {"method", "POST"}, {"body", std::string(262145, 'b')}},
       "body longer than 262144 bytes"},
      {{{"url", "/"}, {"body", ""}}, "GET cannot have a body"},
      {{{"url", "/"}, {"method", "head"}, {"body", "x"}}, "HEAD cannot have a body"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(refusal(args), text) << args.dump();

  // One header more than the limit.
  json::Value many = json::Value::object();
  for (int i = 0; i < 33; ++i) many["x-h" + std::to_string(i)] = "v";
  EXPECT_EQ(refusal({{"url", "/"}, {"headers", many}}), "at most 32 headers");
  // The tab's own address is checked after the URL argument is there, before it is resolved.
  EXPECT_EQ(refusal({{"url", "http://[::1/"}}, "about:blank"),
            "refused: velkor.fetch needs a tab on an http(s) page; this one has no origin of its "
            "own (about:blank, a data: or file: page)");
  // An address that cannot be parsed gets other words than one that parses but has no origin, such
  // as about:blank.
  EXPECT_EQ(refusal({{"url", "/"}}, "not a url"),
            "refused: the tab's address cannot be read, so its origin is unknown");
  // A url that is not a string counts as missing, and that is reported before the unusable tab
  // address.
  EXPECT_EQ(refusal({{"url", 1}}, "about:blank"),
            "url is required: a path (/api/items) or an absolute URL on the tab's own origin");
}

TEST(PageFetch, AnswersReadBack) {
  PageFetchSpec spec;
  spec.method = "POST";
  spec.url = "http://127.0.0.1:8080/api?token=abc&q=1";
  // The one-element X-Odd entry is no name and value pair, so nlohmann builds the headers as an
  // array instead of an object. The first two entries must still be read as headers from it.
  const json::Value page = {
      {"status", 1200},
      {"statusText", "Created\nnow"},
      {"type", "basic"},
      {"redirected", false},
      {"url", "http://elsewhere/"},
      {"headers", {{"Content-Type", "application/json"}, {"Set-Cookie", "s=1"}, {"X-Odd"}}},
      {"body", "{\"password\":\"p\",\"n\":1}"},
      {"bodyNote", nullptr},
      {"truncated", false},
      {"durationMs", 12.4}};
  auto got = parse_page_fetch_result(page.dump(), spec);
  ASSERT_TRUE(got) << got.error().text();
  // A status above the range is brought down to 999, which is not a success, so ok is false.
  EXPECT_EQ((*got)["status"], 999);
  EXPECT_EQ((*got)["ok"], false);
  // The line break is removed, not replaced by a space.
  EXPECT_EQ((*got)["statusText"], "Creatednow");
  // The address comes from the request, not from the page's own "url". The token's value is
  // redacted while q stays.
  EXPECT_EQ((*got)["url"], "http://127.0.0.1:8080/api?token=%5Bredacted%5D&q=1");
  EXPECT_EQ((*got)["method"], "POST");
  EXPECT_EQ((*got)["headers"]["content-type"], "application/json");
  EXPECT_EQ((*got)["headers"]["set-cookie"], "[redacted]");
  // The password's value must be gone from the returned body.
  EXPECT_EQ((*got)["body"].get<std::string>().find("\"p\""), std::string::npos);
  // Flags that are false and a note that is null are left out, so their presence alone carries
  // meaning.
  EXPECT_FALSE(got->contains("redirected"));
  EXPECT_FALSE(got->contains("truncated"));
  EXPECT_FALSE(got->contains("bodyNote"));
  // The fraction is dropped but the number stays floating point. The dumped text is compared
  // because nlohmann treats 12 and 12.0 as equal.
  EXPECT_EQ((*got)["durationMs"].dump(), "12.0");

  // A redirect arrives with status 0 and no body; the flag and the note are what tell the caller
  // why.
  const json::Value redirect = {{"status", 0},
                                {"redirected", true},
                                {"body", nullptr},
                                {"bodyNote", "the server answered with a redirect"}};
  auto moved = parse_page_fetch_result(redirect.dump(), spec);
  EXPECT_EQ((*moved)["redirected"], true);
  EXPECT_EQ((*moved)["ok"], false);
  EXPECT_FALSE(moved->contains("body"));
  EXPECT_EQ((*moved)["bodyNote"], "the server answered with a redirect");

  // A shortened body is still a success: truncated is reported beside ok and does not change it.
  auto cut = parse_page_fetch_result(
      json::Value{{"status", 200}, {"body", "abc"}, {"truncated", true}}.dump(), spec);
  EXPECT_EQ((*cut)["truncated"], true);
  EXPECT_EQ((*cut)["ok"], true);

  // Valid JSON that is not an object reads as an answer without members: status 0, no headers, and
  // the method and address of the request.
  auto odd = parse_page_fetch_result("[1,2]", spec);
  EXPECT_EQ(*odd, (json::Value{{"status", 0},
                               {"ok", false},
                               {"method", "POST"},
                               {"url", "http://127.0.0.1:8080/api?token=%5Bredacted%5D&q=1"},
                               {"headers", json::Value::object()}}));
  // Text that is not JSON is an error instead, and the message does not repeat what the page sent.
  EXPECT_EQ(parse_page_fetch_result("<html>", spec).error().text(),
            "the page returned a malformed fetch result");
}

}  // namespace
}  // namespace velkor::pagefetch
