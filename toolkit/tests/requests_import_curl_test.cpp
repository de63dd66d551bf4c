// Debian's curl sends pasted commands to a loopback server, which must receive what the import
// of the same paste says: method, path, query, body and every header that is not a credential.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "http_server.hpp"
#include "json/value.hpp"
#include "requests/import/import.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/urls.hpp"

namespace velkor::requests {
namespace {

bool is_reference(const std::string& text) {
  return text.find("{{") != std::string::npos;
}

// The paste run by a shell as the person who copied it would, with curl's output dropped. A
// shell does not join lines ended by a backslash and CR LF (the import does), so such a paste
// is run with its line ends as a terminal would give them.
void run_paste(std::string paste) {
  util::replace_all(paste, "\r\n", "\n");
  const auto bash = util::find_program("bash");
  ASSERT_TRUE(bash.has_value());
  util::SpawnOptions options;
  options.program = *bash;
  options.args = {"-c", paste};
  options.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=/nonexistent", "LANG=C.UTF-8"};
  options.stdout_to_null = true;
  options.stderr_to_null = true;
  auto child = util::spawn(options);
  ASSERT_TRUE(child.has_value()) << child.error().text();
  const auto status = child->wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value()) << "curl did not finish";
  EXPECT_EQ(*status, 0) << paste;
}

// JSON equal where the imported value is not a variable reference.
bool json_matches(const json::Value& imported, const json::Value& sent) {
  if (imported.is_string() && is_reference(imported.get<std::string>())) return true;
  if (imported.is_object() && sent.is_object()) {
    if (imported.size() != sent.size()) return false;
    for (const auto& [key, value] : imported.items())
      if (!sent.contains(key) || !json_matches(value, sent.at(key))) return false;
    return true;
  }
  if (imported.is_array() && sent.is_array()) {
    if (imported.size() != sent.size()) return false;
    for (std::size_t i = 0; i < imported.size(); ++i)
      if (!json_matches(imported[i], sent[i])) return false;
    return true;
  }
  return imported == sent;
}

void expect_received_as_imported(const model::SavedRequest& imported,
                                 const testing::SeenRequest& seen) {
  EXPECT_EQ(seen.method, imported.method);
  const auto url = util::parse_url(imported.url);
  ASSERT_TRUE(url.has_value()) << imported.url;
  const std::size_t question = seen.target.find('?');
  EXPECT_EQ(seen.target.substr(0, question), url->path);
  auto sent_query =
      util::form_decode(question == std::string::npos ? "" : seen.target.substr(question + 1));
  auto expected_query = util::form_decode(url->query.empty() ? "" : url->query.substr(1));
  for (const auto& pair : imported.query) expected_query.push_back(pair);
  std::sort(sent_query.begin(), sent_query.end());
  std::sort(expected_query.begin(), expected_query.end());
  ASSERT_EQ(sent_query.size(), expected_query.size()) << seen.target;
  for (std::size_t i = 0; i < sent_query.size(); ++i) {
    EXPECT_EQ(sent_query[i].first, expected_query[i].first);
    if (!is_reference(expected_query[i].second)) {
      EXPECT_EQ(sent_query[i].second, expected_query[i].second);
    }
  }
  for (const auto& [name, value] : imported.headers) {
    if (is_reference(value)) continue;
    ASSERT_TRUE(seen.headers.contains(name)) << name;
    EXPECT_EQ(seen.headers.at(name), value) << name;
  }
  if (const auto* text = std::get_if<model::TextBody>(&imported.body)) {
    EXPECT_EQ(seen.body, text->text);
    if (text->contentType) {
      EXPECT_EQ(seen.headers.at("content-type"), *text->contentType);
    }
  } else if (const auto* form = std::get_if<model::FormBody>(&imported.body)) {
    std::map<std::string, std::string> sent;
    for (auto& [name, value] : util::form_decode(seen.body)) sent[name] = value;
    ASSERT_EQ(sent.size(), form->form.size()) << seen.body;
    for (const auto& [name, value] : form->form) {
      ASSERT_TRUE(sent.contains(name)) << name;
      if (!is_reference(value)) {
        EXPECT_EQ(sent.at(name), value) << name;
      }
    }
  } else if (const auto* doc = std::get_if<model::JsonBody>(&imported.body)) {
    auto sent = json::parse(seen.body);
    ASSERT_TRUE(sent.has_value()) << seen.body;
    EXPECT_TRUE(json_matches(doc->json, *sent)) << seen.body;
  } else {
    EXPECT_EQ(seen.body, "");
  }
}

TEST(ImportedCurlCommands, ReachTheServerAsImported) {
  testing::HttpServer server;
  const std::string origin = server.origin();
  // Pastes as browsers and people write them; {o} is the server's origin.
  const std::vector<std::string> pastes = {
      "curl '{o}/v1/orders?page=2&api_key=a8Fk2LmQ9xZ4vB7nR1tY6uW3eS5dG0hJ' \\\n"
      "  -H 'accept: application/json, text/plain, */*' \\\n"
      "  -H 'accept-language: en-US,en;q=0.9' \\\n"
      "  -H 'authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJlLXZhbHVl' \\\n"
      "  -b 'session=abc123; theme=dark' \\\n"
      "  -H 'sec-ch-ua: \"Chromium\";v=\"120\", \"Not?A_Brand\";v=\"24\"' \\\n"
      "  -H 'user-agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0.0.0 Safari/537.36' \\\n"
      "  --compressed",
      "curl '{o}/v1/orders' \\\n"
      "  -H 'content-type: application/json' \\\n"
      "  -H 'x-api-key: sk_live_4eC39HqLyjWDarjtT1zdp7dc' \\\n"
      "  --data-raw $'{\"items\":[{\"sku\":\"A1\",\"qty\":2}],\"note\":\"caf\\u00e9\\\\nline "
      "\\'x\\'\",\"password\":\"hunter2\"}' \\\n"
      "  --compressed",
      "curl -X POST {o}/login \\\r\n  -u alice:secret \\\r\n"
      "  -d 'username=alice&password=s3cr3t&remember=1'\r\n",
      "curl -sS -G --data-urlencode 'q=a b&c' -d limit=5 '{o}/search?x=1&x=2'",
      "curl -X PUT --json '{\"a\":[1,2.5,null]}' -H 'X-Trace: t-1' {o}/items/7",
      "curl {o}/notes -H 'Content-Type: text/plain; charset=utf-8' --data-binary 'a=1 & b'",
      "curl -I -A 'agent/1' -e '{o}/from' '{o}/head?token=1234567890abcdefXYZ'",
      // Options with values that are not the request's, before the URL; a query added apart
      // from the URL; a bearer token given as an option.
      "curl --max-filesize 100000 --noproxy '*' --connect-timeout 5 -m 30 --retry 0 "
      "--url-query 'q=a b' --url-query '+r=a%20b' --oauth2-bearer T0ken-Value-123456 '{o}/v1/x'",
  };
  for (std::string paste : pastes) {
    util::replace_all(paste, "{o}", origin);
    SCOPED_TRACE(paste);
    auto imported = import_request(paste, std::nullopt);
    ASSERT_TRUE(imported.has_value()) << imported.error().text();
    const std::size_t before = server.requests().size();
    run_paste(paste);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 1);
    expect_received_as_imported(imported->request, seen.back());
  }
}

