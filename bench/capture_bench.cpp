// Page capture: what the capture script adds to a page load on real Chromium (the same page,
// loaded alternately in a tab without and a tab with the script, median of each and their
// ratio), and our side of a drain of 1,000 captured requests (reading, numbering, grouping,
// the DevTools feed and the capture hub).
// Run: build/bench/velkor_bench --benchmark_filter=Capture
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "capture/drain.hpp"
#include "capture/script.hpp"
#include "cdp_client.hpp"
#include "chromium.hpp"
#include "errors/inbox.hpp"
#include "feed/feed.hpp"
#include "http_server.hpp"
#include "hub/hub.hpp"
#include "json/value.hpp"
#include "median.hpp"
#include "pagelib/pagelib.hpp"
#include "util/time.hpp"

namespace json = velkor::json;

namespace {

using velkor::testing::CdpClient;
using velkor::testing::CdpTab;
using velkor::testing::Chromium;
using velkor::testing::HttpServer;

// A page that does what a small application does while it loads: a few scripts and styles,
// 20 API calls (fetch and XMLHttpRequest) and 100 console lines, then marks itself done.
std::string app_page() {
  // The page's script logs its 100 lines first, then starts all 20 calls without waiting between
  // them. It fills the list only once Promise.all has every answer, so one rejected call leaves
  // __doneAt unset. The mark comes from performance.now(), which counts from the start of the
  // navigation, so it is already a load time in milliseconds.
  return R"(<!doctype html><html><head><title>app</title>
<link rel="stylesheet" href="/s.css"><script src="/a.js"></script></head><body>
<ul id="list"></ul><script>
(async () => {
  for (let i = 0; i < 100; i++) console.log('render', i, {row: i});
  const calls = [];
  for (let i = 0; i < 10; i++) calls.push(fetch('/api/items?page=' + i).then((r) => r.json()));
  for (let i = 0; i < 10; i++) calls.push(new Promise((done) => {
    const x = new XMLHttpRequest(); x.open('GET', '/api/items?x=' + i); x.onloadend = done; x.send();
  }));
  const pages = await Promise.all(calls);
  const list = document.getElementById('list');
  for (let i = 0; i < 200; i++) { const li = document.createElement('li'); li.textContent = 'item ' + i; list.appendChild(li); }
  window.__doneAt = performance.now();
})();
</script></body></html>)";
}

// Holds one browser, one server and one tab for all loads of the benchmark. The constructor
// prepares the pages and the script text once; load() then switches the script on or off through
// capture() and navigates the same tab.
struct LoadBench {
  // Declaration order matters here: client connects to the address chrome gives, and tab is built
  // on client. Destruction runs the other way round, so the tab and the client go before the
  // browser does.
  Chromium chrome;
  HttpServer server;
  CdpClient client{chrome.ws_url()};
  // One tab for both kinds of load, so that only the script differs: it is installed for the
  // loads with capture and removed again for the others.
  CdpTab tab{client, std::string(velkor::pagelib::page_library_source())};
  // The script text as it is registered, built once in the constructor so that building it is not
  // part of a load.
  std::string script;
  // The identifier Chromium gave for the registered script; empty means that the tab currently has
  // none.
  std::string installed;

