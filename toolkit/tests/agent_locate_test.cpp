// Locators and actions: matching, the error texts with their hints, points and covers,
// synthetic input, typing, selecting, keys, scrolling and uploads.
#include <gtest/gtest.h>

#include "agent_test_support.hpp"
#include "json/value_fwd.hpp"

namespace json = velkor::json;

using velkor::testing::AgentPage;

TEST(AgentLocate, LocatorErrorsAndMatches) {
  AgentPage p;
  p.open("/locators.html");
  struct Case {
    json::Value locator;
    std::string error;  ///< empty: the locator resolves
  };
  const std::vector<Case> cases = {
      {"button", "a locator is an object {role, name, text, css, nth, exact}"},
      {json::Value::object(), "a locator needs role, name, text or css"},
      {{{"css", "   "}}, "a locator needs role, name, text or css"},
      {{{"css", "button["}}, "invalid CSS selector \"button[\""},
      {{{"role", "button"}, {"name", "save"}},
       "2 elements match role=button name~\"save\": button \"Save changes\" [ref=e1], button "
       "\"Save draft\" [ref=e2]. "
       "Pass nth (0-based), exact=true, or a ref"},
      {{{"role", "button"}, {"name", "save"}, {"nth", 2}},
       "nth=2 but 2 element(s) match role=button name~\"save\" nth=2"},
      {{{"role", "button"}, {"name", "Item"}},
       "7 elements match role=button name~\"Item\": button \"Item\" [ref=e3], button \"Item\" "
       "[ref=e4], button \"Item\" "
       "[ref=e5], button \"Item\" [ref=e6], button \"Item\" [ref=e7], button \"Item\" [ref=e8], …. "
       "Pass nth (0-based), "
       "exact=true, or a ref"},
      {{{"role", "checkbox"}}, "no visible element matches role=checkbox"},
      {{{"role", "link"}, {"name", "nothing like it"}},
       "no visible element matches role=link name~\"nothing like it\". Visible link elements: link "
       "\"Timestamped link\" [ref=e9]"},
      {{{"role", "button"}, {"name", "save changes"}, {"exact", true}},
       "no visible element matches role=button name=\"save changes\". Visible button elements: "
       "button \"Save changes\" "
       "[ref=e1], button \"Save draft\" [ref=e2], button \"Go\" [ref=e10], button \"Item\" "
       "[ref=e3], button \"Item\" "
       "[ref=e4], button \"Item\" [ref=e5]"},
      {{{"role", "button"}, {"name", "Save changes"}, {"exact", true}}, ""},
      {{{"role", "button"}, {"name", "save"}, {"nth", 1}}, ""},
      {{{"text", "needle"}}, ""},
  };
  for (const auto& c : cases) {
    const json::Value a = p.answer("click", {{"locator", c.locator}});
    if (c.error.empty())
      EXPECT_EQ(a["ok"], true) << c.locator.dump() << a.dump();
    else
      EXPECT_EQ(a.value("error", ""), c.error) << c.locator.dump();
  }
  // A text locator resolves to the innermost element holding the text.
  const json::Value f = p.value("find", {{"text", "needle"}});
  EXPECT_EQ(f["count"], 1);
  EXPECT_EQ(f["matches"][0]["text"], "needle text here");
  EXPECT_EQ(f["matches"][0]["role"], nullptr);
  // find lists matches with refs, texts, values and states.
  const json::Value saves = p.value("find", {{"role", "button"}, {"name", "save"}, {"limit", 1}});
  EXPECT_EQ(saves["count"], 2);
  EXPECT_EQ(
      saves["matches"],
      json::Value::parse(R"([{"name":"Save changes","obscuredBy":null,"ref":"e1","role":"button",
      "states":[],"text":"Save changes","value":null}])"));
}

TEST(AgentLocate, HiddenMatchesExplainWhatIsOnTop) {
  AgentPage p;
  p.open("/modal.html");
  EXPECT_EQ(p.error("click", {{"locator", {{"role", "button"}, {"name", "Buy"}}}}),
            "no visible element matches role=button name~\"Buy\". 1 element(s) match but are "
            "hidden from the page "
            "while something else is open on top: button \"Buy now\" [ref=e2]; covered by dialog "
            "\"Newsletter\" "
            "[ref=e3]. Close it (Escape or its close button) and retry");
  const json::Value f = p.value("find", {{"role", "button"}, {"name", "Buy"}});
  EXPECT_EQ(f["count"], 0);
  EXPECT_EQ(f["hiddenByDialog"][0]["ref"], "e2");
  EXPECT_EQ(f["hiddenByDialog"][0]["obscuredBy"]["role"], "dialog");
  p.open("/inert.html");
  EXPECT_EQ(p.error("click", {{"locator", {{"text", "Frozen"}}}}),
            "no visible element matches text~\"Frozen\". 1 element(s) match but are hidden by "
            "aria-hidden or inert on "
            "the page itself (no open dialog or popover was found): button \"Frozen\" [ref=e1]");
}

