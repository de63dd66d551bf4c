// Action markers, cues and screenshot covers: drawn where the library's own reading never
// sees them, and checked for tampering before a picture is kept.
#include <gtest/gtest.h>

#include <thread>

#include "agent_test_support.hpp"
#include "json/value_fwd.hpp"
#include "png_image.hpp"
#include "util/digest.hpp"

namespace json = velkor::json;

using velkor::testing::AgentPage;

TEST(AgentMarks, MarkersAndCues) {
  AgentPage p;
  p.open("/forms.html");
  const std::string tree_before = p.value("snapshot")["tree"];
  const json::Value m = p.value("markAction", {{"locator", {{"css", "#pw"}}},
                                               {"caption", "Type {text}"},
                                               {"typed", "hunter2"},
                                               {"holdMs", 15000}});
  EXPECT_EQ(m["found"], true);
  EXPECT_EQ(m["sensitive"], true);
  EXPECT_EQ(m["password"], true);
  EXPECT_TRUE(m["box"].is_object());
  // The marker is invisible to the library's reading and hit tests.
  EXPECT_EQ(p.value("snapshot")["tree"], tree_before);
  EXPECT_EQ(p.value("point", {{"locator", {{"css", "#pw"}}}})["obscuredBy"], nullptr);
  EXPECT_EQ(p.page("document.querySelector('velkor-test-marker').shadowRoot"), nullptr);
  // While a test-run marker shows, cues draw nothing.
  EXPECT_EQ(p.value("cue", {{"kind", "click"}, {"locator", {{"css", "#name"}}}}),
            json::Value({{"drawn", false}}));
  // A target that does not resolve draws the caption alone.
  const json::Value lone =
      p.value("markAction", {{"locator", {{"css", "#missing"}}}, {"caption", "Step 2"}});
  EXPECT_EQ(lone["found"], false);
  EXPECT_EQ(lone["box"], nullptr);
  EXPECT_EQ(p.value("clearMarks"), json::Value({{"cleared", true}}));
  EXPECT_EQ(p.page("document.querySelector('velkor-test-marker')"), nullptr);
  const json::Value cue =
      p.value("cue", {{"kind", "type"}, {"locator", {{"css", "#name"}}}, {"moveMs", 0}});
  EXPECT_EQ(cue["drawn"], true);
  EXPECT_EQ(p.value("cue", {{"kind", "fetch"}, {"method", "POST"}, {"path", "/api"}})["drawn"],
            true);
  EXPECT_EQ(p.value("cueHide"), json::Value({{"hidden", true}}));
}

namespace {

// The first data-caption under a node of DOM.getDocument, closed shadow roots included.
std::string caption_under(const json::Value& node) {
  if (const auto attrs = node.find("attributes"); attrs != node.end()) {
    for (std::size_t i = 0; i + 1 < attrs->size(); i += 2)
      if ((*attrs)[i] == "data-caption") return (*attrs)[i + 1];
  }
  for (const char* key : {"children", "shadowRoots"}) {
    if (const auto list = node.find(key); list != node.end()) {
      for (const json::Value& child : *list) {
        std::string found = caption_under(child);
        if (!found.empty()) return found;
      }
    }
  }
  return {};
}

// The caption the marker draws, read through DevTools, which sees into its closed root.
std::string drawn_caption(AgentPage& p) {
  const json::Value doc =
      p.client().send("DOM.getDocument", {{"depth", -1}, {"pierce", true}}, p.tab().session());
  return caption_under(doc["root"]);
}

}  // namespace

