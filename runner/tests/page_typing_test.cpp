// Typing and key presses on Chromium: trusted strokes checked in the field, the fallbacks, masks
// and submits, values computed in the page, the secret guards, and press_key's rules for Cmd
// chords and keys that would take the tab back in its history.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "fixtures/page_tools.hpp"
#include "input/key_rules.hpp"
#include "json/value_fwd.hpp"
#include "server/state.hpp"
#include "tools/typing.hpp"

namespace velkor {
namespace {

class PageToolsTyping : public testing::PageToolsTest {
 protected:
  json::Value field(const std::string& tab, const std::string& id) {
    return page_value(tab, "document.getElementById('" + id + "').value");
  }
  json::Value keys(const std::string& tab) { return page_value(tab, "window.keys.splice(0)"); }
  tools::ToolResult type_guarded(tools::TypingRequest request) {
    return rt_.run(tools::type_into_target(tools::ToolContext{state_, 1}, std::move(request)));
  }
  // The second server as a frame of the page's own site (its own process) or of another site,
  // which the browser runs in a process of its own.
  struct ChatSite {
    std::string name;
    std::string origin;
  };
  std::vector<ChatSite> chat_sites() const {
    return {{"same-site", other_.origin()},
            {"other-site", "http://localhost:" + std::to_string(other_.port())}};
  }
  // The sign-in page beside the chat frame of `origin`, once the chat has loaded.
  std::string open_beside_chat(const std::string& query, const std::string& origin) {
    const std::string tab =
        open_page("/guarded-frame.html?" + query + "frame=" + origin + "/chat.html");
    told(tab, "loaded", 1);
    return tab;
  }
  void press(const std::string& tab, char32_t c) {
    auto sent = rt_.run(host_->dispatch_trusted_input(
        tab, std::vector<host::KeyStroke>{input::key_stroke_for_char(c)}));
    EXPECT_TRUE(sent) << sent.error().text();
  }
  // The values of a page's array once it holds `count` of them: a value the chat sent before a
  // later one arrives before it, so the later one shows that no other came first.
  json::Value told(const std::string& tab, const std::string& array, std::size_t count) {
    json::Value got;
    for (int i = 0; i < 800; ++i) {
      got = page_value(tab, "window." + array);
      if (got.is_array() && got.size() >= count) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "window." << array << " holds " << got.dump() << ", not " << count;
    return got;
  }
  // Asks the chat to focus its own field, as it does by itself, and answers what the page's
  // focus is on once it has.
  std::string chat_takes_focus(const std::string& tab) {
    const std::size_t asked = page_value(tab, "window.focused.length").get<std::size_t>();
    page_value(tab, "(document.getElementById('chat').contentWindow.postMessage('focus', '*'), 1)");
    told(tab, "focused", asked + 1);
    return page_value(tab, "document.activeElement.id").get<std::string>();
  }
  Result<std::vector<std::string>> guard_frames(const std::string& tab, bool on) {
    return rt_.run(host_->guard_other_documents(tab, on, std::chrono::seconds(10)));
  }
};

json::Value css(const std::string& selector) {
  return {{"css", selector}};
}

TEST_F(PageToolsTyping, TextGoesInWithTrustedStrokes) {
  const std::string tab = open_page("/keys.html");
  struct Case {
    json::Value args;
    std::string field;
    json::Value value;
    json::Value typed;
    std::string input;
  };
  const std::vector<Case> cases = {
      {{{"locator", css("#name")}, {"text", "Ada Lovelace"}}, "name", "Ada Lovelace", 12, "native"},
      {{{"locator", css("#name")}, {"text", " & Byron"}, {"append", true}},
       "name",
       "Ada Lovelace & Byron",
       8,
       "native"},
      {{{"locator", css("#name")}, {"text", "żółw 🐢"}}, "name", "żółw 🐢", 6, "native"},
      {{{"locator", css("#notes")}, {"text", "one\r\ntwo"}}, "notes", "one\ntwo", 8, "native"},
      {{{"locator", css("#name")}, {"text", "line\nbreak"}}, "name", "linebreak", 10, "native"},
      {{{"locator", css("#name")}, {"text", "typed in the page"}, {"input", "synthetic"}},
       "name",
       "typed in the page",
       17,
       "synthetic"},
      {{{"locator", css("#name")}, {"text", ""}}, "name", "", 0, "native"},
      {{{"locator", css("#pw")}, {"text", "hunter2"}}, "pw", "hunter2", 7, "native"},
  };
  for (const Case& c : cases) {
    json::Value args = c.args;
    args["tabId"] = tab;
    const json::Value got = value("type", args);
    SCOPED_TRACE(args.dump() + " -> " + got.dump());
    EXPECT_EQ(field(tab, c.field), c.value);
    EXPECT_EQ(got["typed"], c.typed);
    EXPECT_EQ(got["input"], c.input);
    EXPECT_FALSE(got.contains("inputNote"));
    EXPECT_FALSE(got.contains("navigated"));
    EXPECT_FALSE(got.contains("valueMatches"));
    EXPECT_EQ(got["target"]["id"], c.field);
  }
  // An empty text appended sends nothing at all.
  const json::Value nothing =
      value("type", {{"tabId", tab}, {"locator", css("#name")}, {"text", ""}, {"append", true}});
  EXPECT_EQ(nothing["typed"], 0);
  EXPECT_EQ(nothing["input"], "native");
  EXPECT_EQ(nothing["onScreen"], false);
  // A sensitive field says so, and its value stays in the page.
  const json::Value card =
      value("type", {{"tabId", tab}, {"locator", css("#card")}, {"text", "4111"}});
  EXPECT_EQ(card["sensitive"], true) << card.dump();
  EXPECT_EQ(label("type", {{"tabId", tab}, {"locator", css("#name")}, {"text", "x"}}),
            "the result of type in tab " + tab);
}

TEST_F(PageToolsTyping, FallbacksAndRewrittenFields) {
  const std::string tab = open_page("/keys.html");
  // The page rewrites the text: typed natively, but the field holds something else.
  const json::Value phone =
      value("type", {{"tabId", tab}, {"locator", css("#phone")}, {"text", "5551234"}});
  EXPECT_EQ(phone["input"], "native") << phone.dump();
  EXPECT_EQ(phone["valueMatches"], false);
  EXPECT_EQ(phone["inputNote"],
            "the field holds something other than the text typed (an input mask, maxlength, or the "
            "page rewrote it)");
  EXPECT_EQ(field(tab, "phone"), "555-123-4");

  // The page refuses the trusted keys it received: they reached the field, so in either mode
  // the text is not typed again, and the answer says the field does not hold it.
  for (const std::string mode : {"native", "auto"}) {
    const json::Value locked = value(
        "type", {{"tabId", tab}, {"locator", css("#locked")}, {"text", "abc"}, {"input", mode}});
    EXPECT_EQ(locked["input"], "native") << locked.dump();
    EXPECT_EQ(locked["inputNote"],
              "the field received the keys but does not hold the text (the page keeps the text "
              "itself, as a terminal does, or refused the keys); the text was not typed again");
    EXPECT_FALSE(locked.contains("valueMatches"));
    EXPECT_EQ(field(tab, "locked"), "");
  }

  // A control character: native refuses, auto types in the page with the reason as its note.
  EXPECT_EQ(
      error("type",
            {{"tabId", tab}, {"locator", css("#name")}, {"text", "a\tb"}, {"input", "native"}}),
      "the text contains the control character U+0009");
  const json::Value tabbed =
      value("type", {{"tabId", tab}, {"locator", css("#name")}, {"text", "a\tb"}});
  EXPECT_EQ(tabbed["input"], "synthetic");
  EXPECT_EQ(tabbed["inputNote"], "the text contains the control character U+0009");
}

// Keys the page never saw (its field handed the focus to a frame of another origin): native
// fails, auto types in the page. Keys the page gave to another of its elements are never typed
// again: the text would be on the page twice.
TEST_F(PageToolsTyping, OnlyKeysThePageNeverSawAreTypedAgain) {
  const std::string tab = open_page("/focus-away.html?frame=" + other_.url("/done.html"));
  EXPECT_EQ(
      error("type",
            {{"tabId", tab}, {"locator", css("#holder")}, {"text", "Ada"}, {"input", "native"}}),
      "native typing did not reach the field");
  const json::Value holder =
      value("type", {{"tabId", tab}, {"locator", css("#holder")}, {"text", "Ada"}});
  EXPECT_EQ(holder["input"], "synthetic") << holder.dump();
  EXPECT_EQ(holder["inputNote"], "native typing did not reach the field; typed synthetically");
  EXPECT_EQ(field(tab, "holder"), "Ada");

  for (const std::string mode : {"native", "auto"}) {
    const std::string missed = error(
        "type", {{"tabId", tab}, {"locator", css("#coupon")}, {"text", "SPRING"}, {"input", mode}});
    EXPECT_TRUE(
        missed.starts_with("native typing did not reach the field: its keys went to "
                           "textbox \"Gift note\" [ref=e"))
        << missed;
    EXPECT_TRUE(missed.ends_with("], so the text was not typed again")) << missed;
    EXPECT_EQ(field(tab, "coupon"), "");
    EXPECT_EQ(field(tab, "note"), "SPRING");
    page_value(tab, "(document.getElementById('note').value = '', 1)");
  }
}

// While the tab's frames are guarded, a frame that takes the focus gives it back at once (one of
// another site cannot take it at all), and a key that reaches one that held it anyway is held
// back from its page and told; once the guard is off, the frame takes the focus and its keys as
// before.
TEST_F(PageToolsTyping, AGuardedFrameGivesTheFocusBackAndHoldsBackItsKeys) {
  for (const ChatSite& site : chat_sites()) {
    SCOPED_TRACE(site.name);
    const std::string tab = open_beside_chat("", site.origin);
    EXPECT_EQ(chat_takes_focus(tab), "chat");
    press(tab, U'a');
    EXPECT_EQ(told(tab, "keys", 1), json::Value::array({"a"}));

    // The chat holds the focus as the guard goes on: its key is held back.
    auto on = guard_frames(tab, true);
    ASSERT_TRUE(on) << on.error().text();
    EXPECT_TRUE(on->empty());
    press(tab, U'b');
    page_value(tab, "(document.getElementById('name').focus(), 1)");
    EXPECT_NE(chat_takes_focus(tab), "chat");
    auto off = guard_frames(tab, false);
    ASSERT_TRUE(off) << off.error().text();
    EXPECT_EQ(*off, std::vector<std::string>{site.origin});

    EXPECT_EQ(chat_takes_focus(tab), "chat");
    press(tab, U'c');
    EXPECT_EQ(told(tab, "keys", 2), json::Value::array({"a", "c"}));
    // Turned on and off with no key in between, it tells of none.
    ASSERT_TRUE(guard_frames(tab, true));
    auto quiet = guard_frames(tab, false);
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(quiet->empty());
    EXPECT_EQ(chat_takes_focus(tab), "chat");
  }
}

// A chat that takes the focus after every key of a password: each time it is handed back to the
// field before the next key (one of another site cannot take it), so the whole password goes into
// the field and no key into the chat. Plain typing beside it is as before, and the chat gets its
// keys again afterwards.
TEST_F(PageToolsTyping, AFrameThatTakesTheFocusAtEachKeyOfASecretGetsNone) {
  for (const ChatSite& site : chat_sites()) {
    SCOPED_TRACE(site.name);
    const std::string tab = open_beside_chat("steal&", site.origin);
    for (int fill = 0; fill < 3; ++fill) {
      const json::Value typed =
          value("type", {{"tabId", tab}, {"locator", css("#pw")}, {"text", "Qz7Lm4Wp9Tx2"}});
      EXPECT_EQ(typed["typed"], 12) << typed.dump();
      EXPECT_EQ(typed["input"], "native") << typed.dump();
      EXPECT_EQ(field(tab, "pw"), "Qz7Lm4Wp9Tx2");
    }
    const json::Value plain =
        value("type", {{"tabId", tab}, {"locator", css("#name")}, {"text", "Ada"}});
    EXPECT_EQ(plain["input"], "native") << plain.dump();
    EXPECT_EQ(field(tab, "name"), "Ada");

    EXPECT_EQ(chat_takes_focus(tab), "chat");
    press(tab, U'z');
    EXPECT_EQ(told(tab, "keys", 1), json::Value::array({"z"}));
  }
}

TEST_F(PageToolsTyping, SubmitPressesEnterAndWatches) {
  const std::string tab = open_page("/keys.html");
  const json::Value got =
      value("type", {{"tabId", tab}, {"locator", css("#q")}, {"text", "velkor"}, {"submit", true}});
  EXPECT_EQ(got["submitted"], "enter") << got.dump();
  EXPECT_EQ(got["navigated"], true);
  EXPECT_EQ(got["newDocument"], true);
  EXPECT_EQ(got["url"], server_.url("/done.html?q=velkor"));

  const std::string again = open_page("/keys.html");
  const json::Value synthetic = value("type", {{"tabId", again},
                                               {"locator", css("#q")},
                                               {"text", "page"},
                                               {"submit", true},
                                               {"input", "synthetic"}});
  EXPECT_EQ(synthetic["input"], "synthetic") << synthetic.dump();
  EXPECT_TRUE(synthetic.contains("submitted"));
  EXPECT_TRUE(synthetic.contains("navigated"));
}

TEST_F(PageToolsTyping, Refusals) {
  const std::string tab = open_page("/keys.html");
  EXPECT_EQ(error("type", {{"tabId", tab}, {"locator", css("#name")}}),
            "pass text, or fromEval to type a value computed in the page");
  EXPECT_EQ(error("type", {{"tabId", tab}, {"locator", css("#name")}, {"text", 5}}),
            "missing string argument `text`");
  EXPECT_EQ(error("type", {{"tabId", tab}, {"text", std::string(100001, 'x')}}),
            "text longer than 100000 characters");
  EXPECT_EQ(
      error("type", {{"tabId", tab}, {"locator", css("#name")}, {"text", "x"}, {"input", "keys"}}),
      "input must be auto, native or synthetic, not keys");
  EXPECT_EQ(field(tab, "name"), "");
}

TEST_F(PageToolsTyping, ValuesComputedInThePageNeverComeBack) {
  const std::string tab = open_page("/keys.html");
  page_value(tab, "(document.body.dataset.secret = 'abcd-1234', 1)");
  const json::Value got = value(
      "type",
      {{"tabId", tab}, {"locator", css("#name")}, {"fromEval", "document.body.dataset.secret"}});
  EXPECT_EQ(got["typed"], true) << got.dump();
  EXPECT_EQ(got.dump().find("abcd-1234"), std::string::npos);
  EXPECT_EQ(field(tab, "name"), "abcd-1234");

  EXPECT_EQ(error("type", {{"tabId", tab}, {"fromEval", "1"}, {"text", nullptr}}),
            "pass either text or fromEval, not both");
  EXPECT_EQ(error("type", {{"tabId", tab}, {"fromEval", "   "}}),
            "fromEval must be an expression of 1 to 10000 bytes");
  EXPECT_EQ(error("type", {{"tabId", tab}, {"fromEval", 7}}), "missing string argument `fromEval`");
  // A value read from a password field is refused by the page.
  page_value(tab, "(document.getElementById('pw').value = 'pw-value-1', 1)");
  const std::string from_password =
      error("type", {{"tabId", tab},
                     {"locator", css("#name")},
                     {"fromEval", "document.getElementById('pw').value"}});
  EXPECT_TRUE(from_password.starts_with("refused: the value comes from a password field"))
      << from_password;
  EXPECT_EQ(from_password.find("pw-value-1"), std::string::npos);

  // Without the evaluate group nothing reaches the page.
  catalog::ToolSwitches off = state_->switches();
  off.switches[6] = 0;
  session_->set_switches(off);
  EXPECT_EQ(error("type", {{"tabId", tab}, {"locator", css("#name")}, {"fromEval", "'x'"}}),
            "fromEval runs code in the page, so it needs the evaluate tool group, which the user "
            "turned off (Velkor \u2192 Settings \u2192 Developer)");

  const std::string blank =
      rt_.run(host_->open_new_tab("about:blank", std::nullopt, std::nullopt)).value();
  wait_loaded(blank, "about:blank");
  session_->set_switches(catalog::command_line_switches());
  EXPECT_EQ(error("type", {{"tabId", blank}, {"fromEval", "'x'"}}),
            "refused: fromEval needs a tab on an http(s) page");
}

TEST_F(PageToolsTyping, CredentialGuardsRefuseBeforeTyping) {
  const std::string tab = open_page("/keys.html");
  tools::TypingRequest plain(tab, {{"locator", css("#name")}, {"text", "s3cret-value"}},
                             state_->switches());
  plain.secret = true;
  plain.masked = true;
  EXPECT_EQ(type_guarded(plain).error().text(),
            "refused: a secret is only typed into a password, one-time-code or other sensitive "
            "field (one the page can never read back to you); this field is not one");
  EXPECT_EQ(field(tab, "name"), "");

  tools::TypingRequest elsewhere(tab, {{"locator", css("#pw")}, {"text", "s3cret-value"}},
                                 state_->switches());
  elsewhere.secret = true;
  elsewhere.expected_origin = other_.origin();
  EXPECT_EQ(type_guarded(elsewhere).error().text(),
            "refused: the tab left " + other_.origin() + " before the credential was typed");
  EXPECT_EQ(field(tab, "pw"), "");

  tools::TypingRequest stale(tab, {{"locator", css("#pw")}, {"text", "s3cret-value"}},
                             state_->switches());
  stale.expected_document = "not-this-document";
  EXPECT_EQ(type_guarded(stale).error().text(),
            "refused: the page changed between computing the value and typing it (a new document): "
            "nothing was typed");

  tools::TypingRequest right(tab, {{"locator", css("#pw")}, {"text", "s3cret-value"}},
                             state_->switches());
  right.secret = true;
  right.masked = true;
  right.expected_origin = server_.origin();
  auto typed = type_guarded(right);
  ASSERT_TRUE(typed) << typed.error().text();
  const json::Value& result = std::get<tools::LabelledValue>(typed->shape).value;
  EXPECT_EQ(result["typed"], true);
  EXPECT_EQ(result["sensitive"], true);
  EXPECT_EQ(field(tab, "pw"), "s3cret-value");
}

// A screenshot chooses its cover before it captures, so a text typed as a secret waits for the
// picture under way before its field is chosen; plain typing does not wait.
TEST_F(PageToolsTyping, ASecretWaitsForTheScreenshotUnderWay) {
  const std::string tab = open_page("/keys.html");
  auto picture_lock = state_->tab_screenshot_lock(tab);
  auto picture = rt_.run(picture_lock->lock());
  value("type", {{"tabId", tab}, {"locator", css("#notes")}, {"text", "plain"}});
  EXPECT_EQ(field(tab, "notes"), "plain");
  tools::TypingRequest request(
      tab, {{"locator", css("#name")}, {"text", "Key-4Rt8Wq2Zx"}, {"secret", true}},
      state_->switches());
  const tools::ToolContext context{state_, 1};
  auto secret =
      boost::asio::co_spawn(rt_.executor(), tools::type_into_target(context, std::move(request)),
                            boost::asio::use_future);
  // Whenever it got there, the secret cannot have gone in while the picture is being taken.
  EXPECT_EQ(secret.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(field(tab, "name"), "");
  EXPECT_EQ(page_value(tab, "document.activeElement.id"), "notes");
  picture.reset();
  auto typed = secret.get();
  ASSERT_TRUE(typed) << typed.error().text();
  EXPECT_EQ(field(tab, "name"), "Key-4Rt8Wq2Zx");
}

// Two typings into one tab at once go one after the other: each keeps its field, and no key of
// a secret reaches the other one.
TEST_F(PageToolsTyping, TwoTypingsAtOnceInOneTabEachKeepTheirField) {
  const std::string tab = open_page("/keys.html");
  const tools::ToolContext context{state_, 1};
  const std::string secret_text = "Key-4Rt8Wq2Zx-7Mn3Pq";
  const std::string plain_text = "a plain note typed beside";
  tools::TypingRequest secret_request(
      tab, {{"locator", css("#pw")}, {"text", secret_text}, {"secret", true}}, state_->switches());
  tools::TypingRequest plain_request(tab, {{"locator", css("#notes")}, {"text", plain_text}},
                                     state_->switches());
  auto secret = boost::asio::co_spawn(rt_.executor(),
                                      tools::type_into_target(context, std::move(secret_request)),
                                      boost::asio::use_future);
  auto plain = boost::asio::co_spawn(rt_.executor(),
                                     tools::type_into_target(context, std::move(plain_request)),
                                     boost::asio::use_future);
  // A typing that waited on the other for good would hang here: fail instead.
  ASSERT_EQ(secret.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  ASSERT_EQ(plain.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  auto secret_typed = secret.get();
  auto plain_typed = plain.get();
  ASSERT_TRUE(secret_typed) << secret_typed.error().text();
  ASSERT_TRUE(plain_typed) << plain_typed.error().text();
  EXPECT_EQ(field(tab, "pw"), secret_text);
  EXPECT_EQ(field(tab, "notes"), plain_text);
}

TEST_F(PageToolsTyping, PressKeyChordsAndTheirRules) {
  const std::string tab = open_page("/keys.html");
  // Shift+Tab on whatever has focus.
  page_value(tab, "(document.getElementById('notes').focus(), 1)");
  const json::Value back_tab = value("press_key", {{"tabId", tab}, {"key", "Shift+Tab"}});
  EXPECT_EQ(back_tab["input"], "native") << back_tab.dump();
  EXPECT_EQ(back_tab["pressed"], "Shift+Tab");
  EXPECT_FALSE(back_tab.contains("ref"));
  EXPECT_FALSE(back_tab.contains("navigated"));
  EXPECT_EQ(page_value(tab, "document.activeElement.id"), "name");
  keys(tab);

  const json::Value synthetic_tab =
      value("press_key", {{"tabId", tab}, {"key", "Shift+Tab"}, {"input", "synthetic"}});
  EXPECT_EQ(synthetic_tab["effect"], "focus-moved") << synthetic_tab.dump();
  EXPECT_EQ(keys(tab), json::Value{"Tab:false"});

  // Cmd chords never go to the browser.
  EXPECT_EQ(error("press_key", {{"tabId", tab}, {"key", "Meta+a"}, {"input", "native"}}),
            "Cmd combinations are never sent as native input");
  const json::Value cmd = value("press_key", {{"tabId", tab}, {"key", "Cmd+a"}});
  EXPECT_EQ(cmd["input"], "synthetic");
  EXPECT_EQ(cmd["inputNote"],
            "Cmd combinations are sent as synthetic events, so they cannot paste the user's "
            "clipboard or reach Velkor's own shortcuts");
  EXPECT_EQ(error("press_key", {{"tabId", tab}, {"key", "command+a"}}),
            "unsupported key: use names like Enter, Tab, Escape, ArrowDown, a, Shift+Tab");

  // Backspace in a field goes natively; on a button it would go back in history.
  const json::Value in_field =
      value("press_key", {{"tabId", tab}, {"key", "Backspace"}, {"locator", css("#name")}});
  EXPECT_EQ(in_field["input"], "native") << in_field.dump();
  EXPECT_FALSE(in_field.contains("inputNote"));
  EXPECT_EQ(in_field["target"]["id"], "name");
  EXPECT_EQ(in_field["navigated"], false);
  const json::Value on_button =
      value("press_key", {{"tabId", tab}, {"key", "Backspace"}, {"locator", css("#btn")}});
  EXPECT_EQ(on_button["input"], "synthetic") << on_button.dump();
  EXPECT_EQ(on_button["inputNote"],
            "no editable element has focus (focus is on a <button>), so Backspace was sent to the "
            "page only, as a synthetic event: a native one would take the tab back in its "
            "history. Pass input=native to refuse instead");
  EXPECT_EQ(error("press_key", {{"tabId", tab},
                                {"key", "Alt+ArrowLeft"},
                                {"locator", css("#btn")},
                                {"input", "native"}}),
            "refused: Alt+ArrowLeft would take the tab back in its history because no editable "
            "element has focus (focus is on a <button>). Pass a ref or locator of the field, or "
            "click it first; input=auto sends the key to the page only");
  const json::Value plain_synthetic = value(
      "press_key",
      {{"tabId", tab}, {"key", "Backspace"}, {"locator", css("#btn")}, {"input", "synthetic"}});
  EXPECT_FALSE(plain_synthetic.contains("inputNote"));
  page_value(tab, "(document.activeElement.blur(), 1)");
  const json::Value nothing = value("press_key", {{"tabId", tab}, {"key", "Backspace"}});
  EXPECT_NE(nothing.value("inputNote", "").find("(focus is on nothing)"), std::string::npos)
      << nothing.dump();
  // Focus the page cannot see into: the key is sent natively, with a note.
  page_value(tab, "(window.focusInsideBox(), 1)");
  const json::Value opaque = value("press_key", {{"tabId", tab}, {"key", "Backspace"}});
  EXPECT_EQ(opaque["input"], "native") << opaque.dump();
  EXPECT_TRUE(opaque["inputNote"].get<std::string>().starts_with(
      "focus is inside a frame or shadow root Velkor cannot inspect"));
  EXPECT_EQ(rt_.run(host_->page_state(tab))->url, server_.url("/keys.html"));

  EXPECT_EQ(error("press_key", {{"tabId", tab}}), "missing string argument `key`");
  EXPECT_TRUE(
      error("press_key", {{"tabId", tab}, {"key", "Hyper+x"}}).starts_with("unknown modifier"));
}

TEST_F(PageToolsTyping, PressKeyWatchesForNavigations) {
  const std::string tab = open_page("/keys.html");
  // A plain key that changes nothing has no navigation key at all.
  const json::Value letter =
      value("press_key", {{"tabId", tab}, {"key", "a"}, {"locator", css("#name")}});
  EXPECT_FALSE(letter.contains("navigated")) << letter.dump();
  EXPECT_EQ(field(tab, "name"), "a");
  // A key the page answers with a history push is watched.
  page_value(tab, "(document.activeElement.blur(), 1)");
  const json::Value pushed = value("press_key", {{"tabId", tab}, {"key", "p"}});
  EXPECT_EQ(pushed["navigated"], true) << pushed.dump();
  EXPECT_EQ(pushed["newDocument"], false);
  // Enter in a form field submits it.
  const json::Value enter =
      value("press_key", {{"tabId", tab}, {"key", "Enter"}, {"locator", css("#q")}});
  EXPECT_EQ(enter["navigated"], true) << enter.dump();
  EXPECT_EQ(enter["newDocument"], true);
  EXPECT_EQ(label("press_key", {{"tabId", tab}, {"key", "Escape"}}),
            "the result of press_key in tab " + tab);
}

}  // namespace
}  // namespace velkor
