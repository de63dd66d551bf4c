// Live streams on Debian's Chromium: pages served on loopback open WebSockets (to an echo
// server), event streams and streamed fetches, from the page, from a dedicated worker and
// before the capture loads; the stream tools list, read, wait for and send on them through the
// dispatcher, and no planted secret shows in any answer.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "capture/script.hpp"
#include "cdp/stream_registry.hpp"
#include "fixtures/chromium_tab.hpp"
#include "json/value_fwd.hpp"
#include "server/state.hpp"
#include "streams/request.hpp"
#include "temp_dir.hpp"
#include "tool_call.hpp"
#include "tools/dispatch.hpp"
#include "tools/output.hpp"

namespace velkor::host {
namespace {
using namespace std::chrono_literals;

constexpr const char* kStreamSecret = "PLANTEDs3cr3tV4lue";
constexpr const char* kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwbGFudGVkIn0.c2lnbmF0dXJlUExBTlRFRA";

std::string stream_page(const std::string& script) {
  return "<!doctype html><html><head><title>streams</title></head><body><script>" + script +
         "</script></body></html>";
}

// The capture as the command line installs it, with the body setting and idle time given.
headless::PageScripts scripts_with(bool bodies, std::uint32_t idle_ms = 0) {
  headless::PageScripts scripts = headless::carried_page_scripts();
  capture::CaptureConfig config;
  config.bodies = bodies;
  config.streamIdleMs = idle_ms;
  scripts.capture_source = [config](std::string_view key, std::uint32_t slow) {
    capture::CaptureConfig installed = config;
    installed.slowApiMs = slow;
    return capture::capture_script_source(key, installed);
  };
  scripts.capture_bodies = bodies;
  return scripts;
}

class StreamsChromiumTest : public testing::ChromiumTabTest {
 protected:
  void SetUp() override {
    ChromiumTabTest::SetUp();
    server_.websocket_echo("/echo");
    make_state();
  }

  // Replaces the host by one that installs these scripts.
  void use_scripts(headless::PageScripts scripts) {
    rt_.run(host_->dispose_test_context());
    host_ = headless::new_cli_session(engine_.connection, "/tmp/out", "/tmp/project", true,
                                      std::move(scripts));
    rt_.run(host_->create_test_context());
    make_state();
  }

  void make_state() {
    // The command line's switches with the Send to streams group turned on.
    catalog::ToolSwitches switches = catalog::command_line_switches();
    switches.switches[9] = 1;
    state_ = std::make_shared<server::ServerState>(
        host_, std::make_shared<server::HostSession>(switches), nullptr);
    state_->set_runtime(rt_.executor(), rt_.executor());
  }

  // One call through the dispatcher, answered as a script receives it ({"error"} on failure).
  json::Value call(std::string_view tool, const std::string& tab, json::Value args) {
    args["tabId"] = tab;
    auto result = rt_.run(testing::direct_tool_call(state_, 1, std::string(tool), args));
    if (!result) return json::Value{{"error", result.error().text()}};
    const std::string text = answer_text(*result);
    answers_ += text + "\n";
    return tools::tool_output_to_json(std::move(*result));
  }

  // Every text of an output, to look for planted secrets.
  static std::string answer_text(const tools::ToolOutput& output) {
    return std::visit(
        [](const auto& shape) -> std::string {
          using Shape = std::decay_t<decltype(shape)>;
          if constexpr (std::is_same_v<Shape, tools::LabelledTextValue>)
            return shape.label + shape.body + shape.note + shape.value.dump();
          else if constexpr (std::is_same_v<Shape, tools::LabelledValue>)
            return shape.label + shape.value.dump();
          else
            return "";
        },
        output.shape);
  }

