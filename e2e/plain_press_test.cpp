// `velkor-test run` clicks as one user does: on pages built the way widgets are (labels for a
// control and labels around one, radios, switches whose input is a clipped pixel, slotted and
// shadow-root buttons, `<summary>`, submit buttons, re-rendered buttons, a router's links,
// double clicks, a type-ahead's options, links to new tabs, a date picker that opens over its
// field as the button goes down, controls that the press's own consequences move under the
// pointer), a click gives the page exactly the events and the state that a plain DevTools press
// at the same point gives it. The plain press is made first in a browser
// of the test's own; the saved test then compares what its click gave with it. Debian's
// Chromium, pages served on loopback by the test.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cdp_client.hpp"
#include "chromium.hpp"
#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

namespace json = velkor::json;

namespace {

using velkor::testing::read_file;
using velkor::testing::TempDir;

// Every page logs, at its window before any of its own listeners, the events a press can give
// it, each with the element it went to (and a click's count), into an attribute both worlds
// can read.
constexpr const char* kLogScript = R"(<script>
(() => {
  const log = [];
  const named = (t) => (t && t.nodeType === 1 ? t.id || t.localName : String(t && t.nodeName));
  const types = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'dblclick', 'input',
    'change', 'submit'];
  if (document.documentElement.dataset.focus !== 'off') types.push('focusin', 'focusout');
  for (const type of types) {
    window.addEventListener(type, (e) => {
      const counted = type === 'click' || type === 'dblclick' ? ' ' + e.detail : '';
      log.push(type + ' ' + named(e.composedPath()[0]) + counted);
      document.documentElement.dataset.log = JSON.stringify(log);
    }, true);
  }
})();
</script>)";

// What the page holds after the press, read the same way on both sides: the log, the focused
// element, every field's value or checked state, every disclosure's state, the address and the
// page's own account in #out.
constexpr const char* kPageState = R"js((() => {
  let a = document.activeElement;
  while (a && a.shadowRoot && a.shadowRoot.activeElement) a = a.shadowRoot.activeElement;
  const fields = Array.from(document.querySelectorAll('input, select, textarea')).map((f) =>
    f.id + '=' + (f.type === 'checkbox' || f.type === 'radio' ? f.checked : f.value));
  const open = Array.from(document.querySelectorAll('details')).map((d) => d.id + '=' + d.open);
  const out = document.getElementById('out');
  return JSON.stringify({
    log: JSON.parse(document.documentElement.dataset.log || '[]'),
    focus: a && a !== document.body ? a.id || a.localName : null,
    fields: fields, open: open, at: location.pathname + location.hash,
    out: out ? out.textContent : null,
  });
})())js";

// One page, what the saved test clicks on it, and what a person clicks: the element whose
// centre the plain press goes to, as an expression.
struct PressCase {
  std::string id;
  std::string body;   ///< the page's body, after the log script
  std::string click;  ///< the click's arguments in the saved test
  std::string aim;    ///< an expression for the element the plain press goes to the centre of
  int presses = 1;    ///< 2 for a double click
  std::string note;   ///< a part of the note the click's record must hold ("" for none)
  bool focus_logged = true;
};