// Every option Debian's curl lists as taking a value: the walk passes over the value, so it is
// never read as the URL, and a value the import does not honour is kept nowhere.
TEST(ImportedCurlCommands, NoOptionsValueBecomesTheUrl) {
  util::SpawnOptions options;
  options.program = "/usr/bin/curl";
  options.args = {"--help", "all"};
  options.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=/nonexistent", "LANG=C"};
  options.pipe_stdout = true;
  options.stderr_to_null = true;
  auto child = util::spawn(options);
  ASSERT_TRUE(child.has_value()) << child.error().text();
  const std::string help = util::read_all_fd(child->take_stdout_fd());
  ASSERT_EQ(child->wait_for(std::chrono::seconds(60)).value_or(-1), 0);

  // " -U, --proxy-user <user:password> ..." and " -x, --proxy [protocol://]host[:port] ..."
  const std::regex line(R"(^ *(?:(-[^ ,]), )?(--[a-z0-9.-]+) [<\[])");
  // Options that describe the request keep their value in it, where it belongs.
  const std::set<std::string> kept = {
      "--data",   "--data-ascii", "--data-binary", "--data-raw",  "--data-urlencode", "--json",
      "--header", "--user-agent", "--referer",     "--url-query", "--request",        "--url"};
  const std::string planted = "planted-Value-1234";
  std::set<std::string> seen;
  std::istringstream lines(help);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    const std::string name = m[2];
    seen.insert(name);
    std::vector<std::string> spellings = {name + " " + planted, name + "=" + planted};
    if (m[1].matched) {
      spellings.push_back(std::string(m[1]) + " " + planted);
      spellings.push_back(std::string(m[1]) + planted);
    }
    for (const auto& option : spellings) {
      const std::string paste = "curl " + option + " https://a.test/x";
      auto imported = import_request(paste, std::nullopt);
      if (!imported) continue;  // refused: nothing is kept
      if (name == "--url") continue;
      EXPECT_EQ(imported->request.url, "https://a.test/x") << paste;
      if (kept.contains(name)) continue;
      std::string everything = model::saved_request_file_text(imported->request);
      for (const auto& note : imported->notes) everything += note;
      EXPECT_EQ(everything.find("planted"), std::string::npos) << paste << "\n" << everything;
    }
  }
  for (const char* name : {"--proxy-user", "--url-query", "--oauth2-bearer", "--range", "--proxy"})
    EXPECT_TRUE(seen.contains(name)) << "curl --help all no longer lists " << name;
}

}  // namespace
}  // namespace velkor::requests