  // Waits until the page expression is true.
  void wait_for(const std::string& tab, const std::string& expression) {
    for (int i = 0; i < 1200; ++i) {
      auto got = rt_.run(
          host_->evaluate_in_page(tab, "return (" + expression + ") === true ? 'y' : 'n';"));
      if (got && *got && **got == "y") return;
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "the page never reached " << expression;
  }

  // The tab's listing, waiting until `count` streams are listed.
  json::Value listed(const std::string& tab, std::size_t count) {
    json::Value list;
    for (int i = 0; i < 400; ++i) {
      list = call("streams_list", tab, json::Value::object());
      if (list.contains("streams") && list["streams"].size() >= count) break;
      std::this_thread::sleep_for(25ms);
    }
    return list;
  }

  static const json::Value* stream_of(const json::Value& list, const std::string& kind,
                                      const std::string& url_end, bool cdp = false) {
    for (const json::Value& s : list["streams"])
      if (s["kind"] == kind && s["url"].get<std::string>().ends_with(url_end) &&
          s.contains("source") == cdp)
        return &s;
    return nullptr;
  }

  std::string ws_url(const std::string& path) const {
    return "ws://127.0.0.1:" + std::to_string(server_.port()) + path;
  }

  std::shared_ptr<server::ServerState> state_;
  std::string answers_;  ///< every text the tools answered
};

TEST_F(StreamsChromiumTest, PageAndWorkerStreamsAreListedReadAndAwaited) {
  testing::Response events;
  events.headers = {{"Content-Type", "text/event-stream"}};
  events.chunks = {{0ms, "data: {\"type\":\"hello\",\"n\":1}\n\n"},
                   {100ms, "event: tick\ndata: {\"n\":2}\n\n"},
                   {100ms, "data: {\"type\":\"ready\",\"n\":3}\n\n"}};
  server_.route("/events", events);
  testing::Response worker{200,
                           {{"Content-Type", "text/javascript"}},
                           "const ws = new WebSocket(location.origin.replace('http', 'ws') + "
                           "'/echo?w=1');\n"
                           "ws.onopen = () => ws.send('from worker Bearer " +
                               std::string(kStreamSecret) + "');\n"};
  server_.route("/worker.js", worker);
  server_.page("/page.html", stream_page(fmt::format(R"(
    window.got = [];
    const ws = new WebSocket(location.origin.replace('http', 'ws') + '/echo', ['chat']);
    ws.onopen = () => {{
      ws.send(JSON.stringify({{type: 'login', token: '{0}'}}));
      for (let i = 1; i <= 12; i++) ws.send('m' + i);
    }};
    ws.onmessage = (m) => window.got.push(m.data);
    const es = new EventSource('/events');
    es.addEventListener('tick', () => {{}});
    es.onmessage = (m) => {{ if (JSON.parse(m.data).type === 'ready') es.close(); }};
    window.worker = new Worker('/worker.js');
  )",
                                                     kStreamSecret)));
  const std::string tab = open_loaded("/page.html");
  wait_for(tab, "window.got.length === 13");

  const json::Value list = listed(tab, 3);
  ASSERT_TRUE(list.contains("streams")) << list.dump();
  const json::Value* ws = stream_of(list, "websocket", "/echo");
  const json::Value* es = stream_of(list, "eventsource", "/events");
  ASSERT_TRUE(ws && es) << list.dump(2);
  EXPECT_TRUE(ws->at("id").get<std::string>().starts_with("ws1-")) << *ws;
  EXPECT_EQ(ws->at("protocols"), json::Value::array({"chat"}));
  EXPECT_EQ(ws->at("canSend"), true);
  EXPECT_EQ(ws->at("state"), "open");
  EXPECT_TRUE(es->at("id").get<std::string>().starts_with("es2-"));
  // The page's own socket is listed once: its DevTools twin is hidden.
  EXPECT_FALSE(stream_of(list, "websocket", "/echo", true)) << list.dump(2);

  // Read the socket in portions with cursors.
  const std::string id = ws->at("id");
  json::Value first = call("stream_messages", tab, json::Value{{"streamId", id}, {"limit", 10}});
  ASSERT_EQ(first["messages"].size(), 10u) << first.dump();
  EXPECT_EQ(first["more"], true);
  EXPECT_EQ(first["messages"][0]["type"], "open");
  EXPECT_EQ(first["messages"][1]["dir"], "out");
  EXPECT_EQ(first["messages"][1]["initiator"], "page");
  EXPECT_EQ(first["messages"][1]["data"], R"({"token":"[redacted]","type":"login"})");
  json::Value rest =
      call("stream_messages", tab,
           json::Value{{"streamId", id}, {"since", first["nextSince"]}, {"direction", "in"}});
  ASSERT_EQ(rest["messages"].size(), 13u) << rest.dump();
  EXPECT_EQ(rest["messages"][12]["data"], "m12");
  EXPECT_EQ(rest["more"], false);
  EXPECT_GT(rest["nextSince"].get<int>(), first["nextSince"].get<int>());

