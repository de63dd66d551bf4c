// `velkor-test run` on pages built the way application widgets are: text a terminal paints in a
// layer it hides from the accessibility tree, buttons inside scrolling boxes and frames, buttons
// that trade places under the pointer or are drawn anew at each arrival of it, a page of more
// elements than the element walk visits, a hash-routed app as an env's base, and keys a test
// names by their character. Debian's Chromium, pages served on loopback by the test.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"
#include "util/process.hpp"

namespace json = velkor::json;

namespace {

namespace fs = std::filesystem;
using velkor::testing::TempDir;
using namespace std::chrono_literals;

// A terminal as emulators draw one: the rows are painted in a layer hidden from the
// accessibility tree, beside the textarea that takes the keys; "clear" empties the rows. Beside
// it a decorative line marked aria-hidden, a plain paragraph and one hidden by CSS.
constexpr const char* kTerminal = R"(<!doctype html><html><head><title>Terminal</title><style>
.term { width: 520px; background: #111; color: #eee; font: 14px monospace; padding: 6px; }
.term textarea { position: absolute; opacity: 0; left: -9999px; }
</style></head><body>
<div class="term" role="region" aria-label="Terminal">
<div class="rows" aria-hidden="true"><div>wb$ top 5</div>
<div>the 5 rows with the highest revenue</div></div>
<textarea aria-label="Terminal input"></textarea></div>
<div class="deco" aria-hidden="true">Decorative text here</div>
<p id="plain">Plain text</p><p id="gone" style="display: none">Gone text</p>
<button id="clear">Clear</button><script>
document.getElementById('clear').addEventListener('click', () => {
  document.querySelector('.rows').textContent = '';
});
</script></body></html>)";

// A settings panel and a chat list: boxes of 180 px that scroll their overflow, each with a
// button 260 px down, the second inside a same-origin frame; a plain button below them.
constexpr const char* kPanels = R"(<!doctype html><html><head><title>Panels</title><style>
body { margin: 8px; font: 16px sans-serif; }
.box { height: 180px; width: 360px; overflow: auto; border: 1px solid #999; margin-bottom: 8px; }
.box p { height: 260px; margin: 0; background: #f4f4f4; }
.box iframe { width: 320px; height: 420px; border: 0; display: block; }
</style></head><body>
<div class="box" id="settings"><p>Settings you rarely change.</p>
<button id="deep">Save settings</button></div>
<div class="box" id="chat"><iframe src="/chat.html" title="Chat"></iframe></div>
<button id="plain">Plain</button>
<p id="out">saved 0, sent 0, plain 0.</p><script>
const count = { saved: 0, sent: 0, plain: 0 };
function show() {
  document.getElementById('out').textContent =
    'saved ' + count.saved + ', sent ' + count.sent + ', plain ' + count.plain + '.';
}
window.pressed = (what) => { count[what]++; show(); };
document.getElementById('deep').addEventListener('click', () => pressed('saved'));
document.getElementById('plain').addEventListener('click', () => pressed('plain'));
</script></body></html>)";

constexpr const char* kChat = R"(<!doctype html><html><head><title>Chat</title><style>
body { margin: 0; } .history { height: 260px; background: #eef; }
</style></head><body><div class="history">Earlier messages</div>
<button id="send">Send reply</button><script>
document.getElementById('send').addEventListener('click', () => parent.pressed('sent'));
</script></body></html>)";

// "Save" and its neighbour "Other" trade places every 25 ms, the extreme of a list that
// reorders. The page counts the clicks "Save" hears and every press or click that reached
// "Other" (a release alone may land there, as a person's does when the button moved away while
// it was down: the click then presses again where it went).
constexpr const char* kTrade = R"(<!doctype html><html><head><title>Trade</title><style>
button { position: absolute; left: 40px; width: 160px; height: 40px; }
#out { margin-top: 220px; }
</style></head><body><button id="save" style="top: 100px">Save</button>
<button id="other" style="top: 140px">Other</button><p id="out">saved 0, other 0.</p><script>
const save = document.getElementById('save');
const other = document.getElementById('other');
let saved = 0;
let heard = 0;
let flip = false;
const show = () => {
  document.getElementById('out').textContent = 'saved ' + saved + ', other ' + heard + '.';
};
save.addEventListener('click', () => { saved++; show(); });
for (const t of ['pointerdown', 'mousedown', 'click']) {
  other.addEventListener(t, () => { heard++; show(); });
}
setInterval(() => {
  flip = !flip;
  save.style.top = flip ? '140px' : '100px';
  other.style.top = flip ? '100px' : '140px';
}, 25);
</script></body></html>)";

// A toolbar whose application draws its button anew whenever the pointer moves over the page.
constexpr const char* kRedraw = R"(<!doctype html><html><head><title>Redraw</title></head>
<body><div id="bar"></div><p id="out">refreshed 0.</p><script>
let refreshed = 0;
function draw() {
  const bar = document.getElementById('bar');
  bar.textContent = '';
  const b = document.createElement('button');
  b.textContent = 'Refresh';
  b.addEventListener('click', () => {
    document.getElementById('out').textContent = 'refreshed ' + (++refreshed) + '.';
  });
  bar.appendChild(b);
}
draw();
document.addEventListener('mousemove', draw);
</script></body></html>)";

