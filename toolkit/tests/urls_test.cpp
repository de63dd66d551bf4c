/*
 * Checks the URL helpers against tables of input text and exact expected text.
 * normalize_url_to_open takes what a user may type and adds a scheme, while parse_url accepts only
 * complete URLs; the two origin functions work on what parse_url returns. Those two differ on
 * purpose-built rows, such as a host with a final dot, so their tables must not be merged. The
 * tests share no state and can run in any order.
 */
#include "util/urls.hpp"

#include <gtest/gtest.h>

using namespace velkor::util;

TEST(NormalizeUrlToOpen, AcceptedTextsAndTheirUrls) {
  // Without a scheme, text that starts with localhost or a loopback address gets http and other
  // hosts get https. The choice goes by the start of the text, so localhostel.example.org gets
  // http too. A name before a port is not taken for a scheme, a default port is dropped, and an
  // empty user part before @ is accepted.
  const std::pair<std::string, std::string> cases[] = {
      {"  example.com  ", "https://example.com/"},
      {"localhost:3000/app", "http://localhost:3000/app"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"[::1]:5173", "http://[::1]:5173/"},
      {"LOCALHOST", "http://localhost/"},
      {"shop.example:8080/path", "https://shop.example:8080/path"},
      {"localhostel.example.org", "http://localhostel.example.org/"},
      {"HTTPS://Example.COM:443/a", "https://example.com/a"},
      {"http://@host.example/", "http://host.example/"},
  };
  for (const auto& [text, href] : cases) {
    auto url = normalize_url_to_open(text);
    ASSERT_TRUE(url) << text << ": " << url.error().text();
    EXPECT_EQ(url->href, href) << text;
  }
}

TEST(NormalizeUrlToOpen, RefusalsInStepOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"   ", "empty URL"},
      {std::string(4097, 'a'), "URL longer than 4096 characters"},
      {"http://a b/", "URL contains whitespace or control characters"},
      {"http://a\xC2\xA0"
       "b/",
       "URL contains whitespace or control characters"},
      {"JavaScript:alert(1)", "only http and https URLs can be opened"},
      {"data:text/html,x", "only http and https URLs can be opened"},
      {"javascript://x", "only http and https URLs can be opened, not javascript:"},
      {"file:///C:/site/index.html", "only http and https URLs can be opened, not file:"},
      {"ftp://example.com/", "only http and https URLs can be opened, not ftp:"},
      {"http://user:pw@example.com/", "URLs with embedded credentials are refused"},
      {"http://user@example.com/", "URLs with embedded credentials are refused"},
      {"mailto:a@b.example", "URLs with embedded credentials are refused"},
  };
  for (const auto& [text, message] : cases) {
    auto url = normalize_url_to_open(text);
    ASSERT_FALSE(url) << text;
    // The row's text is cut for the failure output, since one of the rows is 4097 characters long.
    EXPECT_EQ(url.error().text(), message) << text.substr(0, 40);
  }
  auto bad = normalize_url_to_open("://x");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("not a URL: ")) << bad.error().text();
  // Exactly at the limit passes the length rule.
  EXPECT_TRUE(normalize_url_to_open(std::string(4096 - 8, 'a').insert(0, "example.")).has_value());
}

