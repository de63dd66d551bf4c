// What `velkor-test run` says about the page a test acted on: the failure block's excerpt,
// centred on the target whatever kind of locator found it; the refusal of a function the run's
// options left off, with the option to pass; and the documented way into a frame of another
// origin, run as the guide writes it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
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
using velkor::testing::read_file;
using velkor::testing::TempDir;
using namespace std::chrono_literals;

constexpr const char* kPrefs =
    R"html(<!doctype html><html><head><title>Preferences</title></head><body>
<h1>Preferences</h1>
<label for="time">Delivery time</label> <input id="time">
<button id="save-prefs" onclick="document.getElementById('status').textContent = 'Saved'">Save preferences</button>
<button class="size">Small</button> <button class="size">Large</button>
<button id="once" onclick="this.remove()">Remove me</button>
<button id="confirm" onclick="this.remove()">Confirm</button> <button>Confirm delivery</button>
<label>Receipt <input id="receipt" type="file"
  onchange="document.getElementById('status').textContent = 'Attached ' + this.files[0].name"></label>
<p id="status">Not saved</p>
<p>Tags: <span class="tag">Urgent</span> <span class="tag">Urgent</span></p>
<ul id="history"></ul>
<table aria-label="Totals"><tr><th>Region</th><th>Total</th></tr><tr><td>North</td><td>12</td></tr>
</table>
<script>
for (let i = 1; i <= 30; i++) {
  const li = document.createElement('li');
  li.innerHTML = '<a href="#change-' + i + '">Change ' + i + '</a>';
  document.getElementById('history').append(li);
}
</script>
</body></html>)html";

// The shop's page, with the payment provider's card form in a frame of another site.
constexpr const char* kReportCheckout =
    R"html(<!doctype html><html><head><title>Checkout</title></head><body>
<h1>Checkout</h1>
<iframe title="Payment" src="{frame}/card.html" style="width: 420px; height: 80px"></iframe>
<p id="status">Waiting for the payment</p>
<script>
window.addEventListener('message', (e) => {
  if (e.origin !== '{frame}') return;
  document.getElementById('status').textContent =
      'Paid with the card ending in ' + String(e.data.card).slice(-4);
});
</script>
</body></html>)html";

constexpr const char* kReportCard = R"html(<!doctype html><html><head><title>Card</title></head>
<body style="margin: 0">
<label>Card number <input id="card" autocomplete="off" inputmode="numeric"></label>
<script>
document.getElementById('card').addEventListener('keydown', (e) => {
  if (e.key === 'Enter') parent.postMessage({card: e.target.value}, '*');
});
</script>
</body></html>)html";

class PageReportChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.page("/prefs.html", kPrefs);
    const std::string frame_origin = fmt::format("http://localhost:{}", pay_.port());
    app_.page("/checkout.html", velkor::e2e::replace_all(kReportCheckout, "{frame}", frame_origin));
    pay_.page("/card.html", kReportCard);
    project_ = velkor::e2e::write_site_project(dir_, app_.url("/prefs.html"));
    dir_.write("site/receipt.txt", "order 1042\n");
  }

  void add_test(const std::string& id, const std::string& body) {
    velkor::e2e::write_site_test(dir_, id, body);
  }

  velkor::e2e::EventRun run_events(const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--reporter", "json"};
    args.insert(args.end(), more.begin(), more.end());
    return velkor::e2e::run_project_events(dir_.path(), project_, args);
  }

  // The run as a person reads it, with the pretty reporter.
  velkor::e2e::ProgramRun run_pretty() {
    velkor::util::SpawnOptions o;
    o.program = VELKOR_TEST_BINARY;
    o.args = {"run", project_.string(), "--out", (dir_.path() / "pretty").string()};
    o.env = std::vector<std::string>{
        "PATH=/usr/local/bin:/usr/bin:/bin", "VELKOR_CHROME_NO_SANDBOX=1",
        "HOME=" + (dir_.path() / "home").string(), "TMPDIR=" + (dir_.path() / "tmp").string()};
    o.cwd = dir_.path();
    return velkor::e2e::run_with_stderr_file(std::move(o), dir_.path() / "stderr.txt", 600s);
  }

  TempDir dir_;
  velkor::testing::HttpServer app_;
  velkor::testing::HttpServer pay_;
  fs::path project_;
};

// A check that fails at once, after the step's action.
constexpr const char* kFailingCheck =
    "await velkor.expect.text({css: '#status'}, 'Saved for ever', {timeoutMs: 300});";