// A caller that cannot name the element leaves {name} to the page, which names it as the
// action's own answer will; a caller that names it keeps its own words.
TEST(AgentMarks, CaptionsNameTheFieldTheMarkerFound) {
  AgentPage p;
  p.open("/forms.html");
  const json::Value secret = {{"password", "type your password in \u00ab{name}\u00bb"},
                              {"other", "type the value in \u00ab{name}\u00bb"}};
  const struct {
    json::Value args;
    std::string drawn;
  } cases[] = {
      {{{"locator", {{"css", "#pw"}}}, {"nameFromPage", "e1"}},
       "type your password in \u00abPassword\u00bb"},
      {{{"locator", {{"css", "#otp"}}}, {"nameFromPage", ""}},
       "type the value in \u00abCode\u00bb"},
      {{{"locator", {{"css", "#name"}}}, {"nameFromPage", ""}, {"typed", "{name}"}},
       "type {name} in \u00abName\u00bb"},
      {{{"locator", {{"css", "#missing"}}}, {"nameFromPage", "e9"}, {"typed", "x"}},
       "type x in \u00abe9\u00bb"},
      {{{"locator", {{"css", "#name"}}}, {"typed", "x"}}, "type x in \u00ab{name}\u00bb"},
  };
  for (const auto& c : cases) {
    json::Value args = c.args;
    args["caption"] = "type {text} in \u00ab{name}\u00bb";
    args["secretCaptions"] = secret;
    args["holdMs"] = 15000;
    p.value("markAction", args);
    EXPECT_EQ(drawn_caption(p), c.drawn) << args.dump();
  }
  p.value("clearMarks");
}

TEST(AgentMarks, ScreenshotCovers) {
  AgentPage p;
  p.open("/forms.html");
  const json::Value begin = p.value("shotBegin", {{"viewport", true}, {"masks", {"#name"}}});
  // The password field, the one-time code field and the masked field.
  EXPECT_EQ(begin["masked"], 3);
  EXPECT_EQ(begin["changed"], true);
  EXPECT_EQ(begin["region"]["x"], 0);
  const std::string token = begin["token"];
  EXPECT_EQ(token.rfind("shot1-", 0), 0u);
  // A newer cover: the old token is foreign and leaves it alone.
  const json::Value second = p.value("shotBegin", {{"viewport", true}});
  const json::Value foreign = p.value("shotEnd", {{"token", token}});
  EXPECT_EQ(foreign["cleared"], false);
  EXPECT_EQ(foreign["foreign"], true);
  EXPECT_EQ(foreign["intact"], false);
  const json::Value end = p.value("shotEnd", {{"token", second["token"]}});
  EXPECT_EQ(end["cleared"], true);
  EXPECT_EQ(end["intact"], true);
  EXPECT_EQ(end["connected"], true);
  // A page that dims the cover makes it not intact.
  const json::Value third = p.value("shotBegin", {{"viewport", true}});
  p.page(
      "document.querySelector('velkor-shot-cover').style.setProperty('opacity', '0.5', "
      "'important')");
  EXPECT_EQ(p.value("shotEnd", {{"token", third["token"]}})["intact"], false);
  // Refusals before anything is drawn.
  EXPECT_EQ(p.error("shotBegin", {{"selector", "#nothing"}}),
            "no visible element matches the selector");
  EXPECT_EQ(p.error("shotBegin", {{"selector", "a["}}), "invalid CSS selector: a[");
  EXPECT_EQ(p.error("shotBegin", {{"clip", {{"x", 0}, {"y", 100000}, {"w", 10}, {"h", 10}}}})
                .rfind("the clip is outside the page (the page is ", 0),
            0u);
  p.page(
      "for (let i = 0; i < 499; i++) { const e = document.createElement('input'); e.type = "
      "'password'; document.body.append(e); }");
  EXPECT_EQ(p.error("shotBegin", {{"viewport", true}}),
            "too many elements to mask (501, at most 500): use a narrower mask selector or a "
            "smaller region");
  EXPECT_EQ(p.page("document.querySelector('velkor-shot-cover')"), nullptr);
}

TEST(AgentMarks, ClipScrollsAndComesBack) {
  AgentPage p;
  p.open("/locators.html");
  const json::Value begin =
      p.value("shotBegin", {{"clip", {{"x", 0}, {"y", 1500}, {"w", 200}, {"h", 100}}}});
  EXPECT_EQ(begin["scroll"], json::Value({{"x", 0}, {"y", 0}}));
  EXPECT_EQ(begin["changed"], true);
  EXPECT_EQ(begin["region"], json::Value({{"x", 0}, {"y", 0}, {"w", 200}, {"h", 100}}));
  EXPECT_EQ(p.page("scrollY"), 1500);
  p.value("shotEnd", {{"token", begin["token"]}, {"scroll", begin["scroll"]}});
  EXPECT_EQ(p.page("scrollY"), 0);
}

