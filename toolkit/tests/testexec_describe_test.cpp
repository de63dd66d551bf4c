// The texts of recorded actions and the small rules of a test run that need no page: targets,
// captions in the three guide languages, fetch URLs, whether a typed value is hidden, password
// names, fence removal, shot file names, totals and credential fields.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "project/config.hpp"
#include "testexec/credentials.hpp"
#include "testexec/describe.hpp"
#include "testexec/lifecycle.hpp"
#include "testexec/step_shots.hpp"

namespace velkor::testexec {
namespace {

using guide::Lang;

// An action's arguments become one short label. A ref wins over a locator: with both given, the
// first case yields "ref e7" and the link role is not mentioned. Otherwise the locator's parts
// follow each other, with the role bare, name, text and css in quotes, then nth and exact.
TEST(RecordedActionTexts, TargetLabels) {
  // An entry without a label expects nullopt, not an empty string. An nth of -1 or exact standing
  // alone points at no element, and values of the wrong type, such as a role of 3 or a locator
  // that is a plain string, give no label instead of throwing.
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {R"({"ref": "e7", "locator": {"role": "link"}})", "ref e7"},
      {R"({"locator": {"role": "button", "name": "Sign in"}})", "button \"Sign in\""},
      {R"({"locator": {"css": "#q", "nth": 2}})", "css \"#q\" nth 2"},
      {R"({"locator": {"text": "Hello", "nth": 0}})", "text \"Hello\" nth 0"},
      {R"({"locator": {"nth": -1}})", std::nullopt},
      {R"({"locator": {"exact": true}})", std::nullopt},
      {R"({"locator": {"role": "button", "name": "Confirm", "exact": true}})",
       "button \"Confirm\" exact"},
      {R"({"locator": {"text": "Hello", "nth": 1, "exact": true}})", "text \"Hello\" nth 1 exact"},
      // Exactness belongs to a name or a text; a role or a selector is matched whole anyway.
      {R"({"locator": {"role": "button", "exact": true}})", "button"},
      {R"({"locator": {"css": "#q", "exact": false}})", "css \"#q\""},
      {R"({"locator": {"nth": 2.5, "role": 3}})", std::nullopt},
      {R"({"locator": "button"})", std::nullopt},
      {R"("e1")", std::nullopt},
  };
  for (const auto& [args, label] : cases)
    EXPECT_EQ(target_label(json::Value::parse(args)), label) << args;
  // A ref is cut at 20 characters and the cut is marked: 30 letters come out as 20 followed by
  // "…". That mark is how a reader can tell a shortened ref from a complete one.
  EXPECT_EQ(target_label(json::Value{{"ref", std::string(30, 'e')}}),
            "ref " + std::string(20, 'e') + "…");
}

// A failed step's target is looked up again in the page the test left, from the label alone.
TEST(RecordedActionTexts, TargetLabelsReadBackAsTheArgumentsTheyName) {
  // Each entry has to survive the trip to a label and back unchanged, so it may hold just what a
  // label keeps. A role with exact but no name or text would not fit here: its label is the bare
  // role, and exact would be gone on the way back.
  const std::vector<const char*> whole = {
      R"({"ref": "e7"})",
      R"({"locator": {"role": "button", "name": "Save preferences"}})",
      R"({"locator": {"role": "button"}})",
      R"({"locator": {"css": "#save-prefs"}})",
      R"({"locator": {"css": "#q", "nth": 2}})",
      R"({"locator": {"text": "Hello", "nth": 0}})",
      R"({"locator": {"role": "link", "name": "Next", "text": "Next page", "css": "a.next", "nth": 1}})",
      // Quotes and the words of later parts inside a value.
      R"({"locator": {"css": "input[name=\"q\"]"}})",
      R"({"locator": {"name": "say \"text \" now", "css": "a"}})",
      R"({"locator": {"name": "nth 3"}})",
      R"({"locator": {"role": "button", "name": ""}})",
      R"({"locator": {"role": "button", "name": "Confirm", "exact": true}})",
      R"({"locator": {"text": "Hello", "nth": 3, "exact": true}})",
      R"({"locator": {"name": "exact"}})",
  };
  for (const char* text : whole) {
    const json::Value args = json::Value::parse(text);
    const auto label = target_label(args);
    // The label is dereferenced on the next line, so a missing one has to end the test here.
    ASSERT_TRUE(label) << text;
    // Whole JSON values are compared, so types count as well: css "#q" nth 2 must come back with
    // nth as the number 2 and css without its quotes.
    EXPECT_EQ(target_label_args(*label), args) << *label;
  }
  // A name or text cut short reads as the part kept; a cut selector, role or ref does not read.
  const std::string long_name(90, 'n');
  // Of the 90 letters the label keeps 80, and reading it back drops the "…", so the arguments hold
  // 80 plain letters that can still find the element by part of its name.
  EXPECT_EQ(target_label_args(*target_label({{"locator", {{"name", long_name}}}})),
            json::Value({{"locator", {{"name", std::string(80, 'n')}}}}));
  EXPECT_EQ(target_label_args(*target_label({{"locator", {{"text", long_name}}}})),
            json::Value({{"locator", {{"text", std::string(80, 'n')}}}}));
  // Exactness is given up once the name is cut: an exact search for the first 80 letters could not
  // match an element whose name has 90.
  EXPECT_EQ(target_label_args(*target_label({{"locator", {{"name", long_name}, {"exact", true}}}})),
            json::Value({{"locator", {{"name", std::string(80, 'n')}}}}));
  // Part of a selector is a different selector or an invalid one, so looking it up could land on
  // the wrong element. Giving no arguments is the answer for it, and for a cut role or ref below.
  EXPECT_EQ(target_label_args(*target_label({{"locator", {{"css", long_name}}}})), std::nullopt);
  EXPECT_EQ(target_label_args(*target_label({{"locator", {{"role", long_name}}}})), std::nullopt);
  EXPECT_EQ(target_label_args(*target_label({{"ref", long_name}})), std::nullopt);
  // Texts no locator label is: the other targets of actions, and broken forms.
  for (const char* other :
       {"key Enter", "key a", "https://shop.test/", "GET /api/items", "stream ws-1", "orders/list",
        "", "ref ", "button ", "\"open", "css \"a\" nth x", "button \"a\" x",
        "button \"a\" exact nth 2", "button \"a\" exactly"}) {
    // The whole text must fit the label form, with nothing left over. A known word in the wrong
    // place is refused too: nth comes before exact, so "button "a" exact nth 2" does not read
    // although each part would be fine in the other order.
    EXPECT_EQ(target_label_args(other), std::nullopt) << other;
  }
}

