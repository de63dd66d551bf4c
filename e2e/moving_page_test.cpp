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

// A documentation page opened at a deep link: its sections are drawn at once, drawn again
// (every element replaced) when their content arrives, and then the linked one is scrolled to
// the top by the page's own animated scroll, as single-page applications do. The test waits for
// the content and clicks while the page scrolls.
constexpr const char* kDocs = R"(<!doctype html><html><head><title>Docs</title><style>
body { margin: 0; font: 16px sans-serif; }
section { border-bottom: 1px solid #ccc; }
h2 { margin: 0; }
h2 button { display: block; width: 100%; height: 40px; text-align: left; font: inherit; }
.text { height: 300px; background: #f4f4f4; }
section.closed .text { display: none; }
</style></head><body><main id="docs"></main><script>
const main = document.getElementById('docs');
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
  const linked = document.getElementById(location.hash.slice(1));
  if (linked) setTimeout(() => scrollSmoothly(linked.offsetTop, 900), 50);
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

struct Finished {
  int exit_code = -1;
  std::string out;
  std::vector<json::Value> events;

  json::Value test_end(const std::string& id) const {
    for (const auto& e : events)
      if (e.value("type", "") == "test_end" && e.value("testId", "") == id) return e;
    return nullptr;
  }
};

class MovingPageChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.page("/docs.html", kDocs);
    server_.route("/api/sections",
                  {200, {{"Content-Type", "application/json"}}, sections_json(), 100ms});
    server_.page("/card.html", kCard);
    server_.page("/slide.html", kSlide);
    server_.page("/feed.html", kFeed);
    server_.page("/dodge.html", kDodge);
    server_.page("/opener.html", kOpener);
    server_.page("/definition.html", kDefinition);
    project_ = dir_.path() / "site";
    dir_.write("site/.velkor/config.json",
               fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}}}})", server_.origin()));
    fs::create_directories(dir_.path() / "tmp");
  }

  void add_test(const std::string& id, const std::string& body) {
    dir_.write("site/.velkor/tests/" + id + ".velkor.js",
               fmt::format("/* velkor-test {{\"version\":1,\"id\":\"{}\",\"name\":\"Test {}\","
                           "\"createdAt\":1}} */\n{}",
                           id, id, body));
  }

  Finished run(std::vector<std::string> more) {
    velkor::util::SpawnOptions o;
    o.program = VELKOR_TEST_BINARY;
    o.args = {"run",          project_.string(), "--out", (dir_.path() / "out").string(),
              "--timeout-ms", "280000"};
    o.args.insert(o.args.end(), more.begin(), more.end());
    o.env = std::vector<std::string>{
        "PATH=/usr/local/bin:/usr/bin:/bin", "VELKOR_CHROME_NO_SANDBOX=1",
        "HOME=" + (dir_.path() / "home").string(), "TMPDIR=" + (dir_.path() / "tmp").string()};
    o.cwd = dir_.path();
    o.pipe_stdout = true;
    o.stderr_to_null = true;
    auto child = velkor::util::spawn(o);
    EXPECT_TRUE(child) << child.error();
    if (!child) return {};
    Finished f;
    f.out = velkor::util::read_all_fd(child->take_stdout_fd());
    f.exit_code = child->wait_for(600s).value_or(-1);
    f.events = velkor::e2e::parse_event_lines(f.out);
    return f;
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
  const Finished f = run({"--reporter", "json"});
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
                   R"(await velkor.expect.hidden({text: "About Install."}, {timeoutMs: 2000});)"},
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

// A page that takes the element away as the mouse button goes down: the click fails saying so,
// in both trusted modes, and the page saw no click.
TEST_F(MovingPageChromium, AnElementThatMovesWhenPressedFailsTheClickChromium) {
  for (const std::string mode : {"auto", "native"}) {
    add_test("dodge-" + mode, fmt::format(R"(await velkor.test("dodge", async () => {{
  await velkor.step("press", async () => {{
    await velkor.navigate({{url: velkor.url("/dodge.html")}});
    await velkor.click({{locator: {{role: "button", name: "Dodge me"}}, input: "{}"}});
  }});
}});
)",
                                          mode));
  }
  const Finished f = run({"--reporter", "json"});
  EXPECT_EQ(f.exit_code, 1);
  for (const std::string mode : {"auto", "native"}) {
    const json::Value end = f.test_end("dodge-" + mode);
    ASSERT_TRUE(end.is_object()) << f.out;
    EXPECT_EQ(end["status"], "failed");
    const std::string message = end["failure"].value("message", "");
    EXPECT_NE(message.find("the element moved when it was pressed: the mouse button went down "
                           "on it but came up on"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("it was not clicked"), std::string::npos) << message;
    const json::Value report = report_of(end);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["steps"][0]["status"], "failed");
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
  const Finished f = run({"--reporter", "json"});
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
