#pragma once
// Shared by the page library tests: Debian's Chromium (the test run's shared browser under
// CTest), two loopback origins serving the fixture pages, and one tab in a browser context of
// its own with the page library installed as the page host installs it.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cdp_client.hpp"
#include "chromium.hpp"
#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "pagelib/pagelib.hpp"

namespace velkor::testing {

inline std::filesystem::path agent_fixtures() {
  return std::filesystem::path(VELKOR_SOURCE_DIR) / "toolkit/tests/fixtures/agent";
}

class AgentPage {
 public:
  AgentPage()
      : client_(chrome_.ws_url()),
        tab_(client_, std::string(pagelib::page_library_source()), /*own_context=*/true) {
    server.serve_folder(agent_fixtures());
    other.serve_folder(agent_fixtures());
  }

  void open(const std::string& path) { tab_.navigate(server.url(path)); }
  void open_url(const std::string& url) { tab_.navigate(url); }

  /// The library's whole answer to one call.
  json::Value answer(const std::string& op, const json::Value& args = json::Value::object()) {
    return json::Value::parse(tab_.call(op, args.dump()));
  }
  /// The value of a call that must succeed.
  json::Value value(const std::string& op, const json::Value& args = json::Value::object()) {
    auto a = answer(op, args);
    EXPECT_EQ(a["ok"], true) << op << " " << args.dump() << " -> " << a.dump();
    return a.value("value", json::Value());
  }
  /// The error of a call that must fail.
  std::string error(const std::string& op, const json::Value& args = json::Value::object()) {
    auto a = answer(op, args);
    EXPECT_EQ(a["ok"], false) << op << " " << args.dump() << " -> " << a.dump();
    return a.value("error", std::string());
  }
  /// The answer to one call whose world first runs `prelude`: a timer the prelude starts can
  /// only fire once the call is under way, however slowly the machine gets there.
  json::Value answer_after(const std::string& prelude, const std::string& op,
                           const json::Value& args = json::Value::object()) {
    return json::Value::parse(
        tab_.call_function(std::string(pagelib::page_library_source()) + "\n" + prelude +
                               "\nreturn await globalThis.__velkorDev.call(op, args);",
                           op, args.dump()));
  }
  json::Value page(const std::string& expression) { return tab_.eval_page(expression); }

  CdpTab& tab() { return tab_; }
  CdpClient& client() { return client_; }

  HttpServer server;
  HttpServer other;  ///< a second origin

 private:
  TestChromium chrome_;
  CdpClient client_;
  CdpTab tab_;
};

}  // namespace velkor::testing
