// `velkor-test run` when the page, the site or the browser the user named misbehaves: a page
// whose main thread hangs ends on time with a finished report; a named browser that is not
// there is an engine error; leaving a page that asks before it unloads, a site that is down and
// an env whose base URL is a page each say what happened; an env whose base URL is a folder
// written without its "/" opens and joins inside it; a page's download leaves nothing in the
// home folder. Debian's Chromium, pages served on loopback by the test.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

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
using Clock = std::chrono::steady_clock;

constexpr const char* kFaultsHome = R"(<!doctype html><html><head><title>Shop</title></head>
<body><h1>Welcome</h1><a href="/other.html">Other</a></body></html>)";

struct FaultsFinished {
  int exit_code = -1;
  std::string out;
  std::vector<json::Value> events;
  Clock::duration took{};

  std::vector<json::Value> of_type(const std::string& type) const {
    std::vector<json::Value> found;
    for (const auto& e : events)
      if (e.value("type", "") == type) found.push_back(e);
    return found;
  }
  json::Value test_end() const {
    const auto ends = of_type("test_end");
    return ends.empty() ? json::Value() : ends.front();
  }
};

class PageFaultsChromium : public ::testing::Test {
 public:
  void SetUp() override {
    server_.page("/", kFaultsHome);
    server_.page("/other.html", "<!doctype html><title>Other</title><h1>Other page</h1>");
    project_ = dir_.path() / "shop";
    write_config(server_.origin());
    fs::create_directories(dir_.path() / "tmp");
    fs::create_directories(dir_.path() / "home");
  }

  void TearDown() override {
    if (stderr_fd_ >= 0) ::close(stderr_fd_);
  }

  void write_config(const std::string& base_url) {
    dir_.write("shop/.velkor/config.json",
               fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}}}})", base_url));
  }

  void add_test(const std::string& id, const std::string& body) {
    fs::remove_all(project_ / ".velkor" / "tests");
    dir_.write("shop/.velkor/tests/" + id + ".velkor.js",
               fmt::format("/* velkor-test {{\"version\":1,\"id\":\"{}\",\"name\":\"Test {}\","
                           "\"createdAt\":1}} */\n{}",
                           id, id, body));
  }

  std::string stderr_text() const { return read_file(dir_.path() / "stderr.txt"); }

  FaultsFinished run(std::vector<std::string> more, std::vector<std::string> env = {}) {
    velkor::util::SpawnOptions o;
    o.program = VELKOR_TEST_BINARY;
    o.args = {"run", project_.string(), "--out", (dir_.path() / "results").string(), "--reporter",
              "json"};
    o.args.insert(o.args.end(), more.begin(), more.end());
    o.env = std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin",
                                     "VELKOR_CHROME_NO_SANDBOX=1", "HOME=" + home().string(),
                                     "TMPDIR=" + (dir_.path() / "tmp").string(),
                                     "XDG_STATE_HOME=" + (dir_.path() / "state").string()};
    for (auto& e : env) o.env->push_back(std::move(e));
    o.cwd = dir_.path();
    o.pipe_stdout = true;
    if (stderr_fd_ < 0)
      stderr_fd_ = ::open((dir_.path() / "stderr.txt").c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    o.stderr_to_fd = stderr_fd_;
    const auto started = Clock::now();
    auto child = velkor::util::spawn(o);
    EXPECT_TRUE(child) << child.error().text();
    if (!child) return {};
    FaultsFinished f;
    f.out = velkor::util::read_all_fd(child->take_stdout_fd());
    f.exit_code = child->wait_for(300s).value_or(-1);
    f.took = Clock::now() - started;
    f.events = velkor::e2e::parse_event_lines(f.out);
    return f;
  }

  fs::path home() const { return dir_.path() / "home"; }

  TempDir dir_;
  velkor::testing::HttpServer server_;
  fs::path project_;
  int stderr_fd_ = -1;
};

// How long a test may take past its --timeout-ms: the wrap-up the documentation states (at most
// 40 s, a few seconds when the page stopped answering), with as much again for a machine that is
// busy with other browsers.
constexpr auto kStatedWrapUp = 40s;