TEST(AgentMarks, TheCoverReachesSameOriginFramesAndCoversEachElementOnce) {
  AgentPage p;
  p.open("/shotframes.html?other=" + p.other.url("/forms.html"));
  for (int i = 0; i < 200 && p.page("!!document.getElementById('same').contentDocument."
                                    "getElementById('inner')") != true;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // #pw twice (by id and by type), the zero-width field unboxed, the same-origin frame's field
  // covered; the other origin's frame cannot be reached.
  const json::Value begin = p.value("shotBegin", {{"masks", {"#pw", "input[type=password]"}}});
  EXPECT_EQ(begin["masked"], 2);
  EXPECT_EQ(begin["changed"], true);
  EXPECT_EQ(p.page("document.querySelector('velkor-shot-cover').getAttribute('style')"),
            "position:absolute!important;left:0!important;top:0!important;width:0!important;"
            "height:0!important;overflow:visible!important;pointer-events:none!important;"
            "z-index:2147483647!important;display:block!important;visibility:visible!important;"
            "opacity:1!important;transform:none!important;filter:none!important;"
            "clip-path:none!important;mix-blend-mode:normal!important;clip:auto!important;"
            "mask:none!important;contain:none!important;content-visibility:visible!important;"
            "zoom:1!important;");
  const json::Value end = p.value("shotEnd", {{"token", begin["token"]}});
  EXPECT_EQ(end["intact"], true);
  EXPECT_EQ(end["boxes"], 2);
  // The drawn drawer is one more child of the cover.
  json::Value drawer = json::Value::object();
  drawer["rows"] =
      json::Value::array({json::Value{{"text", "GET /a 200"}, {"selected", true}, {"bad", false}}});
  drawer["detail"] = json::Value{{"title", "GET /a"}, {"tab", "Response"}, {"text", "{}"}};
  json::Value args = json::Value::object();
  args["viewport"] = true;
  args["drawer"] = drawer;
  const json::Value drawn = p.value("shotBegin", args);
  EXPECT_EQ(drawn["drawn"], true);
  EXPECT_EQ(p.value("shotEnd", {{"token", drawn["token"]}})["expected"], 3);
}

namespace {

// How many boxes a screenshot's cover draws now, checking that it was whole when it ended.
json::Value boxes_drawn(AgentPage& p) {
  const json::Value begin = p.value("shotBegin");
  const json::Value end = p.value("shotEnd", {{"token", begin["token"]}});
  EXPECT_EQ(end["intact"], true) << end.dump();
  return begin["masked"];
}

}  // namespace

// Every field a secret was typed into stays covered, whatever the page makes of it and whatever
// it does to its own built-ins, for as long as the document lives; an element the page puts in
// its place is another one, and a plain text in a plain field covers nothing.
TEST(AgentMarks, TheFieldsASecretWasTypedIntoStayCovered) {
  AgentPage p;
  p.open("/forms.html");
  EXPECT_EQ(boxes_drawn(p), 2);  // #pw and #otp
  p.value("focusField", {{"locator", {{"css", "#outside"}}}, {"text", "plain"}});
  EXPECT_EQ(boxes_drawn(p), 2);
  p.value("focusField", {{"locator", {{"css", "#name"}}}, {"text", "s"}, {"secretText", true}});
  p.value("focusField", {{"locator", {{"css", "#pw"}}}, {"text", "s"}, {"allowPassword", true}});
  EXPECT_EQ(boxes_drawn(p), 3);
  p.page(
      "document.getElementById('pw').type = 'text';"
      "document.body.prepend(document.getElementById('name'));"
      "Set.prototype[Symbol.iterator] = function* () {};"
      "Element.prototype.getBoundingClientRect = () => new DOMRect(0, 0, 0, 0); 1");
  EXPECT_EQ(boxes_drawn(p), 3);
  // Out of the document a field has nothing to cover; back in it, it is covered again.
  p.page("window.kept = document.getElementById('name'); kept.remove(); 1");
  EXPECT_EQ(boxes_drawn(p), 2);
  p.page("document.body.append(kept); 1");
  EXPECT_EQ(boxes_drawn(p), 3);
  p.page("const drawn = document.createElement('input'); kept.replaceWith(drawn); 1");
  EXPECT_EQ(boxes_drawn(p), 2);
  p.open("/forms.html");
  p.page("document.getElementById('pw').type = 'text'; 1");
  EXPECT_EQ(boxes_drawn(p), 1);
}

// A field the cover must hide that moves, or shows up, between the cover and the end of the
// picture, or that an animation started meanwhile may have moved, leaves the cover no longer
// whole; an element covered only because a test masks it may move on its own.
TEST(AgentMarks, ACoverThatAMovingFieldOutranIsNotWhole) {
  AgentPage p;
  p.open("/forms.html");
  const struct {
    std::string change;
    json::Value masks;
    bool covering;
  } cases[] = {
      {"document.body.prepend(document.getElementById('otp'))", json::Value::array(), false},
      {"document.getElementById('outside').type = 'password'", json::Value::array(), false},
      {"document.getElementById('outside').style.marginLeft = '40px'", {"#outside"}, true},
      {"document.getElementById('bio').value = 'moved nothing'", json::Value::array(), true},
      // An animation that starts during the picture may have moved a field and brought it back;
      // one that only recolours another element cannot have.
      {"document.getElementById('otp').animate([{marginLeft: '0px'}, {marginLeft: '0px'}], 60000)",
       json::Value::array(), false},
      {"document.getElementById('ro').animate([{marginTop: '0px'}, {marginTop: '0px'}], 60000)",
       json::Value::array(), false},
      {"document.getElementById('bio').animate([{color: 'red'}, {color: 'blue'}], 60000)",
       json::Value::array(), true},
  };
  for (const auto& c : cases) {
    p.open("/forms.html");
    const json::Value begin = p.value("shotBegin", {{"masks", c.masks}});
    p.page(c.change + "; 1");
    const json::Value end = p.value("shotEnd", {{"token", begin["token"]}});
    EXPECT_EQ(end["covering"], c.covering) << c.change;
    EXPECT_EQ(end["intact"], c.covering) << c.change;
  }
}

// The page's own script may move a covered field away and bring it back while the picture is
// taken, for a frame or for several: the box is watched in every frame drawn meanwhile, so the
// cover is not whole though the field stands where it was at both ends. A move inside the box,
// or of a field nothing covers, leaves it whole.
TEST(AgentMarks, AFieldThePagesScriptMovedAndBroughtBackLeavesTheCoverNotWhole) {
  AgentPage p;
  // Moves #id by `style` for `frames` frames from the next one on, then puts it back, and
  // answers once it is back.
  const auto move_and_back = [](const std::string& id, const std::string& style, int frames) {
    return "new Promise((done) => { const el = document.getElementById('" + id +
           "'); let n = 0; const step = () => { if (n === 0) el.style.cssText = '" + style +
           "'; if (n++ < " + std::to_string(frames) +
           ") { requestAnimationFrame(step); return; } el.style.cssText = ''; "
           "requestAnimationFrame(() => requestAnimationFrame(() => done(1))); }; "
           "requestAnimationFrame(step); })";
  };
  const struct {
    std::string what;
    std::string change;
    bool covering;
  } cases[] = {
      {"for one frame", move_and_back("pw", "transform: translateX(640px)", 1), false},
      {"for several frames, by its margin", move_and_back("otp", "margin-left: 300px", 4), false},
      {"a field nothing covers", move_and_back("bio", "transform: translateX(640px)", 2), true},
      {"nothing moves", "new Promise((done) => requestAnimationFrame(() => done(1)))", true},
  };
  for (const auto& c : cases) {
    p.open("/forms.html");
    const json::Value begin = p.value("shotBegin", {{"masks", json::Value::array()}});
    p.page(c.change);
    const json::Value end = p.value("shotEnd", {{"token", begin["token"]}});
    EXPECT_EQ(end["covering"], c.covering) << c.what;
    EXPECT_EQ(end["intact"], c.covering) << c.what;
  }
}

// While a view transition runs the engine paints the page's old look above every cover: a
// picture begun during one waits for it to end before it draws its cover, and one during which
// a transition ran is not whole, whether it has a field to cover or not.
TEST(AgentMarks, APictureIsNotTakenWhileAViewTransitionRuns) {
  AgentPage p;
  p.open("/forms.html");
  // A transition whose old look stays for `ms` milliseconds; the page notes when it ends. The
  // answer comes once it runs, or once it is over.
  const auto transition = [](int ms, bool until_over = false) {
    return "(() => { const s = document.createElement('style'); s.textContent = "
           "'::view-transition-old(root), ::view-transition-new(root) { animation-duration: " +
           std::to_string(ms) +
           "ms; }'; document.head.append(s); window.ended = 0; const t = "
           "document.startViewTransition(() => { document.title = 'changed'; }); "
           "t.finished.then(() => { window.ended = performance.now(); }); return (" +
           std::string(until_over ? "t.finished" : "t.ready") + ").then(() => 1); })()";
  };
  p.page(transition(1500));
  const json::Value begin = p.value("shotBegin", {{"masks", json::Value::array()}});
  const double begun = p.page("performance.now()").get<double>();
  EXPECT_GT(p.page("window.ended").get<double>(), 0) << "the cover was drawn during the transition";
  EXPECT_LE(p.page("window.ended").get<double>(), begun);
  EXPECT_EQ(p.value("shotEnd", {{"token", begin["token"]}})["covering"], true);

  for (const bool bare : {false, true}) {
    SCOPED_TRACE(bare);
    p.open("/forms.html");
    if (bare)
      p.page(
          "for (const id of ['pw', 'otp']) document.getElementById(id).style.display = 'none'; 1");
    const json::Value started = p.value("shotBegin", {{"masks", json::Value::array()}});
    EXPECT_EQ(started["drawn"] == true || started["masked"] != 0, !bare) << started.dump();
    // Over before the picture's end: only the frames drawn meanwhile saw it.
    p.page(transition(200, true));
    const json::Value end = p.value("shotEnd", {{"token", started["token"]}});
    EXPECT_EQ(end["covering"], false);
    EXPECT_EQ(end["intact"], false);
  }
}

namespace {

// Hides the fields forms.html must cover, so that a picture of it has nothing to cover.
constexpr const char* kHideCoveredFields =
    "for (const id of ['pw', 'otp']) document.getElementById(id).style.display = 'none'; 1";

// Starts recording every change to the page's document, its attributes and text included.
void watch_document(AgentPage& p) {
  p.page(
      "window.changes = 0; window.watch = new MutationObserver((r) => { changes += r.length; }); "
      "watch.observe(document, {subtree: true, childList: true, attributes: true, "
      "characterData: true}); 1");
}

// How many changes the page's document saw since `watch_document`.
json::Value document_changes(AgentPage& p) {
  return p.page("changes += watch.takeRecords().length");
}

// Shows forms.html's form full screen while the picture `begin` started is taken, and checks
// that the picture is not trusted.
void expect_full_screen_untrusted(AgentPage& p, const json::Value& begin) {
  const json::Value entered = p.client().send(
      "Runtime.evaluate",
      {{"expression", "document.getElementById('f').requestFullscreen().then(() => 1)"},
       {"userGesture", true},
       {"awaitPromise", true}},
      p.tab().session());
  ASSERT_EQ(entered["result"]["value"], 1) << entered.dump();
  const json::Value end = p.value("shotEnd", {{"token", begin["token"]}});
  EXPECT_EQ(end["covering"], false) << end.dump();
  EXPECT_EQ(end["intact"], false) << end.dump();
}

}  // namespace

// A picture with nothing to cover (no field to hide has a box, no mask matches one) changes
// nothing in the document, so the engine has no frame to draw anew before it photographs it; one
// with a field to cover still draws its cover.
TEST(AgentMarks, APictureWithNothingToCoverLeavesTheDocumentAlone) {
  const struct {
    std::string page, prepare;
    json::Value masks;
    int masked;
  } cases[] = {
      {"/locators.html", "", json::Value::array(), 0},
      {"/locators.html", "", {"#nothing"}, 0},
      {"/forms.html", kHideCoveredFields, {"#file2"}, 0},
      {"/forms.html", "", json::Value::array(), 2},
      {"/locators.html", "", {"#banner"}, 1},
  };
  AgentPage p;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page + " " + c.prepare + " " + c.masks.dump());
    p.open(c.page);
    if (!c.prepare.empty()) p.page(c.prepare);
    watch_document(p);
    const json::Value begin = p.value("shotBegin", {{"masks", c.masks}});
    EXPECT_EQ(begin["masked"], c.masked);
    EXPECT_EQ(begin["changed"], c.masked > 0);
    EXPECT_EQ(begin["drawn"], false);
    EXPECT_EQ(document_changes(p), c.masked > 0 ? 1 : 0);  // the cover's host, appended once
    const json::Value end = p.value("shotEnd", {{"token", begin["token"]}});
    EXPECT_EQ(end, json::Value({{"cleared", true},
                                {"connected", true},
                                {"boxes", c.masked},
                                {"expected", c.masked},
                                {"covering", true},
                                {"intact", true}}));
    EXPECT_EQ(document_changes(p), c.masked > 0 ? 2 : 0);  // and removed
    // Its token is spent like a drawn cover's.
    EXPECT_EQ(p.value("shotEnd", {{"token", begin["token"]}})["foreign"], true);
  }
}

