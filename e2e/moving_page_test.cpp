// `velkor-test run` on pages that move what a test acts on, and on pages that open windows:
// a click reaches the element it aims at or fails saying the element moved, never "clicked"
// beside it; a window a page opens leaves the test's own tab rendering, so every step keeps its
// screenshot and its time. Debian's Chromium, pages served on loopback by the test.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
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
using velkor::testing::read_file;
using velkor::testing::TempDir;
using namespace std::chrono_literals;

// A documentation page opened at a deep link, drawn by the server and taken over by its
// application at the first sign of a user, as sites that wake up on interaction do: its
// sections are drawn at once and drawn again when their content arrives; when the pointer first
// comes over the page the application draws them once more (every element replaced) and its
// router scrolls the linked one to the top with its own animated scroll of a second. So the
// page changes under the pointer of the first click every time. The page counts the clicks on
// the linked section's button and, as strays, every other click.
constexpr const char* kDocs = R"(<!doctype html><html><head><title>Docs</title><style>
body { margin: 0; font: 16px sans-serif; }
section { border-bottom: 1px solid #ccc; }
h2 { margin: 0; }
h2 button { display: block; width: 100%; height: 40px; text-align: left; font: inherit; }
.text { height: 300px; background: #f4f4f4; }
section.closed .text { display: none; }
</style></head><body><main id="docs"></main><p id="out">toggled 0, strays 0.</p><script>
const main = document.getElementById('docs');
const linked = location.hash.slice(1);
let toggled = 0;
let strays = 0;
document.addEventListener('click', (e) => {
  const b = e.target.closest('h2 button');
  if (b && b.closest('section').id === linked) toggled++; else strays++;
  document.getElementById('out').textContent = 'toggled ' + toggled + ', strays ' + strays + '.';
});
const titles = ['Intro', 'Setup', 'Usage', 'Options', 'Plugins', 'Themes', 'Testing', 'Install',
  'Upgrade', 'Security', 'Licence', 'Credits'];
function render(sections) {
  main.textContent = '';
  for (const s of sections) {
    const section = document.createElement('section');
    section.id = s.id;
    const h = document.createElement('h2');
    const b = document.createElement('button');
    b.textContent = s.title;
    b.setAttribute('aria-expanded', 'true');
    b.addEventListener('click', () => {
      const closed = section.classList.toggle('closed');
      b.setAttribute('aria-expanded', String(!closed));
    });
    h.appendChild(b);
    section.appendChild(h);
    const text = document.createElement('div');
    text.className = 'text';
    text.textContent = s.text;
    section.appendChild(text);
    main.appendChild(section);
  }
}
function scrollSmoothly(to, ms) {
  const from = window.scrollY;
  const start = performance.now();
  const frame = (now) => {
    const t = Math.min(1, (now - start) / ms);
    const eased = t < 0.5 ? 2 * t * t : 1 - Math.pow(-2 * t + 2, 2) / 2;
    window.scrollTo(0, from + (to - from) * eased);
    if (t < 1) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}
render(titles.map((t) => ({ id: t.toLowerCase(), title: t, text: '…' })));
fetch('/api/sections').then((r) => r.json()).then((sections) => {
  render(sections);
  document.addEventListener('pointerover', () => {
    render(sections);
    const section = document.getElementById(linked);
    if (section) scrollSmoothly(section.offsetTop, 1000);
  }, { once: true });
});
</script></body></html>)";

// A product card that shows a delivery note above its button once the pointer is over the
// card: the pointer's arrival moves the button down between the aim and the press. The click
// answered that it clicked, on the note.
constexpr const char* kCard = R"(<!doctype html><html><head><title>Shop</title><style>
.card { width: 260px; border: 1px solid #ccc; padding: 8px; margin: 40px; }
.extra { height: 60px; background: #efe; }
</style></head><body>
<div class="card" id="card"><h2>Teapot</h2>
<div class="extra" id="extra" hidden>Free delivery today</div>
<button id="add">Add to cart</button></div>
<p id="out">cart empty</p><script>
let added = 0;
document.getElementById('card').addEventListener('mouseenter', () => {
  document.getElementById('extra').hidden = false;
});
document.getElementById('add').addEventListener('click', () => {
  document.getElementById('out').textContent = 'in cart ' + (++added);
});
</script></body></html>)";

// A card whose application renders on animation frames, as many do: the pointer's arrival over
// the card asks for a frame, and that frame opens a "Remove" row over the place of the button,
// pushing it down. The press of a click that looked before that frame would remove instead of
// add. Each round puts the card on the other side of the page, so that the pointer left where
// the last round's press went is not over it when the page loads.
constexpr const char* kFramedCard = R"(<!doctype html><html><head><title>Shop</title><style>
.card { width: 260px; border: 1px solid #ccc; padding: 8px; margin: 40px; }
.card.right { margin-left: 420px; }
#extra button { width: 100%; height: 60px; }
</style></head><body>
<div class="card" id="card"><h2>Teapot</h2>
<div id="extra" hidden><button id="remove">Remove</button></div>
<button id="add">Add to cart</button></div>
<p id="out">added 0, removed 0.</p><script>
const card = document.getElementById('card');
if (Number(new URLSearchParams(location.search).get('round')) % 2 === 0) card.classList.add('right');
let added = 0;
let removed = 0;
const show = () => {
  document.getElementById('out').textContent = 'added ' + added + ', removed ' + removed + '.';
};
card.addEventListener('mousemove', () => {
  requestAnimationFrame(() => { document.getElementById('extra').hidden = false; });
}, { once: true });
document.getElementById('add').addEventListener('click', () => { added++; show(); });
document.getElementById('remove').addEventListener('click', () => { removed++; show(); });
</script></body></html>)";

// An offer that slides in from the left as the page loads.
constexpr const char* kSlide = R"(<!doctype html><html><head><title>Offer</title><style>
#panel { position: fixed; top: 120px; left: 40px; transform: translateX(-150px); }
#panel.in { transition: transform 450ms ease-out; transform: translateX(400px); }
#panel button { width: 160px; height: 40px; }
</style></head><body><p id="out">not accepted</p>
<div id="panel"><button id="accept">Accept offer</button></div><script>
let accepted = 0;
document.getElementById('accept').addEventListener('click', () => {
  document.getElementById('out').textContent = 'accepted ' + (++accepted);
});
requestAnimationFrame(() => document.getElementById('panel').classList.add('in'));
</script></body></html>)";

// A feed that puts stories above the button while it loads, one or two a frame for 450 ms.
constexpr const char* kFeed = R"(<!doctype html><html><head><title>Feed</title><style>
li { height: 24px; }
</style></head><body><ul id="feed"></ul><button id="read">Mark all read</button>
<p id="out">unread</p><script>
const feed = document.getElementById('feed');
let marked = 0;
document.getElementById('read').addEventListener('click', () => {
  document.getElementById('out').textContent = 'marked ' + (++marked);
});
let start = null;
let stories = 0;
function grow(now) {
  if (start === null) start = now;
  const wanted = Math.min(40, Math.floor((now - start) / 11));
  while (stories < wanted) {
    const li = document.createElement('li');
    li.textContent = 'Story ' + (++stories);
    feed.prepend(li);
  }
  if (stories < 40) requestAnimationFrame(grow);
}
requestAnimationFrame(grow);
</script></body></html>)";

// A button that jumps away as soon as the mouse button goes down on it.
constexpr const char* kDodge = R"(<!doctype html><html><head><title>Dodge</title></head><body>
<button id="dodge" style="position: absolute; top: 100px; left: 100px">Dodge me</button>
<p id="out" style="margin-top: 300px">not clicked</p><script>
const b = document.getElementById('dodge');
b.addEventListener('mousedown', () => { b.style.top = '500px'; });
b.addEventListener('click', () => { document.getElementById('out').textContent = 'clicked'; });
</script></body></html>)";

