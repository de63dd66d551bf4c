// `velkor-test run` typing into the widgets real pages are built of, on Debian's Chromium with
// pages served on loopback: a terminal that empties its input after each key and draws its line
// itself gets the text once; an editor that takes its text through an EditContext is a text field,
// with or without a locator; what is typed into a number field stays readable while a password
// and a one-time code stay masked; date, time, month, week, datetime-local, range and colour
// inputs take their text in the value's own form, and refuse another form naming theirs. A
// plain text field beside them is typed once, as before.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "run_program.hpp"
#include "secret_pieces.hpp"
#include "temp_dir.hpp"

namespace json = velkor::json;

namespace {

namespace fs = std::filesystem;
using velkor::e2e::EventRun;
using velkor::testing::read_file;
using velkor::testing::TempDir;

const std::string kMask =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// A terminal as emulators build one: a textarea the size of a pixel takes the keys, and the
// terminal moves what arrives into its own line buffer at once, emptying the textarea after each
// key; the screen is a layer of its own, hidden from the accessibility tree. Enter runs the line.
constexpr const char* kTypingTerminal =
    R"(<!doctype html><html><head><title>Workbench</title><style>
.term { position: relative; width: 600px; height: 160px; background: #111; color: #eee;
  font: 14px monospace; }
.term textarea { position: absolute; left: 4px; top: 4px; width: 1px; height: 1px; opacity: 0;
  border: 0; padding: 0; resize: none; }
#screen { white-space: pre; padding: 4px; }
</style></head><body><div class="term"><textarea id="input" aria-label="Terminal input"></textarea>
<div id="screen" aria-hidden="true"></div></div><script>
const input = document.getElementById('input');
const screen = document.getElementById('screen');
const rows = [];
let line = '';
const draw = () => { screen.textContent = rows.concat(['wb$ ' + line]).join('\n'); };
input.addEventListener('input', () => {
  line += input.value;
  input.value = '';
  draw();
});
input.addEventListener('keydown', (e) => {
  if (e.key !== 'Enter') return;
  e.preventDefault();
  rows.push('wb$ ' + line, line === 'help' ? 'commands: help, clear' : 'unknown: ' + line);
  line = '';
  draw();
});
draw();
</script></body></html>)";

// A query editor that takes its text through an EditContext and draws it itself, as code editors
// do: the element is no input and not contenteditable. Control+A selects everything, Backspace
// deletes the selection or the character before the caret, and a click puts the caret at the
// end. Each text update is counted on the page. Beside it a command palette that the page calls
// a textbox and types into from the keys it hears, as editors drawn on a canvas do.
constexpr const char* kEditor = R"(<!doctype html><html><head><title>Query</title><style>
#editor, #palette { width: 480px; min-height: 40px; border: 1px solid #888;
  font: 14px monospace; white-space: pre-wrap; }
</style></head><body><div id="editor" role="textbox" aria-label="Query editor"
aria-multiline="true" tabindex="0"></div><p id="updates">0 updates</p>
<div id="palette" role="textbox" aria-label="Command palette" tabindex="0"></div><script>
const palette = document.getElementById('palette');
palette.addEventListener('keydown', (e) => {
  if (e.key.length === 1 && !e.ctrlKey) palette.textContent += e.key;
});
const editor = document.getElementById('editor');
const context = new EditContext({ text: 'sales' });
editor.editContext = context;
let updates = 0;
const draw = () => { editor.textContent = context.text; };
const caretAtEnd = () => context.updateSelection(context.text.length, context.text.length);
context.addEventListener('textupdate', () => {
  document.getElementById('updates').textContent = ++updates + ' updates';
  draw();
});
editor.addEventListener('click', caretAtEnd);
editor.addEventListener('keydown', (e) => {
  if (e.ctrlKey && e.key === 'a') {
    e.preventDefault();
    context.updateSelection(0, context.text.length);
  } else if (e.key === 'Backspace') {
    e.preventDefault();
    const end = context.selectionEnd;
    const start = context.selectionStart === end ? Math.max(0, end - 1) : context.selectionStart;
    context.updateText(start, end, '');
    context.updateSelection(start, start);
    draw();
  }
});
caretAtEnd();
draw();
</script></body></html>)";

// An order form: a quantity (a number input, whose role is spinbutton), a plain name field, a
// password, and a one-time code known only by its own name. The page echoes each change.
constexpr const char* kOrder = R"(<!doctype html><html><head><title>Order</title></head><body>
<form aria-label="Order" onsubmit="return false">
<label>Quantity <input type="number" id="quantity" min="0"></label>
<label>Name <input id="name"></label>
<label>Password <input type="password" id="password"></label>
<label>Code <input id="code" name="otp" inputmode="numeric"></label>
</form><p id="echo">nothing changed</p><p id="inputs">0 inputs</p><script>
let inputs = 0;
document.getElementById('quantity').addEventListener('change', (e) => {
  document.getElementById('echo').textContent = 'Quantity changed to ' + e.target.value;
});
document.getElementById('name').addEventListener('input', () => {
  document.getElementById('inputs').textContent = ++inputs + ' inputs';
});
</script></body></html>)";