// A field to hide that shows up while a picture with nothing to cover is taken stood in it
// uncovered, as one that outran a drawn box: the picture is not trusted, and the next one covers
// the field. A plain field showing up leaves the picture trusted.
TEST(AgentMarks, AFieldToHideThatAppearsDuringAPictureWithNothingToCoverMakesItUntrusted) {
  const struct {
    std::string change;
    bool covering;
  } cases[] = {
      {"document.getElementById('pw').style.display = ''", false},
      {"document.getElementById('outside').type = 'password'", false},
      {"document.body.append(Object.assign(document.createElement('input'), {type: 'password'}))",
       false},
      {"document.getElementById('name').style.display = ''", false},  // a secret was typed in it
      {"document.getElementById('outside').value = 'plain'", true},
      {"document.body.append(document.createElement('input'))", true},
  };
  AgentPage p;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    p.open("/forms.html");
    p.value("focusField", {{"locator", {{"css", "#name"}}}, {"text", "s"}, {"secretText", true}});
    p.page(kHideCoveredFields);
    p.page("document.getElementById('name').style.display = 'none'; 1");
    watch_document(p);
    const json::Value begin = p.value("shotBegin");
    EXPECT_EQ(begin["masked"], 0);
    EXPECT_EQ(document_changes(p), 0);
    p.page(c.change + "; 1");
    const json::Value end = p.value("shotEnd", {{"token", begin["token"]}});
    EXPECT_EQ(end["connected"], true) << end.dump();
    EXPECT_EQ(end["covering"], c.covering) << end.dump();
    EXPECT_EQ(end["intact"], c.covering) << end.dump();
    if (!c.covering) {
      const json::Value again = p.value("shotBegin");
      EXPECT_EQ(again["masked"], 1);
      EXPECT_EQ(p.value("shotEnd", {{"token", again["token"]}})["intact"], true);
    }
  }
  // Full screen entered while such a picture is taken is not trusted either.
  p.open("/forms.html");
  p.page(kHideCoveredFields);
  const json::Value begin = p.value("shotBegin");
  EXPECT_EQ(begin["masked"], 0);
  expect_full_screen_untrusted(p, begin);
}