// A seat map: the pointer's first arrival over a seat starts it sliding aside (its row makes
// room for a label) and puts the row's "Release all seats" button in its place under the
// pointer, on top. A press aimed where the seat was lands on that button.
constexpr const char* kSeats = R"(<!doctype html><html><head><title>Seats</title><style>
button { position: absolute; top: 100px; left: 100px; width: 180px; height: 40px; }
#seat { transition: left 300ms ease-out; }
#release { visibility: hidden; }
#out { margin-top: 200px; }
</style></head><body><button id="seat">Seat 12A</button>
<button id="release">Release all seats</button><p id="out">booked 0, released 0.</p><script>
const seat = document.getElementById('seat');
const release = document.getElementById('release');
let booked = 0;
let released = 0;
const show = () => {
  document.getElementById('out').textContent = 'booked ' + booked + ', released ' + released + '.';
};
seat.addEventListener('click', () => { booked++; show(); });
release.addEventListener('click', () => { released++; show(); });
seat.addEventListener('pointerover', () => {
  seat.style.left = '420px';
  release.style.visibility = 'visible';
}, { once: true });
</script></body></html>)";

// A checkout form that saves as it is typed in: each input lays a "Saving…" layer over the form
// for 700 ms. A consent banner lies over the "Pay" button for good.
constexpr const char* kCheckout = R"(<!doctype html><html><head><title>Checkout</title><style>
#saving { position: fixed; inset: 0; background: rgba(255, 255, 255, 0.6); }
#pay { position: fixed; left: 40px; bottom: 40px; }
#consent { position: fixed; left: 0; right: 0; bottom: 0; height: 120px; background: #eef; }
</style></head><body><form aria-label="Delivery"><label>Name <input id="name"></label>
<button type="button" id="next">Next</button></form><p id="out">next 0, paid 0.</p>
<button type="button" id="pay">Pay</button>
<div id="consent" role="dialog" aria-label="Cookie consent">We use cookies.</div>
<div id="saving" hidden>Saving…</div><script>
let next = 0;
let paid = 0;
let saved = null;
const show = () => {
  document.getElementById('out').textContent = 'next ' + next + ', paid ' + paid + '.';
};
document.getElementById('next').addEventListener('click', () => { next++; show(); });
document.getElementById('pay').addEventListener('click', () => { paid++; show(); });
document.getElementById('name').addEventListener('input', () => {
  document.getElementById('saving').hidden = false;
  clearTimeout(saved);
  saved = setTimeout(() => { document.getElementById('saving').hidden = true; }, 700);
});
</script></body></html>)";