const std::vector<PressCase>& press_cases() {
  static const std::vector<PressCase> cases = {
      {"plain-button",
       R"(<button id="save">Save</button><p id="out">0</p><script>
document.getElementById('save').addEventListener('click', () => { out.textContent = 'saved'; });
</script>)",
       R"({locator: {role: "button", name: "Save"}})", "document.getElementById('save')", 1, ""},
      {"label-for-checkbox",
       R"(<input type="checkbox" id="terms"><label for="terms" id="lab">Accept the terms</label>)",
       R"({locator: {css: "#lab"}})", "document.getElementById('lab')", 1, ""},
      {"label-for-radio",
       R"(<input type="radio" name="size" id="small" checked><label for="small">Small</label>
<input type="radio" name="size" id="large"><label for="large" id="large-label">Large</label>)",
       R"({locator: {text: "Large", exact: true}})", "document.getElementById('large-label')", 1,
       ""},
      {"label-for-text-field",
       R"(<label for="city" id="city-label">City</label> <input id="city"><p id="out">0</p>
<script>
document.getElementById('city').addEventListener('click', () => { out.textContent = 'heard'; });
</script>)",
       R"({locator: {css: "#city-label"}})", "document.getElementById('city-label')", 1, ""},
      {"wrapping-label",
       R"(<label id="wrap"><input type="checkbox" id="news"> Send me the newsletter</label>)",
       R"({locator: {text: "Send me the newsletter"}})", "document.getElementById('wrap')", 1, ""},
      {"wrapping-label-control",
       R"(<label><input type="checkbox" id="news"> Send me the newsletter</label>)",
       R"({locator: {role: "checkbox", name: "Send me the newsletter"}})",
       "document.getElementById('news')", 1, ""},
      // A toggle as utility classes build one: the input a clipped pixel, the track drawn
      // inside its label.
      {"switch",
       R"(<style>.sr { position: absolute; width: 1px; height: 1px; margin: -1px; padding: 0;
  overflow: hidden; clip: rect(0, 0, 0, 0); white-space: nowrap; border: 0; }
.switch { display: inline-flex; gap: 8px; align-items: center; padding: 4px; }
.track { display: inline-block; width: 36px; height: 20px; border-radius: 10px; background: #ccc; }
</style><label class="switch" id="switch"><input type="checkbox" class="sr" id="alerts">
<span class="track"></span><span>Email alerts</span></label>)",
       R"({locator: {role: "checkbox", name: "Email alerts"}})",
       "document.getElementById('switch')", 1, "pressed through its label"},
      {"switch-label-for",
       R"(<style>.sr { position: absolute; width: 1px; height: 1px; margin: -1px; padding: 0;
  overflow: hidden; clip: rect(0, 0, 0, 0); white-space: nowrap; border: 0; }