TEST(AgentLocate, PointFindsTheClickableSpotAndWhatCoversIt) {
  AgentPage p;
  p.open("/locators.html");
  // Out of view: brought into view, the centre hits.
  const json::Value far = p.value("point", {{"locator", {{"css", "#far"}}}});
  EXPECT_EQ(far["obscuredBy"], nullptr);
  EXPECT_GT(far["y"].get<double>(), 0);
  EXPECT_LT(far["y"].get<double>(), far["viewport"]["h"].get<double>());
  // A trusted click at that point reaches the element, and the probe saw it.
  p.tab().click_at(far["x"], far["y"]);
  const json::Value probe = p.value("probe");
  EXPECT_EQ(probe["armed"], true);
  EXPECT_EQ(probe["trustedClick"], true);
  EXPECT_EQ(probe["clickOnTarget"], true);
  EXPECT_EQ(probe["untrusted"], 0);
  // A button under the fixed banner: the centre, and the banner named with its ref.
  const json::Value under = p.value("point", {{"locator", {{"css", "#under"}}}});
  EXPECT_EQ(under["obscuredBy"]["role"], "banner");
  EXPECT_EQ(under["obscuredBy"]["name"], "Cookie banner");
  EXPECT_EQ(under["obscuredBy"]["tag"], "div");
  EXPECT_TRUE(under["obscuredBy"]["ref"].is_string());
  p.page("document.getElementById('under').disabled = true");
  EXPECT_EQ(p.error("point", {{"locator", {{"css", "#under"}}}}), "the element is disabled");
}

// Before a trusted press, the page says whether it would reach the element the last point aimed
// at: a frame later, the element is where point measured it, nothing that moves it is running,
// and the topmost element at the point, from the top window down through same-origin frames,
// is it or inside it. Otherwise it names what the point reached.
TEST(AgentLocate, AHitTestSaysWhetherAPressWouldReachTheAimedElement) {
  AgentPage p;
  p.open("/basic.html");
  const json::Value save = {{"locator", {{"role", "button"}, {"name", "Save changes"}}}};
  const auto hit_test = [&p](const json::Value& point) {
    return p.value("hitTest", {{"x", point["x"]}, {"y", point["y"]}});
  };
  json::Value point = p.value("point", save);
  EXPECT_EQ(hit_test(point), json::Value::parse(R"({"doc":")" + point["doc"].get<std::string>() +
                                                R"(","hit":null,"moved":false,"onTarget":true})"));

  // A hover effect that only repaints it does not move it.
  p.page(
      "{ const s = document.getElementById('save'); s.style.transition = 'background-color 5s'; "
      "getComputedStyle(s).backgroundColor; s.style.backgroundColor = 'red'; } true");
  EXPECT_EQ(hit_test(p.value("point", save))["onTarget"], true);

  // The element slid away after it was aimed at: the point reaches what is there now.
  point = p.value("point", save);
  p.page(
      "{ const s = document.getElementById('save'); s.style.transition = 'transform 5s'; "
      "getComputedStyle(s).transform; s.style.transform = 'translateX(400px)'; } true");
  json::Value got = hit_test(point);
  EXPECT_EQ(got["moved"], true) << got.dump();
  EXPECT_EQ(got["onTarget"], false);
  p.page("document.getElementById('save').style.cssText = ''; true");

  // A layer laid over it after it was aimed at is named.
  point = p.value("point", save);
  p.page(
      "{ const d = document.createElement('div'); d.id = 'layer'; d.setAttribute('role', 'dialog');"
      "d.setAttribute('aria-label', 'Sign up'); d.style.cssText = 'position: fixed; inset: 0';"
      "document.body.appendChild(d); } true");
  got = hit_test(point);
  EXPECT_EQ(got["moved"], false) << got.dump();
  EXPECT_EQ(got["onTarget"], false);
  EXPECT_EQ(got["hit"].get<std::string>().rfind("dialog \"Sign up\" [ref=e", 0), 0u) << got.dump();

  // Replaced by a re-render, it is not there any more.
  p.page("document.getElementById('layer').remove(); true");
  point = p.value("point", save);
  p.page("{ const s = document.getElementById('save'); s.replaceWith(s.cloneNode(true)); } true");
  EXPECT_EQ(hit_test(point)["moved"], true);

  // Through a same-origin frame to its element; a frame of another origin is itself reached;
  // something of the page around a frame that lies over it covers the element in it.
  p.open("/shotframes.html?other=" + p.other.url("/forms.html"));
  const json::Value inner = {{"locator", {{"css", "#inner"}}}};
  point = p.value("point", inner);
  EXPECT_EQ(point["obscuredBy"], nullptr) << point.dump();
  EXPECT_EQ(hit_test(point)["onTarget"], true);
  EXPECT_EQ(hit_test(p.value("point", {{"locator", {{"css", "#other"}}}}))["onTarget"], true);
  p.page(
      "{ const d = document.createElement('div'); d.setAttribute('role', 'banner');"
      "d.setAttribute('aria-label', 'Offer'); d.style.cssText = 'position: fixed; left: 150px; "
      "top: 50px; width: 400px; height: 200px'; document.body.appendChild(d); } true");
  EXPECT_EQ(p.value("point", inner)["obscuredBy"]["name"], "Offer");
}

