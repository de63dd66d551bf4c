// Importing pasted requests: curl commands as browsers copy them, HAR logs and entries, request
// objects and bare JSON bodies; every credential becomes a variable to define.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "json/value.hpp"
#include "requests/credentials.hpp"
#include "requests/import/curl.hpp"
#include "requests/import/import.hpp"
#include "requests/store.hpp"
#include "secret_pieces.hpp"

namespace velkor::requests {
namespace {

// The imported request told in a few lines: what the tests compare.
std::string summary(const ImportedRequest& r) {
  std::string out = r.request.method + " " + r.request.url + "\n";
  out += "name: " + r.request.name + "\n";
  if (!r.request.query.empty()) out += "query: " + json::dump(json::Value(r.request.query)) + "\n";
  if (!r.request.headers.empty())
    out += "headers: " + json::dump(json::Value(r.request.headers)) + "\n";
  if (!std::holds_alternative<model::NoBody>(r.request.body))
    out += "body: " + json::dump(model::body_to_value(r.request.body)) + "\n";
  std::vector<std::string> names;
  for (const auto& v : r.variables_to_define) names.push_back(v.name);
  if (!names.empty()) out += fmt::format("vars: {}\n", fmt::join(names, ", "));
  if (!r.missing.empty()) out += fmt::format("missing: {}\n", fmt::join(r.missing, ", "));
  for (const auto& note : r.notes) out += "note: " + note + "\n";
  return out;
}

struct Case {
  std::string paste;
  std::string expected;  ///< the summary, or "error: " and the message
  std::optional<std::string> base_url = std::nullopt;
};

void check(const Case& c) {
  auto imported = import_request(c.paste, c.base_url);
  const std::string got = imported ? summary(*imported) : "error: " + imported.error().text();
  EXPECT_EQ(got, c.expected) << c.paste;
  if (!imported) return;
  // Whatever an import gives is a request the store would load back unchanged.
  const std::string file = model::saved_request_file_text(imported->request);
  auto loaded = parse_saved_request_text(file);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(*loaded, imported->request);
}

const std::string kJwt =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";
const std::string kKey = "a8Fk2LmQ9xZ4vB7nR1tY6uW3eS5dG0hJ";

TEST(ImportPaste, BrowserCurlCommands) {
  const Case cases[] = {
      // A browser's "copy as cURL" of a GET with a bearer token, cookies and a key in the query.
      {"curl 'https://api.example.com/v1/orders?page=2&api_key=" + kKey +
           "' \\\n"
           "  -H 'accept: application/json, text/plain, */*' \\\n"
           "  -H 'accept-language: en-US,en;q=0.9' \\\n"
           "  -H 'authorization: Bearer " +
           kJwt +
           "' \\\n"
           "  -b 'session=abc123; theme=dark' \\\n"
           "  -H 'referer: https://app.example.com/orders' \\\n"
           "  -H 'sec-ch-ua: \"Chromium\";v=\"120\"' \\\n"
           "  -H 'user-agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0.0.0 Safari/537.36' \\\n"
           "  --compressed",
       "GET {{baseUrl}}/v1/orders\n"
       "name: GET /v1/orders\n"
       "query: {\"api_key\":\"{{apiKey}}\",\"page\":\"2\"}\n"
       "headers: {\"accept\":\"application/json, text/plain, */*\",\"accept-language\":\"en-US,en;"
       "q=0.9\",\"authorization\":\"Bearer {{authToken}}\",\"referer\":\"https://app.example.com/"
       "orders\",\"sec-ch-ua\":\"\\\"Chromium\\\";v=\\\"120\\\"\",\"user-agent\":\"Mozilla/5.0 "
       "(X11; Linux x86_64) Chrome/120.0.0.0 Safari/537.36\"}\n"
       "vars: apiKey, authToken\n"
       "note: the cookie was dropped: saved requests never send cookies (use an Authorization "
       "header with a variable)\n",
       "https://api.example.com/"},
      // A POST whose JSON body needed $'…' quoting, with a key header and a password inside.
      {R"(curl 'https://api.example.com/v1/orders' \
  -H 'content-type: application/json' \
  -H 'x-api-key: sk_live_4eC39HqLyjWDarjtT1zdp7dc' \
  --data-raw $'{"items":[{"sku":"A1","qty":2}],"note":"caf\u00e9\\nline \'x\'","password":"hunter2"}' \
  --compressed)",
       "POST https://api.example.com/v1/orders\n"
       "name: POST /v1/orders\n"
       "headers: {\"content-type\":\"application/json\",\"x-api-key\":\"{{apiKey}}\"}\n"
       "body: {\"json\":{\"items\":[{\"qty\":2,\"sku\":\"A1\"}],\"note\":\"café\\nline "
       "'x'\",\"password\":\"{{password}}\"},\"type\":\"json\"}\n"
       "vars: apiKey, password\n"},
      // Lines broken with CR LF, a user and password, a url-encoded body.
      {"curl -X POST https://example.com/login \\\r\n  -u alice:secret \\\r\n"
       "  -d 'username=alice&password=s3cr3t&remember=1'\r\n",
       "POST https://example.com/login\n"
       "name: POST /login\n"
       "headers: {\"authorization\":\"Basic {{basicAuth}}\"}\n"
       "body: {\"form\":{\"password\":\"{{password}}\",\"remember\":\"1\",\"username\":\"alice\"},"
       "\"type\":\"form\"}\n"
       "vars: basicAuth, password\n"},
      // Data sent as a query with -G, flags in a cluster, options about the transfer.
      {"$ curl -sSLk -G --data-urlencode 'q=a b&c' -d limit=5 --output out.json "
       "--retry-all-errors=3 https://example.com/search",
       "GET https://example.com/search\n"
       "name: GET /search\n"
       "query: {\"limit\":\"5\",\"q\":\"a b&c\"}\n"
       "note: -k ignored: insecure TLS is a setting of the request, not imported\n"
       "note: option --retry-all-errors ignored\n"},
      // A webhook with a JSON body and no content type: two notes, webhook first.
      {R"(curl.exe https://hooks.slack.com/services/T000/B000/XXXX?x=1 --json '{"text":"hi"}' -H 'Accept: */*')",
       "POST {{webhookUrl}}\n"
       "name: POST {{webhookUrl}}\n"
       "headers: {\"accept\":\"*/*\",\"content-type\":\"application/json\"}\n"
       "body: {\"json\":{\"text\":\"hi\"},\"type\":\"json\"}\n"
       "vars: webhookUrl\n"
       "note: the URL is a webhook URL, which is itself a credential: it became {{webhookUrl}}\n"},
      {R"(curl -d '{"text":"hi"}' https://discord.com/api/webhooks/1/abc)",
       "POST {{webhookUrl}}\n"
       "name: POST {{webhookUrl}}\n"
       "headers: {\"content-type\":\"application/json\"}\n"
       "body: {\"json\":{\"text\":\"hi\"},\"type\":\"json\"}\n"
       "vars: webhookUrl\n"
       "note: the URL is a webhook URL, which is itself a credential: it became {{webhookUrl}}\n"
       "note: assumed content-type application/json (the body is JSON)\n"},
  };
  for (const auto& c : cases) check(c);
}

TEST(ImportPaste, CurlOptionsAndWords) {
  const Case cases[] = {
      {"curl -X POST https://a.test/x", "POST https://a.test/x\nname: POST /x\n"},
      {"curl -XPOST https://a.test/x", "POST https://a.test/x\nname: POST /x\n"},
      {"curl --request POST https://a.test/x", "POST https://a.test/x\nname: POST /x\n"},
      {"curl --request=post https://a.test/x", "POST https://a.test/x\nname: POST /x\n"},
      {"curl -X get https://a.test/x", "GET https://a.test/x\nname: GET /x\n"},
      {"curl -I https://a.test/", "HEAD https://a.test/\nname: HEAD /\n"},
      {"curl --output=o.txt https://a.test/ --output o2.txt -- https://b.test/",
       "GET https://a.test/\nname: GET /\nnote: a second URL was ignored\n"},
      {"curl -G -d a=1 -d b=2 https://a.test/",
       "GET https://a.test/\nname: GET /\nquery: "
       "{\"a\":\"1\",\"b\":\"2\"}\n"},
      {"curl -d a=1 -d b=2 https://a.test/",
       "POST https://a.test/\nname: POST /\nbody: {\"form\":{\"a\":\"1\",\"b\":\"2\"},\"type\":"
       "\"form\"}\n"},
      {"curl -X PUT -d a=1 -d b=2 https://a.test/",
       "PUT https://a.test/\nname: PUT /\nbody: {\"form\":{\"a\":\"1\",\"b\":\"2\"},\"type\":"
       "\"form\"}\n"},
      {"curl -X PUT --json '[1]' https://a.test/",
       "PUT https://a.test/\nname: PUT /\nheaders: "
       "{\"accept\":\"application/json\",\"content-type\":\"application/json\"}\nbody: "
       "{\"json\":[1],\"type\":\"json\"}\n"},
      {"curl --json '[1]' -X PUT -H 'Content-Type: text/json' https://a.test/",
       "PUT https://a.test/\nname: PUT /\nheaders: "
       "{\"accept\":\"application/json\",\"content-type\":\"text/json\"}\nbody: "
       "{\"json\":[1],\"type\":\"json\"}\n"},
      {"curl -H 'X-Empty:' -H 'bad header' -H 'Custom: a : b ' https://a.test/",
       "GET https://a.test/\nname: GET /\nheaders: {\"custom\":\"a : b\",\"x-empty\":\"\"}\n"
       "note: a header without a name was ignored\n"},
      {"curl -b cookies.txt -b 'sid=1' -A agent/1 -e https://r.test/ https://a.test/",
       "GET https://a.test/\nname: GET /\nheaders: "
       "{\"referer\":\"https://r.test/\",\"user-agent\":\"agent/1\"}\n"
       "note: a cookie file (-b file) was ignored\n"
       "note: the cookie was dropped: saved requests never send cookies (use an Authorization "
       "header with a variable)\n"},
      {"curl --data-urlencode 'q=a b&c' --data-urlencode '=x y' --data-urlencode 'p q' "
       "--data-urlencode 'mail=x@y' -G https://a.test/",
       "GET https://a.test/\nname: GET /\nquery: "
       "{\"mail\":\"x@y\",\"p q\":\"\",\"q\":\"a b&c\",\"x y\":\"\"}\n"},
      {"curl --data-raw @x https://a.test/",
       "POST https://a.test/\nname: POST /\nbody: {\"text\":\"@x\",\"type\":\"text\"}\n"},
      {"curl https://a.test/ # a comment\n -H 'A: 1'",
       "GET https://a.test/\nname: GET /\n"
       "headers: {\"a\":\"1\"}\n"},
      {"curl \"https://a.test/\\$x\" -H \"A: \\\"q\\\" \\n\"",
       "GET https://a.test/$x\nname: GET /$x\nheaders: {\"a\":\"\\\"q\\\" \\\\n\"}\n"},
      {"curl https://a.test/ -H $'X: \\x41\\xZZ\\u00e9'",
       "GET https://a.test/\nname: GET /\nheaders: {\"x\":\"A\\\\xZZ\u00e9\"}\n"},
      {"curl -k --insecure --unknown=1 https://a.test/",
       "GET https://a.test/\nname: GET /\nnote: -k ignored: insecure TLS is a setting of the "
       "request, not imported\nnote: --insecure ignored: insecure TLS is a setting of the request, "
       "not imported\nnote: option --unknown ignored\n"},
      {"curl -H 'a b: 1' https://a.test/", "error: header name \"a b\" is not valid"},
      {"curl -X FETCH https://a.test/",
       "error: method \"FETCH\" is not one of GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS"},
      {"curl https://a.test/ -H", "error: -H needs a value"},
      {"curl https://a.test/ --header", "error: --header needs a value"},
      {"curl https://a.test/ --output", "GET https://a.test/\nname: GET /\n"},
      {"curl -d @body.json https://a.test/",
       "error: data read from a file (-d @file) is not supported: paste the body instead"},
      {"curl --data-urlencode a@b=c https://a.test/",
       "error: data read from a file (--data-urlencode @file) is not supported: paste the value "
       "instead"},
      {"curl --json @x https://a.test/",
       "error: --json @file is not supported: paste the JSON instead"},
      {"curl -F a=1 https://a.test/",
       "error: multipart forms (-F) are not supported in v1: send the fields as a JSON or "
       "url-encoded body"},
      {"curl -T f https://a.test/", "error: uploading a file (-T) is not supported"},
      {"curl 'https://a.test/", "error: unterminated ' quote in the curl command"},
      {"curl \"https://a.test/", "error: unterminated \" quote in the curl command"},
      {"curl $'https://a.test/\\'", "error: unterminated $'\u2026' quote in the curl command"},
      {"CURL https://a.test/", "error: not a curl command and not valid JSON"},
      {"$ ", "error: not a curl command and not valid JSON"},
      {" \n\t ",
       "error: nothing to import: paste a curl command, a HAR entry, a request object or a JSON "
       "body"},
  };
  for (const auto& c : cases) check(c);
}

// A user name and password in any URL, and every option's value, stay out of what is kept:
// the URL, the request's name, the file, the notes.
TEST(ImportPaste, CredentialsAndOptionValuesNeverBecomeTheUrlOrStayInTheRequest) {
  const std::string pw = "Xk9mQ2vL7pR4tW8zB3nJ5hY1";
  const std::string basic =
      "headers: {\"authorization\":\"Basic {{basicAuth}}\"}\nvars: basicAuth\n";
  const Case cases[] = {
      // No scheme: curl sends the user name and password as Basic authentication.
      {"curl ann:" + pw + "@127.0.0.1:18931/api/x",
       "GET 127.0.0.1:18931/api/x\nname: GET 127.0.0.1:18931/api/x\n" + basic},
      {"curl ftp://bob:" + pw + "@files.test/pub/x",
       "GET ftp://files.test/pub/x\nname: GET /pub/x\n" + basic},
      {"curl 'https://bob:" + pw + "@a.test/x?q=1'",
       "GET https://a.test/x\nname: GET /x\nquery: {\"q\":\"1\"}\n" + basic},
      {"curl 'http:bob:" + pw + "@a.test/x'", "GET http://a.test/x\nname: GET /x\n" + basic},
      {"curl 'ws://" + pw + "@a.test/x'", "GET ws://a.test/x\nname: GET /x\n" + basic},
      // Options that take a value, which must never be read as the URL.
      {"curl -r 0-99 https://a.test/x",
       "GET https://a.test/x\nname: GET /x\nnote: option -r ignored\n"},
      {"curl --max-filesize 100000 --noproxy '*' --unix-socket /var/run/docker.sock "
       "https://a.test/x",
       "GET https://a.test/x\nname: GET /x\nnote: option --max-filesize ignored\n"
       "note: option --noproxy ignored\nnote: option --unix-socket ignored\n"},
      // A proxy's password is the proxy's business: passed over without a trace.
      {"curl -U proxy:" + pw + " -x http://u:" + pw + "@proxy.test:8080 https://a.test/x",
       "GET https://a.test/x\nname: GET /x\n"},
      {"curl --proxy-user=proxy:" + pw + " https://a.test/x",
       "GET https://a.test/x\nname: GET /x\n"},
      {"curl --oauth2-bearer " + pw + " https://a.test/x",
       "GET https://a.test/x\nname: GET /x\nheaders: {\"authorization\":\"Bearer "
       "{{authToken}}\"}\nvars: authToken\n"},
      {"curl --url-query 'token=" + pw +
           "' --url-query 'q=a b' --url-query '+r=a%20b' "
           "https://a.test/x",
       "GET https://a.test/x\nname: GET /x\nquery: "
       "{\"q\":\"a b\",\"r\":\"a b\",\"token\":\"{{token}}\"}\nvars: token\n"},
      {"curl --url-query @file https://a.test/x",
       "error: data read from a file (--url-query @file) is not supported: paste the value "
       "instead"},
  };
  for (const auto& c : cases) {
    check(c);
    auto imported = import_request(c.paste, std::nullopt);
    if (!imported) continue;
    const std::string kept = model::saved_request_file_text(imported->request) +
                             request_slug(imported->request.name) + summary(*imported);
    EXPECT_EQ(testing::leaked_piece(kept, {pw}), std::nullopt) << c.paste << "\n" << kept;
  }
}

TEST(ImportPaste, SplitsWordsLikeAShell) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"curl 'https://a.test/' -H 'X-A:  b '", {"curl", "https://a.test/", "-H", "X-A:  b "}},
      {"a''b '' \"\" x\\ y", {"ab", "", "", "x y"}},
      {"a \\\n b \\\r\n c\\\rd \\", {"a", "b", "cd"}},
      {"x\\\ny", {"xy"}},
      {"'a\\b' \"a\\b\" \"\\$\\`\\\\\" \"a\\\nb\"", {"a\\b", "a\\b", "$`\\", "ab"}},
      {"$'\\n\\t\\r\\\"\\'\\\\\\q' $x", {"\n\t\r\"'\\\\q", "$x"}},
      {"$'\\u263A\\U0001F600\\x4a\\xg\\uD800'", {"\u263A\U0001F600J\\xg\\uD800"}},
      {"a#b #c d\ne", {"a#b", "e"}},
      {"^ `x`", {"^", "`x`"}},
  };
  for (const auto& [text, words] : cases) {
    auto split = split_curl_words(text);
    ASSERT_TRUE(split.has_value()) << text << ": " << split.error().text();
    EXPECT_EQ(*split, words) << text;
  }
}

