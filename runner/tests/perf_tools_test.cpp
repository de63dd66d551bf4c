// page_performance and network_stats on Debian's Chromium: real loads of a loopback page with a
// slow script, a busy task and a layout shift, reloaded to compare, and the page's requests
// summed up per endpoint, through the dispatcher and the command line's page host.
#include <nlohmann/json.hpp>

#include "fixtures/page_tools.hpp"
#include "json/value_fwd.hpp"
#include "server/state.hpp"
#include "tools/dispatch.hpp"
#include "tools/output.hpp"

namespace velkor::host {
namespace {
using namespace std::chrono_literals;

// Drives the tools against one page whose timings are fixed from below by delays and a busy loop.
// The assertions are therefore mostly lower bounds, which a slow machine can exceed but not break.
class PerfToolsChromiumTest : public testing::ChromiumTabTest {
 protected:
  void SetUp() override {
    ChromiumTabTest::SetUp();
    // The state is built with the command line's switches, so the tools run as they would for that
    // host.
    state_ = std::make_shared<server::ServerState>(
        host_, std::make_shared<server::HostSession>(catalog::command_line_switches()), nullptr);
    state_->set_runtime(rt_.executor(), rt_.executor());
    server_.route(
        "/slow.js",
        testing::Response{200, {{"Content-Type", "text/javascript"}}, "window.__slow = 1;", 300ms});
    server_.route("/api/items/1",
                  testing::Response{200, {{"Content-Type", "application/json"}}, R"({"id":1})"});
    // Same endpoint as /api/items/1 once ids are folded, but 150 ms slower, which puts a floor
    // under the pair's maxMs.
    server_.route(
        "/api/items/2",
        testing::Response{200, {{"Content-Type", "application/json"}}, R"({"id":2})", 150ms});
    server_.route("/api/missing", testing::Response{404, {{"Content-Type", "text/plain"}}, "no"});
    // Each part of the script feeds one metric. busy(100) blocks the main thread beyond the 50 ms
    // that makes a long task. The div inserted 50 ms later pushes the existing text down 200 px
    // with no user input, so it counts as a layout shift. fetch resolves on a 404 too, so __done
    // is set even though /api/missing fails.
    server_.page("/shop", R"(<!doctype html><title>Shop</title>
<script src="/slow.js"></script><p>Things to buy.</p>
<script>
function busy(ms) { const t = performance.now(); while (performance.now() - t < ms) {} }
addEventListener('load', () => {
  busy(100);
  setTimeout(() => {
    const d = document.createElement('div');
    d.style.height = '200px';
    document.body.insertBefore(d, document.body.firstChild);
  }, 50);
  Promise.all(['/api/items/1', '/api/items/2', '/api/missing'].map((u) => fetch(u)))
    .then(() => { window.__done = true; });
});
</script>)");
  }

  // args is taken by value, so adding tabId leaves the caller's object as it was and a polling
  // loop can pass it again.
  tools::ToolResult call(const std::string& name, const std::string& tab, json::Value args) {
    args["tabId"] = tab;
    return testing::call_tool_as(rt_, *host_, state_, 0, name, std::move(args));
  }

  // Asks page_performance until its record satisfies `done` (timeline entries reach the page
  // asynchronously, later on a busy machine).
  tools::LabelledTextValue performance_when(const std::string& tab, json::Value args,
                                            const std::function<bool(const json::Value&)>& done) {
    tools::LabelledTextValue last;
    // Up to 600 tries with 50 ms pauses, so at least 30 seconds before giving up. A tool error
    // ends the polling at once, since only an incomplete record is worth waiting for.
    for (int i = 0; i < 600; ++i) {
      auto got = call("page_performance", tab, args);
      if (!got) {
        ADD_FAILURE() << got.error().text();
        return last;
      }
      last = std::get<tools::LabelledTextValue>(std::move(got->shape));
      // The object check comes first because done indexes into the record, which may not be there
      // yet.
      if (last.value["record"].is_object() && done(last.value["record"])) return last;
      std::this_thread::sleep_for(50ms);
    }
    // A non-fatal failure: the last answer is still returned and the caller goes on with it, so
    // further failures may follow this one.
    ADD_FAILURE() << "the record never got there: " << last.value.dump();
    return last;
  }