TEST_F(PageReportChromium, TheExcerptMarksTheTargetHoweverItWasLocated) {
  struct Case {
    std::string id;
    std::string action;  ///< the step's one action, or "" for a step that only checks
    std::string marked;  ///< a piece of the line "> " marks; "" when none is
    bool target_absent = false;
    std::string check = kFailingCheck;  ///< what fails after the action, if the action did not
    std::string kind = "assertion";
  };
  const std::vector<Case> cases = {
      // The form a user writes most: a role and a name.
      {"role-click", "await velkor.click({locator: {role: 'button', name: 'Save preferences'}});",
       "button \"Save preferences\""},
      {"css-click", "await velkor.click({locator: {css: '#save-prefs'}});",
       "button \"Save preferences\""},
      {"css-type", "await velkor.type({locator: {css: '#time'}, text: '14:30'});",
       "textbox \"Delivery time\""},
      {"css-nth", "await velkor.click({locator: {css: 'button.size', nth: 1}});",
       "button \"Large\""},
      {"text-click", "await velkor.click({locator: {text: 'Small'}});", "button \"Small\""},
      // The click removed its target: the page no longer holds it, and says so.
      {"target-gone", "await velkor.click({locator: {css: '#once'}});", "", true},
      // A name matched exactly is looked for exactly: the longer name beside it is another
      // button.
      {"exact-gone",
       "await velkor.click({locator: {role: 'button', name: 'Confirm', exact: true}});", "", true},
      // Nothing was aimed at: nothing is said of a target.
      {"no-target", "", ""},
      // A refusal that names the elements it found, which the tree would fold into the text
      // around them: the target gets a line of its own.
      {"refused", "await velkor.click({locator: {text: 'Urgent'}});", "generic [ref=", false, "",
       "action"},
      // A failed expectation after a navigation marks the element it found, far down the page.
      {"expectation", "await velkor.navigate({url: velkor.url('/prefs.html')});",
       "table \"Totals\"", false,
       "await velkor.expect.text({role: 'table', name: 'Totals'}, 'South', {timeoutMs: 300});"},
  };
  for (const Case& c : cases) {
    add_test(c.id, fmt::format("await velkor.step('the step', async () => {{\n  {}\n  {}\n}});\n",
                               c.action, c.check));
  }
  const velkor::e2e::EventRun f = run_events({});
  EXPECT_EQ(f.exit_code, 1) << f.out;
  const std::string absent = "(the target is not in the page's tree; its top:)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const json::Value end = f.test_end(c.id);
    ASSERT_TRUE(end.is_object()) << f.out;
    const json::Value& failure = end["failure"];
    EXPECT_EQ(failure.value("kind", ""), c.kind) << failure.dump(1);
    const std::string excerpt = failure.value("domExcerpt", "");
    const std::string marked = velkor::e2e::marked_line(excerpt);
    if (c.marked.empty()) {
      EXPECT_NE(excerpt.find("- document \"Preferences\""), std::string::npos) << excerpt;
      EXPECT_EQ(marked, "") << excerpt;
    } else {
      EXPECT_NE(marked.find(c.marked), std::string::npos) << excerpt;
    }
    EXPECT_EQ(excerpt.starts_with(absent), c.target_absent) << excerpt;
    EXPECT_EQ(excerpt.find("the target"), c.target_absent ? 1u : std::string::npos) << excerpt;
    EXPECT_EQ(failure.contains("target"), !c.action.empty()) << failure.dump(1);
  }
}

