// Waits, checks with one line of evidence, page reading and evaluation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "agent_test_support.hpp"
#include "json/value_fwd.hpp"
#include "project/masking.hpp"
#include "secret_pieces.hpp"

namespace json = velkor::json;

using velkor::testing::AgentPage;

TEST(AgentChecks, VerifyTextElementAndValue) {
  AgentPage p;
  p.open("/locators.html");
  p.server.page("/checks.html", R"(<!doctype html><title>Checks</title>
<button>Save changes</button><p style="display:none">Hidden words</p>
<input type="checkbox" aria-label="Agree" checked><input type="password" aria-label="Pin" value="9999">
<select aria-label="Language"><option value="en">English</option><option value="fr" selected>French</option></select>
<div role="slider" aria-label="Volume" aria-valuenow="7" tabindex="0"></div>
<p>Exactly this</p><div aria-hidden="true">Painted words</div>)");
  p.open("/checks.html");
  struct Case {
    std::string op;
    json::Value args;
    bool pass;
    std::string evidence;
  };
  const std::vector<Case> cases = {
      {"verifyText", {{"text", "save"}}, true, "visible in button \"Save changes\" [ref=e1]"},
      {"verifyText",
       {{"text", "Hidden words"}},
       false,
       "the text is in the DOM but not visible (hidden, collapsed or off-layout)"},
      {"verifyText", {{"text", "Nowhere at all"}}, false, "the text is not on the page"},
      {"verifyText",
       {{"text", "Nowhere"}, {"exact", true}},
       false,
       "the text is not on the page as the whole text of one element"},
      {"verifyText",
       {{"text", "Exactly  this"}, {"exact", true}},
       true,
       "an element shows exactly this text: paragraph [ref=e2]"},
      {"verifyElement",
       {{"role", "button"}, {"name", "Nothing"}, {"state", "hidden"}},
       true,
       "no visible element matches role=button name~\"Nothing\""},
      {"verifyElement",
       {{"role", "checkbox"}, {"state", "unchecked"}},
       false,
       "checkbox \"Agree\" [ref=e3]: visible, enabled, checked"},
      {"verifyElement",
       {{"role", "checkbox"}, {"state", "checked"}},
       true,
       "checkbox \"Agree\" [ref=e3]: visible, enabled, checked"},
      {"verifyElement",
       {{"role", "button"}},
       true,
       "button \"Save changes\" [ref=e1]: visible, enabled"},
      {"verifyElement",
       {{"ref", "e3"}, {"state", "hidden"}},
       false,
       "visible: checkbox \"Agree\" [ref=e3]"},
      {"verifyValue",
       {{"locator", {{"role", "combobox"}}}, {"value", "fr"}},
       true,
       "combobox \"Language\" [ref=e4] has \"fr\""},
      {"verifyValue",
       {{"locator", {{"role", "combobox"}}}, {"value", "French"}},
       true,
       "combobox \"Language\" [ref=e4] has \"French\""},
      {"verifyValue",
       {{"locator", {{"role", "combobox"}}}, {"value", "fren"}, {"exact", false}},
       true,
       "combobox \"Language\" [ref=e4] has \"French\""},
      {"verifyValue",
       {{"locator", {{"role", "checkbox"}}}, {"value", "on"}},
       true,
       "checkbox \"Agree\" [ref=e3] has \"on\""},
      {"verifyValue",
       {{"locator", {{"role", "slider"}}}, {"value", "7"}},
       true,
       "slider \"Volume\" [ref=e5] has \"7\""},
      {"verifyValue",
       {{"locator", {{"role", "slider"}, {"name", "Bass"}}}, {"value", "7"}},
       false,
       "no visible element matches role=slider name~\"Bass\". Visible slider elements: slider "
       "\"Volume\" [ref=e5]"},
      // Hidden means not painted: aria-hidden keeps text from the accessibility tree, not from
      // the screen, and a check on its element says why nothing matched.
      {"verifyElement",
       {{"text", "Painted words"}, {"state", "hidden"}},
       false,
       "painted though hidden from the accessibility tree (aria-hidden or inert): div \"Painted "
       "words\" [ref=e6]"},
      {"verifyElement",
       {{"text", "Hidden words"}, {"state", "hidden"}},
       true,
       "no visible element matches text~\"Hidden words\""},
      {"verifyElement",
       {{"text", "Painted words"}},
       false,
       "no visible element matches text~\"Painted words\". 1 element(s) match but are hidden by "
       "aria-hidden or inert on the page itself (no open dialog or popover was found): element "
       "[ref=e6]"},
  };
  for (const auto& c : cases) {
    const json::Value v = p.value(c.op, c.args);
    EXPECT_EQ(v, json::Value({{"pass", c.pass}, {"evidence", c.evidence}}))
        << c.op << " " << c.args.dump();
  }
  struct Refusal {
    std::string op;
    json::Value args;
    std::string error;
  };
  const std::vector<Refusal> refusals = {
      {"verifyText", {{"text", "   "}}, "`text` must not be empty"},
      {"verifyElement",
       {{"role", "button"}, {"state", "shiny"}},
       "state must be one of visible, hidden, enabled, disabled, checked, unchecked, focused"},
      {"verifyElement", {{"css", "a["}}, "invalid CSS selector \"a[\""},
      {"verifyValue",
       {{"locator", {{"css", "input[type=password]"}}}, {"value", "9999"}},
       "the value of a password or sensitive field is never read"},
  };
  for (const auto& r : refusals) EXPECT_EQ(p.error(r.op, r.args), r.error) << r.op;

  // A check retries until the page catches up.
  p.page(
      "setTimeout(() => { const b = document.createElement('b'); b.textContent = 'Arrived late'; "
      "document.body.append(b); }, 300)");
  EXPECT_EQ(p.value("verifyText", {{"text", "Arrived late"}, {"timeoutMs", 5000}})["pass"], true);
}

