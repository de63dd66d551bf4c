// The request tools through the dispatcher as an agent calls them, on Debian's Chromium with
// the requests group switched on: saved and pasted requests sent through a tab to a loopback
// server, the runs kept in the data folder, listed by request_history, exported by
// request_evidence into a project that is a real git repository, and pruned past the kept
// number.
#include <fmt/format.h>

#include <fstream>
#include <regex>

#include "fixtures/page_tools.hpp"
#include "git_repo.hpp"
#include "json/value.hpp"
#include "model/request_recents.hpp"
#include "requests/history.hpp"
#include "secret_pieces.hpp"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using testing::Response;

// The last request the page's server had for its API: the browser asks for other things on its
// own (a favicon), and under load one of them can arrive after the request a test sent.
testing::SeenRequest last_api_request(const std::vector<testing::SeenRequest>& seen) {
  for (auto it = seen.rbegin(); it != seen.rend(); ++it)
    if (it->target.starts_with("/api/")) return *it;
  ADD_FAILURE() << "the server saw no request to /api/";
  return {};
}

constexpr int kRequestsSwitch = 15;
constexpr int kFetchSwitch = 7;

class PageToolsRequests : public testing::PageToolsTest {
 protected:
  void SetUp() override {
    PageToolsTest::SetUp();
    server_.route("/api/orders",
                  Response{200, {{"Content-Type", "application/json"}}, R"([{"id":7}])"});
    server_.route("/api/broken", Response{500, {{"Content-Type", "text/plain"}}, "it broke"});

    project_ = dir_.path() / "shop";
    testing::git_init(project_);
    write(".velkor/config.json",
          fmt::format(R"({{"envs":{{"local":{{"baseUrl":"{}"}}}},"defaultEnv":"local"}})",
                      server_.origin()));
    write(".velkor/requests/orders/list.json",
          R"({"version":1,"name":"List orders","method":"GET","url":"{{baseUrl}}/api/orders",
              "transport":"tab","expect":{"status":200}})");
    write(".velkor/requests/orders/broken.json",
          R"({"version":1,"name":"Broken","method":"GET","url":"{{baseUrl}}/api/broken",
              "transport":"tab"})");
    // Everything the runs read is committed, so the kept git state is a clean tree.
    testing::git(project_, {"add", "-A"});
    head_ = testing::git_commit(project_, "README", "shop");
    data_ = dir_.path() / "state";
    session_->set_state_dir(data_);
    session_->set_project_folder(project_);
    auto switches = session_->switches();
    switches.switches[kRequestsSwitch] = 1;
    switches.switches[kFetchSwitch] = 1;
    session_->set_switches(switches);
  }

  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((project_ / relative).parent_path());
    std::ofstream(project_ / relative) << text;
  }

  // One run through the tab; its text answer and data.
  tools::TextValue run(json::Value args) {
    auto got = call("request_run", std::move(args));
    EXPECT_TRUE(got) << (got ? "" : got.error().text());
    if (!got) return {};
    const auto* answer = std::get_if<tools::TextValue>(&got->shape);
    EXPECT_TRUE(answer);
    return answer ? *answer : tools::TextValue{};
  }

  std::vector<json::Value> history_lines() const {
    std::vector<json::Value> lines;
    std::ifstream in(data_ / "request-history.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(json::Value::parse(line));
    return lines;
  }

  testing::IsolatedGit git_;
  fs::path project_;
  fs::path data_;
  std::string head_;
};

