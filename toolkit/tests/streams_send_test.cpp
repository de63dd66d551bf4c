// stream_send over a scripted page: every refusal sends nothing, sizes count characters or
// decoded bytes, protected envs are checked on the tab and on the socket (also where the page's
// listing lies about the socket's URL), and the audit log records each send once, with the
// real outcome.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "audit/audit.hpp"
#include "json/value_fwd.hpp"
#include "server/agent_sent.hpp"
#include "server/state.hpp"
#include "stream_host.hpp"
#include "streams/send.hpp"
#include "temp_dir.hpp"
#include "test_runtime.hpp"
#include "tool_call.hpp"
#include "tools/dispatch.hpp"
#include "tools/output.hpp"
#include "util/digest.hpp"

namespace velkor::streams {
namespace {

// The default stream of the scripted page. Tests that need another socket URL copy it and change
// only url; openedAt stays 1000, which the DevTools case in the protected env test relies on.
const json::Value kChat = {{"id", "ws1-abcd"},
                           {"kind", "websocket"},
                           {"url", "ws://127.0.0.1:9/chat"},
                           {"state", "open"},
                           {"canSend", true},
                           {"openedAt", 1000},
                           {"protocols", json::Value::array()}};

// Connects a real ServerState and audit log to a scripted host, so a test can look at one send
// from three sides: the tool's result, the requests that reached the page, and the lines in the
// audit file.
class StreamSend : public ::testing::Test {
 protected:
  StreamSend() {
    host_ = std::make_shared<testing::StreamHost>();
    host_->add_tab("t1", "http://127.0.0.1:8/app");
    audit_ = std::make_shared<audit::AuditLog>(dir_.path() / "audit.jsonl", 1 << 20);
    // Sending needs its own group on top of the command line switches, and it has to be turned on
    // before the session is built from them. The group is picked by position, so this index must
    // follow if the order of the switches changes.
    catalog::ToolSwitches switches = catalog::command_line_switches();
    switches.switches[9] = 1;  // the Send to streams group
    state_ = std::make_shared<server::ServerState>(
        host_, std::make_shared<server::HostSession>(switches), audit_);
    state_->set_runtime(rt_.executor(), rt_.executor());
    // Gives every test a working page with one open socket. A test that calls page_lists or
    // answer_with again replaces this script.
    page_lists({kChat});
  }

  // The page lists these streams and sends with the answer of its recorder.
  void page_lists(std::vector<json::Value> streams, std::function<void()> on_list = {}) {
    // The script outlives this call, so it captures the streams and the hook by value.
    host_->answer_with([streams, on_list](const json::Value& r) -> Result<std::string> {
      if (r["op"] == "list") {
        // The hook runs while the tool is waiting for the listing. A test can use it to change the
        // tab between the tool's first look at it and the send itself.
        if (on_list) on_list();
        return json::Value{{"streams", streams}}.dump();
      }
      // The n of 7 is what the agent's record is later looked up by. The size of 1 is the same
      // whatever was sent, so a test that sees 1048576 or 3 knows the tool measured the data
      // itself.
      if (r["op"] == "send")
        return json::Value{{"sent", true}, {"stream", r["id"]}, {"n", 7}, {"size", 1}}.dump();
      return fail("unexpected request");
    });
  }

  // Goes through the same tool call path for every test and always acts on tab t1; a tabId in args
  // would be overwritten.
  tools::ToolResult send(json::Value args) {
    args["tabId"] = "t1";
    return rt_.run(testing::direct_tool_call(state_, 1, "stream_send", std::move(args)));
  }

  // Leaves out the list requests that the tool makes for its checks. The result grows over a whole
  // test and keeps the order of asking, so tests index it by the number of sends so far.
  std::vector<json::Value> sends_asked() const {
    std::vector<json::Value> sends;
    for (const json::Value& r : host_->asked())
      if (r["op"] == "send") sends.push_back(r);
    return sends;
  }