// What an action may find instead of an element it can act on: a transparent layer a menu
// left open over the toolbar, a booking form's Confirm button that takes no pointer events
// until the form is complete, disabled controls, and an element the page removed.
constexpr const char* kCauses = R"(<!doctype html><html><head><title>Causes</title><style>
#scrim { position: fixed; left: 0; top: 0; width: 100%; height: 60px; }
#toolbar { height: 60px; }
</style></head><body><div id="toolbar"><button id="dismiss">Dismiss banner</button></div>
<div id="scrim"></div>
<p><button id="plain">Plain</button></p>
<form aria-label="Booking"><button type="button" style="pointer-events: none">Confirm</button>
</form>
<p><button id="off" disabled>Off</button><input id="name" aria-label="Name" disabled>
<select id="seat" aria-label="Seat" disabled><option>Aisle</option><option>Window</option></select>
<input id="ticket" type="file" aria-label="Ticket" disabled><button id="gone">Gone</button></p>
<p id="out">none</p><script>
for (const b of document.querySelectorAll('button')) {
  b.addEventListener('click', () => { document.getElementById('out').textContent = b.id; });
}
</script></body></html>)";

// Opens another page by a link with target="_blank" and by window.open.
constexpr const char* kOpener = R"(<!doctype html><html><head><title>Opener</title></head><body>
<h1>Opener</h1>
<a id="spec" href="/definition.html" target="_blank">Open the definition</a>
<button id="open">Open a window</button>
<a id="here" href="#top">Stay here</a>
<button id="nothing">Do nothing</button><script>
document.getElementById('open').addEventListener('click', () => window.open('/definition.html'));
</script></body></html>)";

