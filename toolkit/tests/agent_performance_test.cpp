// What the library measures of a document's performance, on Debian's Chromium: a real load with
// a slow image, a layout shift, a busy task and a click; the snapshot's hand-over; and the
// session-window and interaction arithmetic run on chosen inputs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "agent_test_support.hpp"
#include "json/value_fwd.hpp"
#include "png_image.hpp"

namespace json = velkor::json;

using velkor::testing::AgentPage;
using namespace std::chrono_literals;

namespace {

// Drains until `done` holds for the newest snapshot handed over (the browser delivers timeline
// entries asynchronously, later under load).
json::Value drain_until(AgentPage& p, json::Value& last,
                        const std::function<bool(const json::Value&)>& done) {
  for (int i = 0; i < 600; ++i) {
    const json::Value d = p.value("drainResources");
    if (d["perf"].is_object()) last = d["perf"];
    if (!last.is_null() && done(last)) return last;
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "the snapshot never got there: " << last.dump();
  return last;
}

TEST(AgentPerformance, RealLoadIsMeasured) {
  AgentPage p;
  p.server.route("/hero.png", {200,
                               {{"Content-Type", "image/png"}},
                               velkor::testing::make_png(600, 400, 3),
                               std::chrono::milliseconds(300)});
  p.other.route("/cross.png",
                {200, {{"Content-Type", "image/png"}}, velkor::testing::make_png(4, 4, 1)});
  p.server.page("/perf.html", R"(<!doctype html><title>Perf</title>
<style>body { margin: 0 } #hero { display: block; width: 600px; height: 400px }
button { width: 200px; height: 60px }</style>
<button id="b">Busy</button><p>Words that paint first.</p>
<img id="hero" src="/hero.png"><img src=")" +
                                  p.other.url("/cross.png") + R"(">
<script>
function busy(ms) { const t = performance.now(); while (performance.now() - t < ms) {} }
document.getElementById('b').addEventListener('click', () => busy(150));
addEventListener('load', () => {
  busy(100);
  setTimeout(() => {
    const d = document.createElement('div');
    d.style.height = '300px';
    document.body.insertBefore(d, document.body.firstChild);
  }, 50);
});
</script>)");
  p.open("/perf.html");

  // The paragraph paints first; the image, once it arrives, is the largest.
  const std::string hero = "img " + p.server.url("/hero.png");
  json::Value s;
  drain_until(p, s, [&](const json::Value& s) {
    return s["phase"] == "loaded" && s["longTasks"]["count"].get<int>() >= 1 &&
           s["cls"].get<double>() > 0 && s["lcpEl"] == hero;
  });
  EXPECT_EQ(s["url"], p.server.url("/perf.html"));
  EXPECT_GE(s["longTasks"]["max"].get<double>(), 100);
  EXPECT_GE(s["longTasks"]["blocking"].get<double>(), 50);
  EXPECT_GE(s["lcp"].get<double>(), 300);
  EXPECT_TRUE(s["fp"].is_number());
  EXPECT_TRUE(s["fcp"].is_number());
  EXPECT_EQ(s["nav"]["type"], "navigate");
  EXPECT_TRUE(s["nav"]["redirect"].is_null());
  EXPECT_TRUE(s["nav"]["tls"].is_null());
  EXPECT_GT(s["nav"]["load"].get<double>(), 0);
  EXPECT_EQ(s["inp"], json::Value());
  EXPECT_EQ(s["interactions"], 0);
  // The cross-origin image gave away neither timing nor sizes.
  EXPECT_EQ(s["res"]["img"]["count"], 2);
  EXPECT_EQ(s["res"]["img"]["restricted"], 1);
  ASSERT_TRUE(s["mem"].is_object());
  for (const char* k : {"used", "total", "limit"})
    EXPECT_EQ(s["mem"][k].get<std::int64_t>() % 1048576, 0) << k;

  // Nothing new, nothing sent (the heap may cross a MiB between two drains, so allow a few).
  bool quiet = false;
  for (int i = 0; i < 50 && !quiet; ++i) quiet = p.value("drainResources")["perf"].is_null();
  EXPECT_TRUE(quiet);

  // A trusted click on a busy handler is an interaction of at least its busy time.
  const json::Value box = p.page(
      "(() => { const r = document.getElementById('b').getBoundingClientRect();"
      " return {x: r.x + r.width / 2, y: r.y + r.height / 2}; })()");
  p.tab().click_at(box["x"], box["y"]);
  // The pointer's first events of the click may be reported before the click's own, longer one:
  // they are one interaction, kept at its longest.
  drain_until(p, s, [](const json::Value& s) { return s["inp"].is_number() && s["inp"] >= 140; });
  EXPECT_EQ(s["interactions"], 1);
  EXPECT_EQ(s["lcpEl"], hero);

  // Hidden or left is final, and stays final.
  p.page("window.dispatchEvent(new Event('pagehide'))");
  drain_until(p, s, [](const json::Value& s) { return s["phase"] == "final"; });
  p.page("document.dispatchEvent(new Event('visibilitychange'))");
  const json::Value after = p.value("drainResources")["perf"];
  EXPECT_TRUE(after.is_null() || after["phase"] == "final");
}

// The library's own text of a top-level function, to run it on chosen inputs.
std::string library_function(const std::string& name) {
  const std::string source(velkor::pagelib::page_library_source());
  const auto start = source.find("\nfunction " + name + "(");
  const auto end = source.find("\n}\n", start);
  EXPECT_NE(start, std::string::npos) << name;
  return source.substr(start, end + 3 - start);
}

TEST(AgentPerformance, SessionWindowsAndInteractions) {
  AgentPage p;
  p.open("/basic.html");
  const std::string fns = library_function("clsAdd") + library_function("inpAdd") +
                          library_function("inpSort") + library_function("inpValue");
  auto run = [&](const std::string& body) {
    return p.page("(() => {" + fns + "\n" + body + "})()");
  };
  const std::string cls_state = "const s = {cls: 0, clsCur: 0, clsFirst: 0, clsLast: 0};";
  struct ClsCase {
    std::string shifts;  // [value, start, recent input]
    double cls;
  };
  const std::vector<ClsCase> windows = {
      {"[[0.1, 100], [0.1, 1000], [0.1, 1900]]", 0.3},    // under 1 s apart: one window
      {"[[0.1, 100], [0.1, 1100], [0.15, 1200]]", 0.25},  // 1 s later opens a new one
      {"[[0.1, 0], [0.1, 900], [0.1, 1800], [0.1, 2700], [0.1, 3600], [0.1, 4500], "
       "[0.1, 5000]]",
       0.6},                                                 // a window is under 5 s
      {"[[0.1, 100], [0.5, 600, true], [0.1, 1150]]", 0.1},  // input's shifts leave no trace
      {"[[0.2, 100], ['x', 200], [0.1, 300]]", 0.3},         // not a number counts 0
  };
  for (const auto& w : windows) {
    const json::Value got = run(cls_state + "for (const [v, t, r] of " + w.shifts +
                                ") clsAdd(s, v, t, !!r); return s.cls;");
    EXPECT_NEAR(got.get<double>(), w.cls, 1e-9) << w.shifts;
  }

  const std::string inp_state = "const s = {inpTop: [], inpIds: new Set(), inpCount: 0};";
  // n interactions with durations 1..n: the floor(n/50)-th longest, at most the 10th.
  for (const auto& [n, expected] : std::vector<std::pair<int, int>>{
           {1, 1}, {49, 49}, {50, 49}, {99, 98}, {100, 98}, {1000, 991}}) {
    const json::Value got =
        run(inp_state + "for (let i = 1; i <= " + std::to_string(n) +
            "; i++) inpAdd(s, i, i); return [inpValue(s), s.inpCount, s.inpTop.length];");
    EXPECT_EQ(got, json::Value::array({expected, n, std::min(n, 10)})) << n;
  }
  EXPECT_EQ(run(inp_state + "return inpValue(s);"), json::Value());
  // A later, longer event of one interaction raises it without counting it again; one that fell
  // out of the kept ten rejoins uncounted.
  EXPECT_EQ(run(inp_state + "inpAdd(s, 7, 40); inpAdd(s, 7, 90); inpAdd(s, 7, 60);"
                            "for (let i = 100; i < 111; i++) inpAdd(s, i, 500);"
                            "inpAdd(s, 7, 600);"
                            "return [inpValue(s), s.inpCount, s.inpTop.length];"),
            json::Value::array({600, 12, 10}));
  // The LCP element: lower-case tag and address; neither gives null; a throwing element is
  // read as no element.
  const std::string lcp_fn = library_function("lcpElementText");
  EXPECT_EQ(p.page("(() => {" + lcp_fn +
                   "\nconst bad = {get localName() { throw new Error('no'); }};"
                   "return [lcpElementText({element: {tagName: 'IMG'}, url: 'http://h/a.png'}),"
                   " lcpElementText({url: ''}), lcpElementText({element: bad, url: 'http://h/b'}),"
                   " lcpElementText({element: {localName: 'p'}})]; })()"),
            json::Value::array({"img http://h/a.png", nullptr, "http://h/b", "p"}));
  // Once 10000 ids are remembered, an id it cannot hold is counted by each of its entries.
  EXPECT_EQ(run(inp_state + "for (let i = 1; i <= 10000; i++) s.inpIds.add(i);"
                            "inpAdd(s, 20001, 50); s.inpTop = []; inpAdd(s, 20001, 50);"
                            "return [s.inpCount, s.inpIds.size];"),
            json::Value::array({2, 10000}));
}

}  // namespace