  // Reads the log back from disk on each call. Entries are recorded under stream_send_message, not
  // under the stream_send name that the tests call, so the filter has to use the former.
  std::vector<json::Value> send_audits() const {
    std::vector<json::Value> entries;
    std::istringstream lines(testing::read_file(dir_.path() / "audit.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      json::Value entry = json::Value::parse(line);
      if (entry["tool"] == "stream_send_message") entries.push_back(entry);
    }
    return entries;
  }

  // A project whose protected env lives on this host.
  void protect(const std::string& host) {
    // The host is pasted unescaped between two raw strings, so it must be plain text. The base URL
    // is https without a port, yet the tests expect http on port 8 and sockets on port 9 to be
    // covered: protection goes by host.
    project_.write(".velkor/config.json", R"({"envs": {"prod": {"baseUrl": "https://)" + host +
                                              R"(/", "protected": true}}})");
    state_->host_session().set_project_folder(project_.path());
  }

  // Members are destroyed in reverse order, so the runtime outlives the state that was given its
  // executors, and the temporary folder outlives the fixture's hold on the audit log.
  testing::Runtime rt_;
  testing::TempDir dir_;
  testing::TempDir project_;
  std::shared_ptr<testing::StreamHost> host_;
  std::shared_ptr<audit::AuditLog> audit_;
  std::shared_ptr<server::ServerState> state_;
};

// Each case stops at a different check and must give that check's exact text. The two assertions
// at the end cover every refusal in the test together.
TEST_F(StreamSend, RefusalsGiveTheirTextAndSendNothing) {
  const json::Value closing = {{"id", "ws2-abcd"},
                               {"kind", "websocket"},
                               {"url", "ws://127.0.0.1:9/"},
                               {"state", "connecting"},
                               {"canSend", false}};
  const json::Value events = {{"id", "es3-abcd"},
                              {"kind", "eventsource"},
                              {"url", "http://127.0.0.1/e"},
                              {"state", "open"}};
  // Open and sendable, so nothing but the scheme of its URL can be the reason for the refusal. The
  // two entries above fail earlier, on state and on kind.
  const json::Value odd_url = {{"id", "ws4-abcd"},
                               {"kind", "websocket"},
                               {"url", "ftp://127.0.0.1/"},
                               {"state", "open"},
                               {"canSend", true}};
  page_lists({kChat, closing, events, odd_url});
  // One more than the limit of 1048576, so the test sits exactly on the boundary.
  const std::string big(1048577, 'x');
  // Neither base64 case has a bad length by accident: \"aGk\" lacks its padding, and \"a-b_\" has
  // the right length but uses the URL-safe alphabet. The id nws3 is not in the listing either, yet
  // it gets the DevTools text and not the one for an unknown stream.
  struct Case {
    json::Value args;
    std::string error;
  } cases[] = {
      {{{"data", "x"}}, "missing string argument `streamId` (an id from streams_list)"},
      {{{"streamId", "../x"}, {"data", "x"}},
       "streamId is not a stream id: take one from streams_list"},
      {{{"streamId", "ws1-abcd"}, {"data", 5}}, "missing string argument `data`"},
      {{{"streamId", "ws1-abcd"}, {"data", "aGk"}, {"binary", true}},
       "data is not valid base64 (binary: true sends the bytes it decodes to)"},
      {{{"streamId", "ws1-abcd"}, {"data", "a-b_"}, {"binary", true}},
       "data is not valid base64 (binary: true sends the bytes it decodes to)"},
      {{{"streamId", "ws1-abcd"}, {"data", big}},
       "at most 1048576 characters per message, got 1048577"},
      {{{"streamId", "nws3"}, {"data", "x"}},
       "this socket was only seen by the browser's DevTools protocol (it lives in a Worker or was "
       "opened before capture): stream_send only works on a WebSocket the page opened in its main "
       "frame"},
      {{{"streamId", "ws9-abcd"}, {"data", "x"}},
       "no such stream ws9-abcd in tab t1: streams_list shows what the page has open"},
      {{{"streamId", "ws2-abcd"}, {"data", "x"}},
       "the WebSocket ws2-abcd is not open (state connecting): it cannot be sent on"},
      {{{"streamId", "es3-abcd"}, {"data", "x"}},
       "stream es3-abcd is eventsource and one-way: stream_send only works on a WebSocket the "
       "page opened (use page_fetch for an HTTP request)"},
      {{{"streamId", "ws4-abcd"}, {"data", "x"}},
       "refused: the socket's URL is not a ws(s) URL, so its env cannot be checked"},
  };
  for (const Case& c : cases) {
    auto got = send(c.args);
    // The oversized case would print over a million characters, so the failure message is cut to
    // 200.
    ASSERT_FALSE(got) << c.args.dump().substr(0, 200);
    EXPECT_EQ(got.error().text(), c.error);
  }
  // Binary data over the limit, counted in decoded bytes.
  auto over = send({{"streamId", "ws1-abcd"},
                    {"data", util::base64_encode(std::string(1048577, '\0'))},
                    {"binary", true}});
  // The base64 text is 1398104 characters long here, but the error has to name the 1048577 bytes
  // it decodes to.
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "at most 1048576 bytes per message, got 1048577");

  // These addresses have no http(s) origin that the page could be told to expect. They come last
  // because set_url changes t1 for the rest of the test.
  for (const char* address : {"about:blank", "data:text/html,hi"}) {
    host_->set_url("t1", address);
    auto got = send({{"streamId", "ws1-abcd"}, {"data", "x"}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "refused: stream_send needs a tab on an http(s) page");
  }
  EXPECT_TRUE(sends_asked().empty());
  // A refusal by these checks leaves no send entry at all, unlike a send that fails later, which
  // is logged with ok false.
  EXPECT_TRUE(send_audits().empty());
}