// 50,000 buttons, then the one a test wants, #last.
constexpr const char* kMany = R"(<!doctype html><html><head><title>Many</title></head><body>
<p id="out">last not pressed</p><div id="list"></div><script>
const list = document.getElementById('list');
const frag = document.createDocumentFragment();
for (let i = 0; i < 50000; i++) {
  const b = document.createElement('button');
  b.textContent = 'Item ' + i;
  frag.appendChild(b);
}
const last = document.createElement('button');
last.id = 'last';
last.textContent = 'Last';
last.addEventListener('click', () => { document.getElementById('out').textContent = 'last pressed'; });
frag.appendChild(last);
list.appendChild(frag);
</script></body></html>)";

// A hash-routed app: the route after "#/" decides what it shows.
constexpr const char* kRouted = R"(<!doctype html><html><head><title>Todos</title></head><body>
<h1 id="route"></h1><script>
const show = () => {
  document.getElementById('route').textContent = 'route ' + (location.hash.slice(2) || 'all');
};
window.addEventListener('hashchange', show);
show();
</script></body></html>)";

constexpr const char* kFolderHome = R"(<!doctype html><html><head><title>App</title></head>
<body><h1>App home</h1></body></html>)";
constexpr const char* kFolderLogin = R"(<!doctype html><html><head><title>Login</title></head>
<body><h1>Sign in</h1></body></html>)";

// A consent checkbox that says whether it is ticked.
constexpr const char* kConsent = R"(<!doctype html><html><head><title>Consent</title></head>
<body><label><input type="checkbox" id="agree"> I agree</label><p id="state">not agreed</p>
<script>
const box = document.getElementById('agree');
box.addEventListener('change', () => {
  document.getElementById('state').textContent = box.checked ? 'agreed' : 'not agreed';
});
</script></body></html>)";

struct WidgetFinished {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::vector<json::Value> events;

  json::Value test_end(const std::string& id) const {
    return velkor::e2e::test_end_event(events, id);
  }
};

class WidgetPagesChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.page("/terminal.html", kTerminal);
    server_.page("/panels.html", kPanels);
    server_.page("/chat.html", kChat);
    server_.page("/trade.html", kTrade);
    server_.page("/redraw.html", kRedraw);
    server_.page("/many.html", kMany);
    server_.page("/", kRouted);
    server_.page("/app/", kFolderHome);
    server_.page("/app/login.html", kFolderLogin);
    server_.page("/consent.html", kConsent);
    project_ = dir_.path() / "site";
    const std::string origin = server_.origin();
    dir_.write("site/.velkor/config.json", fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{0}"}},
                 "routed": {{"baseUrl": "{0}/#/"}}, "folder": {{"baseUrl": "{0}/app"}}}}}})",
                                                       origin));
    fs::create_directories(dir_.path() / "tmp");
  }

  void add_test(const std::string& id, const std::string& body, const std::string& env = "local") {
    dir_.write("site/.velkor/tests/" + id + ".velkor.js",
               fmt::format("/* velkor-test {{\"version\":1,\"id\":\"{}\",\"name\":\"Test {}\","
                           "\"createdAt\":1,\"env\":\"{}\"}} */\n{}",
                           id, id, env, body));
  }

  WidgetFinished run(std::vector<std::string> more) {
    velkor::util::SpawnOptions o;
    o.program = VELKOR_TEST_BINARY;
    o.args = {"run",          project_.string(), "--out",      (dir_.path() / "out").string(),
              "--timeout-ms", "600000",          "--reporter", "json"};
    o.args.insert(o.args.end(), more.begin(), more.end());
    o.env = std::vector<std::string>{
        "PATH=/usr/local/bin:/usr/bin:/bin", "VELKOR_CHROME_NO_SANDBOX=1",
        "HOME=" + (dir_.path() / "home").string(), "TMPDIR=" + (dir_.path() / "tmp").string()};
    o.cwd = dir_.path();
    const velkor::e2e::ProgramRun ran =
        velkor::e2e::run_with_stderr_file(o, dir_.path() / "stderr.txt", 900s);
    WidgetFinished f;
    f.exit_code = ran.exit_code;
    f.out = ran.out;
    f.err = ran.err;
    f.events = velkor::e2e::parse_event_lines(f.out);
    return f;
  }

  // Runs one test that must pass.
  void expect_passes(const std::string& id, const std::string& body) {
    add_test(id, body);
    const WidgetFinished f = run({});
    const json::Value end = f.test_end(id);
    ASSERT_TRUE(end.is_object()) << f.out << f.err;
    EXPECT_EQ(end["status"], "passed") << end.dump(1);
  }

  // The steps of a test's report, by name; fails the test when the run has no such test.
  std::map<std::string, json::Value> steps_of(const WidgetFinished& f,
                                              const std::string& id) const {
    const json::Value end = f.test_end(id);
    EXPECT_TRUE(end.is_object()) << id << ": " << f.out << f.err;
    return velkor::e2e::report_steps(end);
  }

  TempDir dir_;
  velkor::testing::HttpServer server_;
  fs::path project_;
};

const std::string kPainted =
    "painted though hidden from the accessibility tree (aria-hidden or inert)";