.track { display: inline-block; width: 36px; height: 20px; border-radius: 10px; background: #ccc; }
</style><p><input type="checkbox" class="sr" id="dark"></p>
<p><label for="dark" id="dark-label"><span class="track"></span> Dark mode</label></p>)",
       R"({locator: {role: "checkbox", name: "Dark mode"}})",
       "document.getElementById('dark-label')", 1, "pressed through its label"},
      {"slotted-button",
       R"(<fancy-button id="fancy">Add to cart</fancy-button><p id="out">0</p><script>
customElements.define('fancy-button', class extends HTMLElement {
  constructor() {
    super();
    this.attachShadow({ mode: 'open' }).innerHTML = '<button id="inner"><slot></slot></button>';
    this.shadowRoot.getElementById('inner').addEventListener('click', () => {
      out.textContent = 'added';
    });
  }
});
</script>)",
       R"({locator: {css: "fancy-button"}})", "document.getElementById('fancy')", 1, ""},
      {"shadow-button",
       R"(<shop-card id="card"></shop-card><p id="out">0</p><script>
customElements.define('shop-card', class extends HTMLElement {
  constructor() {
    super();
    this.attachShadow({ mode: 'open' }).innerHTML = '<p>Lamp</p><button id="buy">Buy</button>';
    this.shadowRoot.getElementById('buy').addEventListener('click', () => {
      out.textContent = 'bought';
    });
  }
});
</script>)",
       R"({locator: {role: "button", name: "Buy"}})",
       "document.getElementById('card').shadowRoot.getElementById('buy')", 1, ""},
      {"summary",
       R"(<details id="more"><summary id="sum">More options</summary><p>Hidden</p></details>)",
       R"({locator: {css: "#sum"}})", "document.getElementById('sum')", 1, ""},
      {"submit",
       R"(<form id="search"><input id="q" value="lamps"><button id="go">Search</button></form>
<p id="out">0</p><script>
document.getElementById('search').addEventListener('submit', (e) => {
  e.preventDefault();
  out.textContent = 'searched ' + q.value;
});
</script>)",
       R"({locator: {role: "button", name: "Search"}})", "document.getElementById('go')", 1, ""},
      // The application draws its button anew whenever the pointer moves over the page.
      {"re-render",
       R"(<div id="bar"></div><p id="out">0</p><script>
let refreshed = 0;
function draw() {
  const b = document.createElement('button');
  b.id = 'refresh';
  b.textContent = 'Refresh';
  b.addEventListener('click', () => { out.textContent = 'refreshed ' + (++refreshed); });
  bar.replaceChildren(b);
}
draw();
document.addEventListener('mousemove', draw);
</script>)",
       R"({locator: {role: "button", name: "Refresh"}})", "document.getElementById('refresh')", 1,
       ""},
      {"router",
       R"(<nav><a id="settings" href="/router/settings">Settings</a></nav><p id="out">home</p>
<script>
document.getElementById('settings').addEventListener('click', (e) => {
  e.preventDefault();
  history.pushState({}, '', e.currentTarget.getAttribute('href'));
  out.textContent = 'settings';
});
</script>)",
       R"({locator: {role: "link", name: "Settings"}})", "document.getElementById('settings')", 1,
       ""},
      {"double-click",
       R"(<table><tr><td id="cell">Weekly report</td></tr></table><p id="out">0</p><script>
document.getElementById('cell').addEventListener('dblclick', () => { out.textContent = 'editing'; });
</script>)",
       R"({locator: {text: "Weekly report"}, doubleClick: true})",
       "document.getElementById('cell')", 2, ""},
      // A type-ahead keeps the focus in its field: its options take no focus on the press, and
      // a click chooses one.
      {"options",
       R"(<input id="fruit" aria-label="Fruit" autocomplete="off"><ul id="list" role="listbox">
<li role="option" id="apple">Apple</li><li role="option" id="banana">Banana</li></ul><script>
const field = document.getElementById('fruit');
field.focus();
for (const o of document.querySelectorAll('[role=option]')) {
  o.addEventListener('mousedown', (e) => e.preventDefault());
  o.addEventListener('click', () => { field.value = o.textContent; });
}
</script>)",
       R"({locator: {role: "option", name: "Banana"}})", "document.getElementById('banana')", 1,
       ""},
      // The run puts its tab in front again once a page opened a window, so that it goes on
      // drawing, as a person comes back to it: the focus events of that return are not the
      // click's, and are left out of this page's log.
      {"new-tab", R"(<a id="docs" href="/plain-button.html" target="_blank">Open the docs</a>)",
       R"({locator: {role: "link", name: "Open the docs"}})", "document.getElementById('docs')", 1,
       "", false},
      // A date picker that opens as the mouse button goes down and fades in over its field, so
      // the button comes up on the picker.
      {"date-picker",
       R"(<style>#picker { position: absolute; left: 0; top: 0; width: 260px; height: 160px;
  background: #fff; border: 1px solid #888; opacity: 0; transition: opacity 150ms; }
#picker.open { opacity: 1; } .wrap { position: relative; margin: 40px; }</style>
<div class="wrap"><input id="when" aria-label="Date and time">
<div id="picker" hidden>Month Year</div></div><script>
const picker = document.getElementById('picker');
document.getElementById('when').addEventListener('mousedown', () => {
  picker.hidden = false;
  requestAnimationFrame(() => picker.classList.add('open'));
});
</script>)",
       R"({locator: {role: "textbox", name: "Date and time"}})", "document.getElementById('when')",
       1, "came up on"},
      // Pins that act as the button goes down, under a tip that closes on a press outside it,
      // as "press outside to close" helpers do: the tip goes, the pins move up under the
      // pointer, and the button comes up on the next row. One press pins Gamma.
      {"pin-under-tip",
       R"(<style>.pin { display: block; height: 24px; margin: 0; }</style>
<div id="tip" style="height: 48px">Pin the tasks you work on</div>
<button class="pin" id="alpha" aria-label="Pin Alpha">Alpha</button>
<button class="pin" id="beta" aria-label="Pin Beta">Beta</button>
<button class="pin" id="gamma" aria-label="Pin Gamma">Gamma</button>
<button class="pin" id="delta" aria-label="Pin Delta">Delta</button>
<button class="pin" id="epsilon" aria-label="Pin Epsilon">Epsilon</button>
<p id="out">none</p><script>
const tip = document.getElementById('tip');
window.addEventListener('mousedown', (e) => { if (!tip.contains(e.target)) tip.remove(); });
const pinned = new Set();
for (const b of document.querySelectorAll('.pin')) {
  b.addEventListener('pointerdown', () => {
    if (pinned.has(b.id)) pinned.delete(b.id); else pinned.add(b.id);
    out.textContent = Array.from(pinned).join(',') || 'none';
  });
}
</script>)",
       R"({locator: {role: "button", name: "Pin Gamma"}})", "document.getElementById('gamma')", 1,
       "came up on"},
      // Rating stars that act as the button goes down, in a card that shows a help line above
      // them while it holds the focus (CSS alone): the focus the press gives moves them down.
      {"stars-focus-within",
       R"(<style>.help { display: none; height: 40px; margin: 0; } .card:focus-within .help { display: block; }
.star { width: 32px; height: 32px; }</style>
<div class="card"><p class="help">Press a star to rate</p><div>
<button class="star" id="s1" aria-label="Star 1">1</button><button class="star" id="s2" aria-label="Star 2">2</button>
<button class="star" id="s3" aria-label="Star 3">3</button><button class="star" id="s4" aria-label="Star 4">4</button>
</div></div><p id="out">0</p><script>
let rating = 0;
for (const s of document.querySelectorAll('.star')) {
  s.addEventListener('pointerdown', () => {
    const n = Number(s.id.slice(1));
    rating = rating === n ? 0 : n;
    out.textContent = String(rating);
  });
}
</script>)",
       R"({locator: {role: "button", name: "Star 3"}})", "document.getElementById('s3')", 1,
       "came up on"},
      // A panel that a press outside it takes away, above a button that acts on its click: the
      // button moves up as its press goes down and hears no click, as a person's press gives.
      {"press-outside-panel",
       R"(<div id="panel" style="height: 60px">3 new messages</div>
<button id="mark">Mark all read</button><p id="log" style="height: 80px">log</p>
<p id="out">0</p><script>
const panel = document.getElementById('panel');
window.addEventListener('mousedown', (e) => { if (!panel.contains(e.target)) panel.remove(); });
document.getElementById('mark').addEventListener('click', () => { out.textContent = 'marked'; });
</script>)",
       R"({locator: {role: "button", name: "Mark all read"}})", "document.getElementById('mark')",
       1, "the element heard no click"},
  };
  return cases;
}