// Inputs that hold one value in a fixed form. The page logs every input and change event with
// the value it saw; its due date moves a date before the first of 2030 to that day, as a page
// that enforces a minimum does.
constexpr const char* kTypingBooking =
    R"(<!doctype html><html><head><title>Booking</title></head><body>
<form aria-label="Booking" onsubmit="return false">
<label>Day <input type="date" id="date"></label>
<label>Time <input type="time" id="time"></label>
<label>Month <input type="month" id="month"></label>
<label>Week <input type="week" id="week"></label>
<label>Starts <input type="datetime-local" id="starts"></label>
<label>Volume <input type="range" id="volume" min="0" max="100" step="5"></label>
<label>Colour <input type="color" id="colour"></label>
<label>Due <input type="date" id="due"></label>
</form><ul id="log"></ul><script>
for (const field of document.querySelectorAll('input')) {
  for (const type of ['input', 'change']) {
    field.addEventListener(type, () => {
      const li = document.createElement('li');
      li.textContent = field.id + ' ' + type + ' ' + field.value;
      document.getElementById('log').append(li);
    });
  }
}
document.getElementById('due').addEventListener('input', (e) => {
  if (e.target.value && e.target.value < '2030-01-01') e.target.value = '2030-01-01';
});
</script></body></html>)";

// A rich-text editor as the popular ones are built: a same-origin frame whose body is the
// content-editable field, under a toolbar of the page whose Bold button keeps the focus in the
// frame (its press is cancelled) and sets bold for what is typed next at the caret.
constexpr const char* kRichText = R"(<!doctype html><html><head><title>Notes</title></head><body>
<div role="toolbar" aria-label="Formatting"><button id="bold">Bold</button></div>
<iframe id="frame" title="Rich Text Area" src="/rich-frame.html" style="width: 500px; height: 160px">
</iframe><script>
const bold = document.getElementById('bold');
bold.addEventListener('mousedown', (e) => e.preventDefault());
bold.addEventListener('click', () => {
  document.getElementById('frame').contentDocument.execCommand('bold');
});
</script></body></html>)";

constexpr const char* kRichFrame = R"(<!doctype html><html><head><title>Editor</title></head>
<body id="tinymce" contenteditable="true"><p>Weekly notes</p></body></html>)";

// A grid whose cells are edited in place: focusing the title cell's field puts a fresh field
// (same role, same name) in its place and focuses that one, as grid libraries do. The page
// counts the key presses it hears. A plain field beside it.
constexpr const char* kCells = R"(<!doctype html><html><head><title>Grid</title></head><body>
<div role="grid" aria-label="Tasks"><div role="row"><div role="gridcell" id="cell">
<input aria-label="Title" id="view" readonly-look="yes"></div></div></div>
<label>Owner <input id="owner"></label>
<label id="summary-label">Summary <input id="summary-view"></label><p id="keys">0 keys</p><script>
let keys = 0;
document.addEventListener('keydown', () => {
  document.getElementById('keys').textContent = ++keys + ' keys';
});
document.getElementById('view').addEventListener('focus', (e) => {
  const editor = document.createElement('input');
  editor.setAttribute('aria-label', 'Title');
  editor.id = 'editor';
  editor.value = e.target.value;
  e.target.replaceWith(editor);
  editor.focus();
}, { once: true });
// An editor that takes its place outside the label that named the field, naming itself.
document.getElementById('summary-view').addEventListener('focus', (e) => {
  const editor = document.createElement('input');
  editor.setAttribute('aria-label', 'Summary');
  editor.id = 'summary';
  e.target.remove();
  document.getElementById('summary-label').after(editor);
  editor.focus();
}, { once: true });
</script></body></html>)";

// Fields whose page holds a selection or a caret of its own when the text is appended: one
// that selects itself on focus, one that puts the caret at its start on a click, and a
// content-editable description whose last word the page selects and makes bold. A plain field.
constexpr const char* kAppend =
    R"html(<!doctype html><html><head><title>Product</title></head><body>
<label>Code <input id="code" value="ABC-123" onfocus="this.select()"></label>
<label>Greeting <input id="greet" value="hello world" onclick="this.setSelectionRange(0, 0)">
</label>
<label>Name <input id="plain" value="Ada"></label>
<div id="desc" role="textbox" aria-label="Description" contenteditable="true"
  style="width: 400px; min-height: 40px; border: 1px solid #888">A coastal walk with a picnic</div>