TEST(ImportPaste, HarLogsAndEntries) {
  const std::string har = R"({"log": {"version": "1.2", "creator": {"name": "WebInspector",
    "version": "537.36"}, "pages": [], "entries": [
    {"startedDateTime": "2024-05-01T10:00:00.000Z", "time": 12.3,
     "request": {"method": "post", "url": "https://app.example.com/api/login?next=%2Fhome",
       "httpVersion": "http/2.0",
       "headers": [{"name": ":authority", "value": "app.example.com"},
                   {"name": ":method", "value": "POST"},
                   {"name": "content-type", "value": "application/x-www-form-urlencoded"},
                   {"name": "cookie", "value": "sid=1"},
                   {"name": "Content-Length", "value": "30"}, {"name": "Host", "value": "x"},
                   {"name": "origin", "value": "https://app.example.com"}, {"name": "x"}, 5],
       "queryString": [{"name": "next", "value": "/home"}], "cookies": [], "headersSize": -1,
       "bodySize": 30,
       "postData": {"mimeType": "application/x-www-form-urlencoded", "text": "",
                    "params": [{"name": "user", "value": "a b"},
                               {"name": "password", "value": "x&y"}, {"value": "no name"}]}},
     "response": {"status": 200, "content": {"size": 2, "mimeType": "application/json"}},
     "timings": {"send": 0, "wait": 10, "receive": 1}},
    {"request": {"method": "GET", "url": "https://app.example.com/second"}}]}})";
  const Case cases[] = {
      {har,
       "POST https://app.example.com/api/login\n"
       "name: POST /api/login\n"
       "query: {\"next\":\"/home\"}\n"
       "headers: {\"content-type\":\"application/x-www-form-urlencoded\",\"origin\":\"https://"
       "app.example.com\"}\n"
       "body: {\"form\":{\"password\":\"{{password}}\",\"user\":\"a b\"},\"type\":\"form\"}\n"
       "vars: password\n"
       "note: the cookie was dropped: saved requests never send cookies (use an Authorization "
       "header with a variable)\n"},
      // A multipart body given as text keeps its type without the boundary.
      {R"({"request": {"method": "POST", "url": "https://a.test/up", "postData": {
          "mimeType": "multipart/form-data; boundary=----x", "text": "------x\r\nfield\r\n"}}})",
       "POST https://a.test/up\nname: POST /up\nbody: {\"contentType\":\"multipart/form-data\","
       "\"text\":\"------x\\r\\nfield\\r\\n\",\"type\":\"text\"}\n"},
      {R"({"request": {"method": "POST", "url": "https://a.test/up", "postData": {
          "mimeType": "multipart/form-data; boundary=----x", "params": []}}})",
       "error: multipart forms are not supported in v1: send the fields as a JSON or url-encoded "
       "body"},
      {R"({"request": {"method": "POST", "url": "https://a.test/x", "headers": [{"name":
          "Content-Type", "value": "text/plain"}], "postData": {"mimeType": "application/json",
          "text": "{\"a\":1}", "params": [{"name": "b"}]}}})",
       "POST https://a.test/x\nname: POST /x\nbody: "
       "{\"contentType\":\"text/plain\",\"text\":\"{\\\"a\\\":1}\",\"type\":\"text\"}\n"},
      {R"({"request": {"method": "PUT", "url": "https://a.test/x", "postData": {"mimeType":
          "application/json; charset=utf-8", "text": "{\"a\":1}"}}})",
       "PUT https://a.test/x\nname: PUT /x\nheaders: {\"content-type\":\"application/json\"}\n"
       "body: {\"json\":{\"a\":1},\"type\":\"json\"}\n"},
      {R"({"request": {"url": "https://a.test/x", "postData": {"mimeType": "text/plain",
          "text": ""}}})",
       "GET https://a.test/x\nname: GET /x\n"},
      {R"({"request": {"url": "https://a.test/x", "headers": [{"name": "", "value": "1"}]}})",
       "error: header name \"\" is not valid"},
      {R"({"log": {"entries": []}})", "error: the HAR has no entries"},
      // A log is read in one pass that keeps only its first entry, yet accepts exactly what a
      // parse of the whole text accepts.
      {R"({"log": {"entries": [{"request": {"url": "https://a.test/x"}}, )" +
           std::string(130, '[') + std::string(130, ']') + "]}}",
       "error: not a curl command and not valid JSON"},
      {R"({"log": {"entries": [{"request": {"url": "https://a.test/x"}}]}, "x": [1,]})",
       "error: not a curl command and not valid JSON"},
      {R"({"log": {"creator": {"version": "\ud83d"}, "entries": [{"request": {"url": "x"}}]}})",
       "error: not a curl command and not valid JSON"},
      {R"({"log": {"entries": [{"request": {"url": "https://a.test/x"}}, {"time": 1e400}]}})",
       "error: not a curl command and not valid JSON"},
      {R"({"log": {"entries": [{"request": {"url": "https://a.test/x"}}]},
          "log": {"entries": [{"request": {"url": "https://b.test/y"}}], "\u0065ntries": 5}})",
       "error: the HAR has no entries"},
      {R"({"log": {"entries": [{"request": {"url": "https://a.test/x"}}]},
          "log": {"pages": [], "entries": [{"request": {"url": "https://b.test/y"}}, 1]}})",
       "GET https://b.test/y\nname: GET /y\n"},
      {R"({"log": 5, "request": {"url": "x"}})", "error: the HAR has no entries"},
      {R"({"request": {"url": 5}, "x": 1})", "GET {{baseUrl}}/\nname: GET /\nmissing: url\n"},
  };
  for (const auto& c : cases) check(c);
}