std::string page_of(const PressCase& c) {
  return fmt::format(
      "<!doctype html><html{}><head><title>{}</title>{}</head><body>{}</body></html>",
      c.focus_logged ? "" : " data-focus=\"off\"", c.id, kLogScript, c.body);
}

// What a plain DevTools press gives each page: the mouse moved to the centre of the element a
// person clicks, then pressed and released there (twice for a double click), nothing else.
std::vector<std::string> plain_press_states(const std::string& origin) {
  velkor::testing::TestChromium browser;
  velkor::testing::CdpClient client(browser.ws_url());
  std::vector<std::string> states;
  for (const PressCase& c : press_cases()) {
    velkor::testing::CdpTab tab(client, "", true);
    tab.navigate(origin + "/" + c.id + ".html");
    const json::Value centre = tab.eval_page(
        "(() => { const r = (" + c.aim +
        ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    const double x = centre[0].get<double>();
    const double y = centre[1].get<double>();
    client.send("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}},
                tab.session());
    for (int i = 1; i <= c.presses; ++i) {
      for (const char* type : {"mousePressed", "mouseReleased"}) {
        client.send("Input.dispatchMouseEvent",
                    {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", i}},
                    tab.session());
      }
    }
    states.push_back(tab.eval_page(kPageState).get<std::string>());
  }
  return states;
}

// The saved test of a case: its click, then what the page holds compared with the plain press.
std::string saved_click_test(const PressCase& c, const std::string& expected) {
  return fmt::format(R"(const expected = {};
await velkor.test("{}", async () => {{
  await velkor.step("click", async () => {{
    await velkor.navigate({{url: velkor.url("/{}.html")}});
    await velkor.click({});
    const got = await velkor.evaluate({{expression: {}}});
    if (got !== expected) throw new Error("the page got " + got + " where a plain press gives " + expected);
  }});
}}, {{record: "off"}});
)",
                     json::Value(expected).dump(), c.id, c.id, c.click,
                     json::Value(kPageState).dump());
}

class PlainPressChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const PressCase& c : press_cases()) server_.page("/" + c.id + ".html", page_of(c));
    project_ = velkor::e2e::write_site_project(dir_, server_.origin());
  }

  json::Value report_of(const json::Value& end) const {
    if (!end.is_object() || !end.contains("reportJson")) return nullptr;
    return json::Value::parse(read_file(end["reportJson"].get<std::string>()));
  }

  TempDir dir_;
  velkor::testing::HttpServer server_;
  std::filesystem::path project_;
};