<button id="word" onmousedown="event.preventDefault()" onclick="selectLastWord()">Last word</button>
<button id="bold" onmousedown="event.preventDefault()"
  onclick="document.execCommand('bold')">Bold</button><script>
function selectLastWord() {
  const text = document.getElementById('desc').firstChild;
  const at = text.data.lastIndexOf(' ') + 1;
  document.getElementById('desc').focus();
  getSelection().setBaseAndExtent(text, at, text, text.data.length);
}
</script></body></html>)html";

// Fields that hold another text than the keys typed: a phone mask, capitals, a length limit and
// a one-time code in six boxes that pass the focus on; a plain field beside them.
constexpr const char* kMasked = R"(<!doctype html><html><head><title>Profile</title></head><body>
<form aria-label="Profile" onsubmit="return false">
<label>Phone <input id="phone"></label>
<label>Initials <input id="initials"></label>
<label>Postcode <input id="postcode" maxlength="4"></label>
<label>Name <input id="name"></label>
<fieldset><legend>Code</legend>
<input class="box" aria-label="Digit 1" maxlength="1"><input class="box" aria-label="Digit 2" maxlength="1">
<input class="box" aria-label="Digit 3" maxlength="1"><input class="box" aria-label="Digit 4" maxlength="1">
<input class="box" aria-label="Digit 5" maxlength="1"><input class="box" aria-label="Digit 6" maxlength="1">
</fieldset></form><script>
document.getElementById('phone').addEventListener('input', (e) => {
  const d = e.target.value.replace(/\D/g, '').slice(0, 10);
  e.target.value = d.length > 6 ? '(' + d.slice(0, 3) + ') ' + d.slice(3, 6) + '-' + d.slice(6)
    : d.length > 3 ? '(' + d.slice(0, 3) + ') ' + d.slice(3) : d;
});
document.getElementById('initials').addEventListener('input', (e) => {
  e.target.value = e.target.value.toUpperCase();
});
const boxes = Array.from(document.querySelectorAll('.box'));
boxes.forEach((box, i) => box.addEventListener('input', () => {
  if (box.value && boxes[i + 1]) boxes[i + 1].focus();
}));
</script></body></html>)";

// A PIN whose boxes pass the focus on when a key comes up, and a search box whose slow handler
// draws its list anew on every key; the search box keeps each key's events in the order it heard
// them.
constexpr const char* kKeyLog = R"(<!doctype html><html><head><title>Keys</title></head><body>
<fieldset><legend>PIN</legend>
<input class="pin" aria-label="PIN 1" maxlength="1"><input class="pin" aria-label="PIN 2" maxlength="1">
<input class="pin" aria-label="PIN 3" maxlength="1"><input class="pin" aria-label="PIN 4" maxlength="1">
</fieldset>
<label>Search <input id="search"></label><ul id="hits"></ul><script>
window.heard = [];
const pins = Array.from(document.querySelectorAll('.pin'));
pins.forEach((pin, i) => pin.addEventListener('keyup', () => {
  if (pin.value && pins[i + 1]) pins[i + 1].focus();
}));
const search = document.getElementById('search');
for (const type of ['keydown', 'keyup']) {
  search.addEventListener(type, (e) => {
    window.heard.push(type[3] + e.key);
    search.dataset.heard = window.heard.join(',');
  });
}
search.addEventListener('input', () => {
  const until = performance.now() + 5;
  while (performance.now() < until) {}
  const hits = document.getElementById('hits');
  hits.replaceChildren(...search.value.split('').map((c) => {
    const li = document.createElement('li');
    li.textContent = c;
    return li;
  }));
});
</script></body></html>)";

class WidgetTypingChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.page("/terminal.html", kTypingTerminal);
    server_.page("/editor.html", kEditor);
    server_.page("/order.html", kOrder);
    server_.page("/booking.html", kTypingBooking);
    server_.page("/rich.html", kRichText);
    server_.page("/rich-frame.html", kRichFrame);
    server_.page("/cells.html", kCells);
    server_.page("/masked.html", kMasked);
    server_.page("/append.html", kAppend);
    server_.page("/keys.html", kKeyLog);
    project_ = velkor::e2e::write_site_project(dir_, server_.origin());
  }

  void add_test(const std::string& id, const std::string& body) {
    velkor::e2e::write_site_test(dir_, id, body);
  }

  EventRun run() {
    return velkor::e2e::run_project_events(dir_.path(), project_, {"--reporter", "json"});
  }

  // The test's report.json, read and as its text.
  std::pair<json::Value, std::string> report_of(const EventRun& f, const std::string& id) const {
    const json::Value end = f.test_end(id);
    EXPECT_TRUE(end.is_object() && end.contains("reportJson")) << id << ": " << f.out;
    if (!end.is_object() || !end.contains("reportJson")) return {nullptr, ""};
    std::string text = read_file(end["reportJson"].get<std::string>());
    return {json::Value::parse(text), std::move(text)};
  }

  // Runs the project and checks that the test `id` passed each of its `steps` steps.
  void expect_every_step_passes(const std::string& id, std::size_t steps) {
    const EventRun f = run();
    EXPECT_EQ(f.exit_code, 0) << f.out;
    const auto [report, text] = report_of(f, id);
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(report["steps"].size(), steps) << report.dump(1);
    for (const auto& step : report["steps"]) EXPECT_EQ(step["status"], "passed") << step.dump(1);
  }

  TempDir dir_;
  velkor::testing::HttpServer server_;
  fs::path project_;
};