TEST(AgentChecks, WaitFor) {
  AgentPage p;
  p.open("/basic.html");
  const json::Value found = p.value("find", {{"role", "button"}, {"name", "Save"}});
  const std::string ref = found["matches"][0]["ref"];
  EXPECT_EQ(p.value("waitFor", {{"text", "WELCOME"}})["met"], true);
  const json::Value miss = p.value("waitFor", {{"text", "never"}, {"timeoutMs", 200}});
  EXPECT_EQ(miss, json::Value({{"met", false}, {"waitedMs", 200}}));
  EXPECT_EQ(p.value("waitFor", {{"text", "never"}, {"timeoutMs", 1}})["waitedMs"], 50);
  // The removal is armed in the same turn that starts the wait, so it cannot happen first.
  const json::Value gone_answer =
      p.answer_after("setTimeout(() => document.getElementById('save').remove(), 200);", "waitFor",
                     {{"ref", ref}, {"gone", true}, {"timeoutMs", 20000}});
  ASSERT_EQ(gone_answer["ok"], true) << gone_answer.dump();
  const json::Value& gone = gone_answer["value"];
  EXPECT_EQ(gone["met"], true);
  EXPECT_GE(gone["waitedMs"].get<int>(), 100);
  EXPECT_LE(p.value("waitFor", {{"ref", ref}, {"gone", true}})["waitedMs"].get<int>(),
            50);  // met at once
  // An element hidden from the accessibility tree but painted is not gone; hidden by CSS it is.
  p.page("document.querySelector('h1').setAttribute('aria-hidden', 'true'); true");
  const std::string heading =
      p.value("find", {{"text", "Welcome"}, {"css", "h1"}})["hiddenFromAccessibility"][0]["ref"];
  EXPECT_EQ(p.value("waitFor", {{"ref", heading}, {"gone", true}, {"timeoutMs", 200}})["met"],
            false);
  p.page("document.querySelector('h1').style.display = 'none'; true");
  EXPECT_EQ(p.value("waitFor", {{"ref", heading}, {"gone", true}})["met"], true);
}

TEST(AgentChecks, ReadingThePage) {
  AgentPage p;
  p.open("/read.html");
  const json::Value r = p.value("readable");
  EXPECT_EQ(r["title"], "Reading");
  EXPECT_EQ(r["text"].get<std::string>().rfind("The article\n\nThis is a long paragraph", 0), 0u)
      << r["text"];
  EXPECT_EQ(r["text"].get<std::string>().find("Nav A"), std::string::npos);
  EXPECT_EQ(r["truncated"], false);
  EXPECT_EQ(r["headings"], json::Value::parse(R"([{"level":1,"text":"The article"}])"));
  EXPECT_EQ(r["links"],
            json::Value::parse(
                R"([{"href":")" + p.server.url("/a") +
                R"(","text":"Nav A"},{"href":"https://example.com/x","text":"External"}])"));
  EXPECT_EQ(r["linksTotal"], 2);
  EXPECT_FALSE(r.contains("emptyBecause"));

  const json::Value h = p.value("html");
  const std::string html = h["html"];
  EXPECT_EQ(html.rfind("<!doctype html><html>", 0), 0u);
  for (const char* secret : {"pw-secret-value", "csrf-secret-value", "tok-123"})
    EXPECT_EQ(html.find(secret), std::string::npos) << secret;
  EXPECT_NE(html.find("value=\"2\""), std::string::npos);
  EXPECT_EQ(p.page("document.querySelector('input[type=password]').value"), "pw-secret-value");

  const json::Value info = p.value("info");
  EXPECT_EQ(info["readyState"], "complete");
  EXPECT_EQ(info["url"], p.server.url("/read.html"));
  EXPECT_GE(info["lastResourceMsAgo"].get<long long>(), 0);

  const std::string frames =
      "<!doctype html><title>X</title><iframe src=\"" + p.other.url("/inner.html") + "\"></iframe>";
  p.server.page("/xframe.html", frames);
  p.open("/xframe.html");
  const json::Value empty = p.value("readable");
  EXPECT_EQ(empty["text"], "");
  EXPECT_EQ(
      empty["emptyBecause"],
      json::Value::parse(R"(["1 iframe(s) show another origin, which cannot be read from here"])"));
}