constexpr const char* kDefinition = R"(<!doctype html><html><head><title>Definition</title>
</head><body><h1>Definition</h1></body></html>)";

std::string sections_json() {
  const std::vector<std::string> titles = {"Intro",   "Setup",    "Usage",   "Options",
                                           "Plugins", "Themes",   "Testing", "Install",
                                           "Upgrade", "Security", "Licence", "Credits"};
  json::Value sections = json::Value::array();
  for (const auto& title : titles) {
    std::string id = title;
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    sections.push_back({{"id", id}, {"title", title}, {"text", "About " + title + "."}});
  }
  return sections.dump();
}

// Twenty rounds of one page's click, each its own step: open the page (a new document each
// time: another query), wait for what `ready` waits for, click, check the click reached its
// element once.
std::string rounds(const std::string& path, const std::string& ready, const std::string& click,
                   const std::string& check) {
  const auto hash = path.find('#');
  const std::string page = path.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? "" : path.substr(hash);
  return fmt::format(R"(await velkor.test("rounds", async () => {{
  for (let i = 1; i <= 20; i++) {{
    await velkor.step("round " + i, async () => {{
      await velkor.navigate({{url: velkor.url("{}?round=" + i + "{}")}});
      {}
      await velkor.click({});
      {}
    }});
  }}
}}, {{record: "off"}});
)",
                     page, fragment, ready, click, check);
}

using MovingFinished = velkor::e2e::EventRun;

class MovingPageChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.page("/docs.html", kDocs);
    server_.route("/api/sections",
                  {200, {{"Content-Type", "application/json"}}, sections_json(), 100ms});
    server_.page("/card.html", kCard);
    server_.page("/framed-card.html", kFramedCard);
    server_.page("/slide.html", kSlide);
    server_.page("/feed.html", kFeed);
    server_.page("/dodge.html", kDodge);
    server_.page("/seats.html", kSeats);
    server_.page("/checkout.html", kCheckout);
    server_.page("/causes.html", kCauses);
    server_.page("/opener.html", kOpener);
    server_.page("/definition.html", kDefinition);
    project_ = velkor::e2e::write_site_project(dir_, server_.origin());
  }

  void add_test(const std::string& id, const std::string& body) {
    velkor::e2e::write_site_test(dir_, id, body);
  }

  MovingFinished run(const std::vector<std::string>& more) {
    return velkor::e2e::run_project_events(dir_.path(), project_, more);
  }

  json::Value report_of(const json::Value& end) const {
    if (!end.is_object() || !end.contains("reportJson")) return nullptr;
    return json::Value::parse(read_file(end["reportJson"].get<std::string>()));
  }

  TempDir dir_;
  velkor::testing::HttpServer server_;
  fs::path project_;
};

// Each page moves its element while the test acts on it; every round of every page must reach
// it, 20 of 20.
struct MovingCase {
  std::string id;
  std::string path;
  std::string ready;
  std::string click;
  std::string check;
};

void PrintTo(const MovingCase& c, std::ostream* os) {
  *os << c.id;
}

class MovingTargets : public MovingPageChromium,
                      public ::testing::WithParamInterface<MovingCase> {};