// An element that a box clips (a panel that scrolls its overflow, the same inside a frame in
// such a panel) is out of view, not covered: point scrolls every box around it until it shows
// and aims inside the part that shows, and find names no cover for it. An element bigger than
// its box is aimed at within what the box shows of it.
TEST(AgentLocate, AnElementInsideAScrollingBoxIsScrolledIntoViewNotCovered) {
  AgentPage p;
  p.open("/basic.html");
  p.page(
      "{ const box = document.createElement('div'); box.id = 'panel';"
      "box.style.cssText = 'height: 180px; width: 300px; overflow: auto';"
      "box.innerHTML = '<p style=\"height: 260px; margin: 0\">Rarely changed</p>"
      "<button id=\"deep\">Deep</button><div id=\"tall\" tabindex=\"0\" "
      "style=\"height: 600px; background: #eee\">Tall</div>';"
      "document.body.prepend(box);"
      "const frameBox = document.createElement('div'); frameBox.id = 'framebox';"
      "frameBox.style.cssText = 'height: 180px; width: 300px; overflow: auto';"
      "frameBox.innerHTML = '<iframe src=\"/inner.html\" style=\"height: 500px; border: 0\">"
      "</iframe>'; box.after(frameBox); } true");
  const json::Value found = p.value("find", {{"css", "#deep"}});
  ASSERT_EQ(found["count"], 1) << found.dump();
  EXPECT_EQ(found["matches"][0]["obscuredBy"], nullptr) << found.dump();
  const auto lands_on = [&p](const json::Value& point, const std::string& id) {
    return p.page("(() => { let d = document; let x = " + point["x"].dump() +
                  "; let y = " + point["y"].dump() +
                  "; for (;;) { const h = d.elementFromPoint(x, y); const f = h && "
                  "h.contentDocument; if (!f) return h ? h.id || h.localName : null; const r = "
                  "h.getBoundingClientRect(); x -= r.left; y -= r.top; d = f; } })()")
               .get<std::string>() == id;
  };
  for (const std::string id : {"deep", "tall"}) {
    const json::Value point = p.value("point", {{"locator", {{"css", "#" + id}}}});
    EXPECT_EQ(point["obscuredBy"], nullptr) << id << point.dump();
    EXPECT_TRUE(lands_on(point, id)) << id << point.dump();
  }
  EXPECT_GT(p.page("document.getElementById('panel').scrollTop").get<double>(), 0);
  // In the frame, 260 px down its document, the frame's own box is scrolled too.
  p.page(
      "new Promise((go) => { const f = document.querySelector('#framebox iframe'); "
      "const ready = () => { const d = f.contentDocument; d.body.insertAdjacentHTML('afterbegin', "
      "'<div style=\"height: 260px\"></div>'); d.body.insertAdjacentHTML('beforeend', "
      "'<button id=\"framed\">Framed</button>'); go(true); }; "
      "if (f.contentDocument && f.contentDocument.readyState === 'complete') ready(); "
      "else f.addEventListener('load', ready); })");
  const json::Value framed =
      p.value("point", {{"locator", {{"role", "button"}, {"name", "Framed"}}}});
  EXPECT_EQ(framed["obscuredBy"], nullptr) << framed.dump();
  EXPECT_TRUE(lands_on(framed, "framed")) << framed.dump();
  EXPECT_GT(p.page("document.getElementById('framebox').scrollTop").get<double>(), 0);
}

