// Trusted input of the headless host against Debian's Chromium: clicks and key presses reach
// the page's handlers as trusted events; bad points, unknown keys and a hung page.
#include "fixtures/chromium_tab.hpp"
#include "json/value_fwd.hpp"

namespace velkor::host {
namespace {

// The button fills the top left 200 by 100 px and the form starts 200 px down, so fixed points
// such as (50, 50) and (20, 210) land on a known element. Mouse, key and input entries are arrays
// with isTrusted second, while a submit is the bare string 'submit'. Preventing the submit keeps
// the page, and with it window.log, alive.
constexpr const char* kInputPage = R"HTML(<!doctype html><html><body style="margin:0">
<button id="b" style="position:absolute;left:0;top:0;width:200px;height:100px">b</button>
<form id="f" style="position:absolute;top:200px" onsubmit="event.preventDefault(); log.push('submit')">
<input id="one" style="width:300px"><input id="two"><button id="go">go</button>
</form>
<script>
window.log = [];
const b = document.getElementById('b');
for (const type of ['click', 'dblclick'])
  b.addEventListener(type, e => log.push([type, e.isTrusted, e.detail]));
for (const type of ['keydown', 'keyup'])
  document.addEventListener(type, e => log.push([type, e.isTrusted, e.key, e.code,
      e.shiftKey, e.ctrlKey, e.altKey, e.metaKey, e.target.id]));
document.addEventListener('input', e => log.push(['input', e.isTrusted, e.target.value]));
</script></body></html>)HTML";

// Text alone stands for typed characters, a key code with empty text for a key that types nothing
// (51 arrives as Backspace), and both together for keys such as Tab and Enter. Modifiers keep the
// defaults of KeyStroke until a test sets them.
KeyStroke stroke(std::string text, std::uint16_t key_code = 0) {
  KeyStroke s;
  s.text = std::move(text);
  s.key_code = key_code;
  return s;
}

TrustedClick click_at(double x, double y, std::uint8_t clicks) {
  TrustedClick click;
  click.x = x;
  click.y = y;
  click.clicks = clicks;
  return click;
}

class HostInputTest : public testing::ChromiumTabTest {
 protected:
  // The page's log since the last call.
  json::Value take_log(const std::string& tab) {
    // splice(0) returns the entries and empties the array in one evaluation, so no event can fall
    // between reading and clearing, and each later check sees only what came after this one.
    json::Value log = page_value(tab, "log.splice(0)");
    return log;
  }
};

TEST_F(HostInputTest, ClicksAreTrusted) {
  server_.page("/input.html", kInputPage);
  const std::string tab = open_loaded("/input.html");
  ASSERT_TRUE(rt_.run(host_->dispatch_trusted_input(tab, click_at(50, 50, 1))));
  EXPECT_EQ(take_log(tab), json::Value::parse(R"([["click", true, 1]])"));
  // One dispatch with a count of 2 yields the whole sequence: a click with detail 1, a click with
  // detail 2, then the dblclick.
  ASSERT_TRUE(rt_.run(host_->dispatch_trusted_input(tab, click_at(60, 40, 2))));
  EXPECT_EQ(take_log(tab), json::Value::parse(R"([["click", true, 1], ["click", true, 2],
                                           ["dblclick", true, 2]])"));
  // A point beyond the view is sent unchanged and reaches nothing.
  ASSERT_TRUE(rt_.run(host_->dispatch_trusted_input(tab, click_at(5000, 5000, 1))));
  EXPECT_EQ(take_log(tab), json::Value::array());
}

TEST_F(HostInputTest, KeysAndTextAreTrusted) {
  server_.page("/input.html", kInputPage);
  const std::string tab = open_loaded("/input.html");
  ASSERT_TRUE(rt_.run(host_->dispatch_trusted_input(tab, click_at(20, 210, 1))));
  // Keys go to the focused element, so nothing below would mean anything unless the click had put
  // the focus in the first input.
  ASSERT_EQ(page_value(tab, "document.activeElement.id"), "one");
  take_log(tab);

  KeyStroke shifted = stroke("a");
  shifted.shift = true;
  // The third stroke carries several characters at once. The last one is Backspace and removes
  // exactly what the fourth typed, so the field ends as "Ab" plus the third text.
  std::vector<KeyStroke> keys = {shifted, stroke("b"), stroke("Zo\xc3\xab \xe2\x82\xac"),
                                 stroke("\xc3\xa9"), stroke("", 51)};
  ASSERT_TRUE(rt_.run(host_->dispatch_trusted_input(tab, keys)));
  EXPECT_EQ(page_value(tab, "document.getElementById('one').value"), "AbZo\xc3\xab \xe2\x82\xac");
  const json::Value log = take_log(tab);
  ASSERT_TRUE(log.is_array());
  // Shift on a lower-case "a" arrives as key "A" with code KeyA and the shift flag set. It is the
  // very first entry, so no keydown for Shift itself comes before it.
  EXPECT_EQ(log[0], json::Value::parse(
                        R"(["keydown", true, "A", "KeyA", true, false, false, false, "one"])"));
  bool every_event_trusted = true;
  for (const json::Value& entry : log)
    every_event_trusted = every_event_trusted && entry[1] == true;
  EXPECT_TRUE(every_event_trusted) << log.dump();
  // The dump is searched as text because the position of this entry depends on how many events the
  // longer texts cause. dump() writes no spaces, so the needle has none either.
  EXPECT_NE(
      log.dump().find(R"(["keydown",true,"Backspace","Backspace",false,false,false,false,"one"])"),
      std::string::npos)
      << log.dump();
  EXPECT_NE(log.dump().find("[\"input\",true,\"AbZo\xc3\xab \xe2\x82\xac\"]"), std::string::npos)
      << log.dump();

  // Control with a letter reaches the page as a modified key that types nothing.
  KeyStroke select_all = stroke("a");
  select_all.control = true;
  ASSERT_TRUE(rt_.run(host_->dispatch_trusted_input(tab, std::vector<KeyStroke>{select_all})));
  EXPECT_EQ(
      take_log(tab)[0],
      json::Value::parse(R"(["keydown", true, "a", "KeyA", false, true, false, false, "one"])"));
  EXPECT_EQ(page_value(tab, "document.getElementById('one').value"), "AbZo\xc3\xab \xe2\x82\xac");

  // Tab moves the focus; Enter submits the form.
  ASSERT_TRUE(rt_.run(host_->dispatch_trusted_input(
      tab, std::vector<KeyStroke>{stroke("\t", 48), stroke("x"), stroke("\r", 36)})));
  // The "x" landing in the second input shows that strokes run in order and that the focus change
  // from Tab takes effect before the next one.
  EXPECT_EQ(page_value(tab, "document.activeElement.id"), "two");
  EXPECT_EQ(page_value(tab, "document.getElementById('two').value"), "x");
  const json::Value after = take_log(tab);
  // The needle spans two neighbouring entries: the submit must directly follow the keydown of
  // Enter.
  EXPECT_NE(after.dump().find(
                R"(["keydown",true,"Enter","Enter",false,false,false,false,"two"],"submit")"),
            std::string::npos)
      << after.dump();
}

TEST_F(HostInputTest, BadInputAndAHungPage) {
  server_.page("/input.html", kInputPage);
  const std::string tab = open_loaded("/input.html");
  const double inf = std::numeric_limits<double>::infinity();
  // Negative, infinite and NaN coordinates are refused before anything reaches the page, unlike
  // the finite point (5000, 5000), which is sent.
  for (auto [x, y] : {std::pair(-1.0, 10.0), std::pair(10.0, inf),
                      std::pair(std::numeric_limits<double>::quiet_NaN(), 1.0)}) {
    auto refused = rt_.run(host_->dispatch_trusted_input(tab, click_at(x, y, 1)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "the point to click is outside the tab's view");
  }
  // A key code outside the table with no text inserts an empty text: nothing happens.
  EXPECT_TRUE(rt_.run(host_->dispatch_trusted_input(tab, std::vector<KeyStroke>{stroke("", 200)})));
  EXPECT_TRUE(rt_.run(host_->dispatch_trusted_input(tab, std::vector<KeyStroke>{})));
  // The log has not been read since the page loaded, so this also shows that the refused clicks
  // left no event behind.
  EXPECT_EQ(take_log(tab), json::Value::array());
  EXPECT_EQ(rt_.run(host_->dispatch_trusted_input("tab-9", click_at(1, 1, 1))).error().text(),
            "no tab tab-9");

  // This has to come last, since a page with a hung main thread can no longer answer page_value or
  // take_log.
  hang_main_thread(tab);
  // The same point succeeds on a live page, so the error can only come from the hang.
  auto hung = rt_.run(host_->dispatch_trusted_input(tab, click_at(50, 50, 1)));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text(), "the page did not answer within 20 s");
}

}  // namespace
}  // namespace velkor::host