  // Waits by text, regex, JSON path and value, on one stream or all of them.
  json::Value by_text =
      call("stream_wait", tab, json::Value{{"match", {{"text", "m7"}}}, {"streamId", id}});
  EXPECT_EQ(by_text["matched"], true) << by_text.dump();
  EXPECT_EQ(by_text["message"]["data"], "m7");
  json::Value by_regex = call("stream_wait", tab, json::Value{{"match", {{"regex", "^m1[0-2]$"}}}});
  EXPECT_EQ(by_regex["message"]["data"], "m10") << by_regex.dump();
  json::Value by_path = call("stream_wait", tab,
                             json::Value{{"match", {{"jsonPath", "$.type"}, {"equals", "ready"}}},
                                         {"streamId", es->at("id")}});
  EXPECT_EQ(by_path["matched"], true) << by_path.dump();
  EXPECT_EQ(by_path["stream"], es->at("id"));
  json::Value named =
      call("stream_wait", tab, json::Value{{"match", {{"jsonPath", "$.n"}, {"equals", 2}}}});
  EXPECT_EQ(named["message"]["event"], "tick") << named.dump();

  // The worker's socket is seen by DevTools only, and read through the host.
  const json::Value with_worker = listed(tab, 3);
  const json::Value* nws = stream_of(with_worker, "websocket", "/echo?w=1", true);
  ASSERT_TRUE(nws) << with_worker.dump(2);
  EXPECT_TRUE(nws->at("id").get<std::string>().starts_with("nws"));
  EXPECT_EQ(nws->at("canSend"), false);
  json::Value from_worker =
      call("stream_wait", tab,
           json::Value{{"match", {{"text", "from worker"}}}, {"streamId", nws->at("id")}});
  EXPECT_EQ(from_worker["matched"], true) << from_worker.dump();
  EXPECT_EQ(from_worker["message"]["data"], "from worker Bearer [redacted]");
  json::Value worker_messages =
      call("stream_messages", tab, json::Value{{"streamId", nws->at("id")}});
  EXPECT_GE(worker_messages["messages"].size(), 3u) << worker_messages.dump();