// A press that would reach another element than the one the hit test cleared is stopped in
// the page before any of the page's listeners hear it, and the probe says so; the guard ends
// with that press, so the next press reaches whatever is there. A press that reaches the
// element goes through.
TEST(AgentLocate, APressThatReachesAnotherElementIsStoppedBeforeThePageHearsIt) {
  AgentPage p;
  p.open("/basic.html");
  p.page(
      "window.heard = []; for (const t of ['pointerdown', 'mousedown', 'pointerup', 'mouseup', "
      "'click']) { document.addEventListener(t, (e) => heard.push(t + ' ' + "
      "(e.target.id || e.target.localName)), true); } true");
  const json::Value save = {{"locator", {{"role", "button"}, {"name", "Save changes"}}}};
  json::Value point = p.value("point", save);
  ASSERT_EQ(p.value("hitTest", {{"x", point["x"]}, {"y", point["y"]}, {"presses", 1}})["onTarget"],
            true);
  // Between the look and the press, a banner slides over the button.
  p.page(
      "{ const b = document.createElement('div'); b.id = 'banner'; b.textContent = 'Offer';"
      "const r = document.getElementById('save').getBoundingClientRect();"
      "b.style.cssText = 'position: fixed; z-index: 9; left: ' + (r.left - 20) + 'px; top: ' + "
      "(r.top - 20) + 'px; width: ' + (r.width + 40) + 'px; height: ' + (r.height + 40) + 'px; "
      "background: #fee'; document.body.appendChild(b); } true");
  p.tab().click_at(point["x"], point["y"]);
  EXPECT_EQ(p.page("heard.join(', ')"), "") << "the page heard the stopped press";
  const json::Value stopped = p.value("probe")["pressStopped"];
  EXPECT_EQ(stopped["heard"], false) << stopped.dump();
  EXPECT_EQ(stopped["hit"].get<std::string>().rfind("div \"Offer\" [ref=e", 0), 0u)
      << stopped.dump();
  // The guard ended with the press: the next one reaches the banner and the page hears it.
  p.tab().click_at(point["x"], point["y"]);
  EXPECT_EQ(p.page("heard.join(', ')"),
            "pointerdown banner, mousedown banner, pointerup banner, mouseup banner, click banner");
  // Without the banner, a cleared press reaches the button and nothing is stopped.
  p.page("document.getElementById('banner').remove(); heard.length = 0; true");
  point = p.value("point", save);
  ASSERT_EQ(p.value("hitTest", {{"x", point["x"]}, {"y", point["y"]}, {"presses", 1}})["onTarget"],
            true);
  p.tab().click_at(point["x"], point["y"]);
  EXPECT_EQ(p.page("heard.join(', ')"),
            "pointerdown save, mousedown save, pointerup save, mouseup save, click save");
  EXPECT_EQ(p.value("probe")["pressStopped"], nullptr);
}

// A point on a control's own label, or inside that label, is a point on the control: a switch
// whose input is a clipped pixel is not covered by its own track, and is aimed at through its
// label; the guard lets the click the label passes on reach the control. A link inside the
// label takes its press for itself.
TEST(AgentLocate, AControlsOwnLabelIsThePlaceToPressIt) {
  AgentPage p;
  p.open("/basic.html");
  p.page(
      "document.body.insertAdjacentHTML('afterbegin', '<style>.sr { position: absolute; width: "
      "1px; height: 1px; margin: -1px; overflow: hidden; clip: rect(0, 0, 0, 0); border: 0; "
      "padding: 0 } .track { display: inline-block; width: 36px; height: 20px }</style>"
      "<label id=\"switch\"><input type=\"checkbox\" class=\"sr\" id=\"alerts\"><span "
      "class=\"track\"></span><span>Email alerts</span></label><p><input type=\"checkbox\" "
      "id=\"terms\"> <label for=\"terms\" id=\"terms-label\">I have read them all, and I accept "
      "the <a href=\"#terms\" id=\"terms-link\">terms</a></label></p>'); true");
  const json::Value alerts = {{"locator", {{"role", "checkbox"}, {"name", "Email alerts"}}}};
  const json::Value found = p.value("find", alerts["locator"]);
  ASSERT_EQ(found["count"], 1) << found.dump();
  EXPECT_EQ(found["matches"][0]["obscuredBy"], nullptr) << found.dump();
  const json::Value point = p.value("point", alerts);
  EXPECT_EQ(point["obscuredBy"], nullptr) << point.dump();
  EXPECT_TRUE(point["throughLabel"]["ref"].is_string()) << point.dump();
  EXPECT_EQ(p.value("hitTest", {{"x", point["x"]}, {"y", point["y"]}, {"presses", 1}})["onTarget"],
            true);
  p.tab().click_at(point["x"], point["y"]);
  EXPECT_EQ(p.page("document.getElementById('alerts').checked"), true);

  // The label of a visible checkbox, aimed at as the target: its click reaches the box.
  const json::Value label = p.value("point", {{"locator", {{"css", "#terms-label"}}}});
  EXPECT_FALSE(label.contains("throughLabel")) << label.dump();
  ASSERT_EQ(p.value("hitTest", {{"x", label["x"]}, {"y", label["y"]}, {"presses", 1}})["onTarget"],
            true);
  p.tab().click_at(label["x"], label["y"]);
  EXPECT_EQ(p.page("document.getElementById('terms').checked"), true);
  EXPECT_EQ(p.value("probe")["pressStopped"], nullptr);

  // Armed on the checkbox, a press on the link inside its label is beside it.
  const json::Value link = p.value("point", {{"locator", {{"css", "#terms-link"}}}});
  p.value("point", {{"locator", {{"css", "#terms"}}}});
  p.tab().click_at(link["x"], link["y"]);
  EXPECT_EQ(p.value("probe")["pressOnTarget"]["down"], false);
  EXPECT_EQ(p.page("document.getElementById('terms').checked"), true);
}