// The actions of a step that used the tool, in order.
std::vector<json::Value> actions_of(const json::Value& step, const std::string& tool) {
  std::vector<json::Value> out;
  for (const auto& action : step.value("actions", json::Value::array()))
    if (action.value("tool", "") == tool) out.push_back(action);
  return out;
}

// The terminal gets "help" once, whether the test asks for native keys or leaves the way to the
// program; Enter after it runs the command. The keys arrived though the textarea holds nothing,
// which the answer and the action's record note; nothing was typed again.
TEST_F(WidgetTypingChromium, ATerminalGetsTheTextOnceChromium) {
  add_test(
      "terminal",
      R"(const screen = () => velkor.evaluate({expression: "document.getElementById('screen').textContent"});
await velkor.test("terminal", async () => {
  await velkor.step("type a command", async () => {
    await velkor.navigate({url: velkor.url("/terminal.html")});
    const typed = await velkor.type({locator: {role: "textbox", name: "Terminal input"}, text: "help", append: true});
    if (await screen() !== "wb$ help") throw new Error("the terminal shows " + JSON.stringify(await screen()));
    if (typed.input !== "native" || typeof typed.inputNote !== "string") throw new Error("the answer was " + JSON.stringify(typed));
  });
  await velkor.step("run it with native keys", async () => {
    await velkor.navigate({url: velkor.url("/terminal.html")});
    await velkor.type({locator: {role: "textbox", name: "Terminal input"}, text: "help", input: "native", submit: true});
    const shown = await screen();
    if (shown !== "wb$ help\ncommands: help, clear\nwb$ ") throw new Error("the terminal shows " + JSON.stringify(shown));
  });
});
)");
  const EventRun f = run();
  EXPECT_EQ(f.exit_code, 0) << f.out;
  const auto [report, text] = report_of(f, "terminal");
  ASSERT_TRUE(report.is_object());
  ASSERT_EQ(report["steps"].size(), 2u);
  for (const auto& step : report["steps"]) {
    EXPECT_EQ(step["status"], "passed") << step.dump(1);
    const auto typed = actions_of(step, "type");
    ASSERT_EQ(typed.size(), 1u) << step.dump(1);
    EXPECT_EQ(typed[0]["ok"], true);
    EXPECT_EQ(typed[0]["detail"], "help");
    EXPECT_EQ(typed[0].value("note", ""),
              "the field received the keys but does not hold the text (the page keeps the text "
              "itself, as a terminal does, or refused the keys); the text was not typed again")
        << typed[0].dump(1);
  }
}

