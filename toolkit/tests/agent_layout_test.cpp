// The layout probe on Debian's Chromium, at a 390x844 phone-sized viewport: one small page per
// rule with the findings it must give (and the near misses it must not), ignore lists, limits,
// and the outlines drawn for a screenshot.
#include <gtest/gtest.h>

#include "agent_test_support.hpp"
#include "json/value_fwd.hpp"
#include "pagelib/pagelib.hpp"

namespace json = velkor::json;

using velkor::testing::AgentPage;

namespace {

// The reset makes inline sizes the measured ones: with no body margin a block 480 px wide ends at
// x 480, and a button styled 20x20 is exactly 20x20. The 16 px base font keeps ordinary text clear
// of the 12 px small-text limit. Keep a literal <html> tag in here, because Phone::check searches
// for it to insert attributes.
const char* kLayoutHead =
    "<!doctype html><html><head><meta charset=utf-8><style>body{margin:0;font:16px sans-serif}"
    "button{font-size:16px;padding:0;border:0;box-sizing:border-box}p{margin:0}</style></head>"
    "<body>";

// A page fixed at 390x844 CSS pixels. The numbers in the expected messages, such as 350..430 of
// 390, depend on this size.
class Phone {
 public:
  // The override goes to the tab's own session and is sent before any page is opened, so each page
  // is laid out at this size from the start. A scale factor of 1 is what layoutMeasure later
  // reports as dpr.
  Phone() {
    p.client().send("Emulation.setDeviceMetricsOverride",
                    {{"width", 390}, {"height", 844}, {"deviceScaleFactor", 1}, {"mobile", false}},
                    p.tab().session());
  }

  // Serves the body as a new page, opens it and returns the layoutCheck answer. The page stays
  // open afterwards, so a test can go on to scroll it or run further ops on it through p.
  json::Value check(const std::string& body, const json::Value& args = json::Value::object(),
                    const std::string& html_attrs = "") {
    // A new path per call keeps one case from loading the page that an earlier case served; the
    // first is /layout-1.html.
    const std::string path = "/layout-" + std::to_string(++pages_) + ".html";
    std::string head = kLayoutHead;
    // 6 is the length of "<html>". With lang='de' as html_attrs the tag becomes <html lang='de'>.
    if (!html_attrs.empty()) head.replace(head.find("<html>"), 6, "<html " + html_attrs + ">");
    p.server.page(path, head + body + "</body></html>");
    p.open(path);
    return p.value("layoutCheck", args);
  }

  // Public so that tests can call ops on the page already open, without the reload that check
  // brings.
  AgentPage p;

 private:
  int pages_ = 0;
};

/// "{severity} {rule} {selector}: {message} | {fix}" per finding, in answer order.
std::vector<std::string> lines(const json::Value& answer) {
  std::vector<std::string> out;
  for (const json::Value& f : answer["findings"])
    out.push_back(f["severity"].get<std::string>() + " " + f["rule"].get<std::string>() + " " +
                  f["selector"].get<std::string>() + ": " + f["message"].get<std::string>() +
                  " | " + f["fix"].get<std::string>());
  return out;
}

}  // namespace