TEST_P(MovingTargets, EveryRoundReachesTheElementChromium) {
  const MovingCase& c = GetParam();
  add_test(c.id, rounds(c.path, c.ready, c.click, c.check));
  const MovingFinished f = run({"--reporter", "json"});
  const json::Value end = f.test_end(c.id);
  ASSERT_TRUE(end.is_object()) << f.out;
  EXPECT_EQ(end["status"], "passed") << end.dump(1);
  EXPECT_EQ(f.exit_code, 0);
  const json::Value report = report_of(end);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["steps"].size(), 20u);
  for (const auto& step : report["steps"]) EXPECT_EQ(step["status"], "passed") << step.dump(1);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, MovingTargets,
    ::testing::Values(
        MovingCase{"hover-card", "/card.html", "",
                   R"({locator: {role: "button", name: "Add to cart"}})",
                   R"(await velkor.expect.text({css: "#out"}, "in cart 1", {timeoutMs: 2000});)"},
        MovingCase{"deep-link", "/docs.html#install",
                   R"(await velkor.expect.visible({text: "About Install."});)",
                   R"({locator: {role: "button", name: "Install", exact: true}})",
                   R"(await velkor.expect.hidden({text: "About Install."}, {timeoutMs: 2000});
      await velkor.expect.text({css: "#out"}, "toggled 1, strays 0.");)"},
        MovingCase{
            "frame-card", "/framed-card.html", "",
            R"({locator: {role: "button", name: "Add to cart"}})",
            R"(await velkor.expect.text({css: "#out"}, "added 1, removed 0.", {timeoutMs: 2000});)"},
        MovingCase{"slide-in", "/slide.html", "",
                   R"({locator: {role: "button", name: "Accept offer"}})",
                   R"(await velkor.expect.text({css: "#out"}, "accepted 1", {timeoutMs: 2000});)"},
        MovingCase{"growing-list", "/feed.html", "",
                   R"({locator: {role: "button", name: "Mark all read"}})",
                   R"(await velkor.expect.text({css: "#out"}, "marked 1", {timeoutMs: 2000});)"}),
    [](const auto& info) {
      std::string name;
      for (const char c : info.param.id)
        if (c != '-') name += c;
      return name;
    });

// A page that takes the element away as the mouse button goes down: the press is the
// element's, as a person's is, wherever its button came up. The click answers that it clicked,
// in both trusted modes, and its record notes where the button came up; the page got what a
// person's press gives it, a release beside the button and so no click on it.
TEST_F(MovingPageChromium, AnElementThatMovesWhenPressedTakesThePressChromium) {
  for (const std::string mode : {"auto", "native"}) {
    add_test("dodge-" + mode, fmt::format(R"(await velkor.test("dodge", async () => {{
  await velkor.step("press", async () => {{
    await velkor.navigate({{url: velkor.url("/dodge.html")}});
    const clicked = await velkor.click({{locator: {{role: "button", name: "Dodge me"}}, input: "{}"}});
    if (clicked.clicked !== true || clicked.input !== "native") throw new Error("the click answered " + JSON.stringify(clicked));
    await velkor.expect.text({{css: "#out"}}, "not clicked", {{timeoutMs: 0}});
  }});
}});
)",
                                          mode));
  }
  const MovingFinished f = run({"--reporter", "json"});
  EXPECT_EQ(f.exit_code, 0) << f.out;
  for (const std::string mode : {"auto", "native"}) {
    const json::Value end = f.test_end("dodge-" + mode);
    ASSERT_TRUE(end.is_object()) << f.out;
    EXPECT_EQ(end["status"], "passed") << end.dump(1);
    const json::Value report = report_of(end);
    ASSERT_TRUE(report.is_object());
    const json::Value& step = report["steps"][0];
    EXPECT_EQ(step["status"], "passed") << step.dump(1);
    json::Value click;
    for (const auto& action : step["actions"])
      if (action.value("tool", "") == "click") click = action;
    ASSERT_TRUE(click.is_object()) << step.dump(1);
    const std::string note = click.value("note", "");
    EXPECT_NE(note.find("the mouse button went down on the element and came up on "),
              std::string::npos)
        << click.dump(1);
    // The note quotes what the page put under the pointer; a person's report shows those words
    // as the quoted text they are, without the fence that marks them out for an agent.
    EXPECT_EQ(note.find("UNTRUSTED_PAGE_CONTENT"), std::string::npos) << note;
    EXPECT_EQ(note.find("The block below is"), std::string::npos) << note;
    const std::string html =
        read_file(fs::path(end["reportJson"].get<std::string>()).parent_path() / "report.html");
    EXPECT_NE(html.find("<div class=\"muted\">the mouse button went down on the element and "
                        "came up on "),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("UNTRUSTED_PAGE_CONTENT"), std::string::npos);
  }
}

