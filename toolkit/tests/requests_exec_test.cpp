// Running a saved request up to its transport: the order of the refusals, the direct
// transport's rules against a host that records what it would send, the masking of everything a
// run tells back, and the record a series of tab sends makes.
#include <gtest/gtest.h>

#include <functional>

#include "json/value.hpp"
#include "redact/redact.hpp"
#include "requests/direct.hpp"
#include "requests/exec.hpp"
#include "requests/tab.hpp"
#include "scoped_env.hpp"
#include "table_host.hpp"
#include "temp_dir.hpp"
#include "test_runtime.hpp"

namespace velkor::requests {
namespace {

// What the program itself would send: the host records it and answers with a record that
// echoes the request's credential back, as a careless server would.
class RecordingHost : public testing::TableHost, public RequestHost {
 public:
  std::vector<ValidatedRequest> sent;
  std::vector<std::string> targets;
  std::vector<ConfirmPrompt> asked;
  bool confirms = false;
  bool can_send = true;

  Async<Result<model::RequestRunRecord>> send_direct_request(ValidatedRequest request,
                                                             std::string target) override {
    if (!can_send) co_return co_await RequestHost::send_direct_request(std::move(request), target);
    std::string echoed;
    for (const auto& [name, value] : request.headers) echoed += name + ": " + value + "\n";
    sent.push_back(request);
    targets.push_back(target);
    if (request.url.path == "/fail") co_return fail("the server said " + echoed);
    model::RequestRunRecord record;
    record.request.method = request.method;
    record.request.url = request.url.href;
    record.request.path = request.url.path;
    record.request.headers = request.headers;
    record.target = target;
    model::ResponseRecord response;
    response.status = 200;
    response.headers = {{"x-echo", echoed}};
    response.body = "you sent " + echoed;
    response.size = response.body->size();
    record.response = response;
    record.samples.push_back({5, 200, true, std::nullopt, {}});
    record.notes.push_back("echo " + echoed);
    co_return record;
  }
  Async<bool> confirm_local_port(ConfirmPrompt prompt) override {
    asked.push_back(std::move(prompt));
    co_return confirms;
  }
  Async<bool> confirm_protected_write(ConfirmPrompt prompt) override {
    asked.push_back(std::move(prompt));
    co_return confirms;
  }
};

class RequestExec : public ::testing::Test {
 protected:
  void SetUp() override {
    redact::SecretRegistry::clear_for_tests();
    project_.write(".velkor/config.json", R"({
      "envs": {
        "local": {"baseUrl": "http://127.0.0.1:4010/"},
        "live": {"baseUrl": "http://localhost:4020", "protected": true}
      },
      "defaultEnv": "local",
      "vars": {"token": {"env": "VELKOR_TEST_CANARY"}, "pin": {"env": "VELKOR_TEST_PIN"},
               "who": "ann"}
    })");
  }
  void TearDown() override { redact::SecretRegistry::clear_for_tests(); }

  RequestRunArgs args(std::string url) {
    RequestRunArgs a;
    a.request.name = "r";
    a.request.method = "GET";
    a.request.url = std::move(url);
    a.project_folder = project_.path();
    a.added_roots = {project_.path()};
    return a;
  }

  Result<model::RequestRunRecord> run(RequestRunArgs a) {
    return rt_.run(execute_request(std::move(a), host_));
  }

