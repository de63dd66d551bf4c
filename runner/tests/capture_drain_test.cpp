// Page capture on Debian's Chromium: the capture script in every document, drains into the
// capture hub, the DevTools feed and the Error Inbox, redaction of planted secrets, source maps
// fetched from the page's own origin, and pages that fight the capture.
#include "server/capture_drain.hpp"

#include <nlohmann/json.hpp>

#include "capture/script.hpp"
#include "fixtures/page_tools.hpp"
#include "json/value_fwd.hpp"
#include "server/state.hpp"
#include "tools/dispatch.hpp"
#include "util/digest.hpp"
#include "util/unicode.hpp"

namespace velkor::host {
namespace {
using namespace std::chrono_literals;

// Pages splice this into URLs, headers, bodies and log lines, and both redaction tests then search
// for the exact text. It holds only letters and digits, so neither percent-encoding nor JSON
// escaping changes it; with any other character an encoded copy could slip past the search.
constexpr const char* kSecret = "PLRDCVEl6vk6sP5crq";

// The button stands before the script, so an inline script can already find and click it while the
// page loads, and its text "Save" is the action label the tests expect. The script goes in
// unescaped: a literal closing script tag inside it would end it early, which is why the iframe
// line in the first test splits that tag in two.
std::string html(const std::string& script) {
  return "<!doctype html><html><head><title>t</title></head><body><button id=go>Save</button>"
         "<script>" +
         script + "</script></body></html>";
}

// Only the limit is set here. Callers that need less narrow their own copy, as the hostile page
// test does with `since` and `kinds`.
hub::NetFilter all_requests() {
  hub::NetFilter filter;
  filter.limit = 1000;
  return filter;
}

hub::ConsoleFilter all_lines() {
  hub::ConsoleFilter filter;
  filter.limit = 1000;
  return filter;
}

// Callers pass a value of the hub's sequence counter read before the step under test, so that only
// lines stored after that moment come back.
hub::ConsoleFilter lines_after(std::uint64_t since) {
  hub::ConsoleFilter filter = all_lines();
  filter.since = since;
  return filter;
}

// The host, runtime and web server come from the base fixture; the stores are in `state_`.
// GoogleTest builds a new fixture object for each test, so one test's captures never show up in
// another, while repeated drains inside a test add to the same stores.
class CaptureDrainTest : public testing::ChromiumTabTest {
 protected:
  // Every tab these tests drain is open: a drain that fails is the fault under test.
  void drain(const std::string& tab) {
    // The streamed message is evaluated only when the expectation fails, so error() is not reached
    // on a successful result. EXPECT lets the test go on, and its later checks then show what is
    // absent from the stores.
    const auto drained = rt_.run(server::drain_page_capture(*host_, state_, tab));
    EXPECT_TRUE(drained) << drained.error().text();
  }