// A page that hangs its main thread after it loaded, then a click: the click cannot finish, the
// test's time runs out, and the run still ends soon after it with a finished report that says
// where the time ran out and why nothing more was gathered.
TEST_F(PageFaultsChromium, APageThatHangsEndsOnTimeWithAFinishedReport) {
  server_.page("/", R"(<!doctype html><html><head><title>Busy</title></head><body>
<button onclick="document.title = 'clicked'">Go</button>
<script>addEventListener('load', () => setTimeout(() => { while (true) {} }, 300));</script>
</body></html>)");
  add_test("hangs",
           "await velkor.step('click', async () => {\n"
           "  await velkor.sleep(1000);\n"
           "  await velkor.click({locator: {role: 'button', name: 'Go'}});\n"
           "});");
  const FaultsFinished r = run({"--timeout-ms", "5000"});
  EXPECT_EQ(r.exit_code, 1) << r.out << stderr_text();
  EXPECT_LT(r.took, 5s + kStatedWrapUp + kStatedWrapUp)
      << std::chrono::duration_cast<std::chrono::seconds>(r.took).count() << " s";

  const json::Value end = r.test_end();
  ASSERT_TRUE(end.is_object()) << r.out;
  EXPECT_EQ(end["status"], "failed");
  EXPECT_EQ(end["failure"]["kind"], "timeout") << end.dump();
  EXPECT_EQ(end["failure"]["step"], 1) << end.dump();
  EXPECT_EQ(end["failure"]["message"],
            "the script was stopped after 5000 ms (--timeout-ms; max 600000); the page stopped "
            "answering")
      << end.dump();
  const auto step_ends = r.of_type("step_end");
  ASSERT_EQ(step_ends.size(), 1u) << r.out;
  EXPECT_EQ(step_ends[0]["status"], "failed") << step_ends[0].dump();

  ASSERT_TRUE(end.contains("reportJson")) << end.dump();
  const json::Value report = json::Value::parse(read_file(end["reportJson"].get<std::string>()));
  EXPECT_EQ(report["status"], "failed");
  ASSERT_EQ(report["steps"].size(), 1u);
  EXPECT_EQ(report["steps"][0]["status"], "failed");
  const json::Value& notes = report["steps"][0]["evidence"]["notes"];
  EXPECT_NE(notes.dump().find("the page stopped answering (no answer within 3 s)"),
            std::string::npos)
      << notes.dump();
  EXPECT_TRUE(fs::is_regular_file(end["reportHtml"].get<std::string>())) << end.dump();
}

// A browser the user named that is not there is not replaced by another one found on the
// machine: the run ends as an engine error that names it.
TEST_F(PageFaultsChromium, ABrowserNamedByVelkorChromeThatIsNotThereIsAnEngineError) {
  add_test("home", "await velkor.step('home', async () => { await velkor.expect.url('/'); });");
  const std::string named = (dir_.path() / "no-such-chrome").string();
  const FaultsFinished r = run({"--engine", "cdp"}, {"VELKOR_CHROME=" + named});
  EXPECT_EQ(r.exit_code, 3) << r.out;
  ASSERT_EQ(r.events.size(), 1u) << r.out;
  EXPECT_EQ(r.events[0]["type"], "run_end");
  EXPECT_EQ(
      r.events[0]["error"]["message"],
      "the browser VELKOR_CHROME names cannot be used: VELKOR_CHROME=" + named + " is not a file")
      << r.out;
  EXPECT_TRUE(server_.requests().empty());
}

// Leaving a page that asks before it unloads: the question is dismissed, the page stays, and
// the failure says that is why.
TEST_F(PageFaultsChromium, LeavingAPageThatAsksBeforeItUnloadsSaysWhatKeptIt) {
  server_.page("/", R"(<!doctype html><html><head><title>Form</title></head><body>
<button onclick="this.textContent = 'edited'">Edit</button>
<script>addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = ''; });</script>
</body></html>)");
  add_test("leaves",
           "await velkor.step('edit', async () => {\n"
           "  await velkor.click({locator: {role: 'button', name: 'Edit'}});\n"
           "});\n"
           "await velkor.step('leave', async () => {\n"
           "  await velkor.navigate({url: velkor.url('/other.html')});\n"
           "});");
  const FaultsFinished r = run({});
  EXPECT_EQ(r.exit_code, 1) << r.out << stderr_text();
  const json::Value end = r.test_end();
  ASSERT_TRUE(end.is_object()) << r.out;
  EXPECT_EQ(end["failure"]["step"], 2) << end.dump();
  EXPECT_NE(end["failure"]["message"].get<std::string>().find(
                "a beforeunload dialog kept the page: " + server_.url("/other.html") +
                " was not loaded (a headless run dismisses every dialog)"),
            std::string::npos)
      << end.dump();
}