TEST(ImportPaste, RequestObjectsAndBareBodies) {
  const Case cases[] = {
      {R"({"method": "put", "url": "/v1/items/42?limit=5", "headers": {"X-Count": 3,
          "Authorization": "Token abc123def456"}, "query": {"b": "2", "a": true},
          "body": {"name": "x", "client_secret": "****"}})",
       "PUT /v1/items/42?limit=5\n"
       "name: PUT /v1/items/42\n"
       "query: {\"a\":\"true\",\"b\":\"2\"}\n"
       "headers: {\"authorization\":\"Token {{authToken}}\",\"x-count\":\"3\"}\n"
       "body: {\"json\":{\"client_secret\":\"{{clientSecret}}\",\"name\":\"x\"},\"type\":"
       "\"json\"}\n"
       "vars: authToken, clientSecret\n"},
      {R"({"url": "https://a.test/x", "method": 5, "headers": [{"name": "A", "value": "1"},
          {"name": "B"}, {"name": "C", "value": "3"}], "body": "plain text"})",
       "POST https://a.test/x\nname: POST /x\nheaders: {\"a\":\"1\",\"c\":\"3\"}\nbody: "
       "{\"text\":\"plain text\",\"type\":\"text\"}\n"},
      {R"({"url": "https://a.test/x", "method": "GET", "expect": {}})",
       "POST {{baseUrl}}/\nname: POST /\nbody: {\"json\":{\"expect\":{},\"method\":\"GET\","
       "\"url\":\"https://a.test/x\"},\"type\":\"json\"}\nmissing: method, url\nnote: a bare "
       "JSON body: choose the method and the URL\n"},
      {"null",
       "POST {{baseUrl}}/\nname: POST /\nbody: {\"json\":null,\"type\":\"json\"}\nmissing: "
       "method, url\nnote: a bare JSON body: choose the method and the URL\n"},
      {"{\"a\": 1", "error: not a curl command and not valid JSON"},
  };
  for (const auto& c : cases) check(c);
}