  EXPECT_EQ(answers_.find(kStreamSecret), std::string::npos) << answers_;
}

TEST_F(StreamsChromiumTest, ASocketOpenedBeforeTheCaptureIsSeenByDevtoolsOnly) {
  headless::PageScripts no_capture = scripts_with(true);
  no_capture.capture_source = [](std::string_view, std::uint32_t) { return std::string(); };
  use_scripts(no_capture);
  server_.page("/early.html", stream_page(R"(
    window.got = 0;
    const ws = new WebSocket(location.origin.replace('http', 'ws') + '/echo');
    ws.onopen = () => ws.send('early bird');
    ws.onmessage = () => { window.got++; };
  )"));
  const std::string tab = open_loaded("/early.html");
  wait_for(tab, "window.got === 1");
  EXPECT_EQ(call("streams_list", tab, json::Value::object())["error"],
            "stream capture is not running in this page: Developer mode's page capture is off "
            "for this tab or the document has not loaded it yet (reload the tab)");
  // The capture arrives late, as it does for a page opened before Developer mode was on.
  capture::CaptureConfig config;
  config.bodies = true;
  ASSERT_TRUE(rt_.run(host_->evaluate_in_page(
      tab, capture::capture_script_source(host_->page_key(), config) + "\nreturn 'x';")));
  const json::Value list = call("streams_list", tab, json::Value::object());
  ASSERT_EQ(list["streams"].size(), 1u) << list.dump();
  const json::Value& only = list["streams"][0];
  EXPECT_EQ(only["id"], "nws1");
  EXPECT_EQ(only["source"], "cdp");
  EXPECT_EQ(only["url"], ws_url("/echo"));
  json::Value read = call("stream_messages", tab, json::Value{{"streamId", "nws1"}});
  ASSERT_EQ(read["messages"].size(), 3u) << read.dump();
  EXPECT_EQ(read["messages"][1]["data"], "early bird");
  EXPECT_EQ(read["messages"][2]["dir"], "in");
  EXPECT_EQ(read["nextSince"], 3);
}

TEST_F(StreamsChromiumTest, WithBodiesOffNeitherRecorderKeepsMessageData) {
  use_scripts(scripts_with(false));
  testing::Response worker{200,
                           {{"Content-Type", "text/javascript"}},
                           "const ws = new WebSocket(location.origin.replace('http', 'ws') + "
                           "'/echo?w=1'); ws.binaryType = 'arraybuffer';\n"
                           "ws.onopen = () => { ws.send('worker " +
                               std::string(kStreamSecret) +
                               "'); ws.send(new Uint8Array([1, 2, 3])); };\n"
                               "ws.onmessage = () => postMessage('echo');\n"};
  server_.route("/worker.js", worker);
  server_.page("/quiet.html", stream_page(fmt::format(R"(
    window.got = 0;
    const ws = new WebSocket(location.origin.replace('http', 'ws') + '/echo');
    ws.binaryType = 'arraybuffer';
    ws.onopen = () => {{ ws.send('page {0}'); ws.send(new Uint8Array([4, 5])); }};
    ws.onmessage = () => {{ window.got++; }};
    const w = new Worker('/worker.js');
    w.onmessage = () => {{ window.got++; }};
  )",
                                                      kStreamSecret)));
  const std::string tab = open_loaded("/quiet.html");
  wait_for(tab, "window.got === 4");
  const json::Value list = listed(tab, 2);
  ASSERT_EQ(list["streams"].size(), 2u) << list.dump(2);
  for (const json::Value& stream : list["streams"]) {
    json::Value read = call("stream_messages", tab, json::Value{{"streamId", stream["id"]}});
    ASSERT_EQ(read["messages"].size(), 5u) << read.dump();
    for (const json::Value& m : read["messages"]) {
      EXPECT_FALSE(m.contains("data")) << m;
      EXPECT_FALSE(m.contains("hex")) << m;
    }
    EXPECT_GT(read["messages"][1]["size"].get<int>(), 0);
  }
  // Nor does the registry behind the DevTools listing.
  auto registry = host_->devtools_streams(tab);
  ASSERT_TRUE(registry);
  std::lock_guard lock((*registry)->mutex);
  for (const auto& stream : (*registry)->streams)
    for (const json::Value& m : stream.ring)
      EXPECT_FALSE(m.contains("data") || m.contains("hex")) << m;
  EXPECT_EQ(answers_.find(kStreamSecret), std::string::npos);
}

TEST_F(StreamsChromiumTest, APageThatTampersWithTheSocketPrototypeKeepsItsOwnBehaviour) {
  server_.page("/tamper.html", stream_page(R"(
    const NativeSend = WebSocket.prototype.send;
    window.sends = 0;
    WebSocket.prototype.send = function (data) { window.sends++; return NativeSend.call(this, '!' + data); };
    WebSocket.prototype.addEventListener = function () { throw new Error('no listeners here'); };
    class Chat extends WebSocket {}
    const ws = new Chat(location.origin.replace('http', 'ws') + '/echo');
    window.checks = [ws instanceof WebSocket, ws instanceof Chat, ws.constructor === Chat,
                     WebSocket.prototype.constructor === WebSocket, typeof WebSocket.OPEN];
    window.got = [];
    ws.onopen = () => ws.send('hi');
    ws.onmessage = (m) => window.got.push(m.data);
    let early = '';
    try { new WebSocket(location.origin.replace('http', 'ws') + '/echo').send('too soon'); }
    catch (e) { early = e.name; }
    window.early = early;
  )"));
  const std::string tab = open_loaded("/tamper.html");
  wait_for(tab, "window.got.length === 1");
  EXPECT_EQ(page_value(tab, "window.checks"),
            json::Value::array({true, true, true, true, "number"}));
  EXPECT_EQ(page_value(tab, "window.got"), json::Value::array({"!hi"}));
  EXPECT_EQ(page_value(tab, "window.early"), "InvalidStateError");
  const json::Value list = listed(tab, 2);
  const json::Value* chat = nullptr;
  for (const json::Value& s : list["streams"])
    if (s["sent"] == 1) chat = &s;
  ASSERT_TRUE(chat) << list.dump(2);
  json::Value read = call("stream_messages", tab, json::Value{{"streamId", chat->at("id")}});
  ASSERT_EQ(read["messages"].size(), 3u) << read.dump();
  EXPECT_EQ(read["messages"][1]["data"], "!hi");
  EXPECT_EQ(read["messages"][2]["data"], "!hi");
  EXPECT_EQ(read["messages"][2]["dir"], "in");
}

TEST_F(StreamsChromiumTest, StreamedFetchesAreProbedFollowedAndLetGo) {
  use_scripts(scripts_with(true, 600));
  testing::Response declared;
  declared.headers = {{"Content-Type", "application/x-ndjson"}};
  // Two JSON lines in one chunk, then a chunk with an event's lines.
  declared.chunks = {{0ms, "{\"n\":1}\n{\"n\":2}\n"}, {50ms, "event: tick\ndata: {\"n\":3}\n\n"}};
  server_.route("/ndjson", declared);
  testing::Response spread;
  spread.headers = {{"Content-Type", "text/plain"}};
  // The gap sits midway between the 150 ms that makes a body a stream and the 2 s after which
  // the probe gives up, so a renderer held up by a busy machine still sees two chunks apart.
  spread.chunks = {{0ms, "first "}, {1000ms, "second"}};
  server_.route("/spread", spread);
  testing::Response quick;
  quick.headers = {{"Content-Type", "text/plain"}};
  quick.chunks = {{0ms, "all "}, {0ms, "at once"}};
  server_.route("/quick", quick);
  testing::Response endless;
  endless.headers = {{"Content-Type", "text/event-stream"}};
  for (int i = 0; i < 200; ++i) endless.chunks.push_back({100ms, "data: tick\n\n"});
  server_.route("/endless", endless);
  server_.route("/ignored", endless);
  server_.page("/fetch.html", stream_page(R"(
    window.done = {};
    (async () => {
      const nd = await fetch('/ndjson');
      window.done.ndjson = await nd.text();
      window.done.spread = await (await fetch('/spread')).text();
      window.done.quick = await (await fetch('/quick')).text();
      const endless = await fetch('/endless');
      const reader = endless.body.getReader();
      await reader.read();
      await reader.cancel();
      window.done.cancelled = true;
      window.ignored = await fetch('/ignored');
    })();
  )"));
  const std::string tab = open_loaded("/fetch.html");
  wait_for(tab, "window.done.cancelled === true && window.ignored !== undefined");
  EXPECT_EQ(page_value(tab, "window.done.spread"), "first second");
  EXPECT_EQ(page_value(tab, "window.done.quick"), "all at once");

  const auto closed_reason = [&](const std::string& path) -> std::string {
    for (int i = 0; i < 400; ++i) {
      const json::Value list = call("streams_list", tab, json::Value::object());
      const json::Value* s = stream_of(list, "fetch", path);
      if (s && s->at("state") == "closed") {
        json::Value read =
            call("stream_messages", tab, json::Value{{"streamId", s->at("id")}, {"limit", 500}});
        return read["messages"].back().value("reason", "");
      }
      std::this_thread::sleep_for(25ms);
    }
    return "still open";
  };
  EXPECT_EQ(closed_reason("/ndjson"), "end of body");
  EXPECT_EQ(closed_reason("/spread"), "end of body");
  EXPECT_EQ(closed_reason("/endless"), "cancelled by the page");
  EXPECT_EQ(closed_reason("/ignored"), "the page stopped reading");

  const json::Value list = call("streams_list", tab, json::Value::object());
  EXPECT_FALSE(stream_of(list, "fetch", "/quick")) << list.dump(2);
  const json::Value* spread_stream = stream_of(list, "fetch", "/spread");
  ASSERT_TRUE(spread_stream);
  EXPECT_EQ(spread_stream->at("contentType"), "text/plain");
  EXPECT_EQ(spread_stream->at("method"), "GET");
  EXPECT_EQ(spread_stream->at("status"), 200);
  json::Value chunks =
      call("stream_messages", tab,
           json::Value{{"streamId", spread_stream->at("id")}, {"direction", "in"}});
  ASSERT_EQ(chunks["messages"].size(), 2u) << chunks.dump();
  EXPECT_EQ(chunks["messages"][0]["data"], "first ");
  EXPECT_EQ(chunks["messages"][0]["type"], "chunk");
  EXPECT_EQ(chunks["messages"][1]["data"], "second");
  // A chunk's data is one JSON document, or the first data: line of it.
  const json::Value ndjson = stream_of(list, "fetch", "/ndjson")->at("id");
  json::Value by_line =
      call("stream_wait", tab,
           json::Value{{"match", {{"jsonPath", "$.n"}, {"equals", 3}}}, {"streamId", ndjson}});
  EXPECT_EQ(by_line["matched"], true) << by_line.dump();
  json::Value two_lines = call(
      "stream_wait", tab,
      json::Value{
          {"match", {{"jsonPath", "$.n"}, {"equals", 2}}}, {"streamId", ndjson}, {"timeoutMs", 0}});
  EXPECT_EQ(two_lines["matched"], false) << two_lines.dump();
}

TEST_F(StreamsChromiumTest, AWaitUnderAFloodEndsOnTime) {
  server_.page("/flood.html", stream_page(R"(
    const ws = new WebSocket(location.origin.replace('http', 'ws') + '/echo');
    ws.onopen = () => setInterval(() => { for (let i = 0; i < 300; i++) ws.send('noise ' + i); }, 20);
    window.opened = () => ws.readyState === 1;
  )"));
  const std::string tab = open_loaded("/flood.html");
  wait_for(tab, "window.opened()");
  const auto started = std::chrono::steady_clock::now();
  json::Value waited = call("stream_wait", tab,
                            json::Value{{"match", {{"text", "never sent"}}}, {"timeoutMs", 1500}});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(waited["matched"], false) << waited.dump();
  EXPECT_GE(waited["waitedMs"].get<std::uint64_t>(), 1500u);
  EXPECT_GT(waited["checked"].get<std::uint64_t>(), 0u);
  // One poll may be under way when the time runs out; no more than that follows it.
  EXPECT_LT(took, 1500ms + 9s);
}

TEST_F(StreamsChromiumTest, SendGoesToTheEchoServerAndBackButNeverIntoAProtectedEnv) {
  server_.page("/send.html", stream_page(R"(
    window.got = [];
    const ws = new WebSocket(location.origin.replace('http', 'ws') + '/echo');
    ws.binaryType = 'arraybuffer';
    ws.onmessage = (m) => window.got.push(typeof m.data === 'string' ? m.data
                                          : Array.from(new Uint8Array(m.data)).join(','));
    window.opened = () => ws.readyState === 1;
  )"));
  const std::string tab = open_loaded("/send.html");
  wait_for(tab, "window.opened()");
  const json::Value list = listed(tab, 1);
  const json::Value* ws = stream_of(list, "websocket", "/echo");
  ASSERT_TRUE(ws) << list.dump(2);
  const std::string id = ws->at("id");

  json::Value text = call("stream_send", tab, json::Value{{"streamId", id}, {"data", "ping"}});
  EXPECT_EQ(text["sent"], true) << text.dump();
  EXPECT_EQ(text["n"], 2);
  json::Value binary =
      call("stream_send", tab, json::Value{{"streamId", id}, {"data", "AQID"}, {"binary", true}});
  EXPECT_EQ(binary["size"], 3) << binary.dump();
  wait_for(tab, "window.got.length === 2");
  EXPECT_EQ(page_value(tab, "window.got"), json::Value::array({"ping", "1,2,3"}));
  json::Value echoed =
      call("stream_wait", tab,
           json::Value{{"match", {{"text", "ping"}}}, {"streamId", id}, {"direction", "in"}});
  EXPECT_EQ(echoed["matched"], true) << echoed.dump();
  json::Value read =
      call("stream_messages", tab, json::Value{{"streamId", id}, {"direction", "out"}});
  ASSERT_EQ(read["messages"].size(), 2u) << read.dump();
  for (const json::Value& m : read["messages"]) EXPECT_EQ(m["initiator"], "agent") << m;

  // The same page once a known project marks its host protected: nothing more is sent.
  testing::TempDir project;
  project.write(".velkor/config.json",
                R"({"envs": {"prod": {"baseUrl": "https://127.0.0.1/", "protected": true}}})");
  state_->host_session().set_project_folder(project.path());
  json::Value refused = call("stream_send", tab, json::Value{{"streamId", id}, {"data", "again"}});
  EXPECT_EQ(refused["error"],
            "refused: " + server_.origin() +
                " is a protected env in a project's .velkor/config.json, and stream_send never "
                "sends messages into a protected env's services");
  // A DevTools-only socket is refused before anything is asked of the page.
  json::Value devtools = call("stream_send", tab, json::Value{{"streamId", "nws1"}, {"data", "x"}});
  EXPECT_EQ(devtools["error"], streams::kDevtoolsOnlyStream);
  read = call("stream_messages", tab, json::Value{{"streamId", id}, {"direction", "out"}});
  EXPECT_EQ(read["messages"].size(), 2u) << read.dump();
}

}  // namespace
}  // namespace velkor::host