  LoadBench() {
    server.page("/app.html", app_page());
    server.page("/s.css", "body{font:14px sans-serif}");
    server.page("/a.js", "window.lib = {ready: true};");
    // The comma goes in front of each item but the first, giving {"items":[{"id":0},{"id":1}, up
    // to {"id":49}]}. The text has to be valid JSON, because the page's fetch calls parse it and a
    // parse error would keep the page from finishing.
    std::string items = "{\"items\":[";
    for (int i = 0; i < 50; ++i) items += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i) + "}";
    items += "]}";
    server.route("/api/items",
                 velkor::testing::Response{200, {{"Content-Type", "application/json"}}, items, {}});
    velkor::capture::CaptureConfig config;
    config.bodies = true;
    std::string source = velkor::capture::capture_script_source("__velkor_vadidu_bench", config);
    // For trying what a part of the script costs: BENCH_FROM replaced by BENCH_TO.
    if (const char* from = std::getenv("BENCH_FROM")) {
      // Only the first occurrence is replaced. A BENCH_FROM that does not occur, or one given
      // without BENCH_TO, stops the run here, so a trial cannot quietly measure the unchanged
      // script. An empty BENCH_TO cuts the text out.
      const std::size_t at = source.find(from);
      const char* to = std::getenv("BENCH_TO");
      if (at == std::string::npos || !to) throw std::runtime_error("BENCH_FROM not found");
      source.replace(at, std::strlen(from), to);
    }
    // Chromium evaluates a registered script in child frames too; the condition limits it to the
    // top one. The newline before the closing brace keeps the brace out of a line comment that
    // might end the source.
    script = "if (window === window.top) {\n" + source + "\n}";
  }

  // Brings the tab to the wanted state and sends nothing if it is already there. Registration
  // affects documents created later, not the one now loaded, so a call has to come before the
  // navigation it is meant for.
  void capture(bool on) {
    if (on && installed.empty()) {
      const json::Value added =
          client.send("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}, tab.session());
      // Removal works by this identifier, so it has to be kept until then.
      installed = added.at("identifier").get<std::string>();
    } else if (!on && !installed.empty()) {
      client.send("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", installed}},
                  tab.session());
      // Without this the next capture(true) would take the script for installed and load the page
      // without it.
      installed.clear();
    }
  }

  // One load: navigate, wait until the page marks itself done, answer its own measure (ms).
  double load(bool with_capture) {
    capture(with_capture);
    tab.navigate(server.url("/app.html"));
    // Up to 2,000 polls with 2 ms between them, so at least 4 seconds pass before giving up. The
    // poll interval does not blur the result, since the time returned was taken inside the page.
    for (int i = 0; i < 2000; ++i) {
      // The expression gives 0 while the mark is unset, which the check below reads as not done
      // yet.
      const json::Value done = tab.eval_page("window.__doneAt || 0");
      if (done.is_number() && done.get<double>() > 0) return done.get<double>();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    throw std::runtime_error("the page did not finish");
  }
};

using velkor::bench::median;

void BM_CapturePageLoadOverhead(benchmark::State& state) {
  LoadBench bench;
  // One discarded load of each kind, so that first-use costs of the browser and server stay out of
  // both sample lists.
  bench.load(false);
  bench.load(true);
  std::vector<double> without;
  std::vector<double> with;
  for (auto _ : state) {
    for (int i = 0; i < 60; ++i) {
      // Alternating which tab loads first keeps the order out of the comparison.
      if (i % 2) {
        // Odd rounds load without the script first, even rounds with it, so the loads run with,
        // without, without, with, and so on. The script is therefore switched once inside each
        // round and not between rounds.
        without.push_back(bench.load(false));
        with.push_back(bench.load(true));
      } else {
        with.push_back(bench.load(true));
        without.push_back(bench.load(false));
      }
    }
  }
  state.counters["median_ms_without"] = median(without);
  state.counters["median_ms_with"] = median(with);
  // A ratio of 1.2 means that the median load takes 20% longer with the script.
  state.counters["ratio"] = median(with) / median(without);
}
// A single iteration already makes 60 loads of each kind. The time the library reports covers all
// 120 loads with their polling, so the counters are the result to read.
BENCHMARK(BM_CapturePageLoadOverhead)->Iterations(1)->Unit(benchmark::kMillisecond);