// What a click answers when something covers its element, up to the covering element's name.
const std::string kCovered =
    "another element covers the target at every point tried: dismiss or act on obscuredBy (it "
    "has a ref), scroll, or pass force=true to click the target anyway; obscuredBy: ";

// A press goes only where its element is, once the page has taken the pointer's arrival in:
// the button that takes the seat's place under the pointer is never pressed, the seat is
// clicked once it holds still, a button under a layer for 700 ms is clicked once it is
// uncovered, and one covered for good fails within the click's time limit naming what covers
// it.
TEST_F(MovingPageChromium, APressWaitsUntilItCanReachOnlyItsElementChromium) {
  add_test("seat", R"(await velkor.test("seat", async () => {
  await velkor.step("book", async () => {
    await velkor.navigate({url: velkor.url("/seats.html")});
    await velkor.click({locator: {role: "button", name: "Seat 12A"}});
    await velkor.expect.text({css: "#out"}, "booked 1, released 0.");
  });
}, {record: "off"});
)");
  add_test("checkout", R"(await velkor.test("checkout", async () => {
  await velkor.step("next", async () => {
    await velkor.navigate({url: velkor.url("/checkout.html")});
    await velkor.type({locator: {role: "textbox", name: "Name"}, text: "Ada"});
    await velkor.click({locator: {role: "button", name: "Next"}});
    await velkor.expect.text({css: "#out"}, "next 1, paid 0.");
  });
  await velkor.step("pay", async () => {
    await velkor.click({locator: {role: "button", name: "Pay"}});
  });
}, {record: "off"});
)");
  const MovingFinished f = run({"--reporter", "json"});
  EXPECT_EQ(f.exit_code, 1);
  const json::Value seat = f.test_end("seat");
  ASSERT_TRUE(seat.is_object()) << f.out;
  EXPECT_EQ(seat["status"], "passed") << seat.dump(1);

  const json::Value checkout = f.test_end("checkout");
  ASSERT_TRUE(checkout.is_object()) << f.out;
  const json::Value report = report_of(checkout);
  ASSERT_TRUE(report.is_object());
  ASSERT_EQ(report["steps"].size(), 2u) << report.dump(1);
  EXPECT_EQ(report["steps"][0]["status"], "passed") << report["steps"][0].dump(1);
  const json::Value& pay = report["steps"][1];
  EXPECT_EQ(pay["status"], "failed");
  const std::string error = pay.value("error", "");
  EXPECT_TRUE(error.starts_with(kCovered + "dialog \"Cookie consent\" [ref=e")) << error;
  EXPECT_NE(error.find("\n    at checkout.velkor.js:10:"), std::string::npos) << error;
}

// An action that did not happen fails its step at the script's line, with the reason: each
// action on each thing it may find instead of an element it can act on. The action's record
// keeps the reason. A plain click beside them passes; a call made outside a test gets the
// tool's answer as it is.
struct CauseCase {
  std::string step;
  std::string call;
  std::string reason;
};