TEST(ImportPaste, UrlsHeadersAndBodiesInTheTail) {
  const Case cases[] = {
      {"curl", "GET {{baseUrl}}/\nname: GET /\nmissing: url\n"},
      {"curl 'https://user:pw@Example.COM:443/v1?b=2&a=1#frag'",
       "GET https://example.com/v1\nname: GET /v1\nquery: {\"a\":\"1\",\"b\":\"2\"}\n"
       "headers: {\"authorization\":\"Basic {{basicAuth}}\"}\nvars: basicAuth\n"},
      {"curl 'https://a.test/x?x=1&x=2'",
       "GET https://a.test/x?x=1&x=2\nname: GET /x\n"
       "note: the URL repeats a query parameter, so its query stays in the URL\n"},
      {"curl 'https://a.test/x?x=1&x=" + kKey + "'",
       "GET https://a.test/x\nname: GET /x\n"
       "note: the URL repeats a query parameter, so its query stays in the URL\n"
       "note: the URL's query holds a credential: split it into query parameters so it can "
       "become a variable\n"},
      {"curl /v1/items?limit=5", "GET /v1/items?limit=5\nname: GET /v1/items\n"},
      {"curl https://a.test", "GET {{baseUrl}}/\nname: GET /\n", "https://a.test/"},
      {"curl https://a.testing/x", "GET https://a.testing/x\nname: GET /x\n", "https://a.test"},
      {"curl 'https://a.test/users/" + kKey + "/keys/" + kJwt + "/507f1f77bcf86cd799439011'",
       "GET https://a.test/users/{{pathSecret}}/keys/{{pathSecret2}}/507f1f77bcf86cd799439011\n"
       "name: GET /users/%7B%7BpathSecret%7D%7D/keys/%7B%7BpathSecret2%7D%7D/"
       "507f1f77bcf86cd799439011\n"
       "vars: pathSecret, pathSecret2\n"
       "note: 2 URL path segment(s) looked like a credential and became variables\n"},
      {"curl 'https://a.test/a%2Fb/123e4567-e89b-12d3-a456-426614174000'",
       "GET https://a.test/a%2Fb/123e4567-e89b-12d3-a456-426614174000\n"
       "name: GET /a%2Fb/123e4567-e89b-12d3-a456-426614174000\n"},
      {"curl https://a.test/ -H 'Cookie: a=1' -H 'Proxy-Connection: x' -H 'Host: h' "
       "-H 'X-Api-Key: k1' -H 'x-api-key: k2' -H 'x-note: ****' -H 'Authorization: Digest "
       "realm=x' -H 'Proxy-Authorization: Basic xyz'",
       "GET https://a.test/\nname: GET /\nheaders: {\"authorization\":\"Digest "
       "{{authToken}}\",\"x-api-key\":\"{{apiKey}}\",\"x-note\":\"{{note}}\"}\n"
       "vars: apiKey, note, authToken\n"
       "note: the cookie was dropped: saved requests never send cookies (use an Authorization "
       "header with a variable)\n"
       "note: header proxy-connection was dropped: saved requests never go through a proxy\n"
       "note: header host was dropped: the transport sets it\n"
       "note: header proxy-authorization was dropped: saved requests never go through a proxy\n"},
      {"curl https://a.test/ -H 'Authorization: Basic {{creds}}' -u a:b",
       "GET https://a.test/\nname: GET /\nheaders: {\"authorization\":\"Basic {{creds}}\"}\n"},
      {"curl https://a.test/ -H 'Authorization: x-1 abc' -H 'X-Token: abc{{x}}'",
       "GET https://a.test/\nname: GET /\nheaders: "
       "{\"authorization\":\"{{authToken}}\",\"x-token\":\"{{token}}\"}\nvars: authToken, token\n"},
      {"curl https://a.test/ -H 'Authorization: tok' -H 'authorization: basic abc'",
       "GET https://a.test/\nname: GET /\nheaders: {\"authorization\":\"Basic {{basicAuth}}\"}\n"
       "vars: authToken, basicAuth\n"},
      {"curl https://a.test/ -G -d id=123e4567-e89b-12d3-a456-426614174000 -d n=42 -d token= "
       "-d t2=[redacted] -d key=" +
           kKey,
       "GET https://a.test/\nname: GET /\nquery: "
       "{\"id\":\"123e4567-e89b-12d3-a456-426614174000\",\"key\":\"{{key}}\",\"n\":\"42\",\"t2\":"
       "\"{{t2}}\",\"token\":\"\"}\nvars: key, t2\n"},
      {"curl https://a.test/ -H 'Content-Type: text/plain' -d a=1",
       "POST https://a.test/\nname: POST /\nbody: "
       "{\"contentType\":\"text/plain\",\"text\":\"a=1\",\"type\":\"text\"}\n"},
      {"curl https://a.test/ -H 'Content-Type: text/plain' -d '{\"x\":1}'",
       "POST https://a.test/\nname: POST /\nbody: "
       "{\"contentType\":\"text/plain\",\"text\":\"{\\\"x\\\":1}\",\"type\":\"text\"}\n"},
      // Only the media type is lower-cased: a multipart boundary is matched byte for byte.
      {"curl https://a.test/ -H 'Content-Type: Multipart/Form-Data; boundary=AbC' "
       "--data-binary $'--AbC\\r\\nContent-Disposition: form-data; name=\"n\"\\r\\n\\r\\n1\\r\\n"
       "--AbC--'",
       "POST https://a.test/\nname: POST /\nbody: "
       "{\"contentType\":\"multipart/form-data; boundary=AbC\",\"text\":\"--AbC\\r\\n"
       "Content-Disposition: form-data; name=\\\"n\\\"\\r\\n\\r\\n1\\r\\n--AbC--\","
       "\"type\":\"text\"}\n"},
      {"curl https://a.test/ -H 'Content-Type: application/json' -d 'not json'",
       "POST https://a.test/\nname: POST /\nheaders: {\"content-type\":\"application/json\"}\n"
       "body: {\"text\":\"not json\",\"type\":\"text\"}\n"},
      {"curl https://a.test/ -d 'password=&user=a'",
       "POST https://a.test/\nname: POST /\nbody: "
       "{\"form\":{\"password\":\"{{password}}\",\"user\":\"a\"},\"type\":\"form\"}\n"
       "vars: password\n"},
      {"curl https://a.test/ -d '{\"user\":{\"password\":\"\",\"token\":\"t\",\"pin\":1234,"
       "\"auth\":{\"k\":\"v\"},\"apiToken\":\"{{apiToken}}\"}}'",
       "POST https://a.test/\nname: POST /\nheaders: {\"content-type\":\"application/json\"}\n"
       "body: {\"json\":{\"user\":{\"apiToken\":\"{{apiToken}}\",\"auth\":{\"k\":\"v\"},"
       "\"password\":\"\",\"pin\":1234,\"token\":\"{{token}}\"}},\"type\":\"json\"}\n"
       "vars: token\n"
       "note: assumed content-type application/json (the body is JSON)\n"},
      {"curl https://a.test/ --data-binary $'line one\\nBearer " + kKey + "'",
       "POST https://a.test/\nname: POST /\nbody: {\"text\":\"line one\\nBearer " + kKey +
           "\",\"type\":\"text\"}\n"
           "note: the text body may hold a credential: review it and use a {{variable}}\n"},
      {"curl 'https://a.test/" + std::string(150, 'p') + "'",
       "GET https://a.test/" + std::string(150, 'p') + "\nname: GET /" + std::string(115, 'p') +
           "\n"},
  };
  for (const auto& c : cases) check(c);
}