TEST(AgentLocate, ClickTypeSelectAndKeys) {
  AgentPage p;
  p.open("/forms.html");
  const json::Value clicked =
      p.value("click", {{"locator", {{"role", "button"}, {"name", "Count"}}}, {"clickCount", 2}});
  EXPECT_EQ(clicked["clicked"], true);
  EXPECT_EQ(p.page("document.getElementById('counter').textContent"), "Clicked 2");

  // Synthetic typing through the native setter, with the events a framework listens to.
  const json::Value typed =
      p.value("type", {{"locator", {{"role", "textbox"}, {"name", "Name"}}}, {"text", "Ada"}});
  EXPECT_EQ(typed["typed"], 3);
  EXPECT_EQ(typed["submitted"], nullptr);
  p.value("type", {{"ref", typed["ref"]}, {"text", " Lovelace"}, {"append", true}});
  EXPECT_EQ(p.page("document.getElementById('name').value"), "Ada Lovelace");
  EXPECT_EQ(p.page("events.slice(0, 2).join()"), "input:name,change:name");
  p.value("type", {{"locator", {{"css", "#ce"}}}, {"text", "new text"}});
  EXPECT_EQ(p.page("document.getElementById('ce').textContent"), "new text");
  const json::Value sub =
      p.value("type", {{"locator", {{"css", "#name"}}}, {"text", "x"}, {"submit", true}});
  EXPECT_EQ(sub["submitted"], "form");
  EXPECT_EQ(p.page("window.submitted"), 1);

  struct Refusal {
    json::Value args;
    std::string error;
  };
  const std::vector<Refusal> refusals = {
      {{{"locator", {{"css", "#pw"}}}, {"text", "secret"}},
       "typing into a password field is off. The user can enable it in Velkor → Settings → "
       "Developer → \"Type into "
       "password fields\""},
      {{{"locator", {{"css", "#ro"}}}, {"text", "x"}}, "the element is disabled or read-only"},
      {{{"locator", {{"css", "#counter"}}}, {"text", "x"}},
       "the element is not a text field (button)"},
      {{{"text", "x"}}, "no element has focus: pass ref or locator, or click the field first"},
  };
  p.page("document.activeElement.blur()");
  for (const auto& r : refusals) EXPECT_EQ(p.error("type", r.args), r.error) << r.args.dump();
  EXPECT_EQ(
      p.value("type",
              {{"locator", {{"css", "#pw"}}}, {"text", "pw"}, {"allowPassword", true}})["typed"],
      2);

  // Trusted typing: focus and select, then check what the field holds.
  const json::Value ff =
      p.value("focusField", {{"locator", {{"css", "#name"}}}, {"text", "line one\nline two"}});
  EXPECT_EQ(ff["multiline"], false);
  EXPECT_EQ(ff["focused"], true);
  EXPECT_EQ(ff["sensitive"], false);
  p.client().send("Input.insertText", {{"text", "line oneline two"}}, p.tab().session());
  EXPECT_EQ(p.value("checkField"),
            json::Value::parse(
                R"({"changed":true,"doc":")" + std::string(ff["doc"]) +
                R"(","expectedLength":16,"known":true,"length":16,"matches":true,"received":true,)"
                R"("strokes":1})"));
  const json::Value otp =
      p.value("focusField", {{"locator", {{"css", "#otp"}}}, {"text", "12345"}});
  EXPECT_EQ(otp["sensitive"], true);
  p.client().send("Input.insertText", {{"text", "123"}}, p.tab().session());
  const json::Value check = p.value("checkField");
  EXPECT_EQ(check["matches"], false);
  EXPECT_EQ(check["length"], 3);
  EXPECT_EQ(check["expectedLength"], 5);
  EXPECT_FALSE(check.contains("value"));
  // With the focused field as the target.
  EXPECT_EQ(p.value("focusField", {{"text", "abc"}})["ref"], otp["ref"]);

  // select by value or by label; an unknown value changes nothing.
  EXPECT_EQ(p.value("select", {{"locator", {{"css", "#lang"}}}, {"values", "French"}})["selected"],
            "fr");
  EXPECT_EQ(
      p.value("select", {{"locator", {{"css", "#multi"}}}, {"values", {"r", "Blue"}}})["selected"],
      json::Value({"r", "b"}));
  EXPECT_EQ(p.error("select", {{"locator", {{"css", "#lang"}}}, {"values", "de"}}),
            "no option matches [\"de\"]");
  EXPECT_EQ(p.page("document.getElementById('lang').value"), "fr");
  EXPECT_EQ(p.error("select", {{"locator", {{"css", "#name"}}}, {"values", "x"}}),
            "the element is not a <select> (input)");
  // Nobody can choose in a disabled list.
  p.page("document.getElementById('lang').disabled = true");
  EXPECT_EQ(p.error("select", {{"locator", {{"css", "#lang"}}}, {"values", "English"}}),
            "the element is disabled");
  EXPECT_EQ(p.page("document.getElementById('lang').value"), "fr");

  // Keys.
  const std::string unsupported =
      "unsupported key: use names like Enter, Tab, Escape, ArrowDown, a, Shift+Tab";
  EXPECT_EQ(p.error("pressKey", {{"key", "Control+Shift+Alt+Meta+a"}}), unsupported);
  EXPECT_EQ(p.error("pressKey", {{"key", "NotARealKeyName"}}), unsupported);
  EXPECT_EQ(p.value("pressKey", {{"key", "Enter"}, {"locator", {{"css", "#name"}}}})["effect"],
            "submitted");
  EXPECT_EQ(p.page("window.submitted"), 2);
  p.value("pressKey", {{"key", "Shift+Tab"}, {"locator", {{"css", "#pw"}}}});
  EXPECT_EQ(p.page("document.activeElement.id"), "name");
  const json::Value ft = p.value("focusTarget", {{"locator", {{"css", "#cb"}}}});
  EXPECT_EQ(ft["focused"], true);
  EXPECT_EQ(ft["editable"], false);
  EXPECT_EQ(ft["activeTag"], "input");
  EXPECT_EQ(ft["focusUnknown"], false);

  // Unsent input is counted, passwords never looked at.
  EXPECT_EQ(p.value("dirtyForms")["dirty"], 4);  // name, otp, lang and multi; never the password
}