  // The performance record can be complete while the fetches are still running, so the network
  // figures need a wait of their own: 800 tries of 25 ms, at least 20 seconds.
  void wait_for_requests(const std::string& tab) {
    for (int i = 0; i < 800; ++i) {
      // Two layers to get through before the text: the call may have failed, and a call that
      // worked may still hold no value.
      auto done = rt_.run(host_->evaluate_in_page(tab, "return window.__done ? 'y' : 'n';"));
      if (done && *done && **done == "y") return;
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "the page's requests never finished";
  }

  std::shared_ptr<server::ServerState> state_;
};

// The order of the terms matters: longTasks is looked up only once it is known to be present, and
// the shift's value is read only after its status says measured.
bool loaded_with_shift_and_task(const json::Value& r) {
  return r["phase"] == "loaded" && r["vitals"]["fcp"]["status"] == "measured" &&
         r.contains("longTasks") && r["longTasks"]["count"].get<int>() >= 1 &&
         r["vitals"]["cls"]["status"] == "measured" &&
         r["vitals"]["cls"]["value"].get<double>() > 0;
}

TEST_F(PerfToolsChromiumTest, LoadsAreMeasuredAndComparedWithEarlierLoads) {
  const std::string tab = open_loaded("/shop");
  auto first = performance_when(tab, json::Value::object(), loaded_with_shift_and_task);
  EXPECT_EQ(first.label, "page performance of tab " + tab);
  // Pins only the length of the note, so a rewording that changes its size fails here.
  EXPECT_EQ(first.note.size(), 358u);
  // A copy, kept to tell this load from the one after the reload.
  const json::Value r1 = first.value["record"];
  EXPECT_EQ(r1["url"], server_.url("/shop"));
  EXPECT_EQ(r1["navigation"]["navType"], "navigate");
  EXPECT_EQ(r1["vitals"]["ttfb"]["status"], "measured");
  EXPECT_EQ(r1["vitals"]["fcp"]["status"], "measured");
  // The test never interacts with the page, so there is no interaction to measure.
  EXPECT_EQ(r1["vitals"]["inp"], (json::Value{{"status", "pending"}}));
  // The busy loop runs within a single task, so the longest one lasts at least its 100 ms.
  EXPECT_GE(r1["longTasks"]["maxMs"].get<double>(), 100);
  bool slow_script = false;
  // Only slow.js is fetched as a script; the inline one causes no request, hence a count of
  // exactly 1.
  for (const auto& type : r1["resources"]["byType"])
    slow_script |= type["initiatorType"] == "script" && type["count"] == 1;
  EXPECT_TRUE(slow_script) << r1["resources"].dump();
  // rfind with position 0 can match only at the start, which makes this a prefix test. What
  // follows seq is left open.
  EXPECT_EQ(first.body.rfind(
                "navId " + std::to_string(r1["navId"].get<std::uint64_t>()) + " \u00b7 seq ", 0),
            0u)
      << first.body;
  EXPECT_NE(first.body.find("\nlong tasks: "), std::string::npos) << first.body;
  EXPECT_EQ(first.body.find("previous loads"), std::string::npos);
  // The first load has nothing earlier to be compared with.
  EXPECT_EQ(first.value["comparison"], json::Value::array());

  // The page's requests, per endpoint, ids folded.
  wait_for_requests(tab);
  auto stats = call("network_stats", tab, json::Value::object());
  ASSERT_TRUE(stats) << stats.error().text();
  const auto& text = std::get<tools::LabelledText>(stats->shape);
  EXPECT_EQ(text.label, "per-endpoint network latency of tab " + tab);
  EXPECT_EQ(text.note, "");
  const json::Value parsed = json::Value::parse(text.body);
  // Both stay null unless their endpoint turns up, which the ASSERT_TRUE checks rely on before any
  // field is read.
  json::Value items, missing;
  for (const auto& e : parsed["endpoints"]) {
    if (e["endpoint"] == "GET " + server_.url("/api/items/:id")) items = e;
    if (e["endpoint"] == "GET " + server_.url("/api/missing")) missing = e;
  }
  ASSERT_TRUE(items.is_object()) << text.body;
  // /api/items/1 and /api/items/2 are counted as one endpoint.
  EXPECT_EQ(items["count"], 2);
  EXPECT_EQ(items["errors"], 0);
  EXPECT_GE(items["maxMs"].get<double>(), 150);
  EXPECT_LE(items["p50Ms"].get<double>(), items["p95Ms"].get<double>());
  ASSERT_TRUE(missing.is_object()) << text.body;
  EXPECT_EQ(missing["errors"], 1);
  EXPECT_EQ(parsed["dropped"], 0);
  // The three fetches at least; the document and its script may be counted as well.
  EXPECT_GE(parsed["requests"].get<int>(), 3);
  // Key order is checked on the raw text, because a parsed object need not keep it.
  EXPECT_LT(text.body.find("\"endpoint\""), text.body.find("\"count\""));
  EXPECT_EQ(parsed["endpoints"][0]["count"], 2) << "most requested first";

  // A reload is a new document of the same page, compared with the first load.
  ASSERT_TRUE(rt_.run(host_->navigate_tab(tab, NavAction::reload())));
  wait_loaded(tab, "/shop");
  // Right after the reload the tool may still answer with the first document's record. Requiring
  // another seq, another id and the reload type keeps the polling from accepting it.
  auto second = performance_when(tab, json::Value::object(), [&](const json::Value& r) {
    return r["seq"] != r1["seq"] && r["id"] != r1["id"] && loaded_with_shift_and_task(r) &&
           r["navigation"]["navType"] == "reload";
  });
  const json::Value r2 = second.value["record"];
  // The first load counts once in the history, however many versions of its record arrived.
  ASSERT_EQ(second.value["history"].size(), 1u) << second.value["history"].dump();
  // Later versions of the first document's record may have come since: the same load.
  EXPECT_EQ(second.value["history"][0]["ts"], r1["ts"]);
  std::vector<std::string> compared;
  for (const auto& c : second.value["comparison"]) compared.push_back(c["metric"]);
  EXPECT_EQ(compared.front(), "TTFB");
  EXPECT_NE(std::find(compared.begin(), compared.end(), "CLS"), compared.end());
  EXPECT_NE(
      second.body.find("\nprevious loads of " + server_.url("/shop") + " (newest first):\n- "),
      std::string::npos)
      << second.body;
  EXPECT_NE(second.body.find("\ncompared with previous loads: TTFB "), std::string::npos);
  EXPECT_NE(second.body.find("\n2 documents measured in this tab (navId: url, newest first): "),
            std::string::npos);
  ASSERT_EQ(second.value["documents"].size(), 2u);
  // Newest first, so the reloaded document leads the list.
  EXPECT_EQ(second.value["documents"][0]["seq"], r2["seq"]);

  // The first document is still there by its navigation id.
  if (r1["navId"] != r2["navId"]) {
    // Runs only when the two loads have different navIds, as a shared one could not single out the
    // first. The match is made on the record's id.
    auto by_nav =
        call("page_performance", tab, json::Value{{"navId", r1["navId"]}, {"history", 0}});
    ASSERT_TRUE(by_nav) << by_nav.error().text();
    EXPECT_EQ(std::get<tools::LabelledTextValue>(by_nav->shape).value["record"]["id"], r1["id"]);
  }
  // Only the start of the message is compared, since the navIds listed after it differ from run to
  // run.
  EXPECT_EQ(
      call("page_performance", tab, json::Value{{"navId", 987654}})
          .error()
          .text()
          .rfind("no performance record for navId 987654 in tab " + tab + " (navIds with one: ", 0),
      0u);
  EXPECT_EQ(call("page_performance", tab, json::Value{{"url", "about:blank"}}).error().text(),
            "about:blank is not an http(s) page URL");
}

}  // namespace
}  // namespace velkor::host