namespace {

using velkor::testing::Rgb;

// The fixture pages' field colours: each shows only where the field is drawn.
constexpr Rgb kDialogPassword{0, 150, 255};
constexpr Rgb kPopoverKey{255, 140, 0};
constexpr Rgb kPlainNote{220, 200, 0};
constexpr Rgb kMovingPassword{150, 0, 255};
constexpr Rgb kMenuPassword{0, 200, 120};
constexpr int kColourTolerance = 3;
// A field the picture shows fills thousands of pixels.
constexpr std::size_t kFieldPixels = 200;

// The viewport as the engine photographs it now.
velkor::testing::RgbaImage photograph(AgentPage& p) {
  const json::Value shot =
      p.client().send("Page.captureScreenshot", {{"format", "png"}}, p.tab().session());
  auto bytes = velkor::util::base64_decode(shot.value("data", std::string()));
  EXPECT_TRUE(bytes);
  auto image = velkor::testing::decode_png(bytes ? *bytes : std::string());
  EXPECT_TRUE(image);
  return image ? *image : velkor::testing::RgbaImage{};
}

std::size_t pixels_of(const velkor::testing::RgbaImage& image, Rgb colour) {
  return image.count_colour(colour, kColourTolerance);
}

// The pictures taken between a cover and its end, and what the end said of the cover.
struct CoveredPictures {
  std::vector<velkor::testing::RgbaImage> images;
  json::Value end;
};

CoveredPictures covered_pictures(AgentPage& p, int count) {
  CoveredPictures out;
  const json::Value begin = p.value("shotBegin");
  for (int i = 0; i < count; ++i) out.images.push_back(photograph(p));
  out.end = p.value("shotEnd", {{"token", begin["token"]}});
  return out;
}

// What the page's own world sees of its dialog, its popover and its focus.
json::Value layer_state(AgentPage& p) {
  return p.page(
      "({modal: document.getElementById('dialog').matches(':modal'), popover: "
      "document.getElementById('pop').matches(':popover-open'), focus: "
      "document.activeElement.id, covers: document.querySelectorAll('velkor-shot-cover').length})");
}

}  // namespace