// A site that is down: the failure names the address that could not be loaded.
TEST_F(PageFaultsChromium, ASiteThatIsDownNamesTheAddress) {
  std::string down;
  {
    velkor::testing::HttpServer gone;  // its port is closed once it is gone
    down = gone.origin() + "/";
  }
  write_config(down);
  add_test("home", "await velkor.step('home', async () => {});");
  const FaultsFinished r = run({});
  EXPECT_EQ(r.exit_code, 2) << r.out << stderr_text();
  const json::Value end = r.test_end();
  ASSERT_TRUE(end.is_object()) << r.out;
  EXPECT_EQ(end["failure"]["message"],
            "the page could not be loaded: net::ERR_CONNECTION_REFUSED at " + down)
      << end.dump();
  EXPECT_EQ(end["failure"]["hint"],
            "check .velkor/config.json and the VELKOR_TEST_* variables / "
            ".velkor/secrets.local.json (velkor-test doctor)");
}

// An env whose base URL is a page opens on that page, and a path resolves against it as a link
// on that page does.
TEST_F(PageFaultsChromium, AnEnvWhoseBaseUrlIsAPageOpensOnThatPage) {
  server_.page("/shop/index.html", "<!doctype html><title>Shop index</title><h1>Shop index</h1>");
  server_.page("/shop/cart.html", "<!doctype html><title>Cart</title><h1>Your cart</h1>");
  write_config(server_.url("/shop/index.html"));
  add_test("page-base",
           "await velkor.step('opens', async () => {\n"
           "  await velkor.expect.url('/shop/index.html');\n"
           "  await velkor.expect.text('Shop index');\n"
           "});\n"
           "await velkor.step('beside', async () => {\n"
           "  await velkor.navigate({url: velkor.url('cart.html')});\n"
           "  await velkor.expect.text('Your cart');\n"
           "  await velkor.navigate({url: velkor.url('/other.html')});\n"
           "  await velkor.expect.text('Other page');\n"
           "});");
  const FaultsFinished r = run({});
  EXPECT_EQ(r.exit_code, 0) << r.out << stderr_text();
  EXPECT_EQ(r.test_end()["status"], "passed") << r.test_end().dump();
}

// A folder written without its final "/", as most projects write one, and a server that
// answers the folder's page at both addresses: the tab opens inside the folder, so the page's
// own relative script loads and renders it, and velkor.url joins below the folder whether the
// path starts with "/" or not. A plain click on the page's relative link stays inside it too.
TEST_F(PageFaultsChromium, AnEnvWhoseBaseUrlIsAFolderWithoutItsSlashOpensInsideIt) {
  const std::string app = R"(<!doctype html><html><head><title>Todos</title>
<script src="app.js" defer></script></head>
<body><main id="app">Loading…</main><a href="login.html">Sign in</a></body></html>)";
  server_.page("/examples/vanillajs", app);
  server_.page("/examples/vanillajs/", app);
  server_.page("/examples/vanillajs/app.js", R"(
const todos = ['Buy milk', 'Walk the dog'];
function render() {
  const done = location.hash === '#/completed';
  const main = document.getElementById('app');
  main.replaceChildren();
  const list = document.createElement('ul');
  for (const title of done ? [] : todos) {
    const item = document.createElement('li');
    item.textContent = title;
    list.append(item);
  }
  const count = document.createElement('p');
  count.textContent = todos.length + ' items left';
  main.append(list, count);
}
addEventListener('hashchange', render);
setTimeout(render, 50);
)");
  server_.page("/examples/vanillajs/login.html",
               "<!doctype html><title>Sign in</title><h1>Sign in to Todos</h1>");
  write_config(server_.url("/examples/vanillajs"));
  add_test("folder-base",
           "await velkor.step('opens', async () => {\n"
           "  await velkor.expect.url('/examples/vanillajs/');\n"
           "  await velkor.expect.text('2 items left');\n"
           "});\n"
           "await velkor.step('below the folder', async () => {\n"
           "  await velkor.click({locator: {role: 'link', name: 'Sign in'}});\n"
           "  await velkor.expect.text('Sign in to Todos');\n"
           "  await velkor.navigate({url: velkor.url('/')});\n"
           "  await velkor.expect.text('Buy milk');\n"
           "  await velkor.navigate({url: velkor.url('/login.html')});\n"
           "  await velkor.expect.text('Sign in to Todos');\n"
           "  await velkor.navigate({url: velkor.url('#/completed')});\n"
           "  await velkor.expect.url('/examples/vanillajs/#/completed');\n"
           "  await velkor.expect.text('2 items left');\n"
           "});");
  const FaultsFinished r = run({});
  EXPECT_EQ(r.exit_code, 0) << r.out << stderr_text();
  EXPECT_EQ(r.test_end()["status"], "passed") << r.test_end().dump();
  for (const auto& seen : server_.requests()) {
    EXPECT_NE(seen.target, "/examples/vanillajs") << "the tab opened outside the folder";
    EXPECT_FALSE(seen.target.starts_with("/login.html")) << seen.target;
  }
}