// The library folds white space by a scan of its own (a page of millions of characters would
// spend seconds in the pattern's replace): it must read every text as replacing each run of \s
// by one space would: every kind of white space and line end, alone and in runs, the invisible
// format characters that write nothing taken out first, at the ends and inside (a joiner is
// text and stays).
TEST(AgentChecks, WhiteSpaceIsFoldedAsThePatternFoldsIt) {
  AgentPage p;
  p.server.page("/spaces.html", R"(<!doctype html><title>Spaces</title><p id="ws"></p><script>
const kinds = ['\t', '\n', '\v', '\f', '\r', ' ', '\u00a0', '\u1680', '\u2000', '\u2005', '\u200a',
  '\u2028', '\u2029', '\u202f', '\u205f', '\u3000', '\ufeff', '\u200b'];
let t = ' \u200b lead';
kinds.forEach((a, i) => { const b = kinds[(i + 5) % kinds.length]; t += a + 'w' + b + b + a + 'x\u200dy' + a; });
document.getElementById('ws').textContent = t + 'end  ';
</script>)");
  p.open("/spaces.html");
  const json::Value folded = p.page(
      "document.getElementById('ws').textContent"
      ".replace(/[\\u200B\\u202A-\\u202E\\u2066-\\u2069\\uFEFF]/g, '')"
      ".replace(/\\s+/g, ' ').trim()");
  ASSERT_TRUE(folded.is_string()) << folded;
  const std::string expected = folded.get<std::string>();
  ASSERT_GT(expected.size(), 80u);
  const json::Value check = p.value("verifyText", {{"text", expected}, {"timeoutMs", 0}});
  EXPECT_EQ(check["pass"], true) << check << "\n" << expected;
  // A run of white space reads as one space, never as none.
  const json::Value joined = p.value("verifyText", {{"text", "leadw"}, {"timeoutMs", 0}});
  EXPECT_EQ(joined["pass"], false) << joined;
}

// A joined emoji and an Arabic date from `Intl` are compared as the page holds them: four
// people without their joiners are another text, and so is the date without its marks, in a
// check of the whole page, of an element and of a name alike. The text as the page holds it
// passes, as does a plain word beside it.
TEST(AgentChecks, JoinersAndDirectionMarksArePartOfTheComparedText) {
  AgentPage p;
  const std::string zwj = "\u200d", rlm = "\u200f";
  const std::string family =
      "\U0001F468" + zwj + "\U0001F469" + zwj + "\U0001F467" + zwj + "\U0001F466";
  const std::string people = "\U0001F468\U0001F469\U0001F467\U0001F466";
  const std::string date = "10" + rlm + "/5" + rlm + "/2030";
  p.server.page("/booking.html", R"(<!doctype html><meta charset="utf-8"><title>Booking</title>
<p id="party"></p><p id="date" dir="rtl"></p><button id="book"></button><script>
document.getElementById('party').textContent = 'Party: ' + '\u{1F468}\u200d\u{1F469}\u200d\u{1F467}\u200d\u{1F466}' + ' family';
document.getElementById('date').textContent = '\u0627\u0644\u062a\u0627\u0631\u064a\u062e: ' +
  new Intl.DateTimeFormat('ar-EG-u-nu-latn', {timeZone: 'UTC'}).format(Date.UTC(2030, 4, 10));
document.getElementById('book').textContent = 'Book ' + '\u{1F468}\u200d\u{1F469}\u200d\u{1F467}\u200d\u{1F466}';
</script>)");
  p.open("/booking.html");
  // The page's own formatter puts the marks in; the cases below quote what it wrote.
  ASSERT_EQ(p.page("document.getElementById('date').textContent.split(': ')[1]"), date);
  struct Case {
    std::string op;
    json::Value args;
    bool pass;
  };
  const auto page_text = [](const std::string& text) {
    return json::Value{{"text", text}, {"timeoutMs", 0}};
  };
  const auto element_text = [](const std::string& css, const std::string& text) {
    return json::Value{{"css", css}, {"text", text}, {"state", "visible"}, {"timeoutMs", 0}};
  };
  const std::vector<Case> cases = {
      {"verifyText", page_text("Party: " + family + " family"), true},
      {"verifyText", page_text("Party: " + people + " family"), false},
      {"verifyText", page_text(people), false},
      {"verifyText", page_text(date), true},
      {"verifyText", page_text("10/5/2030"), false},
      {"verifyText", page_text("family"), true},
      {"verifyElement", element_text("#party", family), true},
      {"verifyElement", element_text("#party", people), false},
      {"verifyElement", element_text("#date", date), true},
      {"verifyElement", element_text("#date", "10/5/2030"), false},
      {"verifyElement",
       json::Value{{"role", "button"},
                   {"name", "Book " + family},
                   {"exact", true},
                   {"state", "visible"},
                   {"timeoutMs", 0}},
       true},
      {"verifyElement",
       json::Value{
           {"role", "button"}, {"name", "Book " + people}, {"state", "visible"}, {"timeoutMs", 0}},
       false},
  };
  for (const auto& c : cases) {
    const json::Value got = p.value(c.op, c.args);
    EXPECT_EQ(got["pass"], c.pass) << c.op << " " << c.args.dump() << "\n" << got.dump();
  }
  EXPECT_EQ(p.value("find", {{"role", "button"}, {"name", "Book " + people}})["count"], 0);
  EXPECT_EQ(p.value("find", {{"text", people}})["count"], 0);
  EXPECT_EQ(p.value("find", {{"role", "button"}, {"name", "Book"}})["count"], 1);
}