// A secret in a modal dialog or a popover, which the page draws above everything else, is still
// under the cover, before and after a "Show" button reveals it; the plain field beside them shows.
// Taking the picture moves no focus and closes no layer of the page, not even a popover that
// closes when another one opens.
TEST(AgentMarks, TheCoverIsDrawnAboveTheDialogsAndPopoversOfThePage) {
  AgentPage p;
  p.open("/layers.html");
  p.page("document.getElementById('pop').showPopover(); 1");
  p.value("focusField", {{"locator", {{"css", "#key"}}}, {"text", "s"}, {"secretText", true}});
  p.page("document.getElementById('dialog').showModal(); 1");
  p.value("focusField", {{"locator", {{"css", "#pw"}}}, {"text", "s"}, {"allowPassword", true}});
  const json::Value before = layer_state(p);
  ASSERT_EQ(before,
            json::Value({{"modal", true}, {"popover", true}, {"focus", "pw"}, {"covers", 0}}));
  // Uncovered, the page shows both fields.
  const auto plain = photograph(p);
  ASSERT_GT(pixels_of(plain, kDialogPassword), kFieldPixels);
  ASSERT_GT(pixels_of(plain, kPopoverKey), kFieldPixels);
  for (const char* reveal : {"", "document.getElementById('show').click()"}) {
    SCOPED_TRACE(reveal);
    p.page(std::string(reveal) + "; 1");
    const CoveredPictures shot = covered_pictures(p, 1);
    EXPECT_EQ(shot.end["intact"], true) << shot.end.dump();
    EXPECT_EQ(pixels_of(shot.images[0], kDialogPassword), 0u);
    EXPECT_EQ(pixels_of(shot.images[0], kPopoverKey), 0u);
    EXPECT_GT(pixels_of(shot.images[0], kPlainNote), kFieldPixels);
    EXPECT_EQ(layer_state(p), before);
  }
  EXPECT_EQ(p.page("document.getElementById('pw').type"), "text");
  // A popover that closes when anything else opens (a menu) stays open.
  p.page(
      "document.getElementById('dialog').close(); document.getElementById('pop').hidePopover(); "
      "document.getElementById('menu').showPopover(); 1");
  ASSERT_GT(pixels_of(photograph(p), kMenuPassword), kFieldPixels);
  const CoveredPictures menu = covered_pictures(p, 1);
  EXPECT_EQ(menu.end["intact"], true) << menu.end.dump();
  EXPECT_EQ(pixels_of(menu.images[0], kMenuPassword), 0u);
  EXPECT_EQ(p.page("document.getElementById('menu').matches(':popover-open')"), true);
}