TEST_F(MovingPageChromium, AnActionThatDidNotHappenFailsItsStepAtItsLineChromium) {
  const std::string& covered = kCovered;
  const std::string stale = "stale ref e";
  const std::vector<CauseCase> cases = {
      {"click covered", R"(velkor.click({locator: {role: "button", name: "Dismiss banner"}}))",
       covered + "div [ref=e"},
      {"click passing no pointer events",
       R"(velkor.click({locator: {role: "button", name: "Confirm"}}))",
       covered + "form \"Booking\" [ref=e"},
      {"click disabled", R"(velkor.click({locator: {css: "#off"}}))", "the element is disabled"},
      {"click detached", "velkor.click({ref: await gone()})", stale},
      {"type disabled", R"(velkor.type({locator: {css: "#name"}, text: "Ada"}))",
       "the element is disabled or read-only"},
      {"fill disabled", R"(velkor.fill({locator: {css: "#name"}, text: "Ada"}))",
       "the element is disabled or read-only"},
      {"type detached", R"(velkor.type({ref: await gone(), text: "Ada"}))", stale},
      {"select disabled", R"(velkor.select({locator: {css: "#seat"}, values: ["Window"]}))",
       "the element is disabled"},
      {"select detached", R"(velkor.select({ref: await gone(), values: ["Window"]}))", stale},
      {"press_key detached", R"(velkor.pressKey({ref: await gone(), key: "Enter"}))", stale},
      {"scroll detached", "velkor.scroll({ref: await gone()})", stale},
      {"upload disabled", R"(velkor.upload({locator: {css: "#ticket"}, paths: ["ticket.txt"]}))",
       "the file input is disabled"},
      {"upload detached", R"(velkor.upload({ref: await gone(), paths: ["ticket.txt"]}))", stale},
      {"batch with a covered click",
       R"(velkor.batch({steps: [{tool: "click", args: {locator: {css: "#plain"}}}, {tool: "click", args: {locator: {role: "button", name: "Dismiss banner"}}}]}))",
       "the batch stopped at step 2 (click): " + covered + "div [ref=e"},
      {"batch with a detached target",
       R"(velkor.batch({steps: [{tool: "scroll", args: {ref: await gone()}}]}))",
       "the batch stopped at step 1 (scroll): " + stale},
  };
  // The header is line 1, `gone` line 2, the test line 3; each step takes three lines from line
  // 4, the call on the second. The first step is the plain click.
  std::string body =
      "const gone = async () => { const found = await velkor.find({css: \"#gone\"}); await "
      "velkor.evaluate({expression: \"document.getElementById('gone').remove(), 1\"}); return "
      "found.matches[0].ref; };\n"
      "await velkor.test(\"causes\", async () => {\n";
  const auto step = [](const std::string& name, const std::string& call) {
    return fmt::format(
        "  await velkor.step(\"{}\", async () => {{ await velkor.navigate({{url: "
        "velkor.url(\"/causes.html\")}});\n    await {};\n  }});\n",
        name, call);
  };
  body += step("plain click", R"(velkor.click({locator: {css: "#plain"}}))");
  for (const CauseCase& c : cases) body += step(c.step, c.call);
  body += "}, {continueOnFailure: true, record: \"off\"});\n";
  add_test("causes", body);
  add_test("outside", R"(await velkor.navigate({url: velkor.url("/causes.html")});
const answer = await velkor.click({locator: {role: "button", name: "Dismiss banner"}});
await velkor.test("outside", async () => {
  await velkor.step("the answer", async () => {
    if (answer.ok !== false || answer.clicked !== false || !answer.obscuredBy.ref)
      throw new Error("the answer was " + JSON.stringify(answer));
  });
});
)");
  dir_.write("site/ticket.txt", "seat 12A\n");

  const MovingFinished f = run({"--reporter", "json", "--allow-upload"});
  EXPECT_EQ(f.exit_code, 1);
  const json::Value outside = f.test_end("outside");
  ASSERT_TRUE(outside.is_object()) << f.out;
  EXPECT_EQ(outside["status"], "passed") << outside.dump(1);

  const json::Value end = f.test_end("causes");
  ASSERT_TRUE(end.is_object()) << f.out;
  const json::Value report = report_of(end);
  ASSERT_TRUE(report.is_object());
  ASSERT_EQ(report["steps"].size(), cases.size() + 1) << report.dump(1);
  EXPECT_EQ(report["steps"][0]["status"], "passed") << report["steps"][0].dump(1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CauseCase& c = cases[i];
    const json::Value& got = report["steps"][i + 1];
    SCOPED_TRACE(c.step);
    EXPECT_EQ(got["name"], c.step);
    EXPECT_EQ(got["status"], "failed");
    const std::string error = got.value("error", "");
    EXPECT_TRUE(error.starts_with(c.reason)) << error;
    const std::string at = fmt::format("\n    at causes.velkor.js:{}:", 8 + 3 * i);
    EXPECT_NE(error.find(at), std::string::npos) << error;
    const json::Value& action = got["actions"].back();
    EXPECT_EQ(action["ok"], false) << got.dump(1);
    EXPECT_TRUE(action.value("error", "").starts_with(c.reason)) << action.dump(1);
  }
}

// The steps after a page opens windows (by a link with target="_blank" and by window.open):
// a quick one, waits of 3, 6 and 10 s, the 6 s one failing. With the windows and without
// them, every step has its screenshot and no note of a missing one, and the run with them
// takes about as long as the run without them.
std::string popup_steps(const std::string& first, const std::string& second) {
  return fmt::format(R"(await velkor.test("windows", async () => {{
  await velkor.step("open", async () => {{
    await velkor.navigate({{url: velkor.url("/opener.html")}});
    await velkor.click({{locator: {{role: "link", name: "{}"}}}});
    await velkor.click({{locator: {{role: "button", name: "{}"}}}});
  }});
  await velkor.step("wait 3 s", async () => {{ await velkor.sleep(3000); }});
  await velkor.step("wait 6 s and fail", async () => {{
    await velkor.sleep(6000);
    await velkor.expect.visible({{role: "heading", name: "Not on this page"}}, {{timeoutMs: 500}});
  }});
  await velkor.step("wait 10 s", async () => {{
    await velkor.sleep(10000);
    await velkor.expect.visible({{role: "heading", name: "Opener"}});
  }});
}}, {{continueOnFailure: true}});
)",
                     first, second);
}