TEST(AgentLocate, ScrollAndUploads) {
  AgentPage p;
  p.open("/locators.html");
  const json::Value down = p.value("scroll", {{"to", "bottom"}});
  EXPECT_GT(down["scrollY"].get<double>(), 1000);
  const json::Value top = p.value("scroll", {{"to", "top"}});
  EXPECT_EQ(top["scrollY"], 0);
  const json::Value by = p.value("scroll", {{"dy", 300}});
  EXPECT_EQ(by["scrollY"], 300);
  EXPECT_EQ(by["fingerprint"], nullptr);

  p.open("/forms.html");
  const json::Value t = p.value("uploadTarget", {{"locator", {{"css", "#filelabel"}}}});
  EXPECT_EQ(t["via"], "label");
  EXPECT_EQ(t["multiple"], true);
  const std::string ref = t["ref"];
  const std::string token = "0123456789abcdef";
  struct Case {
    json::Value args;
    std::string error;
  };
  const std::vector<Case> refusals = {
      {{{"token", "XYZ"}, {"ref", ref}, {"files", json::Value::array()}}, "bad upload token"},
      {{{"token", token}, {"ref", ref}, {"files", json::Value::array()}},
       "an upload takes 1 to 10 files"},
      {{{"token", token},
        {"ref", ref},
        {"files", json::Value::array({{{"name", "big"}, {"size", 26 * 1024 * 1024}}})}},
       "a file of the upload is not valid"},
  };
  for (const auto& c : refusals) EXPECT_EQ(p.error("uploadBegin", c.args), c.error);
  const json::Value one = p.value("uploadTarget", {{"locator", {{"css", "#file"}}}});
  EXPECT_EQ(p.error("uploadBegin", {{"token", token},
                                    {"ref", one["ref"]},
                                    {"files", json::Value::array({{{"name", "a"}, {"size", 1}},
                                                                  {{"name", "b"}, {"size", 1}}})}}),
            "the input takes one file (no multiple attribute)");
  EXPECT_EQ(p.value("uploadBegin", {{"token", token},
                                    {"ref", ref},
                                    {"files", json::Value::array({{{"name", "a.txt"},
                                                                   {"type", "text/plain"},
                                                                   {"size", 5}}})}})["staged"],
            1);
  EXPECT_EQ(p.error("uploadApply", {{"token", token}}),
            "the upload is incomplete: nothing was attached");
  const std::string token2 = "fedcba9876543210";
  p.value(
      "uploadBegin",
      {{"token", token2},
       {"ref", ref},
       {"files", json::Value::array({{{"name", "a.txt"}, {"type", "text/plain"}, {"size", 5}}})}});
  EXPECT_EQ(p.error("uploadChunk", {{"token", token2}, {"i", 0}, {"data", "aGVsbG8gd29ybGQ="}}),
            "more bytes than the file declared");
  EXPECT_EQ(p.value("uploadChunk", {{"token", token2}, {"i", 0}, {"data", "aGVsbG8="}})["got"], 5);
  const json::Value applied = p.value("uploadApply", {{"token", token2}});
  EXPECT_EQ(applied["attached"],
            json::Value::parse(R"([{"name":"a.txt","size":5,"type":"text/plain"}])"));
  EXPECT_EQ(p.page("document.getElementById('file2').files[0].name"), "a.txt");
  EXPECT_EQ(p.page("events.includes('change:file2')"), true);
  EXPECT_EQ(p.error("uploadApply", {{"token", token2}}),
            "the upload was lost (the page changed or took too long): nothing was attached");
  EXPECT_EQ(p.value("uploadAbort", {{"token", "nothing"}})["aborted"], true);
}