// Calls the tool function directly with a hand-built call, because the fixture's send is tied to
// t1. One tab is not shared, the other is shared but of the streaming kind, so each meets a
// different refusal.
TEST_F(StreamSend, OnlySharedBrowserTabsSend) {
  host_->add_tab("hidden", "http://127.0.0.1/", false);
  host_->add_tab("cast", "http://127.0.0.1/", true, host::TabInfo::Kind::Streaming);
  for (auto [tab, error] : {std::pair{"hidden",
                                      "tab hidden is not shared with AI: stream_send "
                                      "only acts on shared tabs"},
                            std::pair{"cast", "stream_send is not available on streaming tabs"}}) {
    tools::ToolCall call;
    call.tab_id = tab;
    // The tab is looked up in call.tabs on the next line, so the list must be filled first.
    call.tabs = rt_.run(host_->enumerate_tabs());
    call.tab = tools::find_tab_info(call.tabs, tab);
    call.context = tools::ToolContext{state_, 1};
    call.args = {{"streamId", "ws1-abcd"}, {"data", "x"}};
    auto got = rt_.run(stream_send_tool(call));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), error);
  }
}

TEST_F(StreamSend, ASendIsAnsweredNotedAndAuditedOnce) {
  // 1048576 characters, one of them multi-byte, is within the limit.
  const std::string text = "\u00e9" + std::string(1048575, 'a');
  // The text is 1048577 bytes in UTF-8, since the accented letter takes two, but 1048576
  // characters. A limit that counted bytes would refuse it.
  auto got = send({{"streamId", "ws1-abcd"}, {"data", text}});
  ASSERT_TRUE(got) << got.error().text();
  const json::Value value = tools::tool_output_to_json(std::move(*got));
  EXPECT_EQ(value["sent"], true);
  EXPECT_EQ(value["n"], 7);
  EXPECT_EQ(value["size"], 1048576);
  EXPECT_EQ(value["type"], "text");
  EXPECT_EQ(value["initiator"], "agent");
  ASSERT_EQ(sends_asked().size(), 1u);
  // Compares the whole request, so an added or missing key fails the test. The expected origin is
  // the tab's address without its path, and binary is sent even when false.
  EXPECT_EQ(sends_asked()[0], (json::Value{{"binary", false},
                                           {"data", text},
                                           {"expectOrigin", "http://127.0.0.1:8"},
                                           {"id", "ws1-abcd"},
                                           {"op", "send"}}));
  // The record is keyed by tab, stream and the n from the page's answer. The message tools use it
  // to tell the agent's messages from the page's own.
  EXPECT_TRUE(server::sent_by_agent(state_->agent_sent_messages(), "t1", "ws1-abcd", 7));

  // Binary data keeps its white space for the page; the size is the decoded length.
  auto binary = send({{"streamId", "ws1-abcd"}, {"data", " AAEC\n"}, {"binary", true}});
  ASSERT_TRUE(binary) << binary.error().text();
  const json::Value bytes = tools::tool_output_to_json(std::move(*binary));
  // \"AAEC\" decodes to the three bytes 0, 1 and 2; the blank and the newline around it do not
  // count.
  EXPECT_EQ(bytes["size"], 3);
  EXPECT_EQ(bytes["type"], "binary");
  EXPECT_EQ(sends_asked()[1]["data"], " AAEC\n");

  const auto audits = send_audits();
  ASSERT_EQ(audits.size(), 2u);
  EXPECT_EQ(audits[0]["ok"], true);
  EXPECT_EQ(audits[0]["detail"]["kind"], "text");
  EXPECT_EQ(audits[0]["detail"]["origin"], "http://127.0.0.1:8");
  EXPECT_EQ(audits[0]["detail"]["url"], "ws://127.0.0.1:9/chat");
  // The text sent was over a million characters, so this shows that the log keeps just a short
  // piece of it.
  EXPECT_LE(audits[0]["detail"]["preview"].get<std::string>().size(), 400u);
  // A binary send is logged with a null preview, not with a piece of its base64.
  EXPECT_EQ(audits[1]["detail"]["preview"], nullptr);
}