TEST(AgentChecks, EvaluateAndValuesForTyping) {
  AgentPage p;
  p.open("/read.html");
  struct Case {
    std::string expression;
    json::Value result;
  };
  const std::vector<Case> cases = {
      {"1 + 1", 2},
      {"document.title", "Reading"},
      {"Promise.resolve({a: [1, 'x']})", json::Value::parse(R"({"a":[1,"x"]})")},
      {"(() => { const o = {}; o.self = o; return o; })()", "[object Object]"},
      {"() => 1", nullptr},
      {"typeof window.pageGlobal", "undefined"},
      {"'x'.repeat(200000)", std::string(100000 - 1, 'x') + "… [truncated]"},
  };
  p.page("window.pageGlobal = 1");
  for (const auto& c : cases) {
    const json::Value v = p.value("evaluate", {{"expression", c.expression}});
    if (c.expression.rfind("'x'", 0) == 0) {
      // The JSON text is cut at 100000 characters: the opening quote and 99999 x.
      EXPECT_EQ(v["result"], "\"" + std::string(99999, 'x') + "… [truncated]");
    } else {
      EXPECT_EQ(v["result"], c.result) << c.expression;
    }
  }
  // The engine's own message, whatever its wording in this version.
  EXPECT_EQ(p.error("evaluate", {{"expression", "nope("}}),
            p.page("try { eval('nope('); } catch (e) { e.message }"));

  const json::Value ok =
      p.value("evalValue", {{"expression", "'val-' + 42"}, {"expectOrigin", p.server.origin()}});
  EXPECT_EQ(ok["value"], "val-42");
  EXPECT_EQ(ok["origin"], p.server.origin());
  EXPECT_EQ(p.value("evalValue", {{"expression", "12"}})["value"], "12");
  struct Refusal {
    json::Value args;
    std::string error;
  };
  const std::vector<Refusal> refusals = {
      {{{"expression", "'x'"}, {"expectOrigin", "https://bank.example"}},
       "refused: the tab left https://bank.example before the expression ran"},
      {{{"expression", "throw new Error('the secret')"}},
       "the fromEval expression threw an error (its message is withheld: it could carry the "
       "value)"},
      {{{"expression", "null"}},
       "the fromEval expression must give a string, number or boolean (got null)"},
      {{{"expression", "({})"}},
       "the fromEval expression must give a string, number or boolean (got object)"},
      {{{"expression", "'x'.repeat(10001)"}}, "the fromEval value is longer than 10000 characters"},
      {{{"expression", "document.querySelector('input[type=password]').value"}},
       "refused: the value comes from a password field, and a password never moves to another "
       "field through fromEval"},
      {{{"expression", "'prefix ' + document.querySelector('input[type=password]').value"}},
       "refused: the value comes from a password field, and a password never moves to another "
       "field through fromEval"},
  };
  for (const auto& r : refusals) EXPECT_EQ(p.error("evalValue", r.args), r.error) << r.args.dump();
}