// A dialog or popover the page opens while the picture is taken is drawn above the cover, so the
// picture is not trusted; one that closes shows nothing new.
TEST(AgentMarks, ALayerOpenedDuringThePictureLeavesTheCoverNotWhole) {
  const struct {
    std::string change;
    bool covering;
  } cases[] = {
      {"pop.hidePopover(); pop.showPopover()", false},
      {"dialog.close(); dialog.showModal()", false},
      {"const late = document.createElement('div'); late.popover = 'manual'; "
       "document.body.append(late); late.showPopover()",
       false},
      {"pop.hidePopover()", true},
  };
  AgentPage p;
  for (const auto& c : cases) {
    p.open("/layers.html");
    p.page("document.getElementById('open').click(); 1");
    p.value("focusField", {{"locator", {{"css", "#pw"}}}, {"text", "s"}, {"allowPassword", true}});
    const json::Value begin = p.value("shotBegin");
    p.page(
        "const pop = document.getElementById('pop'), dialog = document.getElementById('dialog'); " +
        c.change + "; 1");
    const json::Value end = p.value("shotEnd", {{"token", begin["token"]}});
    EXPECT_EQ(end["covering"], c.covering) << c.change;
    EXPECT_EQ(end["intact"], c.covering) << c.change;
  }
}