TEST_F(PageToolsRequests, RunKeepListAndExportThroughATab) {
  const std::string tab = open_page("/a.html");
  const auto listed = run({{"id", "orders/list"}, {"tabId", tab}, {"repeat", 3}});
  const std::string run_id = listed.value["runId"];
  EXPECT_TRUE(std::regex_match(run_id, std::regex(R"(\d{8}-\d{6}-orders-list)"))) << run_id;
  EXPECT_TRUE(listed.summary.starts_with("GET ")) << listed.summary;
  EXPECT_NE(listed.summary.find("\nrepeat 3: "), std::string::npos) << listed.summary;
  EXPECT_NE(listed.summary.find(R"([{"id":7}])"), std::string::npos) << listed.summary;
  EXPECT_NE(listed.summary.find(fmt::format(
                "\nrun {0} \xC2\xB7 request_evidence({{runId: \"{0}\"}}) writes the markdown for "
                "a ticket",
                run_id)),
            std::string::npos)
      << listed.summary;
  EXPECT_EQ(listed.value["ok"], true) << listed.value.dump();

  // The run as kept: run.json read back as the store wrote it, and its history line.
  auto stored = requests::read_stored_run(data_ / "request-runs", run_id);
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_TRUE(stored->passed);
  EXPECT_EQ(stored->requestId, "orders/list");
  EXPECT_EQ(stored->project, requests::path_text(project_));
  ASSERT_TRUE(stored->git);
  EXPECT_EQ(stored->git->head, head_);
  EXPECT_EQ(stored->curl, "curl -X GET '{{baseUrl}}/api/orders'");
  ASSERT_TRUE(stored->repeatLine);
  EXPECT_EQ(stored->outcome["samples"].size(), 3u);

  // A server error is kept as a failure; a pasted curl command is kept as an ad-hoc run.
  const auto broken = run({{"id", "orders/broken"}, {"tabId", tab}});
  EXPECT_EQ(broken.value["ok"], false);
  const auto pasted =
      run({{"from", "curl " + server_.url("/api/orders")}, {"transport", "tab"}, {"tabId", tab}});
  const std::string pasted_id = pasted.value["runId"];
  EXPECT_TRUE(pasted_id.ends_with("-adhoc")) << pasted_id;
  const auto lines = history_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["runId"], run_id);
  EXPECT_EQ(lines[0]["gitHead"], head_);
  EXPECT_EQ(lines[1]["passed"], false);
  EXPECT_EQ(lines[1]["status"], 500);
  EXPECT_FALSE(lines[2].contains("requestId"));

  // request_history: newest first, the failure as FAIL.
  auto history = call("request_history", json::Value::object());
  ASSERT_TRUE(history) << history.error().text();
  const auto& shown = std::get<tools::LabelledTextValue>(history->shape);
  const std::string broken_id = broken.value["runId"];
  EXPECT_EQ(shown.value["runs"].size(), 3u) << shown.body;
  EXPECT_NE(shown.body.find(broken_id + "  FAIL  500  "), std::string::npos) << shown.body;
  EXPECT_NE(shown.body.find(run_id + "  PASS  200  "), std::string::npos) << shown.body;
  EXPECT_NE(shown.body.find("  local  orders/list"), std::string::npos) << shown.body;

  // request_evidence into the project the run was made in.
  auto evidence = call("request_evidence", {{"runId", run_id}});
  ASSERT_TRUE(evidence) << evidence.error().text();
  const fs::path folder = project_ / ".velkor" / "exports" / "requests" / run_id;
  const std::string md = testing::read_file(folder / "evidence.md");
  EXPECT_TRUE(md.starts_with("# Request run: List orders\n\n- **Result:** PASS\n")) << md;
  EXPECT_NE(md.find(fmt::format("- **Git:** Commit {}, clean working tree", head_.substr(0, 7))),
            std::string::npos)
      << md;
  auto record = json::Value::parse(testing::read_file(folder / "evidence.json"));
  EXPECT_EQ(record["runId"], run_id);
  EXPECT_EQ(record["replay"]["request"], "orders/list");
}