TEST(UrlOrigin, Serialisations) {
  // A final dot on the host is dropped. For ws the default port is written after a name but not
  // after an IP address. A blob URL takes the origin of the URL inside it, or null if that does
  // not parse.
  const std::pair<std::string, std::string> cases[] = {
      {"https://Example.com:443/x", "https://example.com"},
      {"http://example.com./", "http://example.com"},
      {"http://example.com:8080/", "http://example.com:8080"},
      {"ws://example.com/socket", "ws://example.com:80"},
      {"ws://127.0.0.1/", "ws://127.0.0.1"},
      {"wss://[::1]:444/", "wss://[::1]:444"},
      {"file:///tmp/x", "null"},
      {"blob:https://example.com/uuid", "https://example.com"},
      {"blob:not a url", "null"},
      {"mailto:x@example.com", "null"},
  };
  for (const auto& [text, origin] : cases) {
    auto url = parse_url(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(url_origin(*url), origin) << text;
  }
}

TEST(SameHost, Pairs) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // Hosts are compared in normalised form, so 127.1 and 0x7f.0.0.1 both equal 127.0.0.1. Names are
  // not resolved, so localhost differs from its address. Text that is no valid host, such as a/b
  // or nothing, is not even the same as itself.
  const Case cases[] = {
      {"Example.COM.", "example.com", true},
      {"[::1]", "::1", true},
      {"::1", "0:0:0:0:0:0:0:1", true},
      {"[::1]", "0:0:0:0:0:0:0:1", true},
      {"127.1", "127.0.0.1", true},
      {"0x7f.0.0.1", "127.0.0.1", true},
      {"localhost", "127.0.0.1", false},
      {"", "", false},
      {"bücher.example", "xn--bcher-kva.example", true},
      {"a.example", "b.example", false},
      {"a/b", "a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_host(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(ParseUrl, FailureDescriptionsNameTheFault) {
  EXPECT_EQ(parse_url("example.com").error().text(), "relative URL without a base");
  // Ports end at 65535.
  EXPECT_EQ(parse_url("http://example.com:99999/").error().text(), "invalid port number");
  EXPECT_EQ(parse_url("http://[::1/").error().text(), "invalid IPv6 address");
}

TEST(FormEncoding, EncodesAndDecodesLikeTheUrlStandard) {
  // The accented letter is two bytes in UTF-8 and each is escaped. The tilde is escaped too,
  // although many other encoders leave it.
  EXPECT_EQ(form_urlencode("a b&c=d*-._~/+%\u00e9"), "a+b%26c%3Dd*-._%7E%2F%2B%25%C3%A9");
  EXPECT_EQ(form_urlencode(""), "");
  // Empty pieces between ampersands are skipped, and a piece splits at its first equals sign, so
  // b==c has the value =c. A malformed escape stays as written, invalid UTF-8 becomes U+FFFD, and
  // a leading question mark is part of the name.
  const std::pair<std::string, std::vector<FormPair>> cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&&a&b==c&", {{"a", ""}, {"b", "=c"}}},
      {"q=a+b%26c&%E2%82%AC=%zz", {{"q", "a b&c"}, {"\u20ac", "%zz"}}},
      {"bad=%FF", {{"bad", "\ufffd"}}},
      {"?a=1", {{"?a", "1"}}},
      {"", {}},
  };
  for (const auto& [text, pairs] : cases) EXPECT_EQ(form_decode(text), pairs) << text;
  EXPECT_EQ(form_encode({{"a b", "x&y"}, {"", ""}}), "a+b=x%26y&=");
}

TEST(AsciiOrigin, AsAPageWritesIt) {
  // Unlike url_origin, this keeps the final dot of a host.
  const std::pair<std::string, std::string> cases[] = {
      {"https://Example.COM./a?b#c", "https://example.com."},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080"},
      {"https://example.com:443/", "https://example.com"},
      {"http://[::1]:80/", "http://[::1]"},
      {"blob:https://a.example:8443/uuid", "https://a.example:8443"},
      {"about:blank", "null"},
      {"file:///etc/passwd", "null"},
      {"data:text/plain,hi", "null"},
  };
  for (const auto& [text, origin] : cases) {
    auto url = parse_url(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(ascii_origin(*url), origin) << text;
  }
}

TEST(ResolveUrl, AgainstABase) {
  // An empty reference keeps the query and drops the fragment, ?q=1 replaces the query, and //
  // replaces the host but keeps the scheme.
  const std::string base = "http://127.0.0.1:9/app/page?x#f";
  EXPECT_EQ(resolve_url("/api/items", base)->href, "http://127.0.0.1:9/api/items");
  EXPECT_EQ(resolve_url("", base)->href, "http://127.0.0.1:9/app/page?x");
  EXPECT_EQ(resolve_url("?q=1", base)->href, "http://127.0.0.1:9/app/page?q=1");
  EXPECT_EQ(resolve_url("//other.example/x", base)->host, "other.example");
  // A bad reference fails despite a good base, and a good reference fails with a bad one.
  EXPECT_FALSE(resolve_url("http://[::1/", base));
  EXPECT_FALSE(resolve_url("/x", "not a url"));
}