TEST(AgentLayout, EachRuleFindsItsFaultAndPassesItsNearMisses) {
  Phone phone;
  // With touch on, a 20 px button is an error, a 30 px one a warning and a 44 px one passes. The
  // 16 px checkbox passes too, since it sits in a 48 px high label, and so does a link within a
  // sentence.
  const json::Value touch = {{"touch", true}};
  struct Case {
    std::string name;
    std::string body;
    json::Value args;
    // Count and order must both match the answer; an empty list demands no findings at all.
    std::vector<std::string> want;  ///< exact lines; a line ending in "*" matches as a prefix
  };
  // Worked numbers: the clipped div hides 240 - 200 = 40 px, while 201 in 200 is within the
  // tolerance. The overlapping buttons span x 10..110 and 60..160, y 10..50 and 20..60, which
  // gives 50x30. The near miss spans 10..110 and 109..209: that 1 px passes by default but is
  // reported once overlapPx is null. Text of 11.96 px is printed as 12 px yet still counts as
  // under 12, so the comparison uses the unrounded size.
  const std::vector<Case> cases = {
      {"wide canvas",
       "<canvas id=hero width=480 height=10 style=display:block></canvas>",
       {},
       {"error horizontal-overflow #hero: the page is 480 px wide in a 390 px viewport: this "
        "element reaches 480 px | max-width: 100%; height: auto on #hero"}},
      {"fixed width",
       "<div class='card x:y'>Hello</div><style>.card{width:500px}</style>",
       {},
       {"error horizontal-overflow body > div.card: the page is 500 px wide in a 390 px "
        "viewport: this element reaches 500 px | replace the fixed width (500px) with max-width: "
        "100% (or width: min(500px, 100%))"}},
      {"flex child",
       "<div style=display:flex><p id=wide style=white-space:nowrap>" + std::string(60, 'w') +
           " end</p></div>",
       {},
       {"error horizontal-overflow #wide: the page is * | min-width: 0 on the flex/grid child "
        "#wide (and flex-wrap: wrap on its row if it holds several items)"}},
      {"escaping child of an escaping element, each named",
       "<div id=outer style=width:450px><div id=inner style=width:420px>in</div></div>",
       {},
       {"error horizontal-overflow #outer: the page is 450 px wide in a 390 px viewport: this "
        "element reaches 450 px | replace the fixed width (450px) with max-width: 100% (or "
        "width: min(450px, 100%))",
        "error horizontal-overflow #inner: the page is 450 px wide in a 390 px viewport: this "
        "element reaches 420 px | replace the fixed width (420px) with max-width: 100% (or "
        "width: min(420px, 100%))"}},
      {"a shadow host is measured, what its shadow root holds is not",
       "<wide-card id=card style='display:block;width:500px'></wide-card><script>"
       "document.getElementById('card').attachShadow({mode: 'open'}).innerHTML = "
       "'<button style=\"width:600px\">inside</button>';</script>",
       {},
       {"error horizontal-overflow #card: the page is 600 px wide in a 390 px viewport: this "
        "element reaches 500 px | replace the fixed width (500px) with max-width: 100% (or "
        "width: min(500px, 100%))"}},
      {"unbreakable word",
       "<p id=word style=width:300px>" + std::string(70, 'x') + "</p>",
       {},
       {"error horizontal-overflow #word: the page is * px wide in a 390 px viewport: an "
        "unbreakable word in this element reaches *",
        "error text-clipped #word: a long word overflows its container by * | overflow-wrap: "
        "anywhere, or hyphens: auto together with a lang attribute on <html> (e.g. <html "
        "lang=\"en\">) on #word"}},
      {"no overflow inside a scroller",
       "<div style='overflow-x:auto;width:390px'><div style=width:800px><button id=in "
       "style='width:60px;height:60px;margin-left:600px'>in</button></div></div>",
       {},
       {}},
      {"text hidden by overflow",
       "<div id=clip style='width:200px;overflow:hidden'><div style=width:240px>x</div>ab</div>",
       {},
       {"error text-clipped #clip: text is cut off: 40 of 240 px are hidden by overflow: hidden | "
        "let it wrap (white-space: normal; overflow-wrap: anywhere, or hyphens: auto together "
        "with a lang attribute on <html> (e.g. <html lang=\"en\">)), or show the truncation with "
        "text-overflow: ellipsis"}},
      {"ellipsis, a scroller and exactly the tolerance hide nothing worth a finding",
       "<div style='width:200px;overflow:hidden;text-overflow:ellipsis'><div "
       "style=width:240px>x</div>ab</div>"
       "<div style='width:200px;overflow-x:auto'><div style=width:240px>x</div>ab</div>"
       "<div style='width:200px;overflow:hidden'><div style=width:201px>x</div>ab</div>",
       {},
       {}},
      {"a control half outside",
       "<button id=half style='position:absolute;left:350px;top:100px;width:80px;height:40px'>"
       "Go</button><a href=#main style='position:absolute;left:-9999px'>Skip</a>",
       {{"rules", {"offscreen"}}},
       {"error offscreen #half: this control is partly outside the viewport: it spans 350..430 "
        "px of a 390 px viewport | keep it inside the viewport: flex-wrap: wrap on its row, "
        "max-width: 100%, and no fixed widths or negative margins on its containers"}},
      {"tap targets on a touch screen",
       "<button id=b20 aria-label=a style='width:20px;height:20px'></button>"
       "<button id=b30 aria-label=b style='width:30px;height:30px;display:block;margin-top:20px'>"
       "</button><button id=b44 aria-label=c style='width:44px;height:44px;display:block;"
       "margin-top:20px'></button><label style='display:block;width:200px;height:48px;"
       "margin-top:20px'><input type=checkbox style='width:16px;height:16px'></label>"
       "<p style=margin-top:20px>Read the <a href=/terms>terms</a> first.</p>",
       touch,
       {"error tap-target #b20: tap target is 20x20 px, under 24x24 px (WCAG 2.2 target size "
        "minimum) | min-width: 44px; min-height: 44px on #b20 (or padding that makes it that big)",
        "warning tap-target #b30: tap target is 30x30 px, under the recommended 44x44 px | "
        "min-width: 44px; min-height: 44px on #b30 (or padding that makes it that big)"}},
      {"no tap targets without touch",
       "<button aria-label=a style='width:20px;height:20px'></button>",
       {{"touch", false}},
       {}},
      {"small text on a small screen",
       "<p id=tiny style=font-size:11.5px>Fine print</p><p style=font-size:12px>Twelve</p>"
       "<p id=almost style=font-size:11.96px>Almost</p>",
       {},
       {"error small-text #tiny: text is 11.5 px (computed), under 12 px on a small screen | "
        "font-size: clamp(12px, 0.75rem + 0.5vw, 1rem) on #tiny (never under 12 px)",
        "error small-text #almost: text is 12 px (computed), under 12 px on a small screen | *"}},
      {"small text is no finding on a wide screen",
       "<p style=font-size:9px>Fine print</p>",
       {{"smallText", false}},
       {}},
      {"overlapping buttons, and near misses",
       "<button id=left aria-label=l style='position:absolute;left:10px;top:10px;width:100px;"
       "height:40px'></button><button id=right aria-label=r style='position:absolute;left:60px;"
       "top:20px;width:100px;height:40px'></button>"
       "<button aria-label=m style='position:absolute;left:10px;top:100px;width:100px;"
       "height:40px'></button><button aria-label=n style='position:absolute;left:109px;"
       "top:100px;width:100px;height:40px'></button>"
       "<label style='position:absolute;top:200px'>Name <input></label>",
       {},
       {"error overlap #left: overlaps #right by 50x30 px | give both room: remove the negative "
        "margin or absolute offset that stacks them, use gap in a flex/grid row, or add the "
        "intended overlay to layout.ignore"}},
      {"a tolerance of null is 0",
       "<button aria-label=m style='position:absolute;left:10px;top:100px;width:100px;"
       "height:40px'></button><button id=n aria-label=n style='position:absolute;left:109px;"
       "top:100px;width:100px;height:40px'></button>",
       {{"overlapPx", nullptr}},
       {"error overlap body > button:nth-of-type(1): overlaps #n by 1x40 px | *"}},
      {"only unknown rules run nothing",
       "<canvas width=480 height=10></canvas>",
       {{"rules", {"bogus"}}},
       {}},
  };
  for (const Case& c : cases) {
    const json::Value answer = phone.check(c.body, c.args);
    const auto got = lines(answer);
    // Must be an ASSERT: the loop below indexes c.want by the position in got, so unequal lengths
    // would read past the end. It also ends the test here, so later cases do not run after a wrong
    // count, whereas a wrong text lets them go on.
    ASSERT_EQ(got.size(), c.want.size()) << c.name << "\n" << answer.dump(1);
    for (std::size_t i = 0; i < got.size(); ++i) {
      const std::string& want = c.want[i];
      // "*" stands for any text, so that font-dependent numbers stay out of the expectation.
      std::size_t at = 0;
      bool ok = true;
      std::size_t star = 0;
      // Cuts want at each star and looks for the pieces in order. For "a: * | *" the pieces are
      // "a: ", " | " and an empty one. The <= is needed for that last piece: after a trailing
      // star, start equals want.size(), and the loop must still run once to reach the end check.
      for (std::size_t start = 0; ok && start <= want.size(); start = star + 1) {
        star = want.find('*', start);
        const std::string piece =
            want.substr(start, star == std::string::npos ? std::string::npos : star - start);
        // The first piece has to sit at the very start; rfind with position 0 tests just that
        // spot. Later pieces may begin anywhere from at onwards, so a star can also stand for no
        // text.
        const std::size_t found = start == 0 ? (got[i].rfind(piece, 0) == 0 ? 0 : std::string::npos)
                                             : got[i].find(piece, at);
        ok = found != std::string::npos;
        // When nothing was found this sum is meaningless, but ok is already false, so the loop
        // ends before at is used again.
        at = found + piece.size();
        if (star == std::string::npos) {
          // No star is left, so this piece must reach the end of the line. An empty piece means
          // want ended in a star, and whatever text remains is accepted.
          ok = ok && (piece.empty() || got[i].size() == at || want.back() == '*');
          break;
        }
      }
      EXPECT_TRUE(ok) << c.name << "\n got: " << got[i] << "\nwant: " << want;
    }
  }
}