// An EditContext editor: clicked, then typed into without a locator, it gets the text after what
// it held; with a locator its text is replaced by the keys a person uses (select all, delete).
// Both are typed once: the page counts one update a character. A Backspace pressed there is a
// native key, as in any text field. A focused element the page calls a textbox takes the keys
// as well. Page events cannot reach such fields, so input synthetic is
// refused, saying why.
TEST_F(WidgetTypingChromium, AnEditContextEditorIsATextFieldChromium) {
  add_test("editor", R"js(const editor = {role: "textbox", name: "Query editor"};
await velkor.test("editor", async () => {
  await velkor.step("append after a click", async () => {
    await velkor.navigate({url: velkor.url("/editor.html")});
    await velkor.click({locator: editor});
    const typed = await velkor.type({text: ' filter(region == "North")', append: true});
    await velkor.expect.text(editor, 'sales filter(region == "North")');
    await velkor.expect.text({css: "#updates"}, "26 updates");
    if (typed.input !== "native" || "inputNote" in typed) throw new Error("the answer was " + JSON.stringify(typed));
  });
  await velkor.step("replace through a locator", async () => {
    await velkor.type({locator: editor, text: "top(10)"});
    await velkor.expect.text(editor, "top(10)");
    await velkor.expect.hidden({text: "sales"});
  });
  await velkor.step("a native Backspace", async () => {
    const pressed = await velkor.pressKey({key: "Backspace"});
    await velkor.expect.text(editor, "top(10");
    if (pressed.input !== "native" || "inputNote" in pressed) throw new Error("the answer was " + JSON.stringify(pressed));
  });
  await velkor.step("a focused textbox the page draws", async () => {
    await velkor.click({locator: {role: "textbox", name: "Command palette"}});
    const typed = await velkor.type({text: "open file", append: true});
    await velkor.expect.text({css: "#palette"}, "open file");
    if (typed.input !== "native" || "inputNote" in typed) throw new Error("the answer was " + JSON.stringify(typed));
  });
  await velkor.step("page events", async () => {
    await velkor.type({locator: editor, text: "x", input: "synthetic"});
  });
}, {continueOnFailure: true});
)js");
  const EventRun f = run();
  EXPECT_EQ(f.exit_code, 1) << f.out;
  const auto [report, text] = report_of(f, "editor");
  ASSERT_TRUE(report.is_object());
  ASSERT_EQ(report["steps"].size(), 5u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(report["steps"][i]["status"], "passed") << report["steps"][i].dump(1);
  const json::Value& synthetic = report["steps"][4];
  EXPECT_EQ(synthetic["status"], "failed");
  EXPECT_TRUE(synthetic.value("error", "")
                  .starts_with("the field keeps and draws its own text (an EditContext, or a "
                               "textbox the page renders), so "
                               "only real key strokes reach it: type it with input auto or native"))
      << synthetic.dump(1);
}

// What is typed into a number field is shown in the records and in a failing check's message,
// like the plain name beside it, which is typed once; a password and a code in a field named
// "otp" stay masked, and no 6-character piece of them is in the report.
TEST_F(WidgetTypingChromium, ANumberFieldIsNoSecretButAPasswordIsChromium) {
  const std::string password = "Hunter2-Quartz-Lamp";
  const std::string code = "918273";
  add_test("order", fmt::format(R"(await velkor.test("order", async () => {{
  await velkor.step("fill the order", async () => {{
    await velkor.navigate({{url: velkor.url("/order.html")}});
    await velkor.type({{locator: {{role: "spinbutton", name: "Quantity"}}, text: "1250"}});
    await velkor.type({{locator: {{role: "textbox", name: "Name"}}, text: "Ada Lovelace"}});
    await velkor.type({{locator: {{css: "#password"}}, text: "{}"}});
    await velkor.type({{locator: {{role: "textbox", name: "Code"}}, text: "{}"}});
    await velkor.expect.text({{css: "#inputs"}}, "12 inputs");
    await velkor.verifyValue({{locator: {{css: "#name"}}, value: "Ada Lovelace", exact: true}});
  }});
  await velkor.step("a check about the number", async () => {{
    await velkor.expect.text({{css: "#echo"}}, "Quantity changed to 1250");
    await velkor.expect.visible({{text: "1250 units"}}, {{timeoutMs: 300}});
  }});
}}, {{continueOnFailure: true}});
)",
                                password, code));
  const EventRun f = run();
  EXPECT_EQ(f.exit_code, 1) << f.out;
  const auto [report, text] = report_of(f, "order");
  ASSERT_TRUE(report.is_object());
  ASSERT_EQ(report["steps"].size(), 2u);
  const json::Value& fill = report["steps"][0];
  EXPECT_EQ(fill["status"], "passed") << fill.dump(1);
  const auto typed = actions_of(fill, "type");
  ASSERT_EQ(typed.size(), 4u) << fill.dump(1);
  EXPECT_EQ(typed[0]["detail"], "1250");
  EXPECT_EQ(typed[0]["caption"],
            "type \xC2\xAB"
            "1250\xC2\xBB into \xC2\xABQuantity\xC2\xBB");
  EXPECT_EQ(typed[1]["detail"], "Ada Lovelace");
  EXPECT_FALSE(typed[1].contains("note")) << typed[1].dump(1);
  EXPECT_EQ(typed[2]["detail"], kMask);
  EXPECT_EQ(typed[3]["detail"], kMask);
  const json::Value& check = report["steps"][1];
  EXPECT_EQ(check["status"], "failed");
  EXPECT_NE(check.value("error", "").find("\"1250 units\""), std::string::npos) << check.dump(1);
  const auto leaked = velkor::testing::leaked_piece(text, {password, code});
  EXPECT_FALSE(leaked) << "report.json holds " << *leaked;
}

// Each value input with a text in its value's form and one in another form. The good text is
// the field's value, with one input and then one change event, and the answer does not say the
// value differs; the other form fails its step naming the form the field takes. A page that
// moves the value is told apart in that same form.
struct ValueCase {
  std::string id;
  std::string good;
  std::string value;  ///< what the field holds for the good text
  std::string bad;
  std::string takes;  ///< the end of the refusal: the form the field takes
};