// An empty value under a credential name is kept as pasted (there is no secret to move into a
// variable), and the request it makes must pass the store's credential check.
TEST(ImportPaste, EmptyCredentialValuesStaySavable) {
  for (const std::string paste :
       {"curl 'https://a.test/x?token=&page=2'",
        "curl https://a.test/x -d '{\"user\":{\"password\":\"\",\"name\":\"a\"}}'"}) {
    auto imported = import_request(paste, std::nullopt);
    ASSERT_TRUE(imported) << imported.error().text();
    EXPECT_TRUE(imported->variables_to_define.empty()) << paste;
    EXPECT_EQ(find_credential_literals(imported->request), std::vector<std::string>{}) << paste;
  }
}

TEST(ImportPaste, CredentialVariableNames) {
  std::vector<VariableToDefine> vars;
  const std::pair<const char*, const char*> cases[] = {
      {"x-api-key", "{{apiKey}}"},       {"client_secret", "{{clientSecret}}"},
      {"X-Session_ID", "{{sessionID}}"}, {"API_KEY", "{{aPIKEY}}"},
      {"2fa code", "{{var2faCode}}"},    {"x-", "{{var}}"},
      {" X-Api-Key ", "{{apiKey}}"},
  };
  for (const auto& [field, ref] : cases) EXPECT_EQ(credential_variable_for(vars, field), ref);
  ASSERT_EQ(vars.size(), 6u);
  EXPECT_EQ(vars[0].description,
            "define apiKey in Variables (a secret: it was x-api-key in the pasted request)");
  for (const char* v : {"[REDACTED]", "redacted", "***", "\u2022\u2022", "*\u2022*"})
    EXPECT_TRUE(is_redaction_placeholder(v)) << v;
  for (const char* v : {"", "redact", "** *", "x*"}) EXPECT_FALSE(is_redaction_placeholder(v)) << v;
}

}  // namespace
}  // namespace velkor::requests
