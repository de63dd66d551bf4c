// The request tools seen from a saved test run by `velkor-test run`: the command line leaves
// the requests group off, so a script's request calls are refused by the gate (and the two
// tools no script may call by the script bridge), nothing is sent and no run is kept.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "temp_dir.hpp"
#include "util/process.hpp"

namespace json = velkor::json;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each call must be refused with its own text; the step fails and names the first that is not.
constexpr const char* kCalls = R"(
await velkor.step('request tools', async () => {
  const calls = [
    ['requestRun', {id: 'orders/list'}, 'the request_run tool is turned off by the user'],
    ['request', {from: 'curl {origin}/api/orders'}, 'the request_run tool is turned off by the user'],
    ['requestList', {}, 'the request_list tool is turned off by the user'],
    ['requestHistory', {}, 'the request_history tool is turned off by the user'],
    ['requestSave', {name: 'x', from: 'curl {origin}/x'},
     'request_save cannot run inside a script: call the request_save tool directly'],
    ['requestEvidence', {runId: '20260115-093000-x'},
     'request_evidence cannot run inside a script: call the request_evidence tool directly'],
  ];
  for (const [fn, args, refusal] of calls) {
    let message = 'no refusal';
    try { await velkor[fn](args); } catch (e) { message = String(e && e.message || e); }
    if (!message.startsWith(refusal)) throw new Error(fn + ': ' + message);
  }
});
)";

TEST(RequestToolsInRuns, AScriptsRequestCallsAreRefusedAndNothingIsSentOrKept) {
  velkor::testing::TempDir dir;
  velkor::testing::HttpServer server;
  server.page("/", "<!doctype html><title>Shop</title><h1>Shop</h1>");
  server.route("/api/orders", {200, {{"Content-Type", "application/json"}}, "[]"});
  const fs::path project = dir.path() / "shop";
  dir.write("shop/.velkor/config.json",
            fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}}}})", server.origin()));
  dir.write(
      "shop/.velkor/requests/orders/list.json",
      fmt::format(R"({{"version":1,"name":"List orders","method":"GET","url":"{}/api/orders"}})",
                  server.origin()));
  std::string body = kCalls;
  for (std::size_t at; (at = body.find("{origin}")) != std::string::npos;) {
    body.replace(at, 8, server.origin());
  }
  dir.write("shop/.velkor/tests/requests.velkor.js",
            "/* velkor-test {\"version\":1,\"id\":\"requests\",\"name\":\"Requests\","
            "\"createdAt\":1} */\n" +
                body);
  fs::create_directories(dir.path() / "tmp");
  const fs::path state = dir.path() / "xdg-state";

  velkor::util::SpawnOptions options;
  options.program = VELKOR_TEST_BINARY;
  options.args = {"run", project.string(), "--out", (dir.path() / "results").string(), "--reporter",
                  "json"};
  options.env = std::vector<std::string>{
      "PATH=/usr/local/bin:/usr/bin:/bin", "VELKOR_CHROME_NO_SANDBOX=1",
      "HOME=" + (dir.path() / "home").string(), "TMPDIR=" + (dir.path() / "tmp").string(),
      "XDG_STATE_HOME=" + state.string()};
  options.cwd = dir.path();
  options.pipe_stdout = true;
  options.stderr_to_null = true;
  auto child = velkor::util::spawn(options);
  ASSERT_TRUE(child) << child.error().text();
  const std::string out = velkor::util::read_all_fd(child->take_stdout_fd());
  EXPECT_EQ(child->wait_for(180s).value_or(-1), 0) << out;
  // The step ran (and passed): a run that never reached the calls proves nothing.
  bool step_passed = false;
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = std::min(out.find('\n', start), out.size());
    const auto event = json::Value::parse(out.substr(start, end - start), nullptr, false);
    if (event.is_object() && event.value("type", "") == "step_end" &&
        event.value("name", "") == "request tools") {
      step_passed = event.value("status", "") == "passed";
    }
    start = end + 1;
  }
  EXPECT_TRUE(step_passed) << out;

  for (const auto& seen : server.requests())
    EXPECT_FALSE(seen.target.starts_with("/api/")) << seen.target;
  EXPECT_FALSE(fs::exists(state / "velkor-test" / "request-runs"));
  EXPECT_FALSE(fs::exists(state / "velkor-test" / "request-history.jsonl"));
  EXPECT_FALSE(fs::exists(dir.path() / "request-runs"));
}

}  // namespace