TEST_F(WidgetTypingChromium, ValueInputsTakeTheirValuesOwnFormChromium) {
  const std::vector<ValueCase> cases = {
      {"date", "2030-05-17", "2030-05-17", "17/05/2030",
       "a date field, which takes YYYY-MM-DD, as in 2030-05-17"},
      {"time", "14:30", "14:30", "2:30 PM",
       "a time field, which takes HH:MM on a 24-hour clock (or HH:MM:SS), as in 14:30"},
      {"month", "2030-05", "2030-05", "May 2030",
       "a month field, which takes YYYY-MM, as in 2030-05"},
      {"week", "2030-W20", "2030-W20", "2030-20",
       "a week field, which takes YYYY-Www, as in 2030-W20"},
      {"starts", "2030-05-17T14:30", "2030-05-17T14:30", "2030-05-17",
       "a datetime-local field, which takes YYYY-MM-DDTHH:MM, as in 2030-05-17T14:30"},
      {"volume", "35", "35", "37",
       "a range field, which takes a number from 0 to 100 in steps of 5"},
      {"colour", "#336699", "#336699", "336699",
       "a color field, which takes #rrggbb, as in #336699"},
  };
  std::string body =
      "await velkor.test(\"booking\", async () => {\n"
      "  await velkor.step(\"open\", async () => { await velkor.navigate({url: "
      "velkor.url(\"/booking.html\")}); });\n";
  for (const ValueCase& c : cases) {
    body += fmt::format(R"js(  await velkor.step("{0} good", async () => {{
    const typed = await velkor.type({{locator: {{css: "#{0}"}}, text: "{1}"}});
    if ("valueMatches" in typed) throw new Error("the answer was " + JSON.stringify(typed));
    const log = await velkor.evaluate({{expression: "Array.from(document.querySelectorAll('#log li')).map((li) => li.textContent).filter((t) => t.startsWith('{0} '))"}});
    if (JSON.stringify(log) !== JSON.stringify(["{0} input {2}", "{0} change {2}"])) throw new Error("the page saw " + JSON.stringify(log));
  }});
  await velkor.step("{0} bad", async () => {{
    await velkor.type({{locator: {{css: "#{0}"}}, text: "{3}"}});
  }});
)js",
                        c.id, c.good, c.value, c.bad);
  }
  body += R"(  await velkor.step("moved by the page", async () => {
    const typed = await velkor.type({locator: {css: "#due"}, text: "2029-12-31"});
    if (typed.valueMatches !== false) throw new Error("the answer was " + JSON.stringify(typed));
    await velkor.verifyValue({locator: {css: "#due"}, value: "2030-01-01", exact: true});
  });
  await velkor.step("key by key", async () => {
    await velkor.type({locator: {css: "#date"}, text: "2031-01-02", input: "native"});
  });
}, {continueOnFailure: true});
)";
  add_test("booking", body);
  const EventRun f = run();
  EXPECT_EQ(f.exit_code, 1) << f.out;
  const auto [report, text] = report_of(f, "booking");
  ASSERT_TRUE(report.is_object());
  const json::Value& steps = report["steps"];
  ASSERT_EQ(steps.size(), 2 * cases.size() + 3) << report.dump(1);
  EXPECT_EQ(steps[0]["status"], "passed");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ValueCase& c = cases[i];
    SCOPED_TRACE(c.id);
    const json::Value& good = steps[1 + 2 * i];
    EXPECT_EQ(good["status"], "passed") << good.dump(1);
    const json::Value& bad = steps[2 + 2 * i];
    EXPECT_EQ(bad["status"], "failed");
    EXPECT_TRUE(
        bad.value("error", "").starts_with("the text is not a valid value for " + c.takes + "\n"))
        << bad.dump(1);
  }
  const json::Value& moved = steps[1 + 2 * cases.size()];
  EXPECT_EQ(moved["status"], "passed") << moved.dump(1);
  const json::Value& keys = steps[2 + 2 * cases.size()];
  EXPECT_EQ(keys["status"], "failed");
  EXPECT_TRUE(keys.value("error", "")
                  .starts_with("a date field takes its value whole, not key by key: type it with "
                               "input auto or synthetic"))
      << keys.dump(1);
}

