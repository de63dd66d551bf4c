// JavaScript dialogs in a tab of the headless host against Debian's Chromium: each one is
// dismissed as it opens, so nothing later waits on it.
#include "fixtures/chromium_tab.hpp"
#include "json/value_fwd.hpp"

namespace velkor::host {
namespace {
using testing::png_size;

class HostDialogTest : public testing::ChromiumTabTest {};

TEST_F(HostDialogTest, DialogsAreDismissedAndTheTabGoesOn) {
  // Three dialogs while the page loads: the load only completes once each has an answer.
  server_.page("/dialogs.html",
               "<!doctype html><html><head><title>dialogs</title></head><body>text<script>"
               "window.answers = [String(alert('a')), confirm('b'), prompt('c', 'd')];"
               "</script></body></html>");
  const std::string tab = open_loaded("/dialogs.html");
  EXPECT_EQ(page_value(tab, "answers"), json::Value::parse(R"(["undefined", false, null])"));

  // A dialog opened by a call into the page ends that call too, in either world.
  auto answer = rt_.run(host_->evaluate_in_page(tab, "return String(confirm('sure?'));"));
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->value_or("?"), "false");
  auto agent = rt_.run(
      host_->call_in_library_world(*host_->find_tab(tab), "return String(prompt('name?'));", {}));
  ASSERT_TRUE(agent) << agent.error().text();
  EXPECT_EQ(agent->value_or("?"), "null");

  // A dialog opened by the page on its own, with no call waiting.
  ASSERT_TRUE(rt_.run(host_->evaluate_in_page(
      tab, "setTimeout(() => { window.late = confirm('later'); }, 0); return null;")));
  json::Value late;
  for (int i = 0; i < 400 && !late.is_boolean(); ++i) {
    late = page_value(tab, "window.late");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(late, false);

  auto image = rt_.run(host_->capture_screenshot(tab, false));
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_TRUE(png_size(*image));
  EXPECT_EQ(page_value(tab, "document.title"), "dialogs");
}

// Dismissing a page's question before it unloads keeps the page: leaving it fails saying so,
// and the tab still answers.
TEST_F(HostDialogTest, APageThatAsksBeforeItUnloadsIsKept) {
  server_.page("/stay.html",
               "<!doctype html><html><body style='margin:0'>"
               "<button style='width:200px;height:100px'>b</button><script>"
               "addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = ''; });"
               "</script></body></html>");
  server_.page("/next.html", "<html><body>next</body></html>");
  const std::string tab = open_loaded("/stay.html");
  // The browser only asks for a page the user has interacted with.
  TrustedClick click;
  click.x = 50;
  click.y = 50;
  ASSERT_TRUE(rt_.run(host_->dispatch_trusted_input(tab, click)));
  auto left = rt_.run(host_->navigate_tab(tab, NavAction::navigate(server_.url("/next.html"))));
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().text(),
            "a beforeunload dialog kept the page: " + server_.url("/next.html") +
                " was not loaded (a headless run dismisses every dialog)");
  auto state = rt_.run(host_->page_state(tab));
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_EQ(state->url, server_.url("/stay.html"));
  auto image = rt_.run(host_->capture_screenshot(tab, false));
  ASSERT_TRUE(image) << image.error().text();
}

}  // namespace
}  // namespace velkor::host