// In a run that holds secrets every comparison reads the page as masked with their spellings: a
// right guess of a secret, or of its beginning, is answered as a wrong one, wherever the page
// shows it (a text, a text split over two elements, a field's value, a name); plain text is
// still found. Without the spellings the same guesses tell right from wrong.
TEST(AgentChecks, ARightGuessOfASecretIsAnsweredAsAWrongOne) {
  AgentPage p;
  const std::string key = "Kq7Zp3Lx9Wm2";
  p.server.page("/profile.html", "<!doctype html><title>Profile</title><p>API key: " + key +
                                     "</p><p>Token <span>" + key.substr(0, 5) + "</span><span>" +
                                     key.substr(5) +
                                     "</span> here</p><label>Shown <input id=shown "
                                     "value=" +
                                     key + "></label><button aria-label='Copy " + key +
                                     "'>Copy</button><p>Plain words</p>");
  const std::string wrong = "Jq7Zp3Lx9Wm3";
  struct Guess {
    std::string op;
    std::function<json::Value(const std::string&)> args;
  };
  const std::vector<Guess> guesses = {
      {"verifyText",
       [](const std::string& g) {
         return json::Value{{"text", "API key: " + g}};
       }},
      {"verifyText",
       [](const std::string& g) {
         return json::Value{{"text", "api key: " + g.substr(0, 7)}};
       }},
      {"verifyText",
       [](const std::string& g) {
         return json::Value{{"text", "API key: " + g}, {"exact", true}};
       }},
      {"verifyText",
       [](const std::string& g) {
         return json::Value{{"text", "Token " + g}};
       }},
      {"verifyValue",
       [](const std::string& g) {
         return json::Value{
             {"locator", {{"css", "#shown"}}}, {"value", g.substr(0, 8)}, {"exact", false}};
       }},
      {"verifyValue",
       [](const std::string& g) {
         return json::Value{{"locator", {{"css", "#shown"}}}, {"value", g}};
       }},
      {"find",
       [](const std::string& g) {
         return json::Value{{"text", g.substr(0, 9)}};
       }},
      {"find",
       [](const std::string& g) {
         return json::Value{{"role", "button"}, {"name", "Copy " + g}};
       }},
      {"verifyElement",
       [](const std::string& g) {
         return json::Value{{"text", "key: " + g}};
       }},
      {"waitFor",
       [](const std::string& g) {
         return json::Value{{"text", g}, {"timeoutMs", 50}};
       }},
  };
  // An answer may quote the guess it was given (the locator's text): that quote is the
  // test's own text, so it is taken out before the answers are compared.
  const auto answered = [&p](const Guess& g, const std::string& guess, const json::Value& mask) {
    json::Value args = g.args(guess);
    if (!mask.is_null()) args["secretSpellings"] = mask;
    std::string text = p.answer(g.op, args).dump();
    for (const auto& [name, value] : args.items()) {
      if (!value.is_string()) continue;
      const std::string quoted = value.get<std::string>();
      for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted))
        text.replace(at, quoted.size(), "<guess>");
    }
    return text;
  };
  // The page as it is: each right guess is told from the wrong one.
  p.open("/profile.html");
  for (const Guess& g : guesses)
    EXPECT_NE(answered(g, key, nullptr), answered(g, wrong, nullptr))
        << g.op << " " << g.args(key).dump();
  p.open("/profile.html");
  const json::Value spellings = velkor::project::page_mask_spellings({key});
  for (const Guess& g : guesses) {
    const std::string right = answered(g, key, spellings);
    EXPECT_EQ(right, answered(g, wrong, spellings)) << g.op << " " << g.args(key).dump();
    EXPECT_EQ(right.find(key.substr(0, 6)), std::string::npos) << right;
  }
  // Once given, the spellings stay for the document; plain text is still found.
  EXPECT_EQ(p.value("verifyText", {{"text", "API key: " + key}})["pass"], false);
  EXPECT_EQ(p.value("verifyText", {{"text", "plain words"}})["pass"], true);
  EXPECT_EQ(p.value("verifyText", {{"text", "API key: \u2022\u2022\u2022\u2022\u2022\u2022"},
                                   {"exact", true}})["pass"],
            true);
  EXPECT_EQ(p.value("find", {{"role", "button"}, {"name", "Copy"}})["count"], 1);

  // A field a secret was typed into is never compared, whatever guess.
  p.value("focusField", {{"locator", {{"css", "#shown"}}}, {"text", "s"}, {"secretText", true}});
  for (const std::string& g : {key, wrong})
    EXPECT_EQ(p.error("verifyValue", {{"locator", {{"css", "#shown"}}}, {"value", g}}),
              "the value of a password or sensitive field is never read");
}