// Typing goes where the focus really is: clicked into, the editor's body in its frame takes a
// text typed without a locator, at the caret; with a locator, right after Bold, the text goes
// in at the caret as the page holds it, bold. A plain field beside it is typed once, replaced.
TEST_F(WidgetTypingChromium, TypingGoesWhereTheFocusIsInAFramedEditorChromium) {
  add_test(
      "rich",
      R"js(const body = "document.getElementById('frame').contentDocument.body.innerHTML.replace(/&nbsp;/g, ' ')";
await velkor.test("rich", async () => {
  await velkor.step("type after a click", async () => {
    await velkor.navigate({url: velkor.url("/rich.html")});
    await velkor.click({locator: {text: "Weekly notes"}});
    await velkor.pressKey({key: "End"});
    const typed = await velkor.type({text: " for Monday", append: true});
    if (typed.input !== "native" || "inputNote" in typed) throw new Error("the answer was " + JSON.stringify(typed));
    const html = await velkor.evaluate({expression: body});
    if (html !== "<p>Weekly notes for Monday</p>") throw new Error("the editor holds " + html);
  });
  await velkor.step("bold at the caret", async () => {
    await velkor.click({locator: {role: "button", name: "Bold"}});
    await velkor.type({locator: {css: "#tinymce"}, text: " and Tuesday", append: true});
    const html = await velkor.evaluate({expression: body});
    if (html !== "<p>Weekly notes for Monday<b> and Tuesday</b></p>") throw new Error("the editor holds " + html);
  });
  await velkor.step("a plain field", async () => {
    await velkor.navigate({url: velkor.url("/order.html")});
    await velkor.type({locator: {role: "textbox", name: "Name"}, text: "Ada"});
    await velkor.type({locator: {role: "textbox", name: "Name"}, text: "Grace"});
    await velkor.verifyValue({locator: {css: "#name"}, value: "Grace", exact: true});
    await velkor.expect.text({css: "#inputs"}, "8 inputs");
  });
}, {continueOnFailure: true});
)js");
  expect_every_step_passes("rich", 3);
}

// A cell edited in place puts a fresh field in its place as it takes the focus: the keys went
// there, once, and the answer says the text is in that field. A plain field beside it is typed
// into with no note.
TEST_F(WidgetTypingChromium, AFieldThatTookTheFieldsPlaceIsTheFieldChromium) {
  add_test("cells", R"js(await velkor.test("cells", async () => {
  await velkor.step("title", async () => {
    await velkor.navigate({url: velkor.url("/cells.html")});
    const typed = await velkor.type({locator: {role: "textbox", name: "Title"}, text: "Weekly report"});
    await velkor.verifyValue({locator: {css: "#editor"}, value: "Weekly report", exact: true});
    await velkor.expect.text({css: "#keys"}, "13 keys");
    if (!String(typed.inputNote).includes("put another field in this one's place")) throw new Error("the answer was " + JSON.stringify(typed));
    await velkor.type({ref: typed.ref, text: " (draft)", append: true});
    await velkor.verifyValue({locator: {css: "#editor"}, value: "Weekly report (draft)", exact: true});
  });
  await velkor.step("owner", async () => {
    const typed = await velkor.type({locator: {role: "textbox", name: "Owner"}, text: "Ada"});
    if ("inputNote" in typed) throw new Error("the answer was " + JSON.stringify(typed));
    await velkor.expect.text({css: "#keys"}, "24 keys");
  });
  await velkor.step("named by its label", async () => {
    await velkor.type({locator: {role: "textbox", name: "Summary"}, text: "Weekly"});
    await velkor.verifyValue({locator: {css: "#summary"}, value: "Weekly", exact: true});
    await velkor.expect.text({css: "#keys"}, "30 keys");
  });
});
)js");
  expect_every_step_passes("cells", 3);
}

// An appended text goes at the end of what the field holds, natively and synthetically: what the
// page holds selected stays (the bold word grows), and a caret the page put at the start moves
// to the end. Typing without append still replaces, and a plain field takes its text at the end.
TEST_F(WidgetTypingChromium, AppendAddsAtTheEndWhateverThePageSelectedChromium) {
  add_test(
      "append",
      R"js(const value = (id) => velkor.evaluate({expression: "document.getElementById('" + id + "').value"});
const bold = () => velkor.evaluate({expression: "Array.from(document.querySelectorAll('#desc b')).map((b) => b.textContent).join('|')"});
const check = async (id, want) => {
  if (await value(id) !== want) throw new Error(id + " holds " + await value(id));
};
await velkor.test("append", async () => {
  for (const input of ["native", "synthetic"]) {
    await velkor.step("inputs " + input, async () => {
      await velkor.navigate({url: velkor.url("/append.html")});
      await velkor.click({locator: {role: "textbox", name: "Code"}});
      const typed = await velkor.type({locator: {role: "textbox", name: "Code"}, text: "-9", append: true, input});
      if (typed.typed !== 2 || "inputNote" in typed) throw new Error("the answer was " + JSON.stringify(typed));
      await check("code", "ABC-123-9");
      await velkor.click({locator: {role: "textbox", name: "Greeting"}});
      await velkor.type({text: "!", append: true, input});
      await check("greet", "hello world!");
      await velkor.type({locator: {role: "textbox", name: "Name"}, text: " Lovelace", append: true, input});
      await check("plain", "Ada Lovelace");
      await velkor.type({locator: {role: "textbox", name: "Name"}, text: "Grace", input});
      await check("plain", "Grace");
    });
    await velkor.step("bold word " + input, async () => {
      await velkor.click({locator: {role: "button", name: "Last word"}});
      await velkor.click({locator: {role: "button", name: "Bold"}});
      if (await bold() !== "picnic") throw new Error("bold before typing: " + await bold());
      await velkor.type({locator: {role: "textbox", name: "Description"}, text: " basket", append: true, input});
      await velkor.expect.text({css: "#desc"}, "A coastal walk with a picnic basket");
      if (await bold() !== "picnic basket") throw new Error("bold after typing: " + await bold());
    });
  }
}, {continueOnFailure: true});
)js");
  expect_every_step_passes("append", 4);
}