// A page's download goes nowhere near the home folder.
TEST_F(PageFaultsChromium, APagesDownloadLeavesTheHomeFolderAlone) {
  server_.route("/report.csv", {200,
                                {{"Content-Type", "text/csv"},
                                 {"Content-Disposition", "attachment; filename=report.csv"}},
                                "a,b\n1,2\n"});
  server_.page("/", R"(<!doctype html><html><head><title>Export</title></head><body>
<a href="/report.csv" download>Export</a></body></html>)");
  add_test("downloads",
           "await velkor.step('export', async () => {\n"
           "  await velkor.click({locator: {role: 'link', name: 'Export'}});\n"
           "  await velkor.sleep(1500);\n"
           "});");
  const FaultsFinished r = run({});
  EXPECT_EQ(r.exit_code, 0) << r.out << stderr_text();
  bool asked = false;
  for (const auto& seen : server_.requests()) asked = asked || seen.target == "/report.csv";
  EXPECT_TRUE(asked) << "the page never asked for its download";
  // The browser keeps its own settings there (.config, .cache); a download folder or the
  // downloaded file is the page's doing.
  std::vector<std::string> downloaded;
  for (const auto& entry : fs::recursive_directory_iterator(home())) {
    const std::string name = entry.path().filename().string();
    if (name == "Downloads" || name.starts_with("report"))
      downloaded.push_back(fs::relative(entry.path(), home()).string());
  }
  EXPECT_EQ(downloaded, std::vector<std::string>{});
}

// A job page whose full log (folded away, as log viewers do) runs past what a check reads: a
// text the page shows is found, and one past the bound fails saying that only the first part
// was searched, not that the text is missing. The folded log keeps the page cheap to lay out.
TEST_F(PageFaultsChromium, ATextCheckOnAVeryLongPageSaysHowMuchItSearched) {
  server_.page("/", R"(<!doctype html><html><head><title>Job log</title></head><body>
<h1>job started</h1><details><summary>Full log</summary><pre id="log"></pre></details><script>
const line = 'step finished without errors in the nightly job\n';
document.getElementById('log').textContent = line.repeat(250000) + 'job finished';
</script></body></html>)");
  add_test("long-log",
           "await velkor.step('start', async () => {\n"
           "  await velkor.expect.text('job started', {timeoutMs: 0});\n"
           "});\n"
           "await velkor.step('end', async () => {\n"
           "  await velkor.expect.text('job finished', {timeoutMs: 0});\n"
           "});");
  const FaultsFinished r = run({});
  EXPECT_EQ(r.exit_code, 1) << r.out << stderr_text();
  const json::Value end = r.test_end();
  ASSERT_TRUE(end.is_object()) << r.out;
  ASSERT_EQ(end["steps"].size(), 2u) << end;
  EXPECT_EQ(end["steps"][0]["status"], "passed") << end;
  EXPECT_EQ(end["failure"]["step"], 2) << end;
  EXPECT_EQ(end["failure"]["message"],
            "the text is not in the first 10000000 characters searched (the page has more text)")
      << end;
}