  // Waits until the page sets window.__done.
  void wait_done(const std::string& tab) {
    // 800 rounds with 25 ms of sleep each give the page at least 20 seconds before the wait is
    // given up.
    for (int i = 0; i < 800; ++i) {
      // No JSON here: a hostile page replaces it.
      auto done =
          rt_.run(host_->evaluate_in_page(tab, "return window.__done === true ? 'y' : 'n';"));
      // Three layers are checked in order: the call succeeded, it returned a value, and that value
      // is "y". A failed evaluation, for instance while the page is navigating, counts as "not
      // yet" and is tried again.
      if (done && *done && **done == "y") return;
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "the page never finished its script";
  }

  // Everything the stores hold for the tab, as one text, to look for planted secrets.
  std::string everything(const std::string& tab) {
    // The network log, console log, error groups and DevTools feed are each read through their own
    // query, because each holds its own copy of the page's data. The secret search sees only what
    // is appended here, so a new text field that carries page data needs its own addition.
    std::string out;
    auto net = hub::query_network_log(state_.hub, tab, all_requests());
    for (const auto& e : net.entries) {
      out += capture::net_entry_to_json(e)->dump() + "\n";
      out += e.at.value_or("") + e.rid.value_or("") + e.statusText.value_or("") + "\n";
    }
    auto con = hub::query_console_log(state_.hub, tab, all_lines());
    for (const auto& c : con.entries)
      out += c.text + c.stack.value_or("") + c.source.value_or("") + "\n";
    // Looping over a data member of the returned temporary keeps the whole temporary alive until
    // the loop ends. The same holds for `.first` below; it would not hold for a reference returned
    // by an accessor function before C++23.
    for (const auto& g : hub::query_error_groups(state_.hub, tab, 0).groups) {
      auto detail = hub::error_group_detail(state_.hub, tab, g.id);
      out += g.message + g.pageUrl + g.stack.value_or("");
      if (g.request) {
        out += g.request->url + g.request->responseBodyPreview.value_or("");
        for (const auto& [n, v] : g.request->requestHeaders) out += n + ":" + v;
        for (const auto& [n, v] : g.request->responseHeaders) out += n + ":" + v;
      }
      for (const auto& o : detail->occurrences) out += o.message + o.pageUrl;
      out += "\n";
    }
    for (const auto& row : feed::tab_feed_entries(state_.hub.feed, tab, 0).first) {
      out += row.url + row.requestBody.value_or("") + row.responseBody.value_or("");
      for (const auto& [n, v] : row.requestHeaders) out += n + ":" + v;
      out += "\n";
    }
    for (const auto& row : feed::tab_feed_console(state_.hub.feed, tab, 0).first)
      out += row.text + row.stack.value_or("") + "\n";
    return out;
  }

  server::CaptureState state_;
};

TEST_F(CaptureDrainTest, RequestsConsoleAndErrorsReachTheStoresRedacted) {
  server_.page("/api/ok", R"({"items":[1,2]})");
  server_.route(
      "/api/ok",
      testing::Response{200, {{"Content-Type", "application/json"}}, R"({"items":[1,2]})", {}});
  server_.route("/api/missing",
                testing::Response{404,
                                  {{"Content-Type", "application/json"}},
                                  std::string(R"({"error":"nope","token":")") + kSecret + "\"}",
                                  {}});
  server_.route("/api/boom", testing::Response{500, {{"Content-Type", "text/plain"}}, "boom", {}});
  // The answer is held back for 1700 ms, so the request can be checked for a duration of at least
  // 1600 ms with 100 ms to spare, and it must open a "slow" group although its status is 200.
  server_.route("/api/slow",
                testing::Response{200, {{"Content-Type", "text/plain"}}, "late", 1700ms});
  // The order of steps matters. 'plain log' comes first because the test checks the front entry,
  // and the click comes before the first fetch so that the request can be tied to it. The fetch to
  // port 1 is caught, since a rejection there would leave the async function before the later
  // steps; the Promise.reject further down is left unhandled so that it is reported.
  server_.page("/app.html", html(std::string(R"(
    (async () => {
      const secret = ')") + kSecret +
                                 R"(';
      console.log('plain log', 42, {a: 1});
      console.info('info line');
      console.warn('careful');
      console.debug('details');
      console.log('login with password=' + secret);
      document.getElementById('go').click();
      await fetch('/api/ok?token=' + secret, {method: 'POST',
        headers: {'Authorization': 'Bearer ' + secret, 'X-Trace': 'abc'},
        body: JSON.stringify({password: secret, user: 'ann'})});
      await fetch('/api/missing');
      await fetch('/api/boom');
      await fetch('/api/slow');
      await fetch('http://127.0.0.1:1/nothing').catch(() => {});
      await new Promise((done) => {
        const x = new XMLHttpRequest();
        x.open('GET', '/api/ok?x=1');
        x.onloadend = done;
        x.send();
      });
      console.error(new TypeError('item 7 missing'));
      Promise.reject(new Error('rejected 5'));
      setTimeout(() => { throw new RangeError('thrown 12'); }, 0);
      setTimeout(() => { throw {weird: true}; }, 0);
      // The worker's error reaches the page when the worker has started, which takes its time
      // on a busy machine: the page is done only after it.
      const worker = new Worker(URL.createObjectURL(new Blob(['throw new Error("in a worker")'])));
      const workerFailed = new Promise((done) => worker.addEventListener('error', done));
      const frame = document.createElement('iframe');
      frame.srcdoc = '<script>throw new Error("in a frame")<' + '/script>';
      document.body.appendChild(frame);
      await workerFailed;
      setTimeout(() => { window.__done = true; }, 50);
    })();
  )"));
  const std::string tab = open_loaded("/app.html");
  wait_done(tab);
  drain(tab);

  auto con = hub::query_console_log(state_.hub, tab, all_lines());
  std::vector<std::string> levels;
  for (const auto& c : con.entries) levels.emplace_back(capture::console_level_name(c.level));
  for (const char* level : {"log", "info", "warn", "debug", "error"})
    EXPECT_NE(std::find(levels.begin(), levels.end(), level), levels.end()) << level;
  // Arguments are joined with single spaces and objects are written as JSON, so 'plain log', 42
  // and {a: 1} become one text. front() also relies on the entries coming oldest first.
  EXPECT_EQ(con.entries.front().text, "plain log 42 {\"a\":1}");
  bool uncaught = false;
  bool rejection = false;
  for (const auto& c : con.entries) {
    // The page throws more than one uncaught error, so this one is told apart by its text; for the
    // rejection the kind is enough.
    if (c.kind == "uncaught" && c.text.find("thrown 12") != std::string::npos) uncaught = true;
    if (c.kind == "unhandledrejection") rejection = true;
  }
  EXPECT_TRUE(uncaught);
  EXPECT_TRUE(rejection);

  auto net = hub::query_network_log(state_.hub, tab, all_requests());
  std::map<std::string, capture::NetEntry> by_path;
  for (const auto& e : net.entries)
    if (e.kind != capture::NetKind::resource) by_path[e.url.substr(e.url.find('/', 8))] = e;
  ASSERT_TRUE(by_path.contains("/api/missing"));
  EXPECT_EQ(by_path["/api/missing"].status, 404);
  EXPECT_EQ(by_path["/api/boom"].status, 500);
  EXPECT_EQ(by_path["/api/slow"].status, 200);
  EXPECT_GE(by_path["/api/slow"].durationMs, 1600);
  // The key is the redacted URL, with the marker's brackets percent-encoded. If no such entry
  // exists, operator[] inserts an empty one and the checks below fail on its fields. The reference
  // stays valid through the later lookups, since inserting into a std::map does not move its
  // elements.
  const auto& posted = by_path["/api/ok?token=%5Bredacted%5D"];
  EXPECT_EQ(posted.method, "POST");
  EXPECT_EQ(posted.requestBody, R"({"password":"[redacted]","user":"ann"})");
  EXPECT_EQ(posted.responseBody, R"({"items":[1,2]})");
  EXPECT_TRUE(posted.action && posted.action->label == "Save") << "the click before it";
  EXPECT_EQ(by_path["/api/ok?x=1"].kind, capture::NetKind::xhr);
  // No response ever arrived, so the status stays 0 and the error field carries the outcome.
  EXPECT_EQ(by_path["/nothing"].status, 0);
  EXPECT_TRUE(by_path["/nothing"].error);

  // Groups are keyed by kind, a space and the message, so one lookup checks both. `kinds` lists
  // the keys and is printed when an expectation fails.
  std::map<std::string, errors::ErrorGroup> groups;
  for (const auto& g : hub::query_error_groups(state_.hub, tab, 0).groups)
    groups[std::string(errors::error_kind_name(g.kind)) + " " + g.message] = g;
  std::string kinds;
  for (const auto& [k, g] : groups) kinds += k + "\n";
  EXPECT_TRUE(groups.contains("http GET /api/missing → 404 Not Found")) << kinds;
  EXPECT_TRUE(groups.contains("http GET /api/boom → 500 Internal Server Error")) << kinds;
  // Only the start is compared, because the rest of the message depends on the measured time. The
  // network group below is matched the same way, as its ending is the browser's own error text.
  EXPECT_TRUE(std::any_of(groups.begin(), groups.end(), [](const auto& g) {
    return g.first.starts_with("slow GET /api/slow took ");
  })) << kinds;
  EXPECT_TRUE(std::any_of(groups.begin(), groups.end(), [](const auto& g) {
    return g.first.starts_with("network GET /nothing failed: ");
  })) << kinds;
  EXPECT_TRUE(groups.contains("exception Uncaught RangeError: thrown 12")) << kinds;
  EXPECT_TRUE(groups.contains("console TypeError: item 7 missing")) << kinds;
  const auto& missing = groups["http GET /api/missing → 404 Not Found"];
  ASSERT_TRUE(missing.request && missing.request->responseBodyPreview);
  EXPECT_EQ(*missing.request->responseBodyPreview, R"({"error":"nope","token":"[redacted]"})");

  // The feed holds the same requests, each once, finished.
  auto rows = feed::tab_feed_entries(state_.hub.feed, tab, 0).first;
  EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const auto& r) {
    return r.pending && r.url.find("/api/") != std::string::npos;
  }));
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& r) {
    return r.url.ends_with("/api/missing") && r.issue && r.status == 404;
  }));

  const std::string all = everything(tab);
  EXPECT_EQ(all.find(kSecret), std::string::npos) << all;

  // A second drain brings nothing new.
  const auto before = state_.hub.seq_counter->load();
  drain(tab);
  // The counter was read after the first drain, so anything listed here would be a line that the
  // second drain stored again or that arrived late.
  const auto late = hub::query_console_log(state_.hub, tab, lines_after(before)).entries;
  EXPECT_EQ(late.size(), 0u) << (late.empty() ? "" : late[0].text);
}

