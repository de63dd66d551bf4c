// Design-system components on Chromium, through the page tools: a settings page of Shoelace's
// components, a booking page of Material Web's and a delivery form around Vaadin's date picker
// (testsupport/design_systems). Their roles, names and states are held to Chromium's own
// accessibility tree, read here through DevTools, and a click by role and name to what a plain
// DevTools press at the same control does.
#include <algorithm>
#include <thread>

#include "design_systems.hpp"
#include "fixtures/page_tools.hpp"
#include "json/value_fwd.hpp"
#include "pagelib/page_result.hpp"
#include "pagelib/tree_rounds.hpp"
#include "table_host.hpp"

namespace velkor {
namespace {

using namespace std::chrono_literals;

// The roles whose controls are compared, and the states of the browser's tree the program
// writes as its own words.
const std::vector<std::string> kControlRoles = {
    "alert", "button",     "checkbox", "combobox", "dialog",  "listbox",  "option",
    "radio", "radiogroup", "switch",   "tab",      "tablist", "tabpanel", "textbox"};

struct Control {
  std::string role;
  std::string name;
  std::vector<std::string> states;
  std::string value;
  std::int64_t node = 0;  ///< the element's backend node id (the browser's side only)

  bool operator==(const Control& o) const {
    return role == o.role && name == o.name && states == o.states && value == o.value;
  }
};

std::string describe(const std::vector<Control>& list) {
  std::string out;
  for (const Control& c : list) {
    out += "\n  " + c.role + " \"" + c.name + "\"";
    for (const auto& s : c.states) out += " [" + s + "]";
    if (!c.value.empty()) out += ": \"" + c.value + "\"";
  }
  return out;
}

// White space folded as the program folds it (a no-break space too).
std::string clean_text(std::string text) {
  for (std::size_t at; (at = text.find("\xC2\xA0")) != std::string::npos;) text.replace(at, 2, " ");
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\t' || c == '\r') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The state words of one of the browser's nodes, in the order the program writes its own
// (focus only when asked: a look by the program moves none).
std::vector<std::string> tree_states(const json::Value& node, bool with_focus) {
  std::map<std::string, json::Value> props;
  for (const auto& p : node.value("properties", json::Value::array()))
    props[p.value("name", "")] = p["value"].value("value", json::Value());
  const auto is = [&](const char* name, const json::Value& v) {
    return props.contains(name) && props[name] == v;
  };
  std::vector<std::string> out;
  if (is("disabled", true)) out.push_back("disabled");
  if (is("checked", "true")) out.push_back("checked");
  if (is("checked", "mixed")) out.push_back("checked=mixed");
  if (is("pressed", "true")) out.push_back("pressed");
  if (is("selected", true)) out.push_back("selected");
  if (is("expanded", true)) out.push_back("expanded");
  if (is("expanded", false)) out.push_back("collapsed");
  if (with_focus && is("focused", true)) out.push_back("focused");
  return out;
}

// The program's words for what the comparison holds: the same states, no others.
std::vector<std::string> compared_states(const json::Value& states, bool with_focus) {
  static const std::set<std::string> kCompared = {
      "disabled", "checked", "checked=mixed", "pressed", "selected", "expanded", "collapsed"};
  std::vector<std::string> out;
  for (const auto& s : states) {
    const std::string word = s.get<std::string>();
    if (kCompared.contains(word) || (with_focus && word == "focused")) out.push_back(word);
  }
  return out;
}

// A control to press, by its role and name.
struct Press {
  std::string role;
  std::string name;
};

class PageToolsComponents : public testing::PageToolsTest {
 protected:
  void SetUp() override {
    PageToolsTest::SetUp();
    const std::string missing = testing::design_systems_missing();
    ASSERT_TRUE(missing.empty()) << missing;
    components_.serve_folder(testing::design_systems_folder());
  }

  std::string open_components(const std::string& page) {
    auto tab =
        rt_.run(host_->open_new_tab(components_.url("/pages/" + page), std::nullopt, std::nullopt));
    EXPECT_TRUE(tab) << tab.error().text();
    if (!tab) return "no-tab";
    wait_loaded(*tab, page);
    for (int i = 0; i < 800; ++i) {
      if (page_value(*tab, "document.body.dataset.ready || ''") == "yes") return *tab;
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << page << " did not load its components";
    return *tab;
  }

  json::Value devtools(const std::string& tab, const std::string& method,
                       json::Value params = json::Value::object()) {
    auto held = host_->find_tab(tab);
    EXPECT_TRUE(held) << held.error().text();
    if (!held) return nullptr;
    auto session = host_->session_handle(**held);
    auto got = rt_.run(session.send_command(method, std::move(params)));
    EXPECT_TRUE(got) << method << ": " << got.error().text();
    return got ? *got : json::Value();
  }

  /// The controls Chromium's accessibility tree holds, in its order.
  std::vector<Control> browser_controls(const std::string& tab, bool with_focus) {
    const json::Value tree = devtools(tab, "Accessibility.getFullAXTree");
    std::vector<Control> out;
    for (const auto& node : tree.value("nodes", json::Value::array())) {
      if (node.value("ignored", false)) continue;
      const std::string role = node.contains("role") ? node["role"].value("value", "") : "";
      if (std::find(kControlRoles.begin(), kControlRoles.end(), role) == kControlRoles.end())
        continue;
      Control c;
      c.role = role;
      c.name = node.contains("name") ? clean_text(node["name"].value("value", "")) : "";
      c.states = tree_states(node, with_focus);
      if (node.contains("value") && node["value"]["value"].is_string())
        c.value = clean_text(node["value"]["value"].get<std::string>());
      c.node = node.value("backendDOMNodeId", std::int64_t{0});
      out.push_back(std::move(c));
    }
    return out;
  }

  /// The controls the program finds, role by role, in each role's page order.
  std::vector<Control> program_controls(const std::string& tab, bool with_focus) {
    std::vector<Control> out;
    for (const std::string& role : kControlRoles) {
      const json::Value got = value("find", {{"tabId", tab}, {"role", role}, {"limit", 50}});
      for (const auto& m : got.value("matches", json::Value::array())) {
        Control c;
        c.role = role;
        c.name = m.value("name", "");
        c.states = compared_states(m["states"], with_focus);
        c.value = m["value"].is_string() ? m["value"].get<std::string>() : "";
        out.push_back(std::move(c));
      }
    }
    return out;
  }

  /// The controls as one sorted list (the browser's tree and the page keep different orders),
  /// less those the view leaves out.
  static std::string compared(std::vector<Control> list, const std::set<std::string>& only) {
    std::vector<std::string> lines;
    for (Control& c : list) {
      const std::string line = describe({c});
      if (only.empty() || only.contains(c.role + " " + c.name)) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l;
    return out;
  }

  /// What the page shows after a press: every control as the browser's tree has it, whether
  /// the pressed control holds the focus (where else it went is no user's concern: a dialog puts
  /// it back once its closing animation ends), and the summary the page writes.
  std::string effect(const std::string& tab, const Press& pressed) {
    std::string focus = "\nfocused: no";
    for (const Control& c : browser_controls(tab, true)) {
      if (c.role == pressed.role && c.name == pressed.name &&
          std::find(c.states.begin(), c.states.end(), "focused") != c.states.end())
        focus = "\nfocused: yes";
    }
    return describe(browser_controls(tab, false)) + focus + "\nsummary: " +
           page_value(tab, "document.getElementById('summary').textContent").get<std::string>();
  }

  /// The effect once the page has settled: unchanged for a whole second after it changed
  /// (a dialog's closing animation, a focus put back after it, a tree the browser updates a
  /// frame later).
  std::string settled_effect(const std::string& tab, const Press& pressed,
                             const std::string& before) {
    std::string last = effect(tab, pressed);
    int quiet = 0;
    for (int i = 0; i < 150 && (quiet < 10 || last == before); ++i) {
      std::this_thread::sleep_for(100ms);
      const std::string now = effect(tab, pressed);
      quiet = now == last ? quiet + 1 : 0;
      last = now;
    }
    return last;
  }

  /// A plain DevTools press at the middle of the control the browser's tree names so.
  void press_like_a_user(const std::string& tab, const std::string& role, const std::string& name) {
    std::int64_t node = 0;
    for (const Control& c : browser_controls(tab, false))
      if (c.role == role && c.name == name) node = c.node;
    ASSERT_NE(node, 0) << "Chromium's tree has no " << role << " \"" << name << "\"";
    devtools(tab, "DOM.getDocument", {{"depth", 0}});
    devtools(tab, "DOM.scrollIntoViewIfNeeded", {{"backendNodeId", node}});
    const json::Value quads = devtools(tab, "DOM.getContentQuads", {{"backendNodeId", node}});
    ASSERT_TRUE(quads.contains("quads") && !quads["quads"].empty()) << quads.dump();
    const json::Value& q = quads["quads"][0];
    host::TrustedClick press;
    press.x =
        (q[0].get<double>() + q[2].get<double>() + q[4].get<double>() + q[6].get<double>()) / 4;
    press.y =
        (q[1].get<double>() + q[3].get<double>() + q[5].get<double>() + q[7].get<double>()) / 4;
    auto pressed = rt_.run(host_->dispatch_trusted_input(tab, press));
    ASSERT_TRUE(pressed) << pressed.error().text();
  }

  json::Value by_name(const std::string& role, const std::string& name) {
    return {{"role", role}, {"name", name}, {"exact", true}};
  }

  testing::HttpServer components_;
};

struct ComponentRow {
  const char* page;
  const char* component;
  std::vector<Press> before;
  Press press;
  /// The check by role and name that the press must make pass (none: only the effect).
  std::optional<std::string> state;
};

const std::vector<ComponentRow>& component_rows() {
  static const std::vector<ComponentRow> rows = {
      {"settings.html", "sl-input", {}, {"textbox", "Display name"}, "focused"},
      {"settings.html", "sl-select", {}, {"combobox", "Language"}, std::nullopt},
      {"settings.html", "sl-checkbox", {}, {"checkbox", "Email me a weekly digest"}, "checked"},
      {"settings.html", "sl-switch", {}, {"switch", "Dark mode"}, "checked"},
      {"settings.html", "sl-radio-group, sl-radio", {}, {"radio", "Large"}, "checked"},
      {"settings.html", "sl-button, sl-alert", {}, {"button", "Save settings"}, std::nullopt},
      {"settings.html", "sl-tab-group, sl-tab", {}, {"tab", "Privacy"}, std::nullopt},
      {"settings.html", "sl-details", {}, {"button", "Advanced"}, std::nullopt},
      {"settings.html", "sl-dialog", {}, {"button", "Discard changes"}, std::nullopt},
      {"settings.html",
       "sl-dialog's footer button",
       {{"button", "Discard changes"}},
       {"button", "Keep editing"},
       std::nullopt},
      {"booking.html", "md-outlined-text-field", {}, {"textbox", "Guest name"}, "focused"},
      {"booking.html", "md-filled-select", {}, {"combobox", "Room"}, std::nullopt},
      {"booking.html",
       "md-select-option",
       {{"combobox", "Room"}},
       {"option", "Double room"},
       std::nullopt},
      {"booking.html", "md-checkbox", {}, {"checkbox", "Breakfast included"}, "checked"},
      {"booking.html", "md-switch", {}, {"switch", "Late checkout"}, "checked"},
      {"booking.html", "md-radio", {}, {"radio", "Cash"}, "checked"},
      {"booking.html", "md-filled-button, md-dialog", {}, {"button", "Book room"}, std::nullopt},
      {"booking.html",
       "md-text-button in md-dialog",
       {{"button", "Book room"}},
       {"button", "Confirm"},
       std::nullopt},
  };
  return rows;
}

TEST_F(PageToolsComponents, RolesNamesAndStatesAreTheBrowsersOwn) {
  // Each page as it loads and with its popups open: the program lists the same controls as
  // Chromium's tree, with the same names, states and values.
  // A modal dialog leaves the rest of the page out of the browser's tree, which the locators do
  // not follow (a plain page's modal neither): that view compares the dialog's own controls.
  const struct {
    const char* page;
    std::vector<Press> opened;
    std::set<std::string> only;
  } views[] = {
      {"settings.html", {}, {}},
      {"settings.html", {{"combobox", "Language"}}, {}},
      {"settings.html", {{"button", "Discard changes"}}, {}},
      {"booking.html", {}, {}},
      {"booking.html", {{"combobox", "Room"}}, {}},
      {"booking.html",
       {{"button", "Book room"}},
       {"dialog Confirm booking", "button Cancel", "button Confirm"}},
  };
  for (const auto& view : views) {
    const std::string tab = open_components(view.page);
    for (const Press& p : view.opened) {
      const json::Value clicked =
          value("click", {{"tabId", tab}, {"locator", by_name(p.role, p.name)}});
      ASSERT_EQ(clicked["clicked"], true) << clicked.dump();
    }
    // Once the page has settled (two looks at the browser's tree agree), both sides are read.
    std::string want = compared(browser_controls(tab, false), view.only);
    std::string got;
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(100ms);
      const std::string again = compared(browser_controls(tab, false), view.only);
      if (again != want) {
        want = again;
        continue;
      }
      got = compared(program_controls(tab, false), view.only);
      if (got == want) break;
    }
    SCOPED_TRACE(std::string(view.page) +
                 (view.opened.empty() ? "" : " after " + view.opened[0].name));
    EXPECT_EQ(got, want);
    EXPECT_NE(want.find('"'), std::string::npos);
  }
}

TEST_F(PageToolsComponents, AComponentsStatesAreThoseOfTheControlItHandsThemTo) {
  // A check on a component reads the control in its shadow root (the input a checkbox component
  // draws), whichever way the check names it; the forms users write most stand beside.
  const struct {
    const char* page;
    Press click;
    std::vector<std::pair<json::Value, bool>> checks;
  } pages[] = {
      {"settings.html",
       {"checkbox", "Email me a weekly digest"},
       {{{{"text", "Email me a weekly digest"}, {"exact", true}, {"state", "checked"}}, true},
        {{{"text", "Email me a weekly digest"}, {"exact", true}, {"state", "unchecked"}}, false},
        {{{"role", "checkbox"}, {"name", "Email me a weekly digest"}, {"state", "checked"}}, true},
        {{{"css", "sl-checkbox#digest"}, {"state", "checked"}}, true},
        {{{"css", "sl-switch#dark"}, {"state", "unchecked"}}, true},
        {{{"css", "sl-switch#dark"}, {"state", "checked"}}, false},
        {{{"role", "switch"}, {"name", "Dark mode"}, {"state", "checked"}}, false},
        {{{"role", "radio"}, {"name", "Medium"}, {"state", "checked"}}, true},
        {{{"role", "button"}, {"name", "Save settings"}, {"state", "enabled"}}, true}}},
      {"booking.html",
       {"radio", "Cash"},
       {{{{"role", "radio"}, {"name", "Cash"}, {"state", "checked"}}, true},
        {{{"role", "radio"}, {"name", "Card"}, {"state", "checked"}}, false},
        {{{"role", "radio"}, {"name", "Card"}, {"state", "unchecked"}}, true},
        {{{"css", "md-radio[value=cash]"}, {"state", "checked"}}, true},
        {{{"css", "md-checkbox#breakfast"}, {"state", "unchecked"}}, true},
        {{{"role", "checkbox"}, {"name", "Breakfast included"}, {"state", "checked"}}, false}}},
  };
  for (const auto& page : pages) {
    const std::string tab = open_components(page.page);
    const json::Value clicked =
        value("click", {{"tabId", tab}, {"locator", by_name(page.click.role, page.click.name)}});
    ASSERT_EQ(clicked["clicked"], true) << clicked.dump();
    for (const auto& [check, pass] : page.checks) {
      json::Value args = check;
      args["tabId"] = tab;
      // A check that must pass may wait for the page; one that must fail looks once.
      if (pass) args["timeoutMs"] = 3000;
      const json::Value got = value("verify_element", args);
      EXPECT_EQ(got["pass"], pass) << args.dump() << " -> " << got.dump();
    }
  }

  // A component's value is its control's: the text typed into a text field component.
  const std::string tab = open_components("settings.html");
  const json::Value typed = value(
      "type", {{"tabId", tab}, {"locator", by_name("textbox", "Display name")}, {"text", "Ada"}});
  ASSERT_EQ(typed["typed"], 3) << typed.dump();
  for (const json::Value& locator :
       {json::Value{{"css", "sl-input#name"}}, by_name("textbox", "Display name")}) {
    const json::Value got =
        value("verify_value",
              {{"tabId", tab}, {"locator", locator}, {"value", "Ada"}, {"timeoutMs", 3000}});
    EXPECT_EQ(got["pass"], true) << locator.dump() << " -> " << got.dump();
  }
}

TEST_F(PageToolsComponents, NamesASlotGivesReachEveryLocatorAndMessage) {
  const std::string tab = open_components("settings.html");
  // The text a slot shows names the button, for a locator by name or by role and text alike.
  for (const json::Value& locator : {by_name("button", "Save settings"),
                                     json::Value{{"role", "button"}, {"text", "Save settings"}},
                                     json::Value{{"text", "Save settings"}}}) {
    json::Value args = locator;
    args["tabId"] = tab;
    const json::Value found = value("find", args);
    EXPECT_EQ(found["count"], 1) << locator.dump() << " -> " << found.dump();
  }
  const std::string missed =
      error("click", {{"tabId", tab}, {"locator", by_name("button", "Save nothing")}});
  EXPECT_NE(missed.find("Visible button elements: "), std::string::npos) << missed;
  EXPECT_NE(missed.find("button \"Save settings\" [ref="), std::string::npos) << missed;
  const json::Value snap = value("snapshot", {{"tabId", tab}});
  EXPECT_NE(snap.value("text", "").find("button \"Save settings\" [ref="), std::string::npos)
      << snap.dump();
}

// Vaadin's date picker keeps its calendar in the page with its role and label while closed,
// and hides the rest of the page from the accessibility tree while the calendar is open. A
// match hidden then is behind something open on top; once the calendar closes, nothing is,
// even where the page stays hidden (as the picker leaves it when it closes before it finished
// opening): the refusal names aria-hidden, as Chromium's own tree leaves the button out.
TEST_F(PageToolsComponents, ADatePickersCalendarIsOpenOnTopOnlyWhileItIsDrawn) {
  const std::string tab = open_components("delivery.html");
  const auto wait_until = [&](const std::string& condition) {
    for (int i = 0; i < 800; ++i) {
      if (page_value(tab, condition) == true) return;
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "the page never came to " << condition;
  };
  const auto in_tree = [&](const std::string& role, const std::string& name) {
    const auto all = browser_controls(tab, false);
    return std::any_of(all.begin(), all.end(),
                       [&](const Control& c) { return c.role == role && c.name == name; });
  };
  const std::string actions_hidden =
      "document.getElementById('actions').getAttribute('aria-hidden') === 'true'";
  const json::Value save = {{"tabId", tab}, {"role", "button"}, {"name", "Save order"}};
  EXPECT_EQ(value("find", save)["count"], 1);

  value("click", {{"tabId", tab}, {"locator", by_name("combobox", "Delivery date")}});
  wait_until(actions_hidden);
  json::Value found = value("find", save);
  EXPECT_EQ(found["count"], 0) << found.dump();
  EXPECT_EQ(found["hiddenByDialog"][0]["name"], "Save order") << found.dump();
  EXPECT_TRUE(in_tree("dialog", "Calendar"));

  value("press_key", {{"tabId", tab}, {"key", "Escape"}});
  wait_until("!(" + actions_hidden + ")");
  EXPECT_EQ(value("find", save)["count"], 1);
  EXPECT_FALSE(in_tree("dialog", "Calendar"));

  page_value(tab, "(document.getElementById('actions').setAttribute('aria-hidden', 'true'), true)");
  found = value("find", save);
  EXPECT_EQ(found["count"], 0) << found.dump();
  EXPECT_FALSE(found.contains("hiddenByDialog")) << found.dump();
  EXPECT_EQ(found["hiddenFromAccessibility"][0]["name"], "Save order") << found.dump();
  EXPECT_FALSE(in_tree("button", "Save order"));
  const std::string refused =
      error("click", {{"tabId", tab}, {"locator", by_name("button", "Save order")}});
  EXPECT_NE(refused.find("hidden by aria-hidden or inert on the page itself (no open dialog or "
                         "popover was found): button \"Save order\""),
            std::string::npos)
      << refused;

  page_value(tab, "(document.getElementById('actions').removeAttribute('aria-hidden'), true)");
  value("type",
        {{"tabId", tab}, {"locator", by_name("combobox", "Delivery date")}, {"text", "5/17/2030"}});
  wait_until(actions_hidden);
  value("press_key", {{"tabId", tab}, {"key", "Enter"}});
  wait_until("!(" + actions_hidden + ")");
  value("click", {{"tabId", tab}, {"locator", by_name("button", "Save order")}});
  EXPECT_EQ(page_value(tab, "document.getElementById('summary').textContent"),
            "delivery=2030-05-17");
}

// A page host around the command line's that counts what the page library asks of it, and can
// play one that cannot read the accessibility tree.
class CountingHost : public testing::TableHost {
 public:
  explicit CountingHost(headless::HeadlessHost& real) : real_(real) {}
  bool reads_tree = true;
  int library_calls = 0;
  int tree_reads = 0;

  Async<Result<std::string>> call_page_library(std::string tab, std::string op, std::string args,
                                               std::chrono::milliseconds limit) override {
    ++library_calls;
    co_return co_await real_.call_page_library(std::move(tab), std::move(op), std::move(args),
                                               limit);
  }
  Async<Result<json::Value>> accessibility_nodes(std::string tab, std::uint64_t round,
                                                 std::chrono::milliseconds limit) override {
    ++tree_reads;
    if (!reads_tree) co_return co_await PageHost::accessibility_nodes(tab, round, limit);
    co_return co_await real_.accessibility_nodes(std::move(tab), round, limit);
  }

 private:
  headless::HeadlessHost& real_;
};

TEST_F(PageToolsComponents, OnlyAPageWithComponentsAsksTheBrowsersTree) {
  const auto find = [&](CountingHost& counting, const std::string& tab, const std::string& role) {
    auto answer = rt_.run(pagelib::call_library_with_rounds(
        counting, tab, "find", json::Value{{"role", role}}, std::chrono::seconds(20)));
    EXPECT_TRUE(answer) << answer.error().text();
    auto got = answer ? std::move(answer->outcome) : fail(answer.error());
    EXPECT_TRUE(got) << (got ? "" : got.error().text());
    return got ? (*got)["count"].get<int>() : -1;
  };
  const std::string plain = open_page("/form.html");
  const std::string booking = open_components("booking.html");
  const std::string quiet = open_page("/shadow-buttons.html");
  // A change to the page the library must notice by itself: no event, one new node.
  const std::string change = "document.body.append(document.createElement('p'))";
  const struct {
    const char* what;
    std::string tab;
    bool changed;
    bool reads_tree;
    const char* role;
    int found;
    int library_calls;
    int tree_reads;
  } cases[] = {
      // A page without components: one call, no question to the browser's tree.
      {"a plain page", plain, false, true, "button", 3, 1, 0},
      // Components: the library asks once, and runs again with the answers.
      {"a page of components", booking, false, true, "radio", 2, 2, 1},
      // On a page that stays still the answers hold, and are asked for again after a change.
      {"a still page of components", quiet, false, true, "button", 5, 2, 1},
      {"the still page asked again", quiet, false, true, "button", 5, 1, 0},
      {"the still page once changed", quiet, true, true, "button", 5, 2, 1},
      // A host that cannot read the tree says so once; the library then reads alone, and the
      // radios it cannot see stay unseen.
      {"a host without the tree", booking, true, false, "radio", 0, 2, 1},
      {"that host again", booking, false, false, "radio", 0, 1, 0},
  };
  for (const auto& c : cases) {
    if (c.changed) value("evaluate", {{"tabId", c.tab}, {"expression", change}});
    CountingHost counting(*host_);
    counting.reads_tree = c.reads_tree;
    EXPECT_EQ(find(counting, c.tab, c.role), c.found) << c.what;
    EXPECT_EQ(counting.library_calls, c.library_calls) << c.what;
    EXPECT_EQ(counting.tree_reads, c.tree_reads) << c.what;
  }
}

TEST_F(PageToolsComponents, APageOfThousandsOfComponentsAnswersItsChecks) {
  // 3,000 rows whose role, name and state only the browser's tree gives: every check answers
  // as on any page, within the time the check gives the page, however long the tree takes.
  const std::string tab = open_page("/task-rows.html");
  const auto check = [&](const std::string& name, const char* state, int timeout_ms) {
    json::Value args = by_name("checkbox", name);
    args["tabId"] = tab;
    args["state"] = state;
    if (timeout_ms) args["timeoutMs"] = timeout_ms;
    return value("verify_element", args);
  };
  const struct {
    const char* what;
    Press click;  ///< pressed first (none: a look alone)
    const char* name;
    const char* state;
    int timeout_ms;
    bool pass;
  } cases[] = {
      {"a row among thousands, looked at once", {}, "Task 2999", "checked", 0, true},
      {"its state told wrong", {}, "Task 2999", "unchecked", 0, false},
      // A component in a frame, which the tree of the page's own document does not hold.
      {"a row in a frame", {}, "Archived task", "checked", 0, true},
      {"a row the page adds later, waited for", {}, "Task 3000", "unchecked", 10000, true},
      // A click ticks the row in its internals alone: the next look sees it at once.
      {"a row a click ticked", {"checkbox", "Task 10"}, "Task 10", "checked", 0, true},
      {"the row ticked again", {"checkbox", "Task 10"}, "Task 10", "unchecked", 0, true},
      // A state the page moves later, with no event and no change to the DOM: a wait sees it.
      {"a row ticked on a timer",
       {"button", "Tick the first task soon"},
       "Task 0",
       "checked",
       10000,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.click.role.empty()) {
      const json::Value clicked =
          value("click", {{"tabId", tab}, {"locator", by_name(c.click.role, c.click.name)}});
      ASSERT_EQ(clicked["clicked"], true) << clicked.dump();
    }
    const json::Value got = check(c.name, c.state, c.timeout_ms);
    EXPECT_EQ(got["pass"], c.pass) << got.dump();
  }
  // A row that never comes fails as on any page, saying what it found, not that the page
  // did not answer.
  json::Value never = by_name("checkbox", "Task 5000");
  never["tabId"] = tab;
  never["timeoutMs"] = 2000;
  auto missing = call("verify_element", never);
  ASSERT_TRUE(missing) << missing.error().text();
  const json::Value failed = tools::tool_output_to_json(std::move(*missing));
  EXPECT_EQ(failed["pass"], false) << failed.dump();
  EXPECT_EQ(failed.dump().find("did not answer"), std::string::npos) << failed.dump();
  json::Value found = by_name("checkbox", "Task 1999");
  found["tabId"] = tab;
  EXPECT_EQ(value("find", found)["count"], 1);
}

TEST_F(PageToolsComponents, NativeElementsReadTheSameInAShadowRoot) {
  // A native button reads by the library's own rule in the page and in a component's shadow
  // root alike (the browser's name would add the text a style puts before it); a component's
  // own role and name still come from the browser.
  const std::string tab = open_page("/shadow-buttons.html");
  const struct {
    json::Value locator;
    int count;
  } cases[] = {
      {by_name("button", "Save"), 2},    {by_name("button", "New: Save"), 0},
      {by_name("button", "Print"), 2},   {json::Value{{"role", "button"}}, 5},
      {by_name("button", "Publish"), 1},
  };
  for (const auto& c : cases) {
    json::Value args = c.locator;
    args["tabId"] = tab;
    const json::Value found = value("find", args);
    EXPECT_EQ(found["count"], c.count) << c.locator.dump() << " -> " << found.dump();
  }
  const std::string snap = value("snapshot", {{"tabId", tab}}).value("text", "");
  std::size_t saves = 0;
  for (std::size_t at = snap.find("button \"Save\""); at != std::string::npos;
       at = snap.find("button \"Save\"", at + 1))
    ++saves;
  EXPECT_EQ(saves, 2u) << snap;
}

// One row per component: a fresh page for the user's press and another for the program's.
class PageToolsComponentPress : public PageToolsComponents,
                                public ::testing::WithParamInterface<std::size_t> {};

TEST_P(PageToolsComponentPress, AClickByRoleAndNameDoesWhatAUsersPressDoes) {
  {
    const ComponentRow& row = component_rows()[GetParam()];
    SCOPED_TRACE(std::string(row.page) + " " + row.component + ": " + row.press.role + " \"" +
                 row.press.name + "\"");
    // A user's press at the control, on a fresh page.
    std::string tab = open_components(row.page);
    for (const Press& p : row.before) {
      const std::string before = effect(tab, p);
      press_like_a_user(tab, p.role, p.name);
      settled_effect(tab, p, before);
    }
    const std::string before = effect(tab, row.press);
    press_like_a_user(tab, row.press.role, row.press.name);
    const std::string users = settled_effect(tab, row.press, before);
    ASSERT_NE(users, before) << "a user's press changed nothing";

    // The program's click by role and name, on another fresh page.
    tab = open_components(row.page);
    for (const Press& p : row.before) {
      const std::string ready = effect(tab, p);
      const json::Value opened =
          value("click", {{"tabId", tab}, {"locator", by_name(p.role, p.name)}});
      ASSERT_EQ(opened["clicked"], true) << opened.dump();
      settled_effect(tab, p, ready);
    }
    const json::Value clicked =
        value("click", {{"tabId", tab}, {"locator", by_name(row.press.role, row.press.name)}});
    EXPECT_EQ(clicked["clicked"], true) << clicked.dump();
    EXPECT_EQ(settled_effect(tab, row.press, before), users);

    // And the check by role and name reads what the browser's tree says now.
    if (row.state) {
      const json::Value check = value("verify_element", {{"tabId", tab},
                                                         {"role", row.press.role},
                                                         {"name", row.press.name},
                                                         {"exact", true},
                                                         {"state", *row.state},
                                                         {"timeoutMs", 2000}});
      EXPECT_EQ(check["pass"], true) << check.dump();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PageToolsComponents, PageToolsComponentPress,
                         ::testing::Range<std::size_t>(0, component_rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name;
                           for (char c : std::string(component_rows()[info.param].component))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name + "_" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace velkor