  testing::TempDir project_{"velkor-requests"};
  testing::ScopedEnv canary_{"VELKOR_TEST_CANARY", std::string("canary-Zq81-secret")};
  testing::ScopedEnv pin_{"VELKOR_TEST_PIN", std::string("4k2")};
  RecordingHost host_;
  testing::Runtime rt_;
};

TEST_F(RequestExec, SecretsLeaveNoTraceInTheAnswer) {
  auto a = args("{{baseUrl}}/items/{{who}}");
  a.request.headers = {{"authorization", "Bearer {{token}}"}, {"x-pin", "{{pin}}"}};
  auto record = run(a);
  ASSERT_TRUE(record) << record.error().text();
  ASSERT_EQ(host_.sent.size(), 1u);
  // The real values went out...
  EXPECT_EQ(host_.sent[0].url.href, "http://127.0.0.1:4010/items/ann");
  EXPECT_EQ(host_.sent[0].headers,
            (std::vector<model::HeaderPair>{{"authorization", "Bearer canary-Zq81-secret"},
                                            {"x-pin", "4k2"}}));
  EXPECT_EQ(host_.targets[0], "local");
  // ...and nothing of them comes back, not even the three-character one.
  const std::string text = request_run_text(*record, 4000);
  const std::string data = request_run_data(*record, std::nullopt).dump();
  for (const std::string& shown : {text, data}) {
    EXPECT_EQ(shown.find("canary-Zq81"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("4k2"), std::string::npos) << shown;
  }
  // The record keeps its own member names, whatever a secret looks like.
  EXPECT_TRUE(request_run_data(*record, std::nullopt).contains("secret_vars"));
  // The long value stays registered for whatever the process shows later.
  EXPECT_EQ(redact::mask_registered_secrets("x canary-Zq81-secret"), "x [redacted]");

  auto failing = args("{{baseUrl}}/fail");
  failing.request.headers = {{"authorization", "Bearer {{token}}"}};
  const auto refused = run(failing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text().find("canary"), std::string::npos) << refused.error().text();
  EXPECT_NE(refused.error().text().find("the server said"), std::string::npos);
}

TEST_F(RequestExec, StepsRefuseInOrder) {
  struct Case {
    const char* what;
    std::function<void(RequestRunArgs&)> change;
    std::string error;
  };
  model::Expect bad;
  bad.status = model::StatusSpec{std::vector<model::StatusItem>{}};
  const Case cases[] = {
      {"unknown env before the expectation override",
       [&](auto& a) {
         a.env = "nope";
         a.expect = bad;
       },
       "no env \"nope\" in .velkor/config.json (envs: live, local)"},
      {"invalid override before variables",
       [&](auto& a) {
         a.expect = bad;
         a.request.url = "{{undefined}}";
       },
       "expect.status list is empty"},
      {"secret placement",
       [](auto& a) {
         a.request.query = {{"t", "{{token}}"}};
       },
       "refused: secret variables (token) can only be used in header values and under "
       "credential-named body fields (password, token, apiKey, client_secret, …); found in "
       "query t. Elsewhere a server could store the value and show it back"},
      {"secrets never go through a tab",
       [](auto& a) {
         a.transport = model::Transport::tab;
         a.request.headers = {{"authorization", "{{token}}"}};
       },
       "secret variables (token) can only be sent with the direct transport, never through a "
       "tab"},
      {"a run variable makes a secret plain",
       [](auto& a) {
         a.transport = model::Transport::tab;
         a.request.headers = {{"authorization", "{{token}}"}};
         a.vars = {{"token", "plain"}};
       },
       "the tab transport needs a tabId: a shared tab on the site the request goes to"},
      {"a project the person did not add",
       [](auto& a) {
         a.added_roots.clear();
         a.request.headers = {{"authorization", "{{token}}"}};
       },
       "variable token: refused: this project is not one you added in Velkor, so only keychain "
       "secrets are read from it (not environment variables or secrets.local.json). Add the "
       "folder in Velkor → Settings → Developer → Projects"},
      {"no project folder",
       [](auto& a) {
         a.project_folder.reset();
         a.added_roots.clear();
         a.request.url = "http://127.0.0.1:4010/x";
       },
       "refused: port 4010 on this computer is not the baseUrl of an env or a services port in "
       "a project added in Velkor, and no service of such a project listens on it; a script or "
       "saved test never asks. Add it to .velkor/config.json (envs or services), or run the "
       "request from the request tool once to allow it"},
      {"undeclared port from a script", [](auto& a) { a.request.url = "http://localhost:4999/x"; },
       "refused: port 4999 on this computer is not the baseUrl of an env or a services port in "
       "a project added in Velkor, and no service of such a project listens on it; a script or "
       "saved test never asks. Add it to .velkor/config.json (envs or services), or run the "
       "request from the request tool once to allow it"},
      {"undeclared port, nobody confirms",
       [](auto& a) {
         a.request.url = "http://localhost:4999/x";
         a.from_script = false;
       },
       "refused: requests to local port 4999 need a person's confirmation, and it was not given "
       "(declined, closed, no answer in 60 s, or this host cannot ask)"},
      {"protected write from a script",
       [](auto& a) {
         a.env = "live";
         a.request.method = "POST";
       },
       "refused: this is a write (POST, PUT, PATCH, DELETE or a method-override header) on a "
       "protected env, and a script or saved test never sends one. Run it from the request tool, "
       "where a person confirms it, or use another env"},
      {"protected write, nobody confirms",
       [](auto& a) {
         a.env = "live";
         a.request.method = "POST";
         a.from_script = false;
       },
       "refused: a write on a protected env needs a person's confirmation, and it was not given "
       "(declined, closed, no answer in 60 s, or this host cannot ask)"},
  };
  for (const auto& c : cases) {
    auto a = args("{{baseUrl}}/x");
    a.from_script = true;
    c.change(a);
    const auto got = run(a);
    EXPECT_EQ(got ? std::string("sent") : got.error().text(), c.error) << c.what;
  }
  EXPECT_TRUE(host_.sent.empty());
}

TEST_F(RequestExec, ConfirmationsAndTheHostsOwnSend) {
  host_.confirms = true;
  auto write = args("{{baseUrl}}/orders");
  write.env = "live";
  write.request.method = "POST";
  write.request.body = model::JsonBody{json::Value::parse(R"({"a":1})")};
  write.repeat = 3;
  auto record = run(write);
  ASSERT_TRUE(record) << record.error().text();
  EXPECT_TRUE(record->confirmed);
  ASSERT_EQ(host_.asked.size(), 1u);
  EXPECT_EQ(host_.asked[0].kind, ConfirmPrompt::Kind::protected_write);
  EXPECT_EQ(host_.asked[0].env, "live");
  EXPECT_EQ(host_.asked[0].target, "http://localhost:4020/orders");
  EXPECT_EQ(host_.asked[0].body_size, 7u);
  EXPECT_EQ(host_.asked[0].project, project_.path().filename().string());
  EXPECT_EQ(host_.sent[0].repeat, 1u);
  EXPECT_EQ(
      host_.sent[0].notes,
      std::vector<std::string>{"repeat capped at 1: writes are never repeated on a protected env"});

  auto other_port = args("http://localhost:4999/x");
  EXPECT_TRUE(run(other_port));
  EXPECT_EQ(host_.asked.back().kind, ConfirmPrompt::Kind::local_port);
  EXPECT_EQ(host_.asked.back().port, 4999);
  EXPECT_EQ(host_.targets.back(), "local");

  host_.can_send = false;
  EXPECT_EQ(run(args("{{baseUrl}}/x")).error().text(),
            "direct HTTP requests are not available on this host");
}

TEST(TabRunRecord, SamplesStatisticsAndExpectations) {
  auto answer = [](std::uint16_t status, double ms, std::string body = "{\"ok\":true}") {
    SampleOutcome o;
    o.response.status = status;
    o.response.body = std::move(body);
    o.response.size = o.response.body->size();
    o.timings.total_ms = ms;
    return o;
  };
  auto error = [](std::string text) {
    SampleOutcome o;
    o.error = std::move(text);
    return o;
  };
  PreparedRequest prepared;
  prepared.display.method = "GET";
  prepared.display.path = "/api";
  prepared.expect.maxMs = 20;
  prepared.expect.jsonPath = {model::JsonPathCheck{"$.ok", true, std::nullopt, std::nullopt}};

  auto record =
      build_tab_run_record(prepared, model::Transport::tab, "tab",
                           {answer(200, 10), answer(399, 30), answer(200, 20, "{}")}, false, {});
  ASSERT_EQ(record.samples.size(), 3u);
  EXPECT_TRUE(record.samples[1].ok);
  EXPECT_EQ(record.stats->failed, 0u);
  // Judged once, on the last response, with the median time.
  ASSERT_EQ(record.expects.size(), 2u);
  EXPECT_TRUE(record.expects[0].pass);
  EXPECT_EQ(record.expects[0].detail, "got 20 ms");
  EXPECT_FALSE(record.expects[1].pass);
  EXPECT_FALSE(request_run_ok(record));

  prepared.expect = {};
  prepared.expect.status = model::StatusItem{std::uint16_t{201}};
  record = build_tab_run_record(prepared, model::Transport::tab, "tab",
                                {answer(201, 1), answer(500, 1), answer(201, 1)}, false, {});
  EXPECT_FALSE(record.samples[1].ok);
  EXPECT_EQ(record.stats->failed, 1u);
  EXPECT_TRUE(record.expects[0].pass);

  prepared.expect = {};
  record = build_tab_run_record(prepared, model::Transport::tab, "tab",
                                {error("boom"), answer(404, 7)}, false, {});
  EXPECT_FALSE(record.error);
  EXPECT_EQ(record.stats->stats.n, 1u);
  EXPECT_EQ(record.stats->failed, 2u);
  EXPECT_EQ(record.response->status, 404);
  EXPECT_FALSE(record.samples[0].status);

  record = build_tab_run_record(prepared, model::Transport::tab, "tab",
                                {error("first"), error("second")}, false, {});
  EXPECT_EQ(record.error, "first");
  EXPECT_FALSE(record.stats);
  EXPECT_FALSE(record.response);
  EXPECT_TRUE(record.expects.empty());
  EXPECT_EQ(build_tab_run_record(prepared, model::Transport::tab, "tab", {}, false, {}).error,
            "no response");
}

TEST(TabRunRecord, ReadsThePagesAnswer) {
  const auto outcome = read_tab_fetch_answer(
      json::Value::parse(R"({"status":"200","headers":{"b":"x s3cret-v","a":5},"durationMs":12.5,)"
                         R"("bodyNote":"non-text","truncated":true})"),
      {"s3cret-v"});
  EXPECT_EQ(outcome.response.status, 0);
  EXPECT_EQ(
      outcome.response.headers,
      (std::vector<model::HeaderPair>{{"a", ""}, {"b", "x \u2022\u2022\u2022\u2022\u2022\u2022"}}));
  EXPECT_TRUE(outcome.response.binary);
  EXPECT_EQ(outcome.response.size, 0u);
  EXPECT_TRUE(outcome.response.truncated);
  EXPECT_EQ(outcome.timings.total_ms, 12.5);
  const auto masked =
      read_tab_fetch_answer(json::Value::parse(R"({"body":"a s3cret-v b"})"), {"s3cret-v"});
  EXPECT_EQ(masked.response.body, "a \u2022\u2022\u2022\u2022\u2022\u2022 b");
  EXPECT_EQ(masked.response.size, masked.response.body->size());
  EXPECT_EQ(read_tab_fetch_answer(json::Value("x"), {}).response.status, 0);
}

}  // namespace
}  // namespace velkor::requests