TEST(AgentLayout, AnswerShapeRectsLimitsAndIgnoreLists) {
  Phone phone;
  // A tall page scrolled down: element rects are in document coordinates, the root finding
  // stays at the origin.
  const std::string tall =
      "<div style=height:2000px></div>"
      "<button id=low style='position:absolute;left:10px;top:1500px;"
      "width:60px;height:60px'>Go</button>";
  json::Value a =
      phone.check(tall + "<canvas id=hero width=480 height=10 style='opacity:0'></canvas>",
                  {{"rules", {"horizontal-overflow", "overlap", "horizontal-overflow"}},
                   {"ignore", {"div >", "#nothing"}}});
  // The rule requested twice is run and listed once.
  EXPECT_EQ(a["rules"], json::Value({"horizontal-overflow", "overlap"}));
  // "div >" is not a valid selector and is handed back, without failing the check. "#nothing" is
  // valid and merely matches no element, so it is not listed.
  EXPECT_EQ(a["invalidIgnore"], json::Value({"div >"}));
  ASSERT_EQ(a["findings"].size(), 1u) << a.dump(1);
  // The fully transparent canvas widens the page but is not named; the finding falls back to the
  // root element.
  EXPECT_EQ(a["findings"][0]["selector"], "html");
  EXPECT_TRUE(
      a["findings"][0]["message"].get<std::string>().starts_with("the page is 480 px wide"));
  EXPECT_EQ(a["counts"]["horizontal-overflow"], 1);
  // A requested rule without findings still has its entry, with 0.
  EXPECT_EQ(a["counts"]["overlap"], 0);
  EXPECT_EQ(a["viewport"]["width"], 390);
  EXPECT_EQ(a["viewport"]["height"], 844);
  EXPECT_EQ(a["viewport"]["scrollWidth"], 480);
  EXPECT_EQ(a["viewport"]["smallText"], true);
  EXPECT_TRUE(a["url"].get<std::string>().starts_with("http://127.0.0.1:"));
  // The shared page head sets no lang attribute.
  EXPECT_TRUE(a["lang"].is_null());
  EXPECT_TRUE(a["ms"].is_number());
  EXPECT_EQ(a["truncated"], false);

  // The trailing ", 0" makes the expression yield a plain number in place of scrollTo's undefined.
  phone.p.page("window.scrollTo(0, 1200), 0");
  // Called on p directly, because check would open a new page and lose the scroll position.
  a = phone.p.value("layoutCheck",
                    {{"rules", {"horizontal-overflow", "offscreen"}}, {"ignore", {"#hero"}}});
  ASSERT_EQ(a["findings"].size(), 1u) << a.dump(1);
  // As wide as the scrollable page (480) but as high as the viewport (844), with y still 0
  // although the page is scrolled.
  EXPECT_EQ(a["findings"][0]["rect"], json::Value({{"x", 0}, {"y", 0}, {"w", 480}, {"h", 844}}));

  // An ignored overlay takes everything inside it along.
  a = phone.check(
      "<div id=overlay><button style='position:absolute;left:0;top:0;width:90px;"
      "height:40px'>A</button><button style='position:absolute;left:20px;top:0;"
      "width:90px;height:40px'>B</button></div>",
      {{"ignore", {"#overlay"}}, {"rules", {"overlap"}}});
  // Without the ignore entry the two buttons, spanning x 0..90 and 20..110, would overlap by 70x40
  // px.
  EXPECT_EQ(a["total"], 0) << a.dump(1);

  // max 1 of three findings: the first error (text-clipped runs before tap-target), with the
  // counts of all; the page's language in the fixes.
  a = phone.check(
      "<button id=b30 aria-label=b style='width:30px;height:30px'></button>"
      "<button id=b20 aria-label=a style='width:20px;height:20px'></button>"
      "<p id=word style=width:300px>" +
          std::string(70, 'x') + "</p>",
      {{"touch", true}, {"max", 1}, {"rules", {"tap-target", "text-clipped"}}}, "lang=' de-CH '");
  ASSERT_EQ(a["findings"].size(), 1u);
  EXPECT_EQ(a["findings"][0]["selector"], "#word");
  // The totals count what was found before max cut the list: #word and #b20 are errors, #b30 is a
  // warning.
  EXPECT_EQ(a["total"], 3);
  EXPECT_EQ(a["errors"], 2);
  EXPECT_EQ(a["warnings"], 1);
  EXPECT_EQ(a["truncated"], true);
  // The spaces around the attribute value are trimmed.
  EXPECT_EQ(a["lang"], "de-CH");
  a = phone.p.value("layoutCheck", {{"rules", {"text-clipped"}}});
  ASSERT_EQ(a["findings"].size(), 1u);
  // With a language set, the fix offers hyphens: auto as it is, where a page without one is told
  // to add a lang attribute.
  EXPECT_EQ(a["findings"][0]["fix"],
            "overflow-wrap: anywhere (or hyphens: auto, which works with <html lang=\"de-CH\">) "
            "on #word");
  EXPECT_EQ(a["findings"][0]["text"], std::string(70, 'x'));

  // Horizontal overflow names at most 20 elements; the walk stops at 6000 elements.
  std::string many;
  // All 25 are wider than the 390 px viewport, five more than may be named. The max of 200 below
  // keeps that option from being what shortens the list.
  for (int i = 0; i < 25; ++i) many += "<div style=width:400px>w</div>";
  // Together with the 25 divs this makes 6125 elements, past the 6000 bound.
  for (int i = 0; i < 6100; ++i) many += "<i></i>";
  a = phone.check(many, {{"rules", {"horizontal-overflow"}}, {"max", 200}});
  EXPECT_EQ(a["findings"].size(), 20u);
  EXPECT_EQ(a["truncated"], true);
  EXPECT_LE(a["checked"], 6000);
}