// A field that makes another text of the keys (a mask, capitals, a length limit, code boxes that
// pass the focus on) is typed into once and judged by the keys it received: it holds the page's
// text, and the answer says so. A plain field beside them holds the text, with no note.
TEST_F(WidgetTypingChromium, AFieldThatRewritesTheKeysIsJudgedByTheKeysItReceivedChromium) {
  add_test(
      "masked",
      R"js(const value = (id) => velkor.evaluate({expression: "document.getElementById('" + id + "').value"});
const codes = () => velkor.evaluate({expression: "Array.from(document.querySelectorAll('.box')).map((b) => b.value).join('')"});
const rewritten = (typed) => {
  if (typed.valueMatches !== false || typed.input !== "native" || !String(typed.inputNote).includes("something other than the text typed")) throw new Error("the answer was " + JSON.stringify(typed));
};
await velkor.test("masked", async () => {
  await velkor.step("fields", async () => {
    await velkor.navigate({url: velkor.url("/masked.html")});
    rewritten(await velkor.type({locator: {role: "textbox", name: "Phone"}, text: "5551234567"}));
    if (await value("phone") !== "(555) 123-4567") throw new Error("the phone holds " + await value("phone"));
    rewritten(await velkor.type({locator: {role: "textbox", name: "Initials"}, text: "ada"}));
    if (await value("initials") !== "ADA") throw new Error("the initials hold " + await value("initials"));
    rewritten(await velkor.type({locator: {role: "textbox", name: "Postcode"}, text: "SW1A 1AA"}));
    if (await value("postcode") !== "SW1A") throw new Error("the postcode holds " + await value("postcode"));
    rewritten(await velkor.type({locator: {role: "textbox", name: "Digit 1"}, text: "918273"}));
    if (await codes() !== "918273") throw new Error("the code boxes hold " + await codes());
    const plain = await velkor.type({locator: {role: "textbox", name: "Name"}, text: "Ada Lovelace"});
    if ("inputNote" in plain || "valueMatches" in plain) throw new Error("the answer was " + JSON.stringify(plain));
    if (await value("name") !== "Ada Lovelace") throw new Error("the name holds " + await value("name"));
  });
});
)js");
  expect_every_step_passes("masked", 1);
}

// A key's down and up go to the page together, the next key only after both: boxes that pass
// the focus on when a key comes up get one digit each, and a field whose page is slow to draw
// each key hears every key down, then up, in the order typed.
TEST_F(WidgetTypingChromium, EachKeyComesUpBeforeTheNextGoesDownChromium) {
  add_test("keys", R"js(await velkor.test("keys", async () => {
  await velkor.step("type", async () => {
    await velkor.navigate({url: velkor.url("/keys.html")});
    await velkor.type({locator: {role: "textbox", name: "PIN 1"}, text: "4071"});
    const pin = await velkor.evaluate({expression: "Array.from(document.querySelectorAll('.pin')).map((b) => b.value).join('|')"});
    if (pin !== "4|0|7|1") throw new Error("the PIN boxes hold " + pin);
    await velkor.type({locator: {role: "textbox", name: "Search"}, text: "quartz lamp"});
    const heard = await velkor.evaluate({expression: "document.getElementById('search').dataset.heard"});
    const want = "quartz lamp".split("").map((c) => "d" + c + ",u" + c).join(",");
    if (heard !== want) throw new Error("the search box heard " + heard);
    const value = await velkor.evaluate({expression: "document.getElementById('search').value"});
    if (value !== "quartz lamp") throw new Error("the search box holds " + value);
  });
});
)js");
  expect_every_step_passes("keys", 1);
}

}  // namespace