// The generated script throws at line 2; its map (served beside it, or inline) names line 3 of
// the original source, which the map also carries.
constexpr const char* kBundle =
    "function boom() {\n"
    "  throw new Error('mapped boom 42');\n"
    "}\n"
    "setTimeout(() => { boom(); }, 0);\n"
    "setTimeout(() => { window.__done = true; }, 30);\n";
// The \n sequences stand in a raw literal and so remain JSON escapes, which keeps the map valid
// JSON. Because the map carries the source text, the context lines can be checked although the
// server has no route for src/app.ts.
constexpr const char* kMap =
    R"({"version":3,"sources":["src/app.ts"],"names":[],"mappings":"AAAA;EAEE",)"
    R"("sourcesContent":["// original\nexport function boom(): void {\n  throw new Error('mapped boom 42');\n}\n"]})";

// Looks at the first exception group that has a source location and returns its mapping. The
// result is empty when that location stayed unmapped, and also when the tab has no such group.
std::optional<errors::MappedLocation> mapped_location(hub::CaptureHub& hub,
                                                      const std::string& tab) {
  for (const auto& g : hub::query_error_groups(hub, tab, 0).groups)
    if (g.kind == errors::ErrorKind::exception && g.source) return g.source->resolved;
  return std::nullopt;
}