// Without its option, each function the command line keeps off is refused naming the option,
// and the failure's hint says to pass it; given the option, the same upload runs.
TEST_F(PageReportChromium, AFunctionTheRunsOptionsLeftOffNamesItsOption) {
  struct Case {
    std::string id;
    std::string call;
    std::string tool;
    std::string option;
    std::string function;
  };
  const std::vector<Case> cases = {
      {"upload",
       "await velkor.upload({locator: {css: '#receipt'}, paths: ['receipt.txt']});\n  await "
       "velkor.expect.text('Attached receipt.txt');",
       "upload", "--allow-upload", "velkor.upload"},
      {"fetch", "await velkor.fetch('/prefs.html');", "page_fetch", "--allow-fetch",
       "velkor.fetch"},
      {"send", "await velkor.streams.send({streamId: 'ws-1', data: 'hello'});", "stream_send",
       "--allow-stream-send", "velkor.streams.send"},
  };
  for (const Case& c : cases)
    add_test(c.id,
             fmt::format("await velkor.step('the call', async () => {{\n  {}\n}});\n", c.call));

  const velkor::e2e::ProgramRun pretty = run_pretty();
  EXPECT_EQ(pretty.exit_code, 1) << pretty.out;
  EXPECT_EQ(pretty.out.find("Settings"), std::string::npos) << pretty.out;
  const velkor::e2e::EventRun events = run_events({});
  EXPECT_EQ(events.exit_code, 1) << events.out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string message =
        fmt::format("the {} tool is turned off: this run was started without {}", c.tool, c.option);
    const std::string hint =
        fmt::format("pass {} to velkor-test run to let tests call {}", c.option, c.function);
    EXPECT_NE(pretty.out.find("step 1 \xC2\xABthe call\xC2\xBB: " + message + "\n"),
              std::string::npos)
        << pretty.out;
    EXPECT_NE(pretty.out.find("hint       " + hint + "\n"), std::string::npos) << pretty.out;

    const json::Value end = events.test_end(c.id);
    ASSERT_TRUE(end.is_object()) << events.out;
    EXPECT_EQ(end.value("status", ""), "failed");
    EXPECT_EQ(end["failure"].value("message", ""), message) << end.dump(1);
    EXPECT_EQ(end["failure"].value("hint", ""), hint) << end.dump(1);
    const json::Value report = json::Value::parse(read_file(end["reportJson"].get<std::string>()));
    const std::string summary = report.value("summary", "");
    EXPECT_NE(summary.find("| **failed** |"), std::string::npos) << summary;
    EXPECT_NE(summary.find(message), std::string::npos) << summary;
    EXPECT_EQ(summary.find("Settings"), std::string::npos) << summary;
  }

  const velkor::e2e::EventRun allowed = run_events({"--test", "upload", "--allow-upload"});
  EXPECT_EQ(allowed.exit_code, 0) << allowed.out;
  EXPECT_EQ(allowed.test_end("upload").value("status", ""), "passed") << allowed.out;
}

// The guide's way into a payment frame of another site, run as the guide writes it, and what
// the guide says does not reach into such a frame.
TEST_F(PageReportChromium, AFrameOfAnotherOriginAsTheGuideSaysIt) {
  const fs::path guide =
      fs::path(VELKOR_E2E_FIXTURES).parent_path().parent_path() / "docs" / "writing-tests.md";
  const std::string page = read_file(guide);
  const std::size_t section = page.find("\n## Frames of another origin\n");
  ASSERT_NE(section, std::string::npos);
  const std::size_t open = page.find("```js\n", section);
  ASSERT_NE(open, std::string::npos);
  const std::size_t close = page.find("```\n", open + 6);
  ASSERT_NE(close, std::string::npos);
  ASSERT_LT(open, page.find("\n## ", section + 1));
  add_test("pay-in-frame", page.substr(open + 6, close - open - 6));

  add_test("frame-limits",
           R"js(await velkor.step("What does not reach into the frame", async () => {
  await velkor.navigate({url: velkor.url("/checkout.html")});
  const problems = [];
  const refusal = async (what, call, words) => {
    try {
      await call();
      problems.push(what + " was not refused");
    } catch (e) {
      if (!e.message.startsWith(words)) problems.push(what + ": " + e.message);
    }
  };
  const frame = {css: "iframe[title=Payment]"};
  await refusal("type on the frame", () => velkor.type({locator: frame, text: "4242"}),
                "the element is not a text field (iframe)");
  await velkor.click({locator: frame});
  await velkor.pressKey({key: "Tab"});
  await refusal("type on the focus", () => velkor.type({text: "4242"}),
                "the focused element is not an editable field (iframe)");
  const found = await velkor.find({css: "#card"});
  if (found.count !== 0) problems.push("find counted " + found.count);
  const shown = await velkor.verifyTextVisible({text: "Card number"});
  if (shown.pass) problems.push("the frame's text was read");
  const tree = await velkor.snapshot();
  if (!tree.text.includes('iframe "Payment"') || !tree.text.includes("[cross-origin: opaque]"))
    problems.push("the tree shows " + tree.text);
  if (problems.length) throw new Error(problems.join("; "));
});
)js");

  const velkor::e2e::EventRun f = run_events({});
  EXPECT_EQ(f.exit_code, 0) << f.out;
  for (const std::string id : {"pay-in-frame", "frame-limits"}) {
    const json::Value end = f.test_end(id);
    ASSERT_TRUE(end.is_object()) << f.out;
    EXPECT_EQ(end.value("status", ""), "passed") << end.dump(1);
  }
}

}  // namespace