// A drain of 1,000 finished requests as the capture script writes them, with headers, bodies,
// a caller frame and a user action, plus their pending reports and a few console lines.
std::string drain_text(std::int64_t now) {
  // net and pend run in parallel: each finished request has a pending report with the same rid.
  json::Value net = json::Value::array();
  json::Value pend = json::Value::array();
  for (int i = 1; i <= 1000; ++i) {
    // Odd ids are fetch and even ones xhr. Each 50th request has status 500, which makes 20
    // failures in 1,000. Times rise by 1 ms per request, from now - 999 to now.
    json::Value entry = {
        {"id", i},
        {"rid", "k3j2h1-" + std::to_string(i)},
        {"kind", i % 2 ? "fetch" : "xhr"},
        {"method", "GET"},
        {"url", "http://127.0.0.1:8080/api/items/" + std::to_string(i) + "?page=2"},
        {"ts", now - 1000 + i},
        {"status", i % 50 ? 200 : 500},
        {"statusText", "OK"},
        {"duration", 12.5},
        {"requestHeaders",
         json::Value::array({json::Value::array({"accept", "application/json"})})},
        {"responseHeaders",
         json::Value::array({json::Value::array({"content-type", "application/json"}),
                             json::Value::array({"content-length", "120"})})},
        {"requestBody", nullptr},
        {"responseBody", R"({"id":12,"name":"item twelve","tags":["a","b"]})"},
        {"responseBodyNote", nullptr},
        {"responseBodyTruncated", false},
        {"action",
         {{"kind", "click"}, {"label", "Load more"}, {"role", "button"}, {"ts", now - 1200}}},
        {"at", "at load (http://127.0.0.1:8080/static/app.js:120:15)"}};
    // Copies fields out of entry, so it has to come before entry is moved into net below.
    pend.push_back({{"rid", entry["rid"]},
                    {"kind", entry["kind"]},
                    {"method", "GET"},
                    {"url", entry["url"]},
                    {"ts", entry["ts"]},
                    {"requestHeaders", entry["requestHeaders"]},
                    {"requestBody", nullptr},
                    {"action", entry["action"]},
                    {"at", entry["at"]}});
    net.push_back(std::move(entry));
  }
  json::Value con = json::Value::array();
  for (int i = 0; i < 20; ++i)
    con.push_back({{"level", "log"},
                   {"text", "render " + std::to_string(i)},
                   {"ts", now - 500},
                   {"at", nullptr}});
  json::Value errs = json::Value::array();
  // The steps 50, 100, up to 1000 pick the same ids that got status 500 above, and startTs equals
  // the ts of that request. Changing the 50 in one place calls for the same change in the other.
  for (int i = 50; i <= 1000; i += 50)
    errs.push_back({{"kind", "http"},
                    {"request",
                     {{"method", "GET"},
                      {"url", "http://127.0.0.1:8080/api/items/" + std::to_string(i)},
                      {"startTs", now - 1000 + i},
                      {"status", 500},
                      {"statusText", "Internal Server Error"},
                      {"durationMs", 12.5},
                      {"bodyPreview", "{\"error\":\"db down\"}"}}},
                    {"action", nullptr},
                    {"pageUrl", "http://127.0.0.1:8080/app.html"},
                    {"ts", now - 900 + i}});
  json::Value drain = {{"net", net},
                       {"con", con},
                       {"errs", errs},
                       {"pend", pend},
                       {"navs", json::Value::array()},
                       {"droppedNet", 0},
                       {"droppedCon", 0},
                       {"droppedErr", 0},
                       {"inflight", 0},
                       {"lastActivityMsAgo", 10},
                       {"enabled", true}};
  // Returned as text because the benchmarks time the work from parsing onwards; building it
  // happens before their loops.
  return drain.dump();
}