// Test code runs in the library's world and may replace any built-in before a check brings the
// run's secrets: whatever it planted hears none of them, and the check still masks.
TEST(AgentChecks, TestCodeThatReplacesBuiltInsHearsNoSecret) {
  AgentPage p;
  const std::string key = "Kq7Zp3Lx9Wm2";
  p.server.page("/profile.html",
                "<!doctype html><title>Profile</title><p id=key>The key shows later.</p>");
  p.open("/profile.html");
  // Each replacement notes what it is given (once, never from inside another) and then does
  // what the built-in does.
  p.value("evaluate", {{"expression", R"js((() => {
  const heard = [];
  globalThis.__heard = heard;
  const push = Array.prototype.push;
  const define = Object.defineProperty;
  let busy = false;
  const note = (v) => {
    if (busy) return;
    busy = true;
    try { push.call(heard, typeof v === 'string' ? v : JSON.stringify(v)); } catch (e) {}
    busy = false;
  };
  const wrap = (proto, name) => {
    const original = proto[name];
    proto[name] = function () {
      note(this);
      for (let i = 0; i < arguments.length; i++) note(arguments[i]);
      return original.apply(this, arguments);
    };
  };
  for (const name of ['toLowerCase', 'codePointAt', 'charCodeAt', 'slice', 'replace',
                      'includes', 'indexOf', 'trim', 'toUpperCase']) wrap(String.prototype, name);
  for (const name of ['push', 'map', 'filter', 'join', 'indexOf', 'includes']) wrap(Array.prototype, name);
  for (const name of ['get', 'set', 'has']) wrap(Map.prototype, name);
  for (const name of ['add', 'has']) wrap(Set.prototype, name);
  const iterate = Array.prototype[Symbol.iterator];
  Array.prototype[Symbol.iterator] = function () { note(this); return iterate.call(this); };
  const settle = (key) => ({
    set(v) { note(v); define(this, key, {value: v, writable: true, enumerable: true, configurable: true}); },
    configurable: true,
  });
  for (let i = 0; i < 20; i++) define(Array.prototype, String(i), settle(String(i)));
  for (const name of ['text', 'lower', 'begin', 'n', 'beginnings', 'whole']) define(Object.prototype, name, settle(name));
  const isArray = Array.isArray;
  Array.isArray = (v) => { note(v); return isArray(v); };
  const apply = Reflect.apply;
  Reflect.apply = (f, self, args) => { note(self); return apply(f, self, args); };
  return 1;
})())js"}});
  p.page("document.getElementById('key').textContent = 'API key: " + key + "'");
  // The key the page shows, and a secret of the run that this page never shows.
  const std::string elsewhere = "Vb4Nc8Tr2Hs6Wq1";
  const json::Value spellings = velkor::project::page_mask_spellings({key, elsewhere});
  for (const std::string& guess : {key, std::string("Jq7Zp3Lx9Wm3")}) {
    json::Value args = {{"text", "API key: " + guess}, {"secretSpellings", spellings}};
    EXPECT_EQ(p.value("verifyText", args)["pass"], false) << guess;
  }
  EXPECT_EQ(
      p.value("verifyText", {{"text", "API key: \u2022\u2022\u2022\u2022\u2022\u2022"}})["pass"],
      true);
  // The planted code heard the page's own texts at most: nothing of the secret it was not shown.
  const std::string heard =
      p.value("evaluate", {{"expression", "JSON.stringify(globalThis.__heard)"}}).dump();
  EXPECT_NE(heard.find("API key"), std::string::npos) << "the planted code heard nothing";
  const auto piece = velkor::testing::leaked_piece(heard, {elsewhere});
  EXPECT_FALSE(piece) << "heard " << piece.value_or("");
}