// A whole-page picture of a page taller than the engine takes says what it left out; one of a
// page that fits says nothing of the kind.
TEST_F(PageFaultsChromium, AWholePagePictureCutAtItsTallestSaysSo) {
  server_.page("/", R"(<!doctype html><html><head><title>Tall</title></head>
<body style="margin:0"><div style="height:40000px">A long page</div></body></html>)");
  add_test("tall",
           "const tall = await velkor.screenshot({fullPage: true});\n"
           "await velkor.navigate({url: velkor.url('/other.html')});\n"
           "const short = await velkor.screenshot({fullPage: true});\n"
           "await velkor.test('tall page', async () => {\n"
           "  await velkor.step('the pictures say what they left out', async () => {\n"
           "    if (tall.cut !== 'the page is 40000 CSS px tall: the picture shows its first "
           "16384 px')\n"
           "      throw new Error('tall: ' + JSON.stringify(tall));\n"
           "    if (!short.taken || 'cut' in short) throw new Error('short: ' + "
           "JSON.stringify(short));\n"
           "  });\n"
           "});");
  const FaultsFinished r = run({});
  EXPECT_EQ(r.exit_code, 0) << r.out << stderr_text();
  const json::Value end = r.test_end();
  EXPECT_EQ(end.value("status", ""), "passed") << end;
}

// Inside a test the cut is said where the picture's evidence is written: beside a whole-page
// picture of a step and beside the outlined picture of a layout check, in the step's notes, each
// naming its picture; the layout check tool says it in its answer's note. The step's viewport
// pictures, which fit, say nothing of the kind.
TEST_F(PageFaultsChromium, AWholePagePictureCutInATestSaysSoInItsStepsNotes) {
  server_.page("/", R"(<!doctype html><html><head><title>Tall</title></head>
<body style="margin:0"><div style="width:1600px;height:20px">Too wide</div>
<div style="height:20000px">A long page</div></body></html>)");
  const std::string cut = "the page is 20020 CSS px tall: the picture shows its first 16384 px";
  add_test("tall", fmt::format(R"(const checked = await velkor.layoutCheck({{screenshot: true}});
await velkor.test('tall page', async () => {{
  await velkor.step('the whole page', async () => {{
    if (checked.note !== '{}') throw new Error('layout_check: ' + JSON.stringify(checked));
    await velkor.screenshot({{name: 'whole', fullPage: true}});
  }});
  await velkor.step('its layout', async () => {{
    await velkor.expect.layout({{rules: ['horizontal-overflow']}});
  }});
}});)",
                               cut));
  const FaultsFinished r = run({});
  // The second step fails on its overflowing element; its outlined picture is what it shows.
  EXPECT_EQ(r.exit_code, 1) << r.out << stderr_text();
  const json::Value end = r.test_end();
  ASSERT_TRUE(end.contains("reportJson")) << r.out << stderr_text();
  const json::Value report = json::Value::parse(read_file(end["reportJson"].get<std::string>()));
  ASSERT_EQ(report["steps"].size(), 2u) << report.dump();
  EXPECT_EQ(report["steps"][0]["status"], "passed") << report["steps"][0].dump();

  // The notes of a step that tell of a cut picture.
  const auto cut_notes = [&](const json::Value& step) {
    std::vector<std::string> found;
    for (const json::Value& note : step["evidence"]["notes"]) {
      const std::string text = note.get<std::string>();
      if (text.find("CSS px tall") != std::string::npos) found.push_back(text);
    }
    return found;
  };
  std::string whole;
  for (const json::Value& shot : report["steps"][0]["evidence"]["screenshots"])
    if (shot["name"] == "whole") whole = shot["file"].get<std::string>();
  ASSERT_FALSE(whole.empty()) << report["steps"][0].dump();
  EXPECT_EQ(cut_notes(report["steps"][0]), std::vector<std::string>{whole + ": " + cut})
      << report["steps"][0].dump();

  ASSERT_EQ(report["layout"].size(), 1u) << report.dump();
  const std::string outlined = report["layout"][0].value("screenshot", "");
  ASSERT_FALSE(outlined.empty()) << report["layout"].dump();
  EXPECT_EQ(cut_notes(report["steps"][1]), std::vector<std::string>{outlined + ": " + cut})
      << report["steps"][1].dump();
}

}  // namespace