TEST(AgentLayout, OutlinesAreDrawnAndNeverMeasured) {
  Phone phone;
  // The baseline taken before any outline exists; the number of checked elements is compared again
  // once outlines are on the page.
  const json::Value before = phone.check(
      "<button id=a style='width:60px;height:60px'>A</button><velkor-test-marker "
      "style='position:absolute;left:0;top:0;width:100px;height:100px;display:block'>marker"
      "</velkor-test-marker>");
  EXPECT_EQ(before["total"], 0) << before.dump(1);

  json::Value boxes = json::Value::array();
  for (int i = 0; i < 150; ++i)
    boxes.push_back({{"x", i},
                     {"y", 0},
                     {"w", 60},
                     {"h", 60},
                     {"severity", "error"},
                     {"label", "overlap, tap-target " + std::string(60, 'l')}});
  // A box whose coordinate is not a number is skipped and does not fail the call.
  boxes[0]["x"] = "ten";
  // 99 follows from a limit of 100 applied before bad boxes are dropped: of 150 boxes the first
  // 100 are taken, and box 0 is among them.
  EXPECT_EQ(phone.p.value("layoutMarks", {{"boxes", boxes}}), json::Value({{"drawn", 99}}));
  EXPECT_EQ(
      phone.p.value(
          "layoutMarks",
          {{"boxes",
            {{{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}, {"severity", "warning"}, {"label", 7}}}}}),
      json::Value({{"drawn", 1}}));
  // The second layoutMarks call replaced the first one's outlines, so one host element remains.
  EXPECT_EQ(phone.p.page("document.querySelectorAll('velkor-layout-marks').length"), 1);
  // Page script sees null here, as it does for a closed shadow root.
  EXPECT_EQ(phone.p.page("document.querySelector('velkor-layout-marks').shadowRoot"), nullptr);
  EXPECT_EQ(
      phone.p.page("document.querySelector('velkor-layout-marks').getAttribute('aria-hidden')"),
      "true");
  const json::Value during = phone.p.value("layoutCheck");
  EXPECT_EQ(during["total"], 0) << during.dump(1);
  EXPECT_EQ(during["checked"], before["checked"]);
  EXPECT_EQ(phone.p.value("layoutClear"), json::Value({{"cleared", true}}));
  EXPECT_EQ(phone.p.page("document.querySelectorAll('velkor-layout-marks').length"), 0);
  // Clearing with nothing drawn succeeds as well, so callers need not track whether outlines
  // exist.
  EXPECT_EQ(phone.p.value("layoutClear"), json::Value({{"cleared", true}}));
  EXPECT_EQ(phone.p.value("layoutMeasure"),
            json::Value({{"width", 390}, {"height", 844}, {"dpr", 1}}));
  // A boxes value that is not an array draws nothing and is no error.
  EXPECT_EQ(phone.p.value("layoutMarks", {{"boxes", "none"}}), json::Value({{"drawn", 0}}));
}