// In a run that holds secrets a CSS selector that compares an attribute holding one (a hidden
// field's key, a read-only field, a link's address, a data- attribute, or the value of a field
// a secret was typed into) is refused, saying why, whatever it guesses, wherever a test gives
// it: a locator, the element a picture shows or the ones it covers, what a layout check skips,
// the input an upload looks for. A selector that tests an attribute's presence, or compares one
// that holds no secret, answers as it always did.
TEST(AgentChecks, ACssSelectorThatComparesASecretIsRefusedAndOthersAnswer) {
  AgentPage p;
  const std::string key = "Kq7Zp3Lx9Wm2";
  const std::string wrong = "Jq7Zp3Lx9Wm3";
  // The form's button clips its text: a layout check that skips the form has one finding less.
  p.server.page("/keys.html",
                "<!doctype html><title>Keys</title><style>#f button{display:block;width:12px;"
                "overflow:hidden;white-space:nowrap}</style><form id=f><input type=hidden "
                "name=api_key value=" +
                    key +
                    "><button>Save</button></form><label>Your key "
                    "<input id=ro readonly value=" +
                    key + "></label><a id=tok href='/t?token=" + key +
                    "'>Token</a><p class=copied data-key='" + key +
                    "'>Copied</p><label>"
                    "Nick <input id=nick value=annie></label><label>Code <input id=code></label>"
                    "<input type=file name=doc>");
  p.open("/keys.html");
  const auto find = [&p](const std::string& css, const json::Value& spellings) {
    json::Value args = {{"css", css}};
    if (!spellings.is_null()) args["secretSpellings"] = spellings;
    return p.answer("find", args);
  };
  // Each selector with a right and a wrong guess in place of "{}".
  const std::vector<std::string> guessing = {"form:has(input[name=\"api_key\"][value^=\"{}\"])",
                                             "#ro[value='{}']",
                                             "a[href*=\"token={}\"]",
                                             "[data-key$=\"{}\"]",
                                             "p:is([data-KEY*=\"{}\"])",
                                             "label:not(:has([value|=\"{}\"]))",
                                             "[\\76 alue^=\"{}\"]"};
  const auto with = [](std::string css, const std::string& guess) {
    return css.replace(css.find("{}"), 2, guess);
  };
  // The answer with the guess, where it quotes the selector, taken out.
  const auto answered = [&](const std::string& css, const std::string& guess,
                            const json::Value& spellings) {
    std::string text = find(with(css, guess), spellings).dump();
    for (std::size_t at = text.find(guess); at != std::string::npos; at = text.find(guess))
      text.replace(at, guess.size(), "<guess>");
    return text;
  };
  // The other arguments that take a selector, each with a guess it tells apart when it is
  // answered (the element pictured or covered, the findings left, the input found).
  struct Door {
    std::string what;  ///< the argument as its refusal names it
    std::string op;
    std::function<json::Value(const std::string&)> args;
    std::string telling;
  };
  const std::vector<Door> doors = {
      {"selector", "shotBegin",
       [](const std::string& css) {
         return json::Value{{"selector", css}};
       },
       "#ro[value='{}']"},
      {"mask", "shotBegin",
       [](const std::string& css) {
         return json::Value{{"viewport", true}, {"masks", json::Value::array({css})}};
       },
       "#ro[value='{}']"},
      {"ignore", "layoutCheck",
       [](const std::string& css) {
         return json::Value{{"ignore", json::Value::array({css})}};
       },
       "form:has(input[name=\"api_key\"][value^=\"{}\"])"},
      {"css", "uploadTarget",
       [](const std::string& css) {
         return json::Value{{"locator", {{"css", css}}}};
       },
       "#ro[value='{}']"},
  };
  // The answer of a door without the token a picture's cover is drawn under, which it takes
  // down again at once.
  const auto through = [&p](const Door& door, const std::string& css,
                            const json::Value& spellings) {
    json::Value args = door.args(css);
    if (!spellings.is_null()) args["secretSpellings"] = spellings;
    json::Value a = p.answer(door.op, args);
    if (door.op != "shotBegin") return a;
    json::Value token = nullptr;
    if (auto value = a.find("value"); value != a.end() && value->is_object()) {
      token = value->value("token", json::Value());
      value->erase("token");
    }
    p.value("shotEnd", {{"token", token}});
    return a;
  };
  const auto door_answered = [&](const Door& door, const std::string& css, const std::string& guess,
                                 const json::Value& spellings) {
    std::string text = through(door, with(css, guess), spellings).dump();
    for (std::size_t at = text.find(guess); at != std::string::npos; at = text.find(guess))
      text.replace(at, guess.size(), "<guess>");
    return text;
  };
  const std::string refusal =
      "which holds a secret of this run on an element it searches, so its answer would tell a "
      "guess at that secret";
  // Without the run's secrets, the selectors tell a right guess from a wrong one.
  for (const std::string& css : guessing)
    EXPECT_NE(answered(css, key, nullptr), answered(css, wrong, nullptr)) << css;
  for (const Door& door : doors)
    EXPECT_NE(door_answered(door, door.telling, key, nullptr),
              door_answered(door, door.telling, wrong, nullptr))
        << door.what << " " << door.telling;
  const json::Value spellings = velkor::project::page_mask_spellings({key, "Password-7Qm2Vx9L"});
  for (const std::string& css : guessing) {
    const std::string right = answered(css, key, spellings);
    EXPECT_EQ(right, answered(css, wrong, spellings)) << css;
    EXPECT_NE(right.find("\"ok\":false"), std::string::npos) << css << ": " << right;
    EXPECT_NE(right.find(refusal), std::string::npos) << css << ": " << right;
  }
  for (const Door& door : doors) {
    for (const std::string& css : guessing) {
      const std::string right = door_answered(door, css, key, spellings);
      EXPECT_EQ(right, door_answered(door, css, wrong, spellings)) << door.what << " " << css;
      EXPECT_NE(right.find("refused: " + door.what + "="), std::string::npos)
          << door.what << " " << css << ": " << right;
      EXPECT_NE(right.find(refusal), std::string::npos) << door.what << " " << css << ": " << right;
    }
  }
  EXPECT_EQ(p.page("document.querySelector('velkor-shot-cover')"), nullptr);
  struct Plain {
    std::string css;
    int count;
  };
  const std::vector<Plain> plain = {
      {"input[id]", 3},
      {"[data-key]", 1},
      {"form:has(input[name=\"api_key\"])", 1},
      {"label:has(input[id=\"nick\"])", 1},
      {"#ro", 1},
      {"a[href]", 1},
  };
  for (const Plain& c : plain) {
    const json::Value found = find(c.css, spellings);
    EXPECT_EQ(found["ok"], true) << c.css << ": " << found.dump();
    EXPECT_EQ(found["value"]["count"], c.count) << c.css << ": " << found.dump();
  }
  // The doors' own plain selectors: a picture of the read-only field, a mask by class, a layout
  // check that skips the form by id or by a name that holds no secret, an upload by name.
  const auto door = [&doors](const std::string& what, const std::string& op) {
    return *std::find_if(doors.begin(), doors.end(),
                         [&](const Door& d) { return d.what == what && d.op == op; });
  };
  const json::Value pictured = through(door("selector", "shotBegin"), "#ro", spellings);
  EXPECT_GT(pictured["value"]["region"]["w"].get<double>(), 0) << pictured.dump();
  EXPECT_EQ(through(door("mask", "shotBegin"), ".copied", spellings)["value"]["masked"], 1);
  const std::size_t findings =
      p.value("layoutCheck", {{"secretSpellings", spellings}})["findings"].size();
  EXPECT_GT(findings, 0u);
  for (const char* skipped : {"#f", "form:has([name=\"api_key\"])"}) {
    const json::Value left = through(door("ignore", "layoutCheck"), skipped, spellings);
    EXPECT_EQ(left["value"]["findings"].size(), findings - 1) << skipped << ": " << left.dump();
  }
  EXPECT_EQ(through(door("css", "uploadTarget"), "input[name=\"doc\"]", spellings)["ok"], true);
  // The value of a field a secret was typed into counts, whatever the page's attribute says.
  p.server.page("/typed.html",
                "<!doctype html><title>Typed</title><label>Code <input id=code "
                "value=plain></label>");
  p.open("/typed.html");
  EXPECT_EQ(find("#code[value^=\"p\"]", spellings)["value"]["count"], 1);
  p.value("focusField", {{"locator", {{"css", "#code"}}}, {"text", "s"}, {"secretText", true}});
  EXPECT_NE(find("#code[value^=\"p\"]", spellings)
                .value("error", "")
                .find("value, and a secret of this run was typed into a field it searches"),
            std::string::npos);
  EXPECT_EQ(find("#code[id=\"code\"]", spellings)["value"]["count"], 1);
  for (const Door& d : doors) {
    const json::Value a = through(d, "#code[value^=\"p\"]", spellings);
    EXPECT_NE(a.value("error", "")
                  .find("refused: " + d.what +
                        "=\"#code[value^=\\\"p\\\"]\" compares the value of "
                        "the attribute value, and a secret of this run was typed "
                        "into a field it searches"),
              std::string::npos)
        << d.what << ": " << a.dump();
  }
}