// The origin the page is told to expect is written as its own `location.origin` is, or every
// send from such a page would be refused as a tab that left.
TEST_F(StreamSend, ThePageIsToldItsOwnOriginSerialisation) {
  // In turn: a trailing dot in the host is kept, upper case is lowered and the default port 443
  // dropped, port 8080 is kept, and an IPv6 host keeps its brackets while port 80 is dropped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://shop.test./app", "http://shop.test."},
      {"https://Shop.Test:443/a?b#c", "https://shop.test"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://[::1]:80/x", "http://[::1]"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    host_->set_url("t1", cases[i].first);
    auto got = send({{"streamId", "ws1-abcd"}, {"data", "hi"}});
    ASSERT_TRUE(got) << cases[i].first << ": " << got.error().text();
    // Requests add up over the loop, so the send of case i is at index i. The assertion guards
    // that access.
    ASSERT_EQ(sends_asked().size(), i + 1);
    EXPECT_EQ(sends_asked()[i]["expectOrigin"], cases[i].second) << cases[i].first;
  }
}

TEST_F(StreamSend, AFailedOrRefusedSendIsAuditedAsAFailure) {
  // The page's recorder refuses.
  host_->answer_with([](const json::Value& r) -> Result<std::string> {
    // The listing still works, so the checks pass and the failure comes from the send request
    // itself.
    if (r["op"] == "list") return json::Value{{"streams", {kChat}}}.dump();
    return fail("the WebSocket is not open (state closed)");
  });
  auto refused = send({{"streamId", "ws1-abcd"}, {"data", "x"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the WebSocket is not open (state closed)");
  // The tab navigates away while the checks run.
  page_lists({kChat}, [this] { host_->set_url("t1", "http://other.test/"); });
  auto left = send({{"streamId", "ws1-abcd"}, {"data", "x"}});
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().text(),
            "refused: the tab left http://127.0.0.1:8 before the message was sent");
  EXPECT_EQ(sends_asked().size(), 1u);  // only the first reached the page

  const auto audits = send_audits();
  ASSERT_EQ(audits.size(), 2u);
  // Both attempts passed the checks on the stream, so both are logged, although the second did not
  // reach the page.
  for (const json::Value& entry : audits) EXPECT_EQ(entry["ok"], false) << entry;
  EXPECT_EQ(audits[1]["error"], left.error().text());
  // A failed send must not be noted, or a later message of the page's own with n 7 would be shown
  // as the agent's.
  EXPECT_FALSE(server::sent_by_agent(state_->agent_sent_messages(), "t1", "ws1-abcd", 7));
}

// Moves the protected host from the tab's address to the listed socket URL and then to the
// DevTools record, so that each place has to cause a refusal by itself.
TEST_F(StreamSend, ProtectedEnvsAreRefusedOnTheTabAndOnTheSocket) {
  protect("127.0.0.1");
  auto page = send({{"streamId", "ws1-abcd"}, {"data", "x"}});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().text(),
            "refused: http://127.0.0.1:8 is a protected env in a project's .velkor/config.json, "
            "and stream_send never sends messages into a protected env's services");

  // The page is elsewhere; its socket goes to the protected host.
  host_->set_url("t1", "http://localhost:8/app");
  json::Value socket = kChat;
  // The user name, password and token are there to check the refusal text, which names the socket
  // but must not repeat the password. The scheme appears as https because the env check works on
  // the mapped URL.
  socket["url"] = "wss://user:pw@127.0.0.1:9/chat?token=abc";
  page_lists({socket});
  auto direct = send({{"streamId", "ws1-abcd"}, {"data", "x"}});
  ASSERT_FALSE(direct);
  EXPECT_TRUE(direct.error().text().starts_with("refused: the socket https://"));
  EXPECT_EQ(direct.error().text().find("pw"), std::string::npos) << direct.error().text();
  EXPECT_NE(direct.error().text().find("is in a protected env"), std::string::npos);

  // The page's listing claims a harmless URL; DevTools saw the socket open at that time to the
  // protected host.
  json::Value disguised = kChat;
  // localhost does not count as the protected host here, since the configuration names 127.0.0.1.
  // The listing alone would therefore let this send through.
  disguised["url"] = "ws://localhost:9/chat";
  page_lists({disguised});
  {
    // The registry is guarded by its mutex. The inner block ends the lock before the send below
    // runs.
    std::lock_guard lock(host_->registry->mutex);
    cdp::DevtoolsStream seen;
    seen.id = "nws1";
    seen.url = "ws://127.0.0.1:9/chat";
    // Neither the id nor the URL of this record matches the listed stream; the opening time, 200
    // after the listed 1000, is what ties the two together.
    seen.opened_at = 1200;
    seen.state = "open";
    host_->registry->streams.push_back(seen);
  }
  auto hidden = send({{"streamId", "ws1-abcd"}, {"data", "x"}});
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().text(),
            "refused: the socket http://127.0.0.1:9/chat is in a protected env in a project's "
            ".velkor/config.json, and stream_send never sends messages into a protected env's "
            "services");

  // A configuration that cannot be read rules nothing out.
  project_.write(".velkor/config.json", "{ not json");
  // The file is overwritten after the project folder was set, so this also shows that the
  // configuration is read again for a send. The result is a refusal, not a send without
  // protection.
  auto unreadable = send({{"streamId", "ws1-abcd"}, {"data", "x"}});
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(
      unreadable.error().text().starts_with("refused: the .velkor/config.json of a project this "
                                            "session knows could not be read"));
  EXPECT_TRUE(sends_asked().empty());
}

// Env checks compare http(s) addresses, so a socket URL is mapped first: ws becomes http and wss
// becomes https, with host, port, path and query unchanged. An https address passes as it is, and
// nullopt means that there is nothing to compare.
TEST(WsUrlToHttp, MapsSocketSchemes) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"ws://a.test:81/x?y=1", "http://a.test:81/x?y=1"},
      {"wss://a.test/", "https://a.test/"},
      {"https://a.test/p", "https://a.test/p"},
      {"ftp://a.test/", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ws_url_to_http(in), out) << in;
}

}  // namespace
}  // namespace velkor::streams