// Each page's click gives what the plain press gives, and says so: clicked, with a note only
// where the press went through a label or its button came up elsewhere, in the click's record.
TEST_F(PlainPressChromium, AClickGivesThePageWhatAPlainPressGivesChromium) {
  const std::vector<std::string> expected = plain_press_states(server_.origin());
  ASSERT_EQ(expected.size(), press_cases().size());
  for (std::size_t i = 0; i < press_cases().size(); ++i) {
    const PressCase& c = press_cases()[i];
    velkor::e2e::write_site_test(dir_, c.id, saved_click_test(c, expected[i]));
  }
  const velkor::e2e::EventRun f =
      velkor::e2e::run_project_events(dir_.path(), project_, {"--reporter", "json"});
  for (std::size_t i = 0; i < press_cases().size(); ++i) {
    const PressCase& c = press_cases()[i];
    SCOPED_TRACE(c.id);
    const json::Value end = f.test_end(c.id);
    ASSERT_TRUE(end.is_object()) << f.out;
    const json::Value report = report_of(end);
    ASSERT_TRUE(report.is_object());
    const json::Value& step = report["steps"][0];
    EXPECT_EQ(step["status"], "passed") << step.dump(1);
    std::vector<json::Value> clicks;
    for (const auto& action : step.value("actions", json::Value::array()))
      if (action.value("tool", "") == "click") clicks.push_back(action);
    ASSERT_EQ(clicks.size(), 1u) << step.dump(1);
    EXPECT_EQ(clicks[0]["ok"], true) << clicks[0].dump(1);
    const std::string note = clicks[0].value("note", "");
    if (c.note.empty())
      EXPECT_EQ(note, "") << clicks[0].dump(1);
    else
      EXPECT_NE(note.find(c.note), std::string::npos) << clicks[0].dump(1);
  }
  EXPECT_EQ(f.exit_code, 0);
}

// A payment form as card providers embed one: the page's own "Name on card" field, and the
// card number in a frame of the provider's, which tells the page what its field holds. In one
// frame the number field lies under the frame's centre; in the other the centre is on a heading
// and Tab moves to the field, as the guide's example does.
constexpr const char* kPayPage = R"html(<!doctype html><html><head><title>Pay</title></head><body>
<label>Name on card <input id="name"></label>
<iframe title="Card" src="{frame}" style="width: 320px; height: 100px; border: 0"></iframe>
<p id="out">frame holds nothing</p><script>
window.addEventListener('message', (e) => {
  document.getElementById('out').textContent = 'frame holds ' + (e.data || 'nothing');
});
</script></body></html>)html";

constexpr const char* kCardFrame = R"html(<!doctype html><html><head><title>Card</title></head>
<body style="margin: 0">{heading}<input id="number" aria-label="Card number"
  style="display: block; width: 300px; height: 100px; box-sizing: border-box"><script>
const number = document.getElementById('number');
number.addEventListener('input', () => parent.postMessage(number.value, '*'));
</script></body></html>)html";

// Where the card frame comes from: a second loopback port (another origin of the same site),
// another site name, or the page's own origin.
struct FrameOrigin {
  std::string id;
  bool own = false;
  bool other_name = false;
};