// What an agent does with a call it saw: save the pasted command, find it in the listing, and
// send the saved copy through the tab.
TEST_F(PageToolsRequests, SaveListAndRunASavedPaste) {
  const std::string tab = open_page("/a.html");
  auto saved = call("request_save",
                    {{"name", "Orders again"},
                     {"folder", "orders"},
                     {"from", fmt::format("curl '{}' -H 'Authorization: Bearer "
                                          "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl'",
                                          server_.url("/api/orders"))}});
  ASSERT_TRUE(saved) << saved.error().text();
  const auto& answer = std::get<tools::Plain>(saved->shape).value;
  EXPECT_EQ(answer["saved"], "orders/orders-again");
  EXPECT_EQ(answer["variablesToDefine"][0]["name"], "authToken") << answer.dump();
  const std::string file =
      testing::read_file(project_ / ".velkor" / "requests" / "orders" / "orders-again.json");
  EXPECT_NE(file.find("{{baseUrl}}/api/orders"), std::string::npos) << file;
  EXPECT_EQ(file.find("eyJhbGci"), std::string::npos) << file;

  auto listed = call("request_list", json::Value::object());
  ASSERT_TRUE(listed) << listed.error().text();
  const auto& listing = std::get<tools::LabelledTextValue>(listed->shape);
  EXPECT_EQ(listing.body,
            "orders/broken GET {{baseUrl}}/api/broken\n"
            "orders/list GET {{baseUrl}}/api/orders expect=200\n"
            "orders/orders-again GET {{baseUrl}}/api/orders");

  // A tab never carries a credential header, so the saved copy cannot go that way.
  const auto refused = call("request_run", {{"id", "orders/orders-again"},
                                            {"transport", "tab"},
                                            {"tabId", tab},
                                            {"vars", {{"authToken", "t0ken-for-the-test"}}}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("authorization"), std::string::npos)
      << refused.error().text();

  // A paste without one is saved and sent through the tab as it was pasted.
  auto traced =
      call("request_save",
           {{"name", "Traced orders"},
            {"id", "traced"},
            {"from", fmt::format("curl '{}' -H 'X-Trace: abc'", server_.url("/api/orders"))}});
  ASSERT_TRUE(traced) << traced.error().text();
  EXPECT_FALSE(std::get<tools::Plain>(traced->shape).value.contains("variablesToDefine"));
  const auto sent = run({{"id", "traced"}, {"transport", "tab"}, {"tabId", tab}});
  EXPECT_EQ(sent.value["ok"], true) << sent.value.dump();
  EXPECT_NE(sent.summary.find(R"([{"id":7}])"), std::string::npos) << sent.summary;
  const auto seen = last_api_request(server_.requests());
  EXPECT_EQ(seen.target, "/api/orders");
  EXPECT_EQ(seen.headers.count("x-trace") ? seen.headers.at("x-trace") : "", "abc");
}

// A pasted command's secrets (the user name and password before the host, with or without a
// scheme, a proxy's password, a bearer token given as an option, a token added to the query)
// reach no saved file, kept run, evidence, answer or file name; every value that could become
// the URL stays out of it.
TEST_F(PageToolsRequests, APastedCommandsSecretsReachNothingThatIsKeptOrShown) {
  const std::vector<std::string> secrets = {"Xk9mQ2vL7pR4tW8zB3nJ5hY1", "Pr0xy-S3cret-Value",
                                            "Be4rer-T0ken-Value-9", "Qu3ry-T0ken-Value-7"};
  const std::string address = fmt::format("127.0.0.1:{}/api/orders", server_.port());
  const std::string options =
      fmt::format("-U proxy:{} --noproxy '*' -r 0-99 --max-filesize 100000 --url-query 'token={}'",
                  secrets[1], secrets[3]);
  std::vector<std::pair<std::string, std::string>> shown;
  const auto keep = [&](const std::string& what, const tools::ToolResult& got) {
    shown.emplace_back(what, got ? tools::tool_output_to_json(*got).dump() : got.error().text());
  };

  // Saved: the user name and password before the host (no scheme, as curl takes it) and a
  // bearer token become variables.
  const std::string with_credentials =
      fmt::format("curl ann:{}@{} --oauth2-bearer {} {}", secrets[0], address, secrets[2], options);
  const auto saved =
      call("request_save", {{"name", "Orders"}, {"folder", "orders"}, {"from", with_credentials}});
  ASSERT_TRUE(saved) << saved.error().text();
  keep("request_save", saved);
  // A tab never carries a credential header: refused, and the refusal names no secret.
  const std::string tab = open_page("/a.html");
  const auto refused =
      call("request_run", {{"from", "curl http://ann:" + secrets[0] + "@" + address},
                           {"transport", "tab"},
                           {"tabId", tab}});
  EXPECT_FALSE(refused);
  keep("request_run refused", refused);
  // Sent through the tab and kept: the token given apart from the URL, the proxy's password.
  const auto sent = call("request_run", {{"from", "curl " + options + " http://" + address},
                                         {"transport", "tab"},
                                         {"tabId", tab},
                                         {"vars", {{"token", "q-for-the-test"}}}});
  ASSERT_TRUE(sent) << sent.error().text();
  keep("request_run", sent);
  const std::string run_id = std::get<tools::TextValue>(sent->shape).value["runId"];
  EXPECT_EQ(last_api_request(server_.requests()).target, "/api/orders?token=q-for-the-test");
  keep("request_evidence", call("request_evidence", {{"runId", run_id}}));
  keep("request_history", call("request_history", json::Value::object()));
  keep("request_list", call("request_list", json::Value::object()));

  for (const fs::path& root : {project_, data_}) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().string().find("/.git/") != std::string::npos) continue;
      shown.emplace_back("name " + entry.path().string(), entry.path().string());
      if (entry.is_regular_file())
        shown.emplace_back(entry.path().string(), testing::read_file(entry.path()));
    }
  }
  EXPECT_TRUE(fs::exists(data_ / "request-runs" / run_id / "run.json"));
  for (const auto& [where, text] : shown) {
    const auto piece = testing::leaked_piece(text, secrets);
    EXPECT_FALSE(piece) << where << " holds " << piece.value_or("") << "\n" << text;
  }
}