// A page's own word that only begins a secret of the run (a label "Password" beside a password
// "Password-7Qm2Vx9L") is compared as it stands; where the page shows the secret cut short (an
// ellipsis, a box that clips it) its beginning is masked; and a message whose list of elements
// holds a masked name says why.
TEST(AgentChecks, APagesOwnWordThatBeginsASecretIsComparedAsItStands) {
  AgentPage p;
  p.server.page("/signin.html", R"(<!doctype html><title>Sign in</title>
<label>Email <input id=email></label><label>Password <input id=pw type=password></label>
<button>Password-7Qm…</button>
<p><span style="display:inline-block;width:40px;overflow:hidden;white-space:nowrap">Password-7Qm2V</span></p>
<p>Reset your Password here</p>)");
  p.open("/signin.html");
  const json::Value spellings = velkor::project::page_mask_spellings({"Password-7Qm2Vx9L"});
  const auto with = [&spellings](json::Value args) {
    args["secretSpellings"] = spellings;
    return args;
  };
  EXPECT_EQ(p.value("find", with({{"role", "textbox"}, {"name", "Password"}}))["count"], 1);
  EXPECT_EQ(
      p.value("find", with({{"role", "textbox"}, {"name", "password"}, {"exact", false}}))["count"],
      1);
  EXPECT_EQ(p.value("verifyText", with({{"text", "Reset your Password"}}))["pass"], true);
  EXPECT_EQ(p.value("waitFor", with({{"text", "your password here"}, {"timeoutMs", 50}}))["met"],
            true);
  // Cut short: no guess at the rest of it is told apart.
  for (const char* guess : {"Password-7Qm", "Password-7Qx"}) {
    EXPECT_EQ(p.value("find", with({{"role", "button"}, {"name", guess}}))["count"], 0) << guess;
    EXPECT_EQ(p.value("verifyText", with({{"text", guess}}))["pass"], false) << guess;
  }
  EXPECT_EQ(p.value("verifyText", with({{"text", "Password-7Qm2"}}))["pass"], false);
  // The list of buttons names the masked one, and says why it reads masked.
  const std::string evidence =
      p.value("verifyElement", with({{"role", "button"}, {"name", "Sign in"}}))["evidence"];
  EXPECT_NE(evidence.find("no visible element matches role=button name~\"Sign in\""),
            std::string::npos)
      << evidence;
  EXPECT_NE(evidence.find("(the element's name begins like a secret of this run, so it is masked: "
                          "locate it by css or by its label)"),
            std::string::npos)
      << evidence;
}