// Builds the browser, client and server itself, since the tab must start with a library source
// that has the probe cut off. Chrome is declared first and so is destroyed last, after the client
// and tab that talk to it.
TEST(AgentLayout, TheOpsFindTheProbeWheneverItLoads) {
  velkor::testing::Chromium chrome;
  velkor::testing::CdpClient client(chrome.ws_url());
  velkor::testing::HttpServer server;
  server.page("/p.html", "<!doctype html><p>x</p>");
  const std::string all(velkor::pagelib::page_library_source());
  const std::size_t cut = all.find("/*velkor-vadidu:layout*/");
  // Without the marker, substr(0, cut) would be the whole library, probe included, and substr(cut)
  // would throw.
  ASSERT_NE(cut, std::string::npos);
  velkor::testing::CdpTab tab(client, all.substr(0, cut));
  tab.navigate(server.url("/p.html"));
  for (const char* op : {"layoutCheck", "layoutMarks", "layoutClear", "layoutMeasure"}) {
    // The raw call returns JSON text with ok and either value or error, so a failed op can be
    // inspected here as an ordinary answer.
    const json::Value a = json::Value::parse(tab.call(op));
    EXPECT_EQ(a["ok"], false) << op;
    EXPECT_EQ(a["error"], "the layout probe is not loaded in this page") << op;
  }
  // Loaded after the library, and loaded twice: the ops find the one probe.
  tab.call_function(all.substr(cut) + "\n" + all.substr(cut) + "\nreturn '{}';", "x", "{}");
  // Same tab and page as above: the op that just failed now works without a reload, so the probe
  // is looked up when the op is called.
  const json::Value a = json::Value::parse(tab.call("layoutMeasure"));
  EXPECT_EQ(a["ok"], true) << a.dump();
  EXPECT_TRUE(a["value"]["width"].is_number());
}