class FramePress : public ::testing::TestWithParam<FrameOrigin> {
 protected:
  void SetUp() override {
    const FrameOrigin& o = GetParam();
    velkor::testing::HttpServer& frames = o.own ? app_ : pay_;
    const std::string origin =
        o.own
            ? ""
            : fmt::format("http://{}:{}", o.other_name ? "localhost" : "127.0.0.1", frames.port());
    app_.page("/pay.html", velkor::e2e::replace_all(kPayPage, "{frame}", origin + "/card.html"));
    app_.page("/pay-tab.html",
              velkor::e2e::replace_all(kPayPage, "{frame}", origin + "/card-tab.html"));
    frames.page("/card.html", velkor::e2e::replace_all(kCardFrame, "{heading}", ""));
    frames.page("/card-tab.html",
                velkor::e2e::replace_all(kCardFrame, "{heading}",
                                         "<p style=\"height: 100px; margin: 0\">Card details</p>"));
    project_ = velkor::e2e::write_site_project(dir_, app_.origin());
  }

  TempDir dir_;
  velkor::testing::HttpServer app_;
  velkor::testing::HttpServer pay_;
  std::filesystem::path project_;
};

void PrintTo(const FrameOrigin& o, std::ostream* os) {
  *os << o.id;
}

// A click on the frame presses inside it, natively, once: the focus stays in the frame's field,
// each key goes there once, natively, and the page's own field stays empty; so does Tab to the
// field first. In a frame of the page's own origin the same holds, clicked by locator.
TEST_P(FramePress, APressAndKeysIntoACardFrameGoThereOnceChromium) {
  // Inside a frame of the page's own origin a locator finds the frame's own elements, and a
  // test clicks them as they are.
  const bool own = GetParam().own;
  const std::string clicks =
      own ? R"({"/pay.html": {role: "textbox", name: "Card number"}, "/pay-tab.html": {text: "Card details"}})"
          : R"({"/pay.html": {css: "iframe[title=Card]"}, "/pay-tab.html": {css: "iframe[title=Card]"}})";
  velkor::e2e::write_site_test(
      dir_, "pay", "const clicks = " + clicks + ";\n" + R"js(const native = (answer) => {
  if (answer.input !== "native" || String(answer.inputNote || "").includes("synthetic")) throw new Error("the answer was " + JSON.stringify(answer));
};
const name = () => velkor.evaluate({expression: "document.getElementById('name').value"});
await velkor.test("pay", async () => {
  for (const page of ["/pay.html", "/pay-tab.html"]) {
    await velkor.step(page, async () => {
      await velkor.navigate({url: velkor.url(page)});
      native(await velkor.click({locator: clicks[page]}));
      if (page === "/pay-tab.html") native(await velkor.pressKey({key: "Tab"}));
      for (const key of "4242") native(await velkor.pressKey({key}));
      await velkor.expect.text({css: "#out"}, "frame holds 4242", {timeoutMs: 2000});
      if (await name() !== "") throw new Error("the page's field holds " + await name());
    });
  }
}, {continueOnFailure: true});
)js");
  const velkor::e2e::EventRun f =
      velkor::e2e::run_project_events(dir_.path(), project_, {"--reporter", "json"});
  EXPECT_EQ(f.exit_code, 0) << f.out;
  const json::Value end = f.test_end("pay");
  ASSERT_TRUE(end.is_object() && end.contains("reportJson")) << f.out;
  const json::Value report = json::Value::parse(read_file(end["reportJson"].get<std::string>()));
  ASSERT_EQ(report["steps"].size(), 2u) << report.dump(1);
  for (const auto& step : report["steps"]) EXPECT_EQ(step["status"], "passed") << step.dump(1);
}

INSTANTIATE_TEST_SUITE_P(Origins, FramePress,
                         ::testing::Values(FrameOrigin{"otherport", false, false},
                                           FrameOrigin{"othersite", false, true},
                                           FrameOrigin{"sameorigin", true, false}),
                         [](const auto& info) { return info.param.id; });

}  // namespace