// A check that something is hidden fails while the page paints it, whatever aria-hidden says;
// it passes once nothing of it is painted, and for what CSS hides or the page lacks. A text
// check on an element hidden from the accessibility tree says so, as does find.
TEST_F(WidgetPagesChromium, AHiddenCheckFailsOnTextThePagePaintsChromium) {
  add_test("painted", R"(await velkor.test("painted", async () => {
  await velkor.step("open", async () => {
    await velkor.navigate({url: velkor.url("/terminal.html")});
    await velkor.expect.text("the 5 rows with the highest revenue");
  });
  await velkor.step("terminal rows", async () => {
    await velkor.expect.hidden({text: "the 5 rows with the highest revenue"}, {timeoutMs: 0});
  });
  await velkor.step("decorative line", async () => {
    await velkor.expect.hidden({css: ".deco"}, {timeoutMs: 0});
  });
  await velkor.step("text of the decorative line", async () => {
    await velkor.expect.text({css: ".deco"}, "Decorative", {timeoutMs: 0});
  });
  await velkor.step("find and wait", async () => {
    const found = await velkor.find({css: ".deco"});
    if (found.count !== 0 || found.hiddenByDialog !== undefined ||
        found.hiddenFromAccessibility.length !== 1)
      throw new Error("find answered " + JSON.stringify(found));
    const waited = await velkor.waitFor({ref: found.hiddenFromAccessibility[0].ref, gone: true,
                                         timeoutMs: 300});
    if (waited.met !== false) throw new Error("the wait answered " + JSON.stringify(waited));
  });
  await velkor.step("plain checks", async () => {
    await velkor.expect.visible({css: "#plain"});
    await velkor.expect.text({css: "#plain"}, "Plain");
    await velkor.expect.hidden({css: "#gone"});
    await velkor.expect.hidden({text: "Nowhere on this page"});
  });
  await velkor.step("cleared", async () => {
    await velkor.click({locator: {role: "button", name: "Clear"}});
    await velkor.expect.hidden({text: "the 5 rows with the highest revenue"});
  });
}, {continueOnFailure: true, record: "off"});
)");
  const WidgetFinished f = run({});
  EXPECT_EQ(f.exit_code, 1) << f.err;
  auto steps = steps_of(f, "painted");
  ASSERT_EQ(steps.size(), 7u) << f.out;
  for (const std::string name : {"open", "find and wait", "plain checks", "cleared"})
    EXPECT_EQ(steps[name]["status"], "passed") << steps[name].dump(1);
  for (const std::string name : {"terminal rows", "decorative line"}) {
    EXPECT_EQ(steps[name]["status"], "failed") << name;
    EXPECT_NE(steps[name].value("error", "").find(kPainted), std::string::npos)
        << steps[name].dump(1);
  }
  const json::Value& text = steps["text of the decorative line"];
  EXPECT_EQ(text["status"], "failed");
  const std::string error = text.value("error", "");
  EXPECT_NE(error.find("hidden from the accessibility tree (aria-hidden or inert)"),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find("no element matches"), std::string::npos) << error;
}

// A button inside a box that scrolls its overflow, or inside a frame in such a box, is scrolled
// into view and clicked; the plain button beside them too.
TEST_F(WidgetPagesChromium, AButtonInsideAScrollingBoxIsClickedChromium) {
  expect_passes("panels", R"(await velkor.test("panels", async () => {
  await velkor.step("click", async () => {
    await velkor.navigate({url: velkor.url("/panels.html")});
    await velkor.click({locator: {role: "button", name: "Save settings"}});
    await velkor.click({locator: {role: "button", name: "Send reply"}});
    await velkor.click({locator: {role: "button", name: "Plain"}});
    await velkor.expect.text({css: "#out"}, "saved 1, sent 1, plain 1.");
  });
}, {record: "off"});
)");
}

// Thirty clicks on a button that trades places with its neighbour every 25 ms: each one clicks it
// or fails saying it moved, and no press ever goes down on, or clicks, the neighbour.
TEST_F(WidgetPagesChromium, APressNeverReachesTheElementThatTookTheTargetsPlaceChromium) {
  expect_passes("trade", R"(await velkor.test("trade", async () => {
  await velkor.step("thirty clicks", async () => {
    await velkor.navigate({url: velkor.url("/trade.html")});
    let clicked = 0;
    const failed = [];
    for (let i = 0; i < 30; i++) {
      try {
        await velkor.click({locator: {role: "button", name: "Save", exact: true}});
        clicked++;
      } catch (e) {
        failed.push(e.message);
      }
    }
    const other = failed.filter((m) => !m.includes("the element moved"));
    if (other.length) throw new Error("a click failed otherwise: " + other[0]);
    await velkor.expect.text({css: "#out"}, "saved " + clicked + ", other 0.", {timeoutMs: 0});
  });
}, {record: "off"});
)");
}

// A button the page draws anew at each arrival of the pointer is clicked: the click moves the
// mouse again only when its point changed.
TEST_F(WidgetPagesChromium, AButtonDrawnAnewAtEachArrivalIsClickedChromium) {
  expect_passes("redraw", R"(await velkor.test("redraw", async () => {
  await velkor.step("refresh", async () => {
    await velkor.navigate({url: velkor.url("/redraw.html")});
    await velkor.click({locator: {role: "button", name: "Refresh"}});
    await velkor.expect.text({css: "#out"}, "refreshed 1.", {timeoutMs: 2000});
  });
}, {record: "off"});
)");
}