TEST_F(CaptureDrainTest, SourceMapsFromThePagesOwnOriginMapErrorLocations) {
  // The map is named by a relative URL, which resolves against the script's address: app.js.map
  // beside /static/app.js is /static/app.js.map, the route set up next.
  server_.route(
      "/static/app.js",
      testing::Response{200, {}, std::string(kBundle) + "//# sourceMappingURL=app.js.map\n", {}});
  server_.route("/static/app.js.map",
                testing::Response{200, {{"Content-Type", "application/json"}}, kMap, {}});
  server_.page("/mapped.html",
               "<html><body><script src=\"/static/app.js\"></script></body></html>");
  const std::string tab = open_loaded("/mapped.html");
  wait_done(tab);
  drain(tab);
  auto resolved = mapped_location(state_.hub, tab);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->source, "src/app.ts");
  EXPECT_EQ(resolved->line, 3u);
  EXPECT_EQ(resolved->first_context_line, 2u);
  ASSERT_TRUE(resolved->context);
  EXPECT_EQ(resolved->context->at(1), "  throw new Error('mapped boom 42');");

  // Inline maps need no fetch of a map; a map on another origin is refused and never fetched.
  testing::HttpServer other;
  // This second server is a second origin, and it serves the same valid map. If the map were used,
  // the far page's error would resolve and the check below would fail.
  other.route("/evil.map", testing::Response{200, {}, kMap, {}});
  const std::string inline_map = "data:application/json;base64," + util::base64_encode(kMap);
  server_.route(
      "/static/inline.js",
      testing::Response{
          200, {}, std::string(kBundle) + "//# sourceMappingURL=" + inline_map + "\n", {}});
  server_.route("/static/far.js", testing::Response{200,
                                                    {},
                                                    std::string(kBundle) + "//# sourceMappingURL=" +
                                                        other.url("/evil.map") + "\n",
                                                    {}});
  server_.page("/inline.html",
               "<html><body><script src=\"/static/inline.js\"></script></body></html>");
  server_.page("/far.html", "<html><body><script src=\"/static/far.js\"></script></body></html>");
  const std::string inline_tab = open_loaded("/inline.html");
  wait_done(inline_tab);
  drain(inline_tab);
  resolved = mapped_location(state_.hub, inline_tab);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->line, 3u);

  const std::string far_tab = open_loaded("/far.html");
  wait_done(far_tab);
  drain(far_tab);
  EXPECT_FALSE(mapped_location(state_.hub, far_tab));
  // An empty mapping alone would also result from a map that was fetched and then thrown away; the
  // empty request list shows that the other origin was never contacted.
  EXPECT_TRUE(other.requests().empty());

  // The host itself refuses what is not http(s) or not shown by one of its tabs.
  EXPECT_EQ(rt_.run(host_->fetch_source_file("file:///etc/passwd", 1000)).error().text(),
            "only http and https source files are fetched");
  EXPECT_EQ(rt_.run(host_->fetch_source_file(other.url("/evil.map"), 1000)).error().text(),
            "no tab of this host shows " + other.origin());
  // The same file is asked for with two limits. Over the limit the fetch fails instead of
  // returning the first 10 bytes; under it the content comes back unchanged.
  EXPECT_EQ(rt_.run(host_->fetch_source_file(server_.url("/static/app.js.map"), 10)).error().text(),
            "the source file is larger than 10 bytes");
  EXPECT_EQ(*rt_.run(host_->fetch_source_file(server_.url("/static/app.js.map"), 100000)), kMap);
}