// A call the page made, as the host remembers it, is kept as it is and sent again.
TEST_F(PageToolsRequests, ARememberedCallIsSavedAndSent) {
  const std::string tab = open_page("/a.html");
  const std::string origin = server_.origin();
  const fs::path recents = data_ / "request-recents" / model::recent_file_name(origin);
  fs::create_directories(recents.parent_path());
  std::ofstream(recents) << fmt::format(
      R"({{"version":1,"origin":"{0}","endpoints":{{"GET /api/orders":[
           {{"request":{{"version":1,"name":"n","method":"GET","url":"{0}/api/orders"}},
             "variables":[],"ts":5,"status":200,"ms":3}}]}}}})",
      origin);
  auto listed = call("request_list", {{"recent", true}, {"origin", origin}});
  ASSERT_TRUE(listed) << listed.error().text();
  const auto& recent = std::get<tools::LabelledTextValue>(listed->shape);
  EXPECT_EQ(recent.body, "GET /api/orders 200 3ms seen 1 " + origin);
  auto saved = call("request_save", {{"name", "Seen orders"},
                                     {"id", "seen-orders"},
                                     {"request", recent.value["recent"][0]["request"]}});
  ASSERT_TRUE(saved) << saved.error().text();
  const auto sent = run({{"id", "seen-orders"}, {"transport", "tab"}, {"tabId", tab}});
  EXPECT_EQ(sent.value["ok"], true) << sent.value.dump();
}

TEST_F(PageToolsRequests, TheRunPastTheKeptNumberPrunesTheOldest) {
  auto switches = session_->switches();
  switches.request_runs_keep = 3;  // taken as 10, the fewest a store keeps
  session_->set_switches(switches);
  const std::string tab = open_page("/a.html");
  std::vector<std::string> ids;
  for (int i = 0; i < 11; ++i) {
    ids.push_back(run({{"id", "orders/list"}, {"tabId", tab}}).value["runId"]);
  }
  EXPECT_FALSE(fs::exists(data_ / "request-runs" / ids.front()));
  EXPECT_TRUE(fs::exists(data_ / "request-runs" / ids.back() / "run.json"));
  std::vector<std::string> kept;
  for (const auto& line : history_lines()) kept.push_back(line["runId"]);
  EXPECT_EQ(kept, std::vector<std::string>(ids.begin() + 1, ids.end()));
}

}  // namespace
}  // namespace velkor