// A CSS locator finds the button after 50,000 others, which the element walk never reaches.
TEST_F(WidgetPagesChromium, ACssLocatorFindsElementsBeyondTheWalkChromium) {
  expect_passes("many", R"(await velkor.test("many", async () => {
  await velkor.step("last", async () => {
    await velkor.navigate({url: velkor.url("/many.html")});
    await velkor.click({locator: {css: "#last"}});
    await velkor.expect.text({css: "#out"}, "last pressed", {timeoutMs: 2000});
  });
}, {record: "off"});
)");
}

// A base whose fragment is a route joins paths inside it, and the tab opens on the route; a
// folder base written without its final "/" joins below the folder.
TEST_F(WidgetPagesChromium, ARoutedBaseJoinsPathsInsideItsRouteChromium) {
  const std::string origin = server_.origin();
  add_test("routed",
           fmt::format(R"(await velkor.test("routed", async () => {{
  await velkor.step("routes", async () => {{
    await velkor.expect.text({{css: "#route"}}, "route all");
    const url = velkor.url("/completed");
    if (url !== "{0}/#/completed") throw new Error("velkor.url gave " + url);
    await velkor.navigate({{url: url}});
    await velkor.expect.text({{css: "#route"}}, "route completed");
  }});
}}, {{record: "off"}});
)",
                       origin),
           "routed");
  add_test("folder",
           fmt::format(R"(await velkor.test("folder", async () => {{
  await velkor.step("pages", async () => {{
    await velkor.expect.visible({{role: "heading", name: "App home"}});
    const url = velkor.url("/login.html");
    if (url !== "{0}/app/login.html") throw new Error("velkor.url gave " + url);
    await velkor.navigate({{url: url}});
    await velkor.expect.visible({{role: "heading", name: "Sign in"}});
  }});
}}, {{record: "off"}});
)",
                       origin),
           "folder");
  const WidgetFinished f = run({});
  EXPECT_EQ(f.exit_code, 0) << f.err;
  for (const std::string id : {"routed", "folder"}) {
    const json::Value end = f.test_end(id);
    ASSERT_TRUE(end.is_object()) << id << f.out << f.err;
    EXPECT_EQ(end["status"], "passed") << end.dump(1);
  }
}

// A space is a key: " " ticks a checkbox as Space does, and the named key unticks it.
TEST_F(WidgetPagesChromium, ASpacePressesTheSpaceKeyChromium) {
  expect_passes("space", R"(await velkor.test("space", async () => {
  await velkor.step("keys", async () => {
    await velkor.navigate({url: velkor.url("/consent.html")});
    const box = {role: "checkbox", name: "I agree"};
    await velkor.pressKey({locator: box, key: " "});
    await velkor.expect.text({css: "#state"}, "agreed", {timeoutMs: 2000});
    await velkor.pressKey({locator: box, key: "Space"});
    await velkor.expect.text({css: "#state"}, "not agreed", {timeoutMs: 2000});
  });
}, {record: "off"});
)");
}

// On the command line, a collection that names a missing test points at the listing command.
TEST(WidgetPagesConfig, AMissingTestOfACollectionNamesTheListingCommand) {
  TempDir dir;
  dir.write("site/.velkor/config.json",
            R"({"collections": {"smoke": {"name": "Smoke", "tests": ["ghost"]}}})");
  const velkor::e2e::ProgramRun ran =
      velkor::e2e::run_velkor_test({"run", (dir.path() / "site").string()});
  EXPECT_EQ(ran.exit_code, 2);
  EXPECT_NE(ran.out.find("error: .velkor/config.json: collections.smoke.tests: no saved test "
                         "ghost in .velkor/tests/ (velkor-test list lists them)\n"),
            std::string::npos)
      << ran.out << ran.err;
}

}  // namespace