// What the snapshot names, a locator finds: a calendar's day with no role of its own that the
// pointer cursor marks as clickable is `generic "May 10, 2030" [clickable]` there, and a test
// that copies that role or name reaches it. An element the snapshot leaves unnamed (no role,
// no pointer) is not found by its label, and the named controls beside it are found as before.
TEST(AgentLocate, WhatTheSnapshotNamesALocatorFinds) {
  AgentPage p;
  p.server.page("/calendar.html", R"(<!doctype html><title>Calendar</title><style>
.day { cursor: pointer; display: inline-block; width: 2em; }
.day:hover { background: #eef; }
</style><div class="days">
<span class="day" aria-label="May 9, 2030" tabindex="-1">9</span><span class="day" aria-label="May 10, 2030" tabindex="-1">10</span><span aria-label="May 11, 2030">11</span>
</div><button onclick="this.textContent = 'Saved'">Save</button>)");
  p.open("/calendar.html");
  const std::string tree = p.value("snapshot")["tree"];
  ASSERT_NE(tree.find("generic \"May 10, 2030\" [clickable]"), std::string::npos) << tree;
  ASSERT_EQ(tree.find("May 11, 2030"), std::string::npos) << tree;
  struct Case {
    json::Value locator;
    int count;
  };
  const std::vector<Case> cases = {
      {{{"name", "May 10, 2030"}}, 1},
      {{{"name", "May 10, 2030"}, {"exact", true}}, 1},
      {{{"role", "generic"}, {"name", "May 10, 2030"}}, 1},
      {{{"role", "generic"}, {"name", "May 10"}}, 1},
      {{{"role", "generic"}, {"name", "May"}}, 2},
      {{{"name", "May 11, 2030"}}, 0},
      {{{"role", "button"}, {"name", "May 10, 2030"}}, 0},
      {{{"name", "Save"}, {"exact", true}}, 1},
      {{{"role", "button"}, {"name", "Save"}}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p.value("find", c.locator)["count"], c.count) << c.locator.dump();
  }
  // The day found by the snapshot's name is the one a click reaches.
  const json::Value day =
      p.value("find", {{"name", "May 10, 2030"}, {"exact", true}})["matches"][0];
  EXPECT_NE(tree.find("[ref=" + day["ref"].get<std::string>() + "]"), std::string::npos)
      << day.dump() << "\n"
      << tree;
}

// The search walks at most 40,000 elements: on a larger page a locator that finds nothing says
// that it looked at part of the page only, for actions and for checks alike.
TEST(AgentLocate, APageBeyondTheWalkSaysWhatWasSearched) {
  AgentPage p;
  p.open("/basic.html");
  p.page(
      "const box = document.createElement('div'); for (let i = 0; i < 200000; i++) "
      "box.appendChild(document.createElement('span')); document.body.appendChild(box); "
      "const b = document.createElement('button'); b.textContent = 'Last button'; b.id = 'last'; "
      "document.body.appendChild(b); true");
  const std::string cut = "; the page has more than 40000 elements; searched the first 40000";
  EXPECT_EQ(p.error("point", {{"locator", {{"role", "button"}, {"name", "Last button"}}}})
                .rfind("no visible element matches role=button name~\"Last button\"" + cut, 0),
            0u);
  const json::Value checked =
      p.value("verifyElement", {{"role", "button"}, {"name", "Last button"}, {"state", "visible"}});
  EXPECT_EQ(checked["pass"], false);
  EXPECT_EQ(checked["evidence"].get<std::string>().rfind(
                "no visible element matches role=button name~\"Last button\"" + cut, 0),
            0u)
      << checked.dump();
  // A match within the walk is found as before, and a miss on a small page says nothing of it.
  EXPECT_EQ(p.value("find", {{"role", "button"}, {"name", "Save changes"}})["count"], 1);
  // A CSS locator asks the document itself, past the walk's bound, with the walk's other
  // filters: a role beside it, and nothing that aria-hidden hides.
  const json::Value last = p.value("find", {{"css", "#last"}, {"role", "button"}});
  EXPECT_EQ(last["count"], 1) << last.dump();
  EXPECT_EQ(last["matches"][0]["name"], "Last button");
  EXPECT_EQ(p.value("point", {{"locator", {{"css", "#last"}}}})["obscuredBy"], nullptr);
  EXPECT_EQ(p.value("find", {{"css", "#last"}, {"role", "link"}})["count"], 0);
  p.page("document.getElementById('last').setAttribute('aria-hidden', 'true'); true");
  const json::Value hidden = p.value("find", {{"css", "#last"}});
  EXPECT_EQ(hidden["count"], 0);
  EXPECT_EQ(hidden["hiddenFromAccessibility"].size(), 1u) << hidden.dump();
  p.open("/basic.html");
  EXPECT_EQ(p.error("point", {{"locator", {{"role", "button"}, {"name", "Last button"}}}})
                .find("searched the first"),
            std::string::npos);
}

// The probe tells where the trusted presses went: onto the armed element (or a label of it),
// or beside it, and what they reached instead.
TEST(AgentLocate, TheProbeTellsWhereThePressWent) {
  AgentPage p;
  p.open("/basic.html");
  const json::Value save =
      p.value("point", {{"locator", {{"role", "button"}, {"name", "Save changes"}}}});
  p.tab().click_at(save["x"], save["y"]);
  EXPECT_EQ(p.value("probe")["pressOnTarget"],
            json::Value({{"down", true}, {"up", true}, {"hit", nullptr}}));
  // The element jumps away as the button goes down: the release is beside it.
  p.value("point", {{"locator", {{"role", "button"}, {"name", "Save changes"}}}});
  p.page(
      "const s = document.getElementById('save'); s.addEventListener('mousedown', () => { "
      "s.style.transform = 'translateY(300px)'; }); true");
  p.tab().click_at(save["x"], save["y"]);
  const json::Value moved = p.value("probe")["pressOnTarget"];
  EXPECT_EQ(moved["down"], true);
  EXPECT_EQ(moved["up"], false);
  EXPECT_TRUE(moved["hit"].is_string()) << moved.dump();
  // Armed on the e-mail field, a press on the heading is beside it, on its label is on it.
  const json::Value heading =
      p.value("point", {{"locator", {{"role", "heading"}, {"name", "Welcome"}}}});
  p.value("point", {{"locator", {{"role", "textbox"}, {"name", "Email"}}}});
  p.tab().click_at(heading["x"], heading["y"]);
  const json::Value beside = p.value("probe")["pressOnTarget"];
  EXPECT_EQ(beside["down"], false);
  EXPECT_EQ(beside["hit"].get<std::string>().rfind("heading \"Welcome\" [ref=e", 0), 0u)
      << beside.dump();
  const json::Value label = p.value("point", {{"locator", {{"text", "Email"}, {"css", "label"}}}});
  p.value("point", {{"locator", {{"role", "textbox"}, {"name", "Email"}}}});
  p.tab().click_at(label["x"], label["y"]);
  EXPECT_EQ(p.value("probe")["pressOnTarget"]["down"], true);
}