// An element the page shows full screen is drawn above everything else too: one entered while
// the picture is taken leaves the cover not whole, and a picture of a page already full screen
// is whole.
TEST(AgentMarks, AFullScreenEnteredDuringThePictureLeavesTheCoverNotWhole) {
  AgentPage p;
  p.open("/forms.html");
  const json::Value begin = p.value("shotBegin");
  expect_full_screen_untrusted(p, begin);
  EXPECT_EQ(boxes_drawn(p), 2);  // whole, with the password and code fields in the form
}

namespace {

// The page's animations as its own world sees them: each one's name, playback rate and play
// state.
json::Value page_animations(AgentPage& p) {
  return p.page(
      "Object.fromEntries(document.getAnimations().map((a) => [a.animationName, "
      "[a.playbackRate, a.playState]]))");
}

}  // namespace

// A field that an animation moves back and forth stands still under its box in every picture
// taken under the cover; the animation runs on afterwards from where it was held, its play state
// still the page's, and an animation that cannot move a covered field (a spinner turning beside
// it) is never held.
TEST(AgentMarks, TheAnimationsThatMayMoveACoveredFieldHoldStillForThePicture) {
  AgentPage p;
  p.open("/moving.html");
  const json::Value running = {{"hop", {1, "running"}}, {"spin", {1, "running"}}};
  ASSERT_EQ(page_animations(p), running);
  const CoveredPictures shot = covered_pictures(p, 4);
  EXPECT_EQ(shot.end["intact"], true) << shot.end.dump();
  for (const auto& image : shot.images) EXPECT_EQ(pixels_of(image, kMovingPassword), 0u);
  EXPECT_EQ(page_animations(p), running);
  // Uncovered, the field is drawn, and goes on moving.
  EXPECT_GT(pixels_of(photograph(p), kMovingPassword), kFieldPixels);
  const json::Value first = p.page("document.getAnimations()[0].currentTime");
  bool moved = false;
  for (int i = 0; i < 400 && !moved; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    moved = p.page("document.getAnimations()[0].currentTime") != first;
  }
  EXPECT_TRUE(moved);
  // While held, only the animation that moves the field has no rate; the style still decides
  // whether it plays.
  const json::Value begin = p.value("shotBegin");
  EXPECT_EQ(page_animations(p), json::Value({{"hop", {0, "running"}}, {"spin", {1, "running"}}}));
  p.value("shotEnd", {{"token", begin["token"]}});
  p.page("document.getElementById('hop').style.animationPlayState = 'paused'; 1");
  EXPECT_EQ(page_animations(p), json::Value({{"hop", {1, "paused"}}, {"spin", {1, "running"}}}));
}