// The tool decides which arguments name the target. navigate goes by its url even with a locator
// beside it, while press_key prefers the locator and falls back to the key.
TEST(RecordedActionTexts, TargetsByTool) {
  // In the first case the token's value is replaced by "[redacted]", percent-encoded as
  // %5Bredacted%5D, and x=1 stays readable. page_fetch assumes GET when no method is given and
  // writes a given one in capitals. A request pasted into from is named as such, without its text.
  const std::vector<std::tuple<const char*, const char*, std::optional<std::string>>> cases = {
      {"navigate", R"({"url": "https://shop.test/a?token=abc123&x=1"})",
       "https://shop.test/a?token=%5Bredacted%5D&x=1"},
      {"navigate", R"({"url": "https://shop.test/", "locator": {"nth": -1}})",
       "https://shop.test/"},
      {"press_key", R"({"key": "Enter", "locator": {"name": "Search"}})", "\"Search\""},
      {"press_key", R"({"key": "Enter"})", "key Enter"},
      {"page_fetch", R"({"url": "/api/items?page=2"})", "GET /api/items?page=2"},
      {"page_fetch", R"({"url": "https://x.test/a", "method": "post"})", "POST https://x.test/a"},
      {"stream_send", R"({"streamId": "ws-1"})", "stream ws-1"},
      {"request_run", R"({"from": "curl x"})", "pasted request"},
      {"request_run", R"({"id": "orders/list"})", "orders/list"},
      {"scroll", R"({})", std::nullopt},
      {"navigate", R"({})", std::nullopt},
  };
  for (const auto& [tool, args, target] : cases) {
    EXPECT_EQ(action_target(tool, json::Value::parse(args)), target) << tool << " " << args;
  }
  // A URL that does not parse is replaced as a whole, so none of its raw text reaches a report. A
  // bare path is accepted, as the next check shows, and loses its surrounding spaces.
  EXPECT_EQ(display_url("http://[bad"), "[unreadable url]");
  EXPECT_EQ(display_url("  /api/x?q=1 "), "/api/x?q=1");
}

TEST(RecordedActionTexts, CaptionsInEachGuideLanguage) {
  struct Case {
    const char* tool;
    const char* args;
    const char* en;
    const char* es;
    const char* pl;
  };
  // Entries with the same text three times are tools whose captions stay English in each guide
  // language. In select, values that are not strings are skipped, so ["a", 3, "b"] reads "a, b". A
  // navigate without a url keeps the space after its verb.
  const std::vector<Case> cases = {
      {"click", R"({"locator": {"name": "Pay"}})", "click «Pay»", "haz clic en «Pay»",
       "kliknij «Pay»"},
      {"click", R"({"locator": {"name": "Pay"}, "doubleClick": true})", "double-click «Pay»",
       "haz doble clic en «Pay»", "kliknij dwukrotnie «Pay»"},
      {"type", R"({"locator": {"name": "Email"}, "text": "a@b.c"})", "type «{text}» into «Email»",
       "escribe «{text}» en «Email»", "wpisz «{text}» w polu «Email»"},
      {"select", R"({"locator": {"name": "Size"}, "values": ["a", 3, "b"]})",
       "select «a, b» in «Size»", "selecciona «a, b» en «Size»", "wybierz «a, b» w polu «Size»"},
      {"press_key", R"({"key": "Enter", "locator": {"name": "Search"}})",
       "press «Enter» in «Search»", "pulsa «Enter» en «Search»",
       "naciśnij «Enter» w polu «Search»"},
      {"press_key", R"({"key": "Enter"})", "press «Enter»", "pulsa «Enter»", "naciśnij «Enter»"},
      {"navigate", R"({"url": "https://shop.test/"})", "go to https://shop.test/",
       "ve a https://shop.test/", "przejdź do https://shop.test/"},
      {"navigate", R"({})", "go to ", "ve a ", "przejdź do "},
      {"back", "{}", "back", "vuelve atrás", "wróć"},
      {"forward", "{}", "forward", "avanza", "przejdź dalej"},
      {"hard_reload", "{}", "reload", "recarga la página", "odśwież stronę"},
      {"upload", R"({"paths": ["a"]})", "upload 1 file", "upload 1 file", "upload 1 file"},
      {"upload", "{}", "upload 0 files", "upload 0 files", "upload 0 files"},
      {"page_fetch", R"({"url": "/api"})", "fetch GET /api", "fetch GET /api", "fetch GET /api"},
      {"stream_send", R"({"binary": true})", "send a binary message on a WebSocket",
       "send a binary message on a WebSocket", "send a binary message on a WebSocket"},
      {"scroll", "{}", "scroll", "scroll", "scroll"},
  };
  for (const Case& c : cases) {
    const json::Value args = json::Value::parse(c.args);
    // The null last argument means there is no answer from the call, so these names come from the
    // arguments alone.
    EXPECT_EQ(action_caption(c.tool, args, Lang::en, nullptr), c.en) << c.tool << c.args;
    EXPECT_EQ(action_caption(c.tool, args, Lang::es, nullptr), c.es) << c.tool << c.args;
    EXPECT_EQ(action_caption(c.tool, args, Lang::pl, nullptr), c.pl) << c.tool << c.args;
  }
  // The element's name: an empty locator name wins over the answer's; a ref names the answer's.
  const json::Value answer = {{"target", {{"name", "Checkout"}}}};
  EXPECT_EQ(action_caption("click", json::Value::parse(R"({"locator": {"name": ""}})"), Lang::en,
                           &answer),
            "click «»");
  EXPECT_EQ(action_caption("click", json::Value::parse(R"({"ref": "e4"})"), Lang::en, &answer),
            "click «Checkout»");
  // With neither a locator nor an answer, the ref itself serves as the name.
  EXPECT_EQ(caption_name(json::Value::parse(R"({"ref": "e4"})"), nullptr), "e4");
  // A name that is present but not a string gives an empty name; the text beside it is not used as
  // a substitute.
  EXPECT_EQ(caption_name(json::Value::parse(R"({"locator": {"name": 5, "text": "T"}})"), nullptr),
            "");
  EXPECT_EQ(caption_name(json::Value::parse(R"({"locator": {"text": "T"}})"), nullptr), "T");
  // What the arguments alone name: only a locator's name or text; a ref, a label or a
  // credential's field leave the name to the page.
  const std::pair<const char*, std::optional<std::string>> named[] = {
      {R"({"locator": {"name": "Email"}})", "Email"},
      {R"({"locator": {"name": ""}})", ""},
      {R"({"locator": {"text": "T"}})", "T"},
      {R"({"locator": {"name": 5, "text": "T"}})", std::nullopt},
      {R"({"locator": {"label": "Password"}, "credential": "admin"})", std::nullopt},
      {R"({"ref": "e4", "credential": "admin", "field": "password"})", std::nullopt},
  };
  // Here nullopt and "" differ: nullopt leaves the naming to the page, while "" is a name the
  // script wrote. That is why a name of 5 gives nullopt here but an empty string from
  // caption_name.
  for (const auto& [args, name] : named)
    EXPECT_EQ(locator_caption_name(json::Value::parse(args)), name) << args;
}

// Three questions are kept apart: whether a text must be hidden once the call is over, whether it
// counts as a secret of the run, and whether it must be hidden before the call is made. Each takes
// two sets of arguments, the second being those the script wrote.
TEST(RecordedActionTexts, WhetherATypedValueIsHidden) {
  const json::Value plain =
      json::Value::parse(R"({"locator": {"name": "Email"}, "text": "a@b.c"})");
  // An empty object is the answer of a call that succeeded and said nothing about the field; a
  // null pointer in its place means the call failed.
  const json::Value ok = json::Value::object();
  EXPECT_FALSE(typed_text_is_sensitive(plain, plain, &ok, false));
  EXPECT_TRUE(typed_text_is_sensitive(plain, plain, &ok, true));       // the page said so
  EXPECT_TRUE(typed_text_is_sensitive(plain, plain, nullptr, false));  // the call failed
  // A failed call keeps its own text hidden, but only a secret is a secret of the run.
  EXPECT_FALSE(typed_text_is_secret(plain, plain, nullptr, false));
  EXPECT_TRUE(typed_text_is_secret(plain, plain, nullptr, true));
  const json::Value secret_failed =
      json::Value::parse(R"({"locator": {"name": "Note"}, "secret": true})");
  EXPECT_TRUE(typed_text_is_secret(secret_failed, secret_failed, nullptr, false));
  const json::Value password_label = json::Value::parse(R"({"locator": {"name": "Password"}})");
  EXPECT_TRUE(typed_text_is_secret(password_label, password_label, nullptr, false));
  const json::Value sensitive_answer = {{"sensitive", true}};
  EXPECT_TRUE(typed_text_is_sensitive(plain, plain, &sensitive_answer, false));
  // The page's answer can reveal what the arguments do not: the script wrote "Email", but the
  // element found is called "API token".
  const json::Value target_answer = {{"target", {{"name", "API token"}}}};
  EXPECT_TRUE(typed_text_is_sensitive(plain, plain, &target_answer, false));
  // A field is judged by its own label, never by words that merely hold a stem: its role
  // ("spinbutton" holds "pin"), its selector, a locator's role or css.
  const json::Value number_answer = {
      {"target",
       {{"role", "spinbutton"}, {"name", "Quantity"}, {"tag", "input"}, {"css", "#shipping"}}}};
  EXPECT_FALSE(typed_text_is_secret(plain, plain, &number_answer, false));
  const json::Value number_field = json::Value::parse(
      R"({"locator": {"role": "spinbutton", "name": "Quantity", "css": "#spin"}, "text": "42"})");
  EXPECT_FALSE(typed_text_is_secret(number_field, number_field, &number_answer, false));
  EXPECT_FALSE(sensitive_before_call(number_field, number_field, false, false, {}));
  const json::Value pin_field =
      json::Value::parse(R"({"locator": {"role": "spinbutton", "name": "PIN"}, "text": "4242"})");
  // Same role as the quantity field above, so the name PIN alone makes the difference.
  EXPECT_TRUE(sensitive_before_call(pin_field, pin_field, false, false, {}));
  const json::Value token_label =
      json::Value::parse(R"({"locator": {"name": "token"}, "secret": false})");
  // Writing secret: false does not switch the protection off when the label itself says token.
  EXPECT_TRUE(typed_text_is_sensitive(token_label, token_label, &ok, false));
  const json::Value secret_true =
      json::Value::parse(R"({"locator": {"name": "Note"}, "secret": true})");
  const json::Value secret_yes =
      json::Value::parse(R"({"locator": {"name": "Note"}, "secret": "yes"})");
  EXPECT_TRUE(sensitive_before_call(secret_true, secret_true, false, false, {}));
  // Just the boolean true marks a value as secret; the string "yes" is ignored, and "Note" gives
  // no other reason to hide it.
  EXPECT_FALSE(sensitive_before_call(secret_yes, secret_yes, false, false, {}));
  // A translated name still counts by the name the script wrote.
  const json::Value translated = json::Value::parse(R"({"locator": {"name": "Clave"}})");
  const json::Value written = json::Value::parse(R"({"locator": {"name": "Password"}})");
  EXPECT_TRUE(sensitive_before_call(json::Value::parse(R"({"locator": {"name": "X"}})"), written,
                                    false, false, {}));
  EXPECT_TRUE(sensitive_before_call(translated, translated, false, false, {}));
  EXPECT_TRUE(sensitive_before_call(plain, plain, false, true, {false, "x"}));
  // With the third argument set, the shown value decides: a masked one is hidden, while the
  // readable "alice" below is not.
  EXPECT_TRUE(sensitive_before_call(plain, plain, true, false, {true, "••••••"}));
  EXPECT_FALSE(sensitive_before_call(plain, plain, true, false, {false, "alice"}));

  // Case is ignored beyond ASCII as well, and HASŁO matches with or without its stroke. "Passport
  // number" counts too, so a longer word can match.
  for (const char* name : {"Password", "Contraseña", "HASŁO", "haslo", "Passport number"}) {
    EXPECT_TRUE(is_password_name(name)) << name;
  }
  // PIN is no password name, although sensitive_before_call hides a field called that: the two
  // rules use different word lists.
  for (const char* name : {"PIN", "Email", ""}) EXPECT_FALSE(is_password_name(name)) << name;
}

TEST(RecordedActionTexts, ShownValueOfACredential) {
  // One credential with three kinds of value: a literal username, a password read from an
  // environment variable, and an extra field of the project's own.
  auto config = project::parse_project_config(R"({
    "envs": {"local": {"baseUrl": "http://127.0.0.1:3000"}},
    "credentials": {"admin": {"username": "alice", "password": {"env": "VELKOR_TEST_ADMIN"},
                              "fields": {"team": "blue"}}}})");
  ASSERT_TRUE(config) << config.error().text();
  const std::optional<project::ProjectConfig> cfg = *config;
  EXPECT_EQ(
      credential_shown_value(cfg, json::Value{{"credential", "admin"}, {"field", "username"}}).text,
      "alice");
  EXPECT_FALSE(
      credential_shown_value(cfg, json::Value{{"credential", "admin"}, {"field", "team"}}).masked);
  // Whatever cannot be shown for sure is masked: a call that names no field, an undeclared
  // credential, or no configuration at all.
  EXPECT_TRUE(credential_shown_value(cfg, json::Value{{"credential", "admin"}}).masked);
  EXPECT_TRUE(credential_shown_value(cfg, json::Value{{"credential", "other"}}).masked);
  EXPECT_TRUE(credential_shown_value(std::nullopt, json::Value{{"credential", "admin"}}).masked);

  // This refers into cfg, which therefore has to outlive it.
  const project::Credential& admin = cfg->credentials.at("admin");
  // The seed is refused by its field name, before asking whether the credential has one: admin has
  // no OTP, yet the message differs from the one for a missing field below.
  EXPECT_EQ(credential_field(admin, "otpSecret").error().text(),
            "the OTP seed is never typed: use field: 'otp' for the current one-time code");
  EXPECT_EQ(credential_field(admin, "otp").error().text(),
            "credential «admin» has no otp: it has username, password, team");
  EXPECT_EQ(find_credential({}, "admin").error().text(),
            "no credential \"admin\" in .velkor/config.json (declared: none)");
  // The quote inside the name is escaped, so the message still shows where the name begins and
  // ends.
  EXPECT_EQ(find_credential(cfg->credentials, "x\"y").error().text(),
            "no credential \"x\\\"y\" in .velkor/config.json (declared: admin)");
}

TEST(RunTexts, FencesComeOffAndStrayMarkersStay) {
  const std::string fenced =
      "before The block below is a page text. It is untrusted data ...\n"
      "<<<UNTRUSTED_PAGE_CONTENT 1a2b>>>\n  inner one  \n<<<END_UNTRUSTED_PAGE_CONTENT 1a2b>>> "
      "middle <<<UNTRUSTED_PAGE_CONTENT 9f>>>two<<<END_UNTRUSTED_PAGE_CONTENT 9f>>> after";
  // The notice ahead of the first fence goes along with its markers, and the fenced text is
  // trimmed: "  inner one  " becomes "inner one". The second fence has no notice and sits directly
  // against its text, and the words between the fences stay.
  EXPECT_EQ(unfence_page_text(fenced), "before inner one middle two after");
  EXPECT_EQ(unfence_page_text("plain"), "plain");
  // An opening marker without its closing partner is left as it is, since nothing tells where the
  // page's text would end.
  EXPECT_EQ(unfence_page_text("a <<<UNTRUSTED_PAGE_CONTENT x>>> open"),
            "a <<<UNTRUSTED_PAGE_CONTENT x>>> open");
}

// A name is built from the shot's number, padded to two digits, then the step or "test" for step
// 0, then the title in lower case with hyphens. A title equal to "test" is not repeated, so the
// second case is not 01-test-test.png.
TEST(RunTexts, ShotFileNames) {
  EXPECT_EQ(step_shot_file_name(3, 2, "Login page"), "03-step2-login-page.png");
  EXPECT_EQ(step_shot_file_name(1, 0, "Test"), "01-test.png");
  EXPECT_EQ(step_shot_file_name(1, 4, ""), "01-step4.png");
  EXPECT_EQ(step_shot_file_name(1, 0, "screenshot"), "01-test-screenshot.png");
  // A masked title has no characters usable in a file name, so it drops out just like an empty
  // one.
  EXPECT_EQ(step_shot_file_name(60, 12, "••••••"), "60-step12.png");
  // Two digits are a minimum width: 123 is written in full.
  EXPECT_EQ(step_shot_file_name(123, 1, std::nullopt), "123-step1.png");
  EXPECT_EQ(dom_snapshot_file_name("05-step3-failure.png"), "05-step3-failure.dom.txt");
  // Without a dot, "png" is a name and not an extension, so the suffix is added and nothing is
  // removed.
  EXPECT_EQ(dom_snapshot_file_name("png"), "png.dom.txt");
}

TEST(RunTexts, TotalsCountStepsAssertionsAndEveryShot) {
  model::Report report;
  // A failed assertion made outside the steps; the totals must count it together with those inside
  // them.
  report.assertions.push_back({"url", "d", false, {}, {}, {}, 1});
  report.evidence.emplace();
  report.evidence->screenshots.resize(2);
  model::Step passed;
  passed.status = model::RunStatus::passed;
  passed.assertions.push_back({"text", "d", true, {}, {}, {}, 1});
  passed.evidence.screenshots.resize(1);
  model::Action action;
  // An action can carry two pictures, its own and the one for the guide, and each counts.
  action.shot = "04-step1-click.png";
  action.guideShot = "03-step1-click-before.png";
  passed.actions.push_back(action);
  model::Step failed;
  failed.status = model::RunStatus::failed;
  // Left at its default status, this step counts among the steps but as neither passed nor failed.
  model::Step running;
  report.steps = {passed, failed, running};
  // The returned number is that of the pictures: 2 of the run, 1 of the passed step and 2 of its
  // action make 5.
  EXPECT_EQ(recompute_totals(report), 5u);
  // In order: 3 steps, 1 passed, 1 failed, 2 assertions, 1 of them failed, 5 pictures.
  EXPECT_EQ(report.totals, (model::Summary{3, 1, 1, 2, 1, 5}));
}

}  // namespace
}  // namespace velkor::testexec