// A booking in three scripts, as a person's run writes it: the test's name, a step's name, the
// text typed and the texts expected keep their joiners and direction marks in the pretty
// output, report.json, report.html, final.dom.txt, junit.xml and the events; and the check
// that left the joiners out of the family emoji fails, as it reads another text.
TEST_F(PageReportChromium, JoinedAndRightToLeftTextsAreWrittenAsTheyAre) {
  const std::string zwj = "\u200d", rlm = "\u200f";
  const std::string family =
      "\U0001F468" + zwj + "\U0001F469" + zwj + "\U0001F467" + zwj + "\U0001F466";
  const std::string people = "\U0001F468\U0001F469\U0001F467\U0001F466";
  const std::string date = "10" + rlm + "/5" + rlm + "/2030";
  const std::string full_name =
      "\u0627\u0644\u0627\u0633\u0645 \u0627\u0644\u0643\u0627\u0645\u0644";
  const std::string typed = "\u0633\u0627\u0631\u0629 " + family + " " + date;
  const std::string title = "Booking " + family + " on " + date;
  app_.page("/booking.html",
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Booking</title></head>"
            "<body><p id=\"summary\">Party: " +
                family + " family</p><p id=\"date\" dir=\"rtl\">" + date + "</p><label>" +
                full_name + " <input id=\"full\"></label></body></html>");
  const std::string body = "await velkor.step(\"Book for " + family +
                           "\", async () => {\n"
                           "  await velkor.navigate({url: velkor.url(\"/booking.html\")});\n"
                           "  await velkor.type({locator: {role: \"textbox\", name: \"" +
                           full_name + "\"}, text: \"" + typed +
                           "\"});\n"
                           "  await velkor.expect.text({css: \"#date\"}, \"" +
                           date +
                           "\");\n"
                           "  await velkor.expect.text(\"Party: " +
                           people + " family\", {timeoutMs: 0});\n});\n";
  dir_.write("site/.velkor/tests/booking.velkor.js",
             "/* velkor-test {\"version\":1,\"id\":\"booking\",\"name\":\"" + title +
                 "\",\"createdAt\":1} */\n" + body);

  const velkor::e2e::ProgramRun pretty = run_pretty();
  EXPECT_EQ(pretty.exit_code, 1) << pretty.out;
  EXPECT_NE(pretty.out.find(title), std::string::npos) << pretty.out;
  EXPECT_NE(pretty.out.find("the text is not on the page"), std::string::npos) << pretty.out;
  EXPECT_NE(pretty.out.find("Party: " + people + " family"), std::string::npos) << pretty.out;

  const velkor::e2e::EventRun events = run_events({"--reporter", "junit"});
  EXPECT_EQ(events.exit_code, 1) << events.out;
  const json::Value end = events.test_end("booking");
  ASSERT_TRUE(end.is_object()) << events.out;
  EXPECT_EQ(end.value("name", ""), title) << end.dump(1);
  const json::Value report = velkor::e2e::report_of_test(end);
  ASSERT_TRUE(report.is_object()) << end.dump(1);
  EXPECT_EQ(report.value("name", ""), title);
  const json::Value& step = report["steps"][0];
  EXPECT_EQ(step.value("name", ""), "Book for " + family);
  const std::string step_text = step.dump();
  EXPECT_NE(step_text.find(typed), std::string::npos) << step.dump(1);
  std::vector<std::string> expected;
  for (const auto& a : step["assertions"]) expected.push_back(a.value("expected", ""));
  EXPECT_EQ(expected, (std::vector<std::string>{date, "Party: " + people + " family"}));

  const fs::path folder = dir_.path() / "out" / "booking";
  const std::string html = read_file(folder / "report.html");
  for (const std::string& text : {family, date, typed, "Party: " + people + " family"})
    EXPECT_NE(html.find(text), std::string::npos) << text;
  const std::string dom = read_file(folder / "final.dom.txt");
  EXPECT_NE(dom.find("Party: " + family + " family"), std::string::npos) << dom;
  EXPECT_NE(dom.find(date), std::string::npos) << dom;
  EXPECT_NE(dom.find(typed), std::string::npos) << dom;
  const std::string junit = read_file(dir_.path() / "out" / "junit.xml");
  EXPECT_NE(junit.find(title), std::string::npos) << junit;
}