void BM_CaptureDrain1000(benchmark::State& state) {
  const std::int64_t now = velkor::util::now_unix_ms();
  const std::string text = drain_text(now);
  // Lives across iterations, so each later drain meets a hub that has already taken in the same
  // requests for the same tab.
  velkor::hub::CaptureHub hub;
  for (auto _ : state) {
    auto drain = velkor::capture::parse_drain(text, now);
    // Numbering comes before the feed and the hub, so both receive the drain with its sequence
    // numbers set.
    velkor::capture::stamp_drain_sequence(*hub.seq_counter, *drain);
    auto links = velkor::errors::error_group_ids(drain->errs);
    auto delta = velkor::feed::feed_drain(hub.feed, "tab-1", *drain, true, std::move(links));
    // The drain is moved away here, so the grouping and the feed, which still read it, have to run
    // first.
    auto groups = velkor::hub::ingest_capture_drain(hub, "tab-1", std::move(*drain), now);
    benchmark::DoNotOptimize(delta);
    benchmark::DoNotOptimize(groups);
  }
  state.counters["drain_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_CaptureDrain1000)->Unit(benchmark::kMillisecond);

// A drain of 1,000 console lines, each with a caller frame, a tenth of them errors with stacks.
void BM_CaptureDrainConsole1000(benchmark::State& state) {
  const std::int64_t now = velkor::util::now_unix_ms();
  json::Value con = json::Value::array();
  for (int i = 0; i < 1000; ++i) {
    json::Value line = {{"level", i % 10 ? "log" : "error"},
                        {"text", "render row " + std::to_string(i) +
                                     " of the list {\"id\":" + std::to_string(i) + "}"},
                        {"ts", now - 1000 + i},
                        {"at", "at render (http://127.0.0.1:8080/static/app.js:88:13)"}};
    if (i % 10 == 0)
      line["stack"] =
          "Error: row failed\n    at render (http://127.0.0.1:8080/static/app.js:88:13)";
    con.push_back(std::move(line));
  }
  const std::string text = json::Value{
      {"con", con},
      {"net", json::Value::array()},
      {"errs", json::Value::array()},
      {"pend", json::Value::array()},
      {"navs",
       json::Value::array()}}.dump();
  velkor::hub::CaptureHub hub;
  for (auto _ : state) {
    auto drain = velkor::capture::parse_drain(text, now);
    velkor::capture::stamp_drain_sequence(*hub.seq_counter, *drain);
    // The errs list of this drain is empty, so there are no group ids to work out and an empty set
    // of links is passed.
    auto delta = velkor::feed::feed_drain(hub.feed, "tab-1", *drain, true, {});
    auto groups = velkor::hub::ingest_capture_drain(hub, "tab-1", std::move(*drain), now);
    benchmark::DoNotOptimize(delta);
    benchmark::DoNotOptimize(groups);
  }
  state.counters["drain_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_CaptureDrainConsole1000)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// Runs the same steps as BM_CaptureDrain1000 with a clock reading between them, and first parses
// the text on its own with two JSON parsers. Those extra parses count in the benchmark's total
// time, so that total is not comparable with the other one's.
void BM_CaptureDrainStages(benchmark::State& state) {
  const std::int64_t now = velkor::util::now_unix_ms();
  const std::string text = drain_text(now);
  velkor::hub::CaptureHub hub;
  double t_ours = 0, t_json = 0, t_parse = 0, t_feed = 0, t_hub = 0;
  using C = std::chrono::steady_clock;
  auto ms = [](C::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  for (auto _ : state) {
    auto t0 = C::now();
    auto raw = velkor::json::parse(text);
    auto tm = C::now();
    auto nl = json::Value::parse(text);
    auto t1 = C::now();
    t_ours += ms(tm - t0);
    auto drain = velkor::capture::parse_drain(text, now);
    auto t2 = C::now();
    velkor::capture::stamp_drain_sequence(*hub.seq_counter, *drain);
    auto links = velkor::errors::error_group_ids(drain->errs);
    auto delta = velkor::feed::feed_drain(hub.feed, "tab-1", *drain, true, std::move(links));
    auto t3 = C::now();
    auto groups = velkor::hub::ingest_capture_drain(hub, "tab-1", std::move(*drain), now);
    auto t4 = C::now();
    // Spans both standalone parses, while t_ours covers only the first. With json_both at 9 ms and
    // json_ours at 3 ms, the second parser took 6 ms.
    t_json += ms(t1 - t0);
    // parse_drain starts from the text again, so this includes its own reading of the JSON.
    t_parse += ms(t2 - t1);
    // Covers numbering and error grouping as well as the feed itself.
    t_feed += ms(t3 - t2);
    t_hub += ms(t4 - t3);
    benchmark::DoNotOptimize(raw);
  }
  // The sums run over all iterations; dividing by their count turns each counter into mean
  // milliseconds per drain.
  const double n = static_cast<double>(state.iterations());
  state.counters["json_both"] = t_json / n;
  state.counters["json_ours"] = t_ours / n;
  state.counters["parse_drain"] = t_parse / n;
  state.counters["feed"] = t_feed / n;
  state.counters["hub"] = t_hub / n;
}
BENCHMARK(BM_CaptureDrainStages)->Unit(benchmark::kMillisecond);
}  // namespace