TEST_F(MovingPageChromium, WindowsThePageOpensLeaveEveryStepItsScreenshotChromium) {
  add_test("with-windows", popup_steps("Open the definition", "Open a window"));
  add_test("without-windows", popup_steps("Stay here", "Do nothing"));
  const MovingFinished f = run({"--reporter", "json"});
  EXPECT_EQ(f.exit_code, 1);
  std::map<std::string, std::uint64_t> took;
  for (const std::string id : {"with-windows", "without-windows"}) {
    const json::Value end = f.test_end(id);
    ASSERT_TRUE(end.is_object()) << f.out;
    EXPECT_EQ(end["status"], "failed");
    EXPECT_TRUE(end.value("warnings", json::Value::array()).empty()) << end.dump(1);
    took[id] = end["durationMs"].get<std::uint64_t>();
    const json::Value report = report_of(end);
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(report["steps"].size(), 4u) << id;
    for (const auto& step : report["steps"]) {
      const json::Value& evidence = step["evidence"];
      EXPECT_EQ(evidence.value("screenshots", json::Value::array()).size(), 1u)
          << id << step.dump(1);
      EXPECT_TRUE(evidence.value("notes", json::Value::array()).empty()) << id << step.dump(1);
    }
    EXPECT_EQ(report["steps"][2]["status"], "failed");
    EXPECT_EQ(report["steps"][3]["status"], "passed");
  }
  // Both runs wait 19 s; a tab hidden behind a window lost 8 s or more on every screenshot.
  EXPECT_LE(took["with-windows"], took["without-windows"] * 13 / 10)
      << took["with-windows"] << " ms with the windows, " << took["without-windows"]
      << " ms without";
}

}  // namespace