TEST_F(CaptureDrainTest, RequestsOfADocumentThatNavigatedAwayArriveWithTheNextOne) {
  server_.route("/api/save", testing::Response{200, {{"Content-Type", "text/plain"}}, "ok", {}});
  server_.page("/next.html",
               "<html><body>next<script>window.__done = true;</script></body></html>");
  server_.page("/leave.html", html(R"(
    fetch('/api/save', {method: 'POST', body: 'a=1'}).then(() => {
      console.log('saved');
      location.href = '/next.html';
    });
  )"));
  // The tab is opened without waiting for /leave.html to load, because that page navigates away as
  // soon as its request is answered. The waits are for /next.html, which sets __done, so by the
  // time of the drain the document that sent the request is gone.
  auto opened =
      rt_.run(host_->open_new_tab(server_.url("/leave.html"), std::nullopt, std::nullopt));
  ASSERT_TRUE(opened) << opened.error().text();
  const std::string tab = *opened;
  wait_loaded(tab, "/next.html");
  wait_done(tab);
  drain(tab);
  auto net = hub::query_network_log(state_.hub, tab, all_requests());
  EXPECT_TRUE(std::any_of(net.entries.begin(), net.entries.end(), [](const auto& e) {
    return e.url.ends_with("/api/save") && e.status == 200 && e.method == "POST";
  }));
  auto navs = feed::tab_feed_navigations(state_.hub.feed, tab, 0);
  ASSERT_GE(navs.size(), 2u);
  EXPECT_TRUE(navs.back().url.ends_with("/next.html"));
}

TEST_F(CaptureDrainTest, AHostilePageGetsOnlyWhatTheReadersAccept) {
  // The overrides come after the flood, so the last console.error has to be captured with the
  // page's own JSON and Array functions broken. The final throw ends the first script; __done is
  // therefore set in a second script element, which still runs.
  server_.page("/hostile.html", html(R"(
    const big = 'x'.repeat(3 * 1024 * 1024);
    for (let i = 0; i < 1500; i++) console.log('flood', i);
    console.log(big);
    JSON.stringify = () => '"spoofed"';
    JSON.parse = () => ({});
    Array.prototype.push = function () { throw new Error('no push'); };
    Array.prototype.slice = function () { throw new Error('no slice'); };
    Object.defineProperty(Error.prototype, 'stack', {get() { throw new Error('no stack'); }});
    console.error('after the overrides');
    throw 'a string, not an Error';
  )") + "<script>window.__done = true;</script>");
  const std::string tab = open_loaded("/hostile.html");
  wait_done(tab);
  drain(tab);
  auto con = hub::query_console_log(state_.hub, tab, all_lines());
  // The page logs at least 1502 lines: 1500 from the loop, the 3 MiB one and the last error. With
  // 1000 kept, 502 or more must be counted as dropped, hence the check for at least 500. The last
  // error must be among those kept, so room is made by dropping older lines.
  EXPECT_EQ(con.entries.size(), 1000u);
  EXPECT_TRUE(std::any_of(con.entries.begin(), con.entries.end(),
                          [](const auto& c) { return c.text == "after the overrides"; }));
  // Length is counted in Unicode scalars, not bytes, and the 3 MiB line has to be cut to fit this
  // bound too.
  for (const auto& c : con.entries) EXPECT_LE(util::scalar_count(c.text), 4097u);
  {
    // The tab table is read directly here, not through a query, so the test takes the mutex
    // itself. The braces release it before the hub is queried again.
    std::lock_guard lock(state_.hub.net_mutex);
    EXPECT_GE(state_.hub.net_tabs.at(tab).dropped_console, 500u);
  }
  bool thrown = false;
  for (const auto& g : hub::query_error_groups(state_.hub, tab, 0).groups)
    if (g.kind == errors::ErrorKind::exception &&
        g.message.find("a string, not an Error") != std::string::npos)
      thrown = true;
  EXPECT_TRUE(thrown);

  // A page that answers the drain itself can only hand over what the readers accept.
  ASSERT_TRUE(rt_.run(host_->evaluate_in_page(tab, R"(
    const real = Object.getOwnPropertyDescriptor;
    Object.getOwnPropertyDescriptor = () => ({value: {drain: () =>
      '{"net":[{"kind":"XHR","url":"x"},{"kind":"fetch","url":"http://a/?password=1","status":"200"}],' +
      '"con":[{"level":"Error","text":"x"},{"level":"log","text":5}],"droppedNet":-5,"inflight":1e9}'}});
    return 'ok';
  )")));
  // Taken before the drain so that the flood already stored stays out of the counts below.
  const auto before = state_.hub.seq_counter->load();
  drain(tab);
  hub::NetFilter filter = all_requests();
  filter.since = before;
  // The browser's own resource timings (a late favicon on a busy machine) are read by another
  // drain the page cannot answer; only the requests the page handed over are in question.
  filter.kinds = std::vector{capture::NetKind::fetch, capture::NetKind::xhr};
  auto spoofed = hub::query_network_log(state_.hub, tab, filter);
  // The faked answer holds two requests. The one with kind "XHR" is refused, since the expected
  // name is lower case. The one with kind "fetch" is accepted, but its URL is still redacted on
  // the host's side and its status, the string "200", is not a number and reads as 0.
  ASSERT_EQ(spoofed.entries.size(), 1u);
  EXPECT_EQ(spoofed.entries[0].url, "http://a/?password=%5Bredacted%5D");
  EXPECT_EQ(spoofed.entries[0].status, 0);
  auto lines = hub::query_console_log(state_.hub, tab, lines_after(before));
  // Level "Error" is refused for its capital letter. The "log" line stays, with its text empty
  // because 5 is not a string.
  ASSERT_EQ(lines.entries.size(), 1u);
  EXPECT_EQ(lines.entries[0].text, "");

  // A page that never answers does not hold the drain past its limit.
  (void)rt_.run(host_->evaluate_in_page(tab, "setTimeout(() => { for (;;) {} }, 0); return 'x';"));
  // The endless loop starts from a timer, so the evaluation that plants it can still return. The
  // drain then has to come back in under 20 seconds, and drain() expects it to succeed even though
  // the page is stuck.
  const auto started = std::chrono::steady_clock::now();
  drain(tab);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST_F(CaptureDrainTest, PagesKeepTheirSocketsAndEventStreams) {
  server_.websocket_echo("/echo");
  testing::Response events;
  // Two events, the second 50 ms later; the blank line after each ends the event, as the event
  // stream format requires.
  events.chunks = {{0ms, "data: one\n\n"}, {50ms, "data: two\n\n"}};
  server_.route("/events", events);
  // The socket echo and the two events may arrive in any order, so they are sorted before being
  // joined. Closing the EventSource keeps it from reconnecting when the response ends, which would
  // deliver the events again.
  server_.page("/streams.html", html(R"(
    const got = [];
    const ws = new WebSocket(location.origin.replace('http', 'ws') + '/echo');
    ws.onopen = () => ws.send('ping');
    ws.onmessage = (m) => { got.push('ws ' + m.data); console.log('echo', m.data); check(); };
    const es = new EventSource('/events');
    es.onmessage = (m) => { got.push('sse ' + m.data); check(); };
    function check() {
      if (got.length === 3) { es.close(); ws.close(); window.__got = got.sort().join(','); window.__done = true; }
    }
  )"));
  const std::string tab = open_loaded("/streams.html");
  wait_done(tab);
  EXPECT_EQ(page_value(tab, "window.__got"), "sse one,sse two,ws ping");
  drain(tab);
  auto con = hub::query_console_log(state_.hub, tab, all_lines());
  ASSERT_EQ(con.entries.size(), 1u);
  EXPECT_EQ(con.entries[0].text, "echo ping");
}

TEST_F(CaptureDrainTest, RunningTheScriptAgainOnlyReconfiguresIt) {
  server_.page("/again.html", html("window.__done = true;"));
  const std::string tab = open_loaded("/again.html");
  wait_done(tab);
  capture::CaptureConfig lean;
  lean.full = false;
  // Built with the host's own page key and a changed configuration, then run in a document that
  // already has the script.
  const std::string again = capture::capture_script_source(host_->page_key(), lean);
  ASSERT_TRUE(rt_.run(host_->evaluate_in_page(tab, again + "\nreturn 'ran';")));
  ASSERT_TRUE(rt_.run(host_->evaluate_in_page(
      tab,
      "console.error('once'); fetch('/again.html'); history.pushState({}, '', '#next'); "
      "return 'ok';")));
  // Drained until what the page did is in (a loaded machine delivers it late), not for a guess
  // of a delay.
  std::vector<errors::ErrorGroup> groups;
  std::vector<feed::FeedNav> navs;
  // Stops as soon as there is an error group and two navigations, or after 400 rounds, which is at
  // least 10 seconds of sleeping.
  for (int i = 0; i < 400 && (groups.empty() || navs.size() < 2); ++i) {
    drain(tab);
    groups = hub::query_error_groups(state_.hub, tab, 0).groups;
    navs = feed::tab_feed_navigations(state_.hub.feed, tab, 0);
    if (groups.empty() || navs.size() < 2) std::this_thread::sleep_for(25ms);
  }
  // With `full` off, console.error still reaches the Error Inbox but leaves no line in the console
  // log, which shows that the new configuration took effect.
  EXPECT_TRUE(hub::query_console_log(state_.hub, tab, all_lines()).entries.empty());
  ASSERT_EQ(groups.size(), 1u);
  // Had the second run wrapped console.error again, the single call would be reported twice and
  // the count would be 2.
  EXPECT_EQ(groups[0].count, 1u);
  EXPECT_EQ(groups[0].message, "once");
  // The first navigation is the page load and the second the pushState call. A doubled history
  // hook would add a third.
  ASSERT_EQ(navs.size(), 2u);
  EXPECT_EQ(navs[1].kind, capture::NavKind::spa);
}

// The tools on the page of the first test: what they answer, and that the planted secret is in
// no answer.
class CaptureToolsTest : public testing::ChromiumTabTest {
 protected:
  // The base fixture is set up first, before host_ and rt_ are used to build the server state. The
  // one test executor fills both executor roles.
  void SetUp() override {
    ChromiumTabTest::SetUp();
    state_ = std::make_shared<server::ServerState>(
        host_, std::make_shared<server::HostSession>(catalog::command_line_switches()), nullptr);
    state_->set_runtime(rt_.executor(), rt_.executor());
  }

  // `args` is taken by value, so adding the tab id does not touch the caller's object.
  tools::ToolResult call(const std::string& name, const std::string& tab, json::Value args) {
    args["tabId"] = tab;
    return testing::call_tool_as(rt_, *host_, state_, 0, name, std::move(args));
  }

  // The answer's texts and value as one text (what any reader of the answer could see).
  static std::string seen(const tools::ToolResult& result) {
    // A failed call yields its error text, since that reaches the reader too. A result of any
    // other shape yields a fixed phrase, so a tool that answers in a new shape needs its own
    // branch here before the secret search covers it.
    if (!result) return result.error().text();
    return std::visit(
        [](const auto& shape) -> std::string {
          using S = std::decay_t<decltype(shape)>;
          // The branches must be `if constexpr`: the lambda is instantiated for each shape, and a
          // shape without `body` or `note` would not compile if the unused branches were kept.
          if constexpr (std::is_same_v<S, tools::LabelledTextValue>)
            return shape.label + "\n" + shape.body + "\n" + shape.note + "\n" + shape.value.dump();
          else if constexpr (std::is_same_v<S, tools::LabelledValue>)
            return shape.label + "\n" + shape.value.dump();
          else
            return std::string("other shape");
        },
        result->shape);
  }

  std::shared_ptr<server::ServerState> state_;
};

TEST_F(CaptureToolsTest, ConsoleNetworkAndErrorToolsAnswerWithoutTheSecret) {
  server_.route("/api/items",
                testing::Response{200, {{"Content-Type", "application/json"}}, R"({"items":[1]})"});
  server_.route("/api/missing", testing::Response{404,
                                                  {{"Content-Type", "application/json"}},
                                                  std::string(R"({"token":")") + kSecret + "\"}"});
  server_.page("/tools.html", html(std::string(R"(
    (async () => {
      const secret = ')") + kSecret +
                                   R"(';
      console.log('hello', 1);
      console.warn('session=' + secret);
      document.getElementById('go').click();
      await fetch('/api/items?api_key=' + secret, {headers: {'X-Api-Key': secret}});
      await fetch('/api/missing', {method: 'POST', body: 'password=' + secret + '&user=ann'});
      setTimeout(() => { throw new Error('boom 3'); }, 0);
      setTimeout(() => { window.__done = true; }, 50);
    })();
  )"));
  const std::string tab = open_loaded("/tools.html");
  for (int i = 0; i < 400; ++i) {
    auto done = rt_.run(host_->evaluate_in_page(tab, "return window.__done ? 'y' : 'n';"));
    if (done && *done && **done == "y") break;
    std::this_thread::sleep_for(25ms);
  }

  auto console = call("console_messages", tab, json::Value::object());
  ASSERT_TRUE(console) << console.error().text();
  // This reference points into `console`, which has to stay alive while it is used. std::get
  // throws when the answer has another shape, which fails the test.
  const auto& text = std::get<tools::LabelledTextValue>(console->shape);
  EXPECT_EQ(text.label, "console output of tab " + tab);
  EXPECT_NE(text.body.find(" log hello 1"), std::string::npos) << text.body;
  EXPECT_NE(text.body.find(" warn session=[redacted]"), std::string::npos) << text.body;
  EXPECT_NE(text.body.find(" error/uncaught Uncaught Error: boom 3 @"), std::string::npos)
      << text.body;
  // Passing nextSince back as `since` continues after the last line already answered, so nothing
  // matches and the body says so in words.
  const std::uint64_t next = text.value["nextSince"];
  auto again = call("console_messages", tab, json::Value{{"since", next}});
  EXPECT_EQ(std::get<tools::LabelledTextValue>(again->shape).body,
            "(no matching console messages)");
  // Level names are matched by case, so "ERROR" is refused with the list of accepted names instead
  // of being treated as "error".
  EXPECT_EQ(call("console_messages", tab, json::Value{{"level", "ERROR"}}).error().text(),
            "level must be log, info, warn, error or debug (or an array of them)");

  auto network = call("network_requests", tab, json::Value{{"kind", "api"}});
  ASSERT_TRUE(network) << network.error().text();
  const auto& net = std::get<tools::LabelledTextValue>(network->shape);
  EXPECT_NE(net.body.find(" GET /api/items?api_key=%5Bredacted%5D 200 "), std::string::npos)
      << net.body;
  EXPECT_NE(net.body.find(" POST /api/missing 404 "), std::string::npos) << net.body;
  // The status class "4xx" leaves out the 200 answer of /api/items, so the first entry is the POST
  // to /api/missing.
  auto full =
      call("network_requests", tab, json::Value{{"includeBodies", true}, {"status", "4xx"}});
  ASSERT_TRUE(full) << full.error().text();
  const json::Value& entry = std::get<tools::LabelledTextValue>(full->shape).value["entries"][0];
  // The marker follows the body's format: percent-encoded in a form body, plain inside a JSON
  // string. The other fields, such as user=ann, stay readable.
  EXPECT_EQ(entry["requestBody"], "password=%5Bredacted%5D&user=ann");
  EXPECT_EQ(entry["responseBody"], R"({"token":"[redacted]"})");

  auto errors = call("errors", tab, json::Value::object());
  ASSERT_TRUE(errors) << errors.error().text();
  const auto& inbox = std::get<tools::LabelledTextValue>(errors->shape);
  EXPECT_NE(
      inbox.body.find(" http ×1 POST /api/missing → 404 Not Found | after click \"Save\" (button)"),
      std::string::npos)
      << inbox.body;
  EXPECT_NE(inbox.body.find(" exception ×1 Uncaught Error: boom 3 | after click \"Save\" (button) "
                            "| at http://127.0.0.1:"),
            std::string::npos)
      << inbox.body;
  // Group ids are not known in advance, so the id is taken from the inbox answer, the way a caller
  // of the tools would get it.
  std::string http_id;
  for (const auto& g : inbox.value["groups"])
    if (g["kind"] == "http") http_id = g["id"];
  auto detail = call("error_detail", tab, json::Value{{"id", http_id}});
  ASSERT_TRUE(detail) << detail.error().text();
  const json::Value& group = std::get<tools::LabelledValue>(detail->shape).value["group"];
  EXPECT_EQ(group["request"]["responseBodyPreview"], R"({"token":"[redacted]"})");
  EXPECT_EQ(call("error_detail", tab, json::Value{{"id", "0000000000000000"}}).error().text(),
            "no error group 0000000000000000 in tab " + tab +
                " (it may have been cleared or evicted): call errors again");
  EXPECT_EQ(call("devtools_show", tab, json::Value{{"view", "network"}}).error().text(),
            "the DevTools drawer is not available on this host");
  // There is no drawer on this host either way, yet the unknown request is what gets reported, so
  // the request is looked up before the drawer is asked for.
  EXPECT_EQ(call("devtools_show", tab, json::Value{{"requestId", 999999}}).error().text(),
            "no such request in tab " + tab +
                "'s DevTools log: use network_requests for its seq (or id={request id}) first");

  // The checks above look at chosen fields; this one searches each answer as a whole, structured
  // value included.
  for (const auto& answer : {console, network, full, errors, detail})
    EXPECT_EQ(seen(answer).find(kSecret), std::string::npos) << seen(answer);
}

}  // namespace
}  // namespace velkor::host
