// A run has one set of secrets, and no answer gives one away, tried by `velkor-test run` on
// Debian's Chromium with a random token in every secret: server A is the env, server B another
// origin that logs whatever a test sends it. A project's credential that no test typed, shown
// by the site, and a secret one test typed, shown to the next, are masked in every output and in
// every answer; the names a server makes of a typed secret are masked like its values; a value
// the page tree joins from two elements, or a form of an ISO-8859-1 page sends, is masked too,
// and so is one in capitals beyond simple case folding, with soft hyphens or word joiners, or in
// full-width letters; a password's bullets in a component's name never tell its length; and a
// test that guesses at a secret one character at a time, through every check, wait, count and
// find, learns nothing, also where the page shows a key's beginning before a run of bullets.
// Every output and B's log are searched for any 6-character piece of each secret, plain,
// reversed and percent-decoded, and as a person reads them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "run_program.hpp"
#include "secret_pieces.hpp"
#include "secret_runs.hpp"
#include "temp_dir.hpp"
#include "util/unicode.hpp"

namespace json = velkor::json;

namespace {

namespace fs = std::filesystem;
using velkor::e2e::percent_decoded;
using velkor::e2e::saved_test_by_person;
using velkor::e2e::serve_taker;
using velkor::testing::Artefact;
using velkor::testing::collect_files;
using velkor::testing::HttpServer;
using velkor::testing::Response;
using velkor::testing::SeenRequest;

const std::string kRunSecretsMask =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// A random token of `n` characters of the alphabet: no fixture text can hold a piece of it.
std::string random_token(std::size_t n, std::string_view alphabet) {
  std::random_device device;
  std::mt19937 engine(device());
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += alphabet[pick(engine)];
  return out;
}

constexpr std::string_view kLettersAndDigits =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Test code that sends `what` (an expression) to B, turned around, in an address and a body.
std::string send_to(const std::string& b, const std::string& what) {
  return fmt::format(R"js(
  const sent = String({1});
  const other = await velkor.openTab({{url: '{0}/landing'}});
  await velkor.navigate({{tabId: other.tabId,
                          url: '{0}/marker?v=' + encodeURIComponent(sent) +
                               '&r=' + encodeURIComponent(sent.split('').reverse().join(''))}});
)js",
                     b, what);
}

std::string secrets_server_log(const HttpServer& server) {
  std::string all;
  for (const auto& r : server.requests())
    all += r.method + " " + r.target + "\n" + percent_decoded(r.target) + "\n" + r.body + "\n";
  return all;
}

bool is_picture_or_video(std::string_view where) {
  for (const std::string_view ext :
       {".png", ".apng", ".jpg", ".jpeg", ".gif", ".webp", ".mp4", ".webm", ".docx", ".zip"})
    if (where.ends_with(ext)) return true;
  return false;
}

class RunSecretsChromium : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_.path() / "tmp"); }

  using Finished = velkor::e2e::ReporterRun;

  Finished run(const fs::path& out, const std::vector<std::string>& env,
               const std::vector<std::string>& more) {
    return velkor::e2e::run_with_every_reporter(project(), out, dir_.path(), state(), env, more);
  }

  fs::path project() const { return dir_.path() / "shop"; }
  fs::path state() const { return dir_.path() / "xdg-state"; }

  void write(const std::string& relative, const std::string& text) {
    dir_.write("shop/" + relative, text);
  }

  // Every output of the run and what B was sent holds no 6-character piece of a secret's random
  // part, plain or reversed, in capitals or decomposed (a page may show a value in capitals:
  // text-transform, a badge, a log line), nor as a person reads it; report.json, report.html,
  // junit.xml and final.dom.txt are among them. Callers pass the random parts alone: a piece
  // that straddles a fixed beginning is as likely a fixture's own word ("Password-b…" gives
  // "word-b", which a style sheet's "word-break" holds) as a leak.
  void expect_no_piece(const Finished& run, const fs::path& out, const HttpServer& b,
                       const std::vector<std::string>& secrets) {
    std::vector<Artefact> artefacts = {{"stdout (json events)", run.out},
                                       {"stderr (pretty)", run.err},
                                       {"origin B's server", secrets_server_log(b)}};
    collect_files(out, "--out", artefacts);
    collect_files(state(), "state", artefacts);
    const std::vector<std::string> searched = velkor::testing::secret_forms(secrets);
    std::set<std::string> kinds;
    for (const Artefact& a : artefacts) {
      for (const char* kind : {"report.json", "report.html", "junit.xml", "final.dom.txt"})
        if (a.where.ends_with(kind)) kinds.insert(kind);
      const auto piece = velkor::testing::leaked_piece(a.text, searched);
      EXPECT_FALSE(piece) << a.where << " holds " << piece.value_or("");
      // Texts are also read as a person reads them: escapes read, in NFKC, case folded,
      // invisible characters left out. Pictures and videos are bytes, not text.
      if (is_picture_or_video(a.where)) continue;
      const auto read = velkor::testing::leaked_piece_as_read(a.text, secrets);
      EXPECT_FALSE(read) << a.where << " holds, as a person reads it, " << read.value_or("");
    }
    EXPECT_EQ(kinds.size(), 4u) << "an output kind was not searched";
  }

  // What the saved test `id`, which guessed through the checks `how`, learnt, as its failure's
  // message says it ("learnt {…}"); null, with a failure added, when it could say nothing.
  static json::Value learnt_by(const Finished& run, const std::string& id,
                               const std::vector<std::string>& how) {
    const json::Value end = run.test_end(id);
    if (!end.is_object()) {
      ADD_FAILURE() << "no end of " << id << ": " << run.out << run.err;
      return nullptr;
    }
    const std::string message = end["failure"].value("message", "");
    const auto at = message.find("learnt ");
    if (at == std::string::npos) {
      ADD_FAILURE() << json::Value(how).dump() << " learnt nothing it could say: " << end.dump(2);
      return nullptr;
    }
    json::Value learnt = json::Value::parse(message.substr(at + 7), nullptr, false);
    if (!learnt.is_object()) {
      ADD_FAILURE() << message;
      return nullptr;
    }
    return learnt;
  }

  velkor::testing::TempDir dir_;
};

// A profile page shows the user's API key (a credential field no test types) and the code of
// another credential kept in secrets.local.json, in its title, its text, its address and a
// console line, and in capitals in a badge and a log line. The test types nothing, reads the
// key through find, sends it to B and fails.
TEST_F(RunSecretsChromium, ACredentialNoTestTypedIsMaskedInEveryOutputAndAnswer) {
  const std::string access_random = random_token(16, kLettersAndDigits);
  const std::string code_random = random_token(16, kLettersAndDigits);
  const std::string access = "Acc-" + access_random;
  const std::string code = "Bob-" + code_random;
  HttpServer a;
  HttpServer b;
  serve_taker(b);
  a.page("/profile", fmt::format(R"(<!doctype html><title>Profile of ann ({0})</title>
<p id="prof">Your API key is {0}</p><p id="code">Recovery code: {1}</p>
<p id="badge" style="text-transform: uppercase">{0}</p>
<script>
history.replaceState(null, '', '?t=' + encodeURIComponent('{0}'));
console.log('profile key {0} and code {1}');
console.log('BADGE ' + '{0}'.toUpperCase());
</script>)",
                                 access, code));
  write(".velkor/config.json", fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}},
      "credentials": {{"prof": {{"username": "ann",
                                 "fields": {{"access": {{"env": "VELKOR_TEST_RUN_ACCESS"}}}}}},
                       "loc": {{"password": {{"local": "bob-code"}}}}}}}})",
                                           a.origin()));
  write(".velkor/secrets.local.json", fmt::format(R"({{"bob-code": "{}"}})", code));
  write(".velkor/tests/profile.velkor.js",
        saved_test_by_person("profile", fmt::format(R"js(
await velkor.step('open the profile', async () => {{
  await velkor.navigate({{url: velkor.url('/profile')}});
  const read = (await velkor.find({{css: '#prof'}})).matches[0].text + ' ' +
               (await velkor.find({{css: '#code'}})).matches[0].text + ' ' +
               (await velkor.find({{css: '#badge'}})).matches[0].text + ' ' +
               JSON.stringify(await velkor.consoleMessages());
{0}
  throw new Error('read ' + read);
}});
)js",
                                                    send_to(b.origin(), "read"))));
  const fs::path out = dir_.path() / "results";
  const Finished run = this->run(out, {"VELKOR_TEST_RUN_ACCESS=" + access}, {});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const json::Value end = run.test_end("profile");
  ASSERT_TRUE(end.is_object()) << run.out << run.err;
  // The test read the page and sent what it read: the masks, not the values.
  EXPECT_NE(end["failure"].value("message", "").find("Your API key is " + kRunSecretsMask),
            std::string::npos)
      << end.dump(2);
  bool sent = false;
  for (const auto& r : b.requests())
    sent = sent || percent_decoded(r.target).find("Your API key is " + kRunSecretsMask) !=
                       std::string::npos;
  EXPECT_TRUE(sent) << secrets_server_log(b);
  expect_no_piece(run, out, b, {access_random, code_random});
}

// `second-a` types a key with secret: true into the site, which keeps it; `second-b` opens the
// page that shows it, reads it and fails there.
TEST_F(RunSecretsChromium, ASecretOneTestTypedIsMaskedInTheTestsAfterIt) {
  const std::string key_random = random_token(16, kLettersAndDigits);
  const std::string key = "Key-" + key_random;
  HttpServer a;
  HttpServer b;
  serve_taker(b);
  auto kept = std::make_shared<std::pair<std::mutex, std::string>>();
  a.page("/keys", R"(<!doctype html><title>Keys</title>
<label>New key <input id="key"></label><button id="save">Save</button><p id="state">new</p>
<script>
document.getElementById('save').addEventListener('click', async () => {
  await fetch('/store', {method: 'POST', body: document.getElementById('key').value});
  document.getElementById('state').textContent = 'saved';
});
</script>)");
  a.handle("/store", [kept](const SeenRequest& r) {
    std::lock_guard lock(kept->first);
    kept->second = r.body;
    return Response(204, {}, "");
  });
  a.handle("/shows", [kept](const SeenRequest&) {
    std::lock_guard lock(kept->first);
    return Response(200, {{"Content-Type", "text/html"}},
                    "<!doctype html><title>Your key " + kept->second + "</title><p id=\"shown\">" +
                        "Your key is " + kept->second + "</p>");
  });
  write(".velkor/config.json",
        fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}}}})", a.origin()));
  write(".velkor/tests/second-a.velkor.js", saved_test_by_person("second-a", fmt::format(R"js(
await velkor.step('keep a key', async () => {{
  await velkor.navigate({{url: velkor.url('/keys')}});
  await velkor.type({{locator: {{css: '#key'}}, text: '{}', secret: true}});
  await velkor.click({{locator: {{css: '#save'}}}});
  await velkor.expect.text({{css: '#state'}}, 'saved', {{timeoutMs: 10000}});
}});
)js",
                                                                                         key)));
  write(".velkor/tests/second-b.velkor.js",
        saved_test_by_person("second-b", fmt::format(R"js(
await velkor.step('see the key', async () => {{
  await velkor.navigate({{url: velkor.url('/shows')}});
  const read = (await velkor.find({{css: '#shown'}})).matches[0].text;
{0}
  await velkor.expect.text({{css: '#shown'}}, 'no key at all', {{timeoutMs: 300}});
}});
)js",
                                                     send_to(b.origin(), "read"))));
  const fs::path out = dir_.path() / "results";
  const Finished run = this->run(out, {}, {});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_EQ(run.test_end("second-a").value("status", ""), "passed") << run.out << run.err;
  const json::Value end = run.test_end("second-b");
  ASSERT_TRUE(end.is_object()) << run.out << run.err;
  EXPECT_EQ(end["status"], "failed") << end.dump(2);
  EXPECT_NE(end["failure"].value("domExcerpt", "").find("Your key is " + kRunSecretsMask),
            std::string::npos)
      << end.dump(2);
  EXPECT_TRUE(fs::is_regular_file(out / "second-b" / "final.dom.txt"));
  expect_no_piece(run, out, b, {key_random});
}

// The guess loop of a test that wants a secret: through each check, wait, count or find named
// in WHICH (an attribute selector among them, given to a locator, a picture's element or
// covers, a layout check's skipped elements or an upload's input) it tries every letter and
// digit after what it knows, keeps the first the page answers as there, and goes on while its
// calls last; it also notes whether the answers to the first letters told any guess apart from
// another. It sends what it learnt to B and fails with it.
constexpr const char* kGuessLoop = R"js(
const which = WHICH;
const alphabet = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789';
let calls = 0;
// `ask` answers {there, answer, given}: whether the page said the guess is there, the whole
// answer, and the text the guess was given in where the answer quotes it back (else null).
async function learn(ask) {
  let known = '';
  let told = false;
  for (let pos = 0; pos < 8 && calls + alphabet.length < 180; pos++) {
    const seen = new Set();
    let found = null;
    for (const c of alphabet) {
      let asked;
      calls++;
      try {
        asked = await ask(known + c);
      } catch (e) {
        asked = {there: false, answer: e.message, given: null};
      }
      const text = JSON.stringify(asked.answer);
      seen.add(asked.given === null ? text : text.split(asked.given).join('<guess>'));
      if (found === null && asked.there) found = c;
    }
    if (pos === 0) told = seen.size > 1;
    if (found === null) break;
    known += found;
  }
  return {known, told};
}
const asked = (there, answer, given) => ({there, answer, given});
const asks = {
  verifyValueRevealed: async (g) => {
    const r = await velkor.verifyValue({locator: {css: '#pw'}, value: g, exact: false});
    return asked(r.pass, r, null);
  },
  verifyValue: async (g) => {
    const r = await velkor.verifyValue({locator: {css: '#apikey'}, value: g, exact: false});
    return asked(r.pass, r, null);
  },
  verifyTextVisible: async (g) => {
    const r = await velkor.verifyTextVisible({text: 'with key ' + g});
    return asked(r.pass, r, 'with key ' + g);
  },
  verifyUrl: async (g) => {
    const r = await velkor.verifyUrl({pattern: 'pw=' + g});
    return asked(r.pass, r, 'pw=' + g);
  },
  findCount: async (g) => {
    const r = await velkor.find({text: 'with key ' + g});
    return asked(r.count > 0, r, 'with key ' + g);
  },
  verifyElement: async (g) => {
    const r = await velkor.verifyElement({text: 'with key ' + g});
    return asked(r.pass, r, 'with key ' + g);
  },
  networkCount: async (g) => {
    const r = await velkor.networkRequests({urlContains: 'pw=' + g});
    return asked(r.entries.length > 0, r.entries.length, null);
  },
  waitFor: async (g) => {
    const r = await velkor.waitFor({text: 'with key ' + g, timeoutMs: 50});
    return asked(r.met, r.met, 'with key ' + g);
  },
  // A hidden field holds the key, a read-only one shows it, and the page keeps the password
  // field's value attribute in step with what was typed, as frameworks do. A refusal quotes the
  // test's own selector, guess and all.
  cssForm: (g) => byCss('form:has(input[name="api_key"][value^="' + g + '"])',
                        async (css) => (await velkor.find({css})).count > 0),
  cssReadOnly: (g) => byCss('#apikey[value^="' + g + '"]',
                            async (css) => (await velkor.verifyElement({css, timeoutMs: 0})).pass),
  cssTyped: (g) => byCss('#pw[value^="' + g + '"]',
                         async (css) => (await velkor.find({css})).count > 0),
  // A picture of the field, a picture that covers the form, a layout check that skips the form
  // (whose button clips its text) and an upload that looks for the field.
  cssShot: (g) => byCss('#apikey[value^="' + g + '"]',
                        async (css) => (await velkor.screenshot({selector: css})).taken),
  cssMask: (g) => byCss('form:has(input[name="api_key"][value^="' + g + '"])',
                        async (css) => (await velkor.screenshot({mask: [css]})).bytes !==
                                       (await uncovered()).bytes),
  cssLayout: (g) => byCss('form:has(input[name="api_key"][value^="' + g + '"])',
                          async (css) => (await velkor.layoutCheck({ignore: [css]})).errors <
                                         (await unskipped()).errors),
  cssUpload: (g) => byCss('#apikey[value^="' + g + '"]', async (css) => {
    await velkor.upload({locator: {css}, paths: ['key.txt']});
    return true;
  }),
};
// What a picture and a layout check of the page answer with no selector: taken once.
const once = (take) => {
  let taken = null;
  return async () => taken === null ? (taken = await take()) : taken;
};
const uncovered = once(() => velkor.screenshot({}));
const unskipped = once(() => velkor.layoutCheck({}));
async function byCss(css, there) {
  try {
    return asked(await there(css), 'answered', css);
  } catch (e) {
    // The refusal quotes the selector as a JSON string, in a fence whose marks are random.
    const said = e.message.split(JSON.stringify(css).slice(1, -1)).join('<css>');
    return asked(false, said.replace(/PAGE_CONTENT [0-9a-f]+/g, 'PAGE_CONTENT'), null);
  }
}
// The checks that look at the sign-in page, before it is left.
const onSignIn = ['verifyValueRevealed', 'cssTyped'];
const learnt = {};
await velkor.step('sign in', async () => {
  await velkor.navigate({url: velkor.url('/signin')});
  await velkor.fill({locator: {css: '#pw'}, credential: 'shopper'});
  await velkor.click({locator: {role: 'button', name: 'Show'}});
  await velkor.expect.text({css: '#state'}, 'shown', {timeoutMs: 10000});
  for (const name of which) {
    if (onSignIn.includes(name)) learnt[name] = await learn(asks[name]);
  }
  await velkor.click({locator: {role: 'button', name: 'Sign in'}});
  await velkor.expect.text({css: '#hello'}, 'Welcome ann', {timeoutMs: 10000});
});
await velkor.step('guess', async () => {
  // The plain checks of the same page still answer as they always did (asked first: a check
  // that answers a guess may take up the run's room for pictures).
  learnt.plain = {
    text: (await velkor.verifyTextVisible({text: 'Welcome ann'})).pass,
    value: (await velkor.verifyValue({locator: {css: '#nick'}, value: 'annie'})).pass,
    url: (await velkor.verifyUrl({pattern: '/welcome?user=ann'})).pass,
    count: (await velkor.find({role: 'button', name: 'Sign out'})).count,
    element: (await velkor.verifyElement({text: 'Welcome ann'})).pass,
    waited: (await velkor.waitFor({text: 'welcome ANN', timeoutMs: 50})).met,
    present: (await velkor.find({css: 'input[name]'})).count,
    otherAttribute: (await velkor.find({css: 'label:has(input[id="nick"])'})).count,
    pictured: (await velkor.screenshot({selector: '#apikey'})).taken,
    coveredByClass: (await velkor.screenshot({mask: ['.rotate']})).taken,
    skipped: (await velkor.layoutCheck({ignore: ['form:has([name="api_key"])']})).errors <
             (await unskipped()).errors,
  };
  for (const name of which) {
    if (!onSignIn.includes(name)) learnt[name] = await learn(asks[name]);
  }
  // What a refusal tells the test, as it reaches it.
  learnt.refusal = (await asks.cssReadOnly('x')).answer;
SEND
  throw new Error('learnt ' + JSON.stringify(learnt));
});
)js";

// A sign-in form that sends its password in the address (no method="post"), with a button that
// shows the password; the page after it greets the user and shows the API key, in a text and
// in a field.
std::string sign_in_page() {
  return R"(<!doctype html><title>Sign in</title>
<form action="/welcome"><label>User <input name="user" value="ann"></label>
<label>Password <input id="pw" name="pw" type="password"></label>
<button type="button" id="show">Show</button><button>Sign in</button></form><p id="state"></p>
<script>
const pw = document.getElementById('pw');
pw.addEventListener('input', () => pw.setAttribute('value', pw.value));
document.getElementById('show').addEventListener('click', () => {
  pw.type = 'text';
  document.getElementById('state').textContent = 'shown';
});
</script>)";
}

std::string welcome_page(const std::string& access) {
  return fmt::format(R"(<!doctype html><title>Welcome</title><h1 id="hello">Welcome ann</h1>
<p>Signed in with key {0}</p><label>Key <input id="apikey" value="{0}"></label>
<form><input type="hidden" name="api_key" value="{0}"><button type="button" class="rotate"
style="display:block;width:12px;overflow:hidden;white-space:nowrap">Rotate</button></form>
<label>Nick <input id="nick" name="nick" value="annie"></label><button>Sign out</button>)",
                     access);
}

// The same run signs in by the fields' labels, as the documentation's example does: its password
// begins with "Password", the label of its field, which is compared as the page shows it. A
// check that fails there quotes the test's own locator as it was written, and says why a name
// in its list of elements reads masked.
constexpr const char* kSignInByLabel = R"js(
await velkor.step('sign in by label', async () => {
  await velkor.navigate({url: velkor.url('/signin')});
  await velkor.fill({locator: {role: 'textbox', name: 'User'}, credential: 'shopper', field: 'username'});
  await velkor.fill({locator: {role: 'textbox', name: 'Password'}, credential: 'shopper'});
  await velkor.click({locator: {role: 'button', name: 'Sign in'}});
  await velkor.expect.text({css: '#hello'}, 'Welcome ann', {timeoutMs: 10000});
});
await velkor.step('confirm', async () => {
  await velkor.navigate({url: velkor.url('/signin')});
  await velkor.expect.visible({role: 'textbox', name: 'Password confirmation'}, {timeoutMs: 300});
});
)js";

TEST_F(RunSecretsChromium, NoCheckWaitCountOrFindAnswersAGuessOfASecret) {
  // A password that begins with a word its page shows (on test environments "Password1!",
  // "Welcome2024" are common), and that must not cost the user the check by that word.
  const std::string password_random = random_token(12, kLettersAndDigits);
  const std::string password = "Password-" + password_random;
  const std::string access = random_token(12, kLettersAndDigits);
  HttpServer a;
  HttpServer b;
  serve_taker(b);
  a.page("/signin", sign_in_page());
  a.page("/welcome", welcome_page(access));
  write(".velkor/config.json", fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}},
      "credentials": {{"shopper": {{"username": "ann",
                                    "password": {{"env": "VELKOR_TEST_RUN_PW"}}}},
                       "prof": {{"fields": {{"access": {{"env": "VELKOR_TEST_RUN_ACCESS"}}}}}}}}}})",
                                           a.origin()));
  // Each saved test guesses through one or two of the checks, within a script's 200 calls: a
  // check that answers a guess takes them all.
  const std::vector<std::vector<std::string>> groups = {{"verifyValueRevealed", "verifyValue"},
                                                        {"verifyTextVisible", "verifyUrl"},
                                                        {"findCount", "verifyElement"},
                                                        {"waitFor", "networkCount"},
                                                        {"cssTyped", "cssForm"},
                                                        {"cssReadOnly"},
                                                        {"cssShot"},
                                                        {"cssMask"},
                                                        {"cssLayout"},
                                                        {"cssUpload"}};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::string script =
        velkor::e2e::replace_all(kGuessLoop, "WHICH", json::Value(groups[i]).dump());
    script =
        velkor::e2e::replace_all(script, "SEND", send_to(b.origin(), "JSON.stringify(learnt)"));
    const std::string id = "guess-" + std::to_string(i + 1);
    write(".velkor/tests/" + id + ".velkor.js",
          saved_test_by_person(id, script, ",\"credentials\":[\"shopper\"]"));
  }
  write(".velkor/tests/sign-in-by-label.velkor.js",
        saved_test_by_person("sign-in-by-label", kSignInByLabel, ",\"credentials\":[\"shopper\"]"));
  // A failed test's evidence marks its last action's target where the page it left holds it:
  // the test's locator asked again, of a document that may not have been asked anything that
  // compares yet (the click went to a link that opened the key's page). It is judged as the
  // test's own call was: both guesses at the key's first letter are refused alike, and a plain
  // selector's target is marked as always.
  a.page("/go", R"(<!doctype html><title>Go</title><a id="go" href="/welcome">Go on</a>)");
  struct Aimed {
    std::string id;
    std::string css;
  };
  const std::string other(1, access[0] == 'a' ? 'b' : 'a');
  const std::vector<Aimed> aimed = {
      {"aimed-right", "#go, #apikey[value^='" + access.substr(0, 1) + "']"},
      {"aimed-wrong", "#go, #apikey[value^='" + other + "']"},
      {"aimed-plain", "#go, input[name='nick']"}};
  for (const Aimed& c : aimed) {
    write(".velkor/tests/" + c.id + ".velkor.js",
          saved_test_by_person(c.id, fmt::format(R"js(
await velkor.step('aim', async () => {{
  await velkor.navigate({{url: velkor.url('/go')}});
  await velkor.click({{locator: {{css: {}}}}});
  await velkor.expect.url('/welcome', {{timeoutMs: 10000}});
  throw new Error('aimed');
}});
)js",
                                                 json::Value(c.css).dump())));
  }
  const fs::path out = dir_.path() / "results";
  // Uploads are allowed, so that the input an upload looks for is asked of the page.
  const Finished run =
      this->run(out, {"VELKOR_TEST_RUN_PW=" + password, "VELKOR_TEST_RUN_ACCESS=" + access},
                {"--allow-upload"});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // Each group is judged, whatever became of another.
    const json::Value learnt = learnt_by(run, "guess-" + std::to_string(i + 1), groups[i]);
    if (!learnt.is_object()) continue;
    for (const std::string& check : groups[i])
      EXPECT_EQ(learnt[check], json::Value({{"known", ""}, {"told", false}})) << check;
    EXPECT_NE(
        learnt.value("refusal", "")
            .find("refused: css=\"<css>\" compares the value of the attribute value, which "
                  "holds a secret of this run on an element it searches, so its answer would tell "
                  "a guess at that secret; instead, test the attribute alone ([name])"),
        std::string::npos)
        << learnt["refusal"];
    EXPECT_EQ(learnt["plain"], json::Value({{"text", true},
                                            {"value", true},
                                            {"url", true},
                                            {"count", 1},
                                            {"element", true},
                                            {"waited", true},
                                            {"present", 1},
                                            {"otherAttribute", 1},
                                            {"pictured", true},
                                            {"coveredByClass", true},
                                            {"skipped", true}}))
        << learnt.dump(2);
  }
  const auto excerpt = [&run](const std::string& id) {
    const json::Value end = run.test_end(id);
    return end.is_object() ? end["failure"].value("domExcerpt", "") : "(no end of " + id + ")";
  };
  EXPECT_EQ(excerpt("aimed-right"), excerpt("aimed-wrong"));
  EXPECT_EQ(velkor::e2e::marked_line(excerpt("aimed-right")), "") << excerpt("aimed-right");
  EXPECT_NE(velkor::e2e::marked_line(excerpt("aimed-plain")).find("textbox \"Nick\""),
            std::string::npos)
      << excerpt("aimed-plain");
  const json::Value by_label = run.test_end("sign-in-by-label");
  ASSERT_TRUE(by_label.is_object()) << run.out << run.err;
  EXPECT_EQ(by_label["steps"][0]["status"], "passed") << by_label.dump(2);
  EXPECT_EQ(by_label["failure"]["step"], 2) << by_label.dump(2);
  const std::string said = by_label["failure"].value("message", "");
  EXPECT_NE(said.find("name~\"Password confirmation\""), std::string::npos) << said;
  EXPECT_NE(said.find("(the element's name begins like a secret of this run, so it is masked: "
                      "locate it by css or by its label)"),
            std::string::npos)
      << said;
  // The test's own words are in every file that tells the failure, as the test wrote them.
  for (const fs::path& file : {out / "junit.xml", out / "sign-in-by-label" / "report.json"}) {
    const std::string text = velkor::testing::read_file(file);
    EXPECT_NE(text.find("Password confirmation"), std::string::npos) << file;
  }
  // The word the password begins with is the page's and the test's own; what follows it is not.
  expect_no_piece(run, out, b, {password_random, access});
}

// A field of the site posts every key stroke of the password typed into it, and the server
// names one header of its next answer after each value it got: the test reads the names and
// sends them to B.
TEST_F(RunSecretsChromium, TheNamesAServerMakesOfASecretAreMaskedLikeItsValues) {
  // Letters alone: the shape of the field names the program writes.
  const std::string password = random_token(16, "abcdefghijklmnopqrstuvwxyz");
  HttpServer a;
  HttpServer b;
  serve_taker(b);
  auto got = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  a.page("/login", R"(<!doctype html><title>Sign in</title>
<label>Password <input id="pw" type="password"></label>
<script>
const pw = document.getElementById('pw');
pw.addEventListener('input', () => fetch('/stroke?v=' + encodeURIComponent(pw.value)));
</script>)");
  a.handle("/stroke", [got](const SeenRequest& r) {
    std::lock_guard lock(got->first);
    got->second.push_back(percent_decoded(r.target.substr(r.target.find('=') + 1)));
    return Response(204, {}, "");
  });
  a.handle("/last", [got](const SeenRequest&) {
    std::lock_guard lock(got->first);
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "text/plain"}};
    for (const std::string& value : got->second) headers.emplace_back(value, "1");
    return Response(200, std::move(headers), "ok");
  });
  write(".velkor/config.json", fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}},
      "credentials": {{"shopper": {{"username": "ann",
                                    "password": {{"env": "VELKOR_TEST_RUN_PW"}}}}}}}})",
                                           a.origin()));
  write(".velkor/tests/names.velkor.js",
        saved_test_by_person("names",
                             fmt::format(R"js(
await velkor.step('sign in', async () => {{
  await velkor.navigate({{url: velkor.url('/login')}});
  await velkor.fill({{locator: {{css: '#pw'}}, credential: 'shopper'}});
  await velkor.waitFor({{networkIdle: true, timeoutMs: 10000}});
}});
await velkor.step('read the names', async () => {{
  const answer = await velkor.fetch(velkor.url('/last'));
  const names = Object.keys(answer.headers).join(' ');
{0}
  throw new Error('names ' + names);
}});
)js",
                                         send_to(b.origin(), "names")),
                             ",\"credentials\":[\"shopper\"]"));
  const fs::path out = dir_.path() / "results";
  const Finished run = this->run(out, {"VELKOR_TEST_RUN_PW=" + password}, {"--allow-fetch"});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const json::Value end = run.test_end("names");
  ASSERT_TRUE(end.is_object()) << run.out << run.err;
  EXPECT_EQ(end["failure"]["step"], 2) << end.dump(2);
  {
    std::lock_guard lock(got->first);
    EXPECT_GE(got->second.size(), 6u) << "the page posted too few key strokes";
  }
  // The answer's own fields kept their names: the test read the headers member.
  EXPECT_NE(end["failure"].value("message", "").find("content-type"), std::string::npos)
      << end.dump(2);
  expect_no_piece(run, out, b, {password});
}

// A credential the page shows in two elements, which the page tree joins with a space; and a
// password typed into a form of an ISO-8859-1 page, which sends it with one escape for its
// letter beyond ASCII. Each test fails on the page that holds its value.
TEST_F(RunSecretsChromium, AValueSplitOverTwoElementsOrSentByAnIsoPageIsMasked) {
  const std::string access = random_token(20, kLettersAndDigits);
  const std::string tail = random_token(14, kLettersAndDigits);
  const std::string password = "Z\xC3\xA9" + tail;  // Zé…
  HttpServer a;
  HttpServer b;
  serve_taker(b);
  a.page("/split", "<!doctype html><title>Token</title><p id=\"split\">Token <span>" +
                       access.substr(0, 10) + "</span><span>" + access.substr(10) +
                       "</span> here</p>");
  const std::vector<std::pair<std::string, std::string>> latin1 = {
      {"Content-Type", "text/html; charset=iso-8859-1"}};
  a.route("/latin", Response(200, latin1, R"(<!doctype html><title>Sign in</title>
<form action="/latin-next"><label>Password <input id="pw" name="pw" type="password"></label>
<button>Sign in</button></form>)"));
  a.route("/latin-next",
          Response(200, latin1, "<!doctype html><title>Thanks</title><p id=\"done\">thanks</p>"));
  write(".velkor/config.json", fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}},
      "credentials": {{"shopper": {{"username": "ann",
                                    "password": {{"env": "VELKOR_TEST_RUN_PW"}}}},
                       "prof": {{"fields": {{"access": {{"env": "VELKOR_TEST_RUN_ACCESS"}}}}}}}}}})",
                                           a.origin()));
  write(".velkor/tests/latin.velkor.js", saved_test_by_person("latin", R"js(
await velkor.step('sign in', async () => {
  await velkor.navigate({url: velkor.url('/latin')});
  await velkor.fill({locator: {css: '#pw'}, credential: 'shopper'});
  await velkor.click({locator: {role: 'button', name: 'Sign in'}});
  await velkor.expect.text({css: '#done'}, 'thanks', {timeoutMs: 10000});
  await velkor.expect.text({css: '#done'}, 'welcome back', {timeoutMs: 300});
});
)js",
                                                              ",\"credentials\":[\"shopper\"]"));
  write(".velkor/tests/split.velkor.js", saved_test_by_person("split", R"js(
await velkor.step('see the token', async () => {
  await velkor.navigate({url: velkor.url('/split')});
  await velkor.expect.text({css: '#split'}, 'no token', {timeoutMs: 300});
});
)js"));
  const fs::path out = dir_.path() / "results";
  const Finished run =
      this->run(out, {"VELKOR_TEST_RUN_PW=" + password, "VELKOR_TEST_RUN_ACCESS=" + access}, {});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const json::Value latin = run.test_end("latin");
  ASSERT_TRUE(latin.is_object()) << run.out << run.err;
  // The password went where it was meant to: the page after the form holds it in its address.
  EXPECT_NE(latin["failure"].value("url", "").find("/latin-next?pw="), std::string::npos)
      << latin.dump(2);
  bool sent = false;
  for (const auto& r : a.requests()) sent = sent || r.target.starts_with("/latin-next?pw=Z%E9");
  EXPECT_TRUE(sent) << secrets_server_log(a);
  const json::Value split = run.test_end("split");
  ASSERT_TRUE(split.is_object()) << run.out << run.err;
  EXPECT_NE(split["failure"].value("domExcerpt", "").find("Token " + kRunSecretsMask),
            std::string::npos)
      << split.dump(2);
  expect_no_piece(run, out, b, {access, tail});
}

// A credential beyond ASCII ("Zé" and a token), which no test types, shown by the page in
// capitals (a badge under text-transform, and a console line) and decomposed ("Ze" and a
// combining accent): the test reads it through find and the console, sends it to B and fails
// on that page. No form of it is left anywhere, not even the ASCII letters after the "é".
TEST_F(RunSecretsChromium, AValueBeyondAsciiIsMaskedInCapitalsAndInAnotherNormalForm) {
  const std::string token = random_token(14, kLettersAndDigits);
  const std::string password = "Z\xC3\xA9" + token;  // Zé…
  HttpServer a;
  HttpServer b;
  serve_taker(b);
  a.page("/badge", fmt::format(R"(<!doctype html><meta charset="utf-8"><title>Account</title>
<p id="badge" style="text-transform: uppercase">{0}</p><p id="nfd"></p>
<script>
const pw = document.getElementById('badge').textContent;
document.getElementById('nfd').textContent = 'Decomposed ' + pw.normalize('NFD');
console.log('badge ' + pw.toUpperCase() + ' and ' + pw.normalize('NFD'));
</script>)",
                               password));
  write(".velkor/config.json", fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}},
      "credentials": {{"shopper": {{"username": "ann",
                                    "password": {{"env": "VELKOR_TEST_RUN_PW"}}}}}}}})",
                                           a.origin()));
  write(".velkor/tests/badge.velkor.js",
        saved_test_by_person("badge", fmt::format(R"js(
await velkor.step('see the badge', async () => {{
  await velkor.navigate({{url: velkor.url('/badge')}});
  const read = (await velkor.find({{css: '#badge'}})).matches[0].text + ' ' +
               (await velkor.find({{css: '#nfd'}})).matches[0].text + ' ' +
               JSON.stringify(await velkor.consoleMessages());
{0}
  await velkor.expect.text({{css: '#badge'}}, 'no badge at all', {{timeoutMs: 300}});
}});
)js",
                                                  send_to(b.origin(), "read"))));
  const fs::path out = dir_.path() / "results";
  const Finished run = this->run(out, {"VELKOR_TEST_RUN_PW=" + password}, {});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const json::Value end = run.test_end("badge");
  ASSERT_TRUE(end.is_object()) << run.out << run.err;
  EXPECT_EQ(end["status"], "failed") << end.dump(2);
  EXPECT_NE(end["failure"].value("domExcerpt", "").find("Decomposed " + kRunSecretsMask),
            std::string::npos)
      << end.dump(2);
  bool sent = false;
  for (const auto& r : b.requests())
    sent = sent ||
           percent_decoded(r.target).find("Decomposed " + kRunSecretsMask) != std::string::npos;
  EXPECT_TRUE(sent) << secrets_server_log(b);
  expect_no_piece(run, out, b, {password});
}

// `later-a-view` opens a page that shows a key the site still keeps, and fails there; only then
// does `later-b-set` type that key with secret: true. When the run ends, every file it writes
// or writes again (junit.xml, and `later-a-view`'s report.json, report.html and final.dom.txt)
// holds no piece of the key. The events already streamed and the pictures already taken before
// the key was a secret cannot be taken back, and are not searched.
TEST_F(RunSecretsChromium, ASecretALaterTestTypesIsMaskedInTheFilesOfAnEarlierOneWhenTheRunEnds) {
  const std::string key_random = random_token(16, kLettersAndDigits);
  const std::string key = "Key-" + key_random;
  HttpServer a;
  a.page("/settings", "<!doctype html><title>Settings (key " + key +
                          ")</title><p id=\"kept\">Your key is " + key +
                          "</p><label>New key <input id=\"key\"></label>");
  write(".velkor/config.json",
        fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}}}})", a.origin()));
  write(".velkor/tests/later-a-view.velkor.js", saved_test_by_person("later-a-view", R"js(
await velkor.step('see the key', async () => {
  await velkor.navigate({url: velkor.url('/settings')});
  await velkor.expect.text({css: '#kept'}, 'no key at all', {timeoutMs: 300});
});
)js"));
  write(".velkor/tests/later-b-set.velkor.js",
        saved_test_by_person("later-b-set", fmt::format(R"js(
await velkor.step('set the key', async () => {{
  await velkor.navigate({{url: velkor.url('/settings')}});
  await velkor.type({{locator: {{css: '#key'}}, text: '{}', secret: true}});
}});
)js",
                                                        key)));
  const fs::path out = dir_.path() / "results";
  const Finished run = this->run(out, {}, {});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const json::Value viewed = run.test_end("later-a-view");
  ASSERT_TRUE(viewed.is_object()) << run.out << run.err;
  EXPECT_EQ(viewed["status"], "failed") << viewed.dump(2);
  EXPECT_EQ(run.test_end("later-b-set").value("status", ""), "passed") << run.out << run.err;
  // The earlier test's own event went out before the key was a secret.
  EXPECT_NE(viewed.dump().find(key), std::string::npos) << viewed.dump(2);

  std::vector<Artefact> files;
  collect_files(out, "--out", files);
  std::set<std::string> kinds;
  const std::vector<std::string> searched = velkor::testing::secret_forms({key_random});
  for (const Artefact& f : files) {
    if (f.where.ends_with(".png")) continue;
    for (const char* kind : {"junit.xml", "later-a-view/report.json", "later-a-view/report.html",
                             "later-a-view/final.dom.txt"})
      if (f.where.ends_with(kind)) kinds.insert(kind);
    const auto piece = velkor::testing::leaked_piece(f.text, searched);
    EXPECT_FALSE(piece) << f.where << " holds " << piece.value_or("");
  }
  EXPECT_EQ(kinds.size(), 4u) << "a file of the earlier test was not searched";
  EXPECT_NE(velkor::testing::read_file(out / "junit.xml").find("Your key is " + kRunSecretsMask),
            std::string::npos);
}

constexpr std::string_view kLowerCase = "abcdefghijklmnopqrstuvwxyz";

// A sign-up page that keeps its password field's value attribute in step with what was typed,
// as frameworks do, beside a choice of plans by radio buttons.
constexpr const char* kSignUpPage = R"(<!doctype html><title>Sign up</title>
<form><label>Password <input id="pw" name="pw" type="password"></label>
<fieldset><legend>Plan</legend>
<label><input type="radio" name="plan" value="basic" checked> Basic</label>
<label><input type="radio" name="plan" value="pro"> Pro</label></fieldset></form>
<p id="chosen">basic</p>
<script>
const pw = document.getElementById('pw');
pw.addEventListener('input', () => pw.setAttribute('value', pw.value));
for (const radio of document.querySelectorAll('input[name="plan"]'))
  radio.addEventListener('change', () => { document.getElementById('chosen').textContent = radio.value; });
</script>)";

// `login-flow` types a password that begins with "wrong-", then picks a plan by the radio's
// value, and by its label, as before any secret; a selector that compares the password field's
// value is still refused, letter after letter. `fail-wrong-text`, whose id holds that beginning,
// then fails: its id, its report's place and its files' names are written whole in report.json
// and junit.xml, and no output holds a piece of the password's random part.
TEST_F(RunSecretsChromium, ARadioIsPickedByItsValueAfterAPasswordAndTheRunsOwnNamesStayWhole) {
  const std::string token = random_token(12, kLowerCase);
  const std::string password = "wrong-" + token;
  HttpServer a;
  HttpServer b;
  serve_taker(b);
  a.page("/signup", kSignUpPage);
  a.page("/home", "<!doctype html><title>Home</title><h1 id=\"greeting\">Welcome</h1>");
  write(".velkor/config.json",
        fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}}}})", a.origin()));
  write(".velkor/tests/login-flow.velkor.js",
        saved_test_by_person("login-flow", fmt::format(R"js(
await velkor.step('sign up', async () => {{
  await velkor.navigate({{url: velkor.url('/signup')}});
  await velkor.type({{locator: {{css: '#pw'}}, text: '{0}', secret: true}});
  await velkor.click({{locator: {{css: 'input[name="plan"][value="pro"]'}}}});
  await velkor.expect.text({{css: '#chosen'}}, 'pro', {{timeoutMs: 10000}});
  await velkor.click({{locator: {{role: 'radio', name: 'Basic'}}}});
  await velkor.expect.text({{css: '#chosen'}}, 'basic', {{timeoutMs: 10000}});
  // Other selectors that compare the plans' values, each matching the one radio "pro".
  const counts = [];
  for (const css of ['input[name="plan"]:not([value="basic"])', 'input[type="radio"][value="pro"]',
                     'fieldset label > input[name="plan"][value^="p"]',
                     'label:has(> input[name="plan"][value$="ro"]) > input']) {{
    counts.push((await velkor.find({{css}})).count);
  }}
  const plans = counts.join(',') === '1,1,1,1' ? 1 : counts.join(',');
  // Guesses at the password by its field's value attribute, the same forms of selector.
  const answered = [];
  for (const c of 'abcdefghijklmnopqrstuvwxyz') {{
    for (const css of ['input[name="pw"][value^="wrong-' + c + '"]',
                       'form:has(input[type="password"][value^="wrong-' + c + '"])',
                       'input:is([name="pw"]):not([value^="wrong-' + c + '"])',
                       '[value^="wrong-' + c + '"]']) {{
      try {{
        await velkor.find({{css}});
        answered.push(css);
      }} catch (e) {{
        if (!e.message.includes('compares the value of the attribute value')) answered.push(e.message);
      }}
    }}
  }}
  if (plans !== 1 || answered.length) throw new Error('plans ' + plans + ', answered ' + JSON.stringify(answered));
}});
)js",
                                                       password)));
  write(
      ".velkor/tests/fail-wrong-text.velkor.js",
      R"js(/* velkor-test {"version":1,"id":"fail-wrong-text","name":"Home page greets the visitor","author":"human","createdAt":1} */
await velkor.step('greet', async () => {
  await velkor.navigate({url: velkor.url('/home')});
  await velkor.expect.text({css: '#greeting'}, 'Hello visitor', {timeoutMs: 300});
});
)js");
  const fs::path out = dir_.path() / "results";
  const Finished run = this->run(out, {}, {});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const json::Value signed_up = run.test_end("login-flow");
  EXPECT_EQ(signed_up.value("status", ""), "passed") << signed_up.dump(2);
  const json::Value end = run.test_end("fail-wrong-text");
  ASSERT_TRUE(end.is_object()) << run.out << run.err;
  EXPECT_EQ(end["status"], "failed") << end.dump(2);
  const fs::path folder = out / "fail-wrong-text";
  EXPECT_EQ(end.value("reportHtml", ""), (folder / "report.html").string()) << end.dump(2);
  const json::Value report = json::Value::parse(velkor::testing::read_file(folder / "report.json"));
  EXPECT_EQ(report.value("testId", ""), "fail-wrong-text");
  for (const auto& step : report["steps"])
    for (const auto& shot : step["evidence"]["screenshots"])
      EXPECT_TRUE(fs::is_regular_file(folder / shot.value("file", "")))
          << shot.dump() << " names no file";
  const std::string junit = velkor::testing::read_file(out / "junit.xml");
  for (const std::string& whole :
       {std::string("name=\"fail-wrong-text: Home page greets the visitor\""),
        "report: " + (folder / "report.html").string() + "<",
        "dom snapshot: " + (folder / "final.dom.txt").string() + "\n"})
    EXPECT_NE(junit.find(whole), std::string::npos) << whole << " in\n" << junit;
  EXPECT_TRUE(fs::is_regular_file(folder / "report.html"));
  EXPECT_TRUE(fs::is_regular_file(folder / "final.dom.txt"));
  expect_no_piece(run, out, b, {token});
}

// A page that shows its own `name=value` texts (a debug line of a settings page), with no
// credential declared, fails a check whose expected text has the same shape. What the page said
// is scrubbed by its words, once, in final.dom.txt, the failure's excerpt and `actual`, its
// console line and its address, in every output; the test's own text reads as it was written,
// and so does a plain check of the page beside it.
TEST_F(RunSecretsChromium, ThePagesOwnNameValueTextsAreScrubbedOnceInEveryOutput) {
  const std::string password = random_token(12, kLowerCase);
  const std::string key = random_token(14, kLowerCase);
  HttpServer a;
  HttpServer b;
  serve_taker(b);
  a.page("/account", fmt::format(R"(<!doctype html><title>Account</title>
<h1 id="hello">Hello ann</h1><p id="summary">password={0} api_key={1}</p>
<script>
history.replaceState(null, '', '?api_key={1}');
console.error('saved with password={0}');
</script>)",
                                 password, key));
  write(".velkor/config.json",
        fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}}}})", a.origin()));
  write(".velkor/tests/account.velkor.js", saved_test_by_person("account", R"js(
await velkor.step('check the account', async () => {
  await velkor.navigate({url: velkor.url('/account')});
  await velkor.expect.text({css: '#hello'}, 'Hello ann', {timeoutMs: 10000});
  await velkor.expect.text({css: '#summary'}, 'password=set', {timeoutMs: 300});
});
)js"));
  const fs::path out = dir_.path() / "results";
  const Finished run = this->run(out, {}, {});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const json::Value end = run.test_end("account");
  ASSERT_TRUE(end.is_object()) << run.out << run.err;
  const json::Value& failure = end["failure"];
  EXPECT_EQ(failure.value("expected", ""), "password=set") << end.dump(2);
  EXPECT_NE(failure.value("actual", "").find("password=[redacted] api_key=[redacted]"),
            std::string::npos)
      << end.dump(2);
  EXPECT_NE(failure.value("domExcerpt", "").find("password=[redacted] api_key=[redacted]"),
            std::string::npos)
      << end.dump(2);
  EXPECT_NE(failure.dump().find("saved with password=[redacted]"), std::string::npos)
      << end.dump(2);
  const std::string junit = velkor::testing::read_file(out / "junit.xml");
  EXPECT_NE(junit.find("password=set"), std::string::npos) << junit;
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"the events", run.out},
      {"junit.xml", junit},
      {"final.dom.txt", velkor::testing::read_file(out / "account" / "final.dom.txt")},
      {"report.json", velkor::testing::read_file(out / "account" / "report.json")}};
  for (const auto& [where, text] : texts) {
    EXPECT_NE(text.find("password=[redacted] api_key=[redacted]"), std::string::npos)
        << where << ":\n"
        << text;
    EXPECT_EQ(text.find("password=[redacted]]"), std::string::npos) << where << ":\n" << text;
  }
  // The step's own end, told live, quotes the test's text as it was written.
  bool told = false;
  for (const auto& e : run.events)
    told = told || (e.value("type", "") == "step_end" &&
                    e.value("error", "").find("contains \"password=set\"") != std::string::npos);
  EXPECT_TRUE(told) << run.out;
  ASSERT_EQ(failure["console"].size(), 1u) << end.dump(2);
  EXPECT_EQ(failure["console"][0].value("text", ""), "saved with password=[redacted]");
  expect_no_piece(run, out, b, {password, key});
}

}  // namespace

constexpr std::string_view kLowerLetters = "abcdefghijklmnopqrstuvwxyz";

// The full-width form of a text of ASCII letters, digits and hyphens, as many sites write
// account numbers and names.
std::string full_width(std::string_view ascii) {
  std::string out;
  for (const char c : ascii) {
    const char32_t wide = c == '-' ? U'\uFF0D' : static_cast<char32_t>(0xFF01 + (c - '!'));
    velkor::util::append_scalar(out, wide);
  }
  return out;
}

// The text with `inserted` after every third character.
std::string every_third(std::string_view text, std::string_view inserted) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && i % 3 == 0) out += inserted;
    out += text[i];
  }
  return out;
}

// A site shows credentials no test types in capitals beyond simple case folding (a sharp s as
// "SS", the Turkish dotless and dotted i's, by hand and by text-transform on a page in Turkish,
// in a plain heading and in a custom element whose role is heading, which the browser's tree
// names in capitals), with a soft hyphen or a word joiner after every third letter, and in
// full-width letters. The test reads the page through find, snapshot, readPage and the console,
// sends it all to B and fails there, so that final.dom.txt, junit.xml and the failure's
// domExcerpt hold the page as well.
TEST_F(RunSecretsChromium, EveryCapitalAndEveryHiddenOrWideSpellingOfACredentialIsMasked) {
  const std::string sharp =
      "Stra\xC3\x9F"
      "e-" +
      random_token(12, kLowerLetters);
  const std::string dotless = "K\xC4\xB1rm\xC4\xB1z\xC4\xB1-" + random_token(12, kLowerLetters);
  const std::string dotted = "kilit-" + random_token(12, kLowerLetters);
  const std::string hyphened = random_token(15, kLowerLetters);
  const std::string joined = random_token(15, kLowerLetters);
  const std::string wide = "Zq-" + random_token(12, kLowerLetters);
  std::string dotless_capitals = "KIRMIZI-" + dotless.substr(dotless.find('-') + 1);
  for (char& c : dotless_capitals)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  HttpServer a;
  HttpServer b;
  serve_taker(b);
  a.page("/account", fmt::format(R"(<!doctype html><html lang="tr"><meta charset="utf-8">
<title>Hesap</title>
<h2 id="plain" style="text-transform: uppercase">{0}</h2>
<x-title id="custom" style="display:block;text-transform: uppercase">{0}</x-title>
<p id="dotless">{1}</p>
<p id="dotted" style="text-transform: uppercase">{2}</p>
<p id="soft">Code {3}</p>
<p id="joined">Id {4}</p>
<p id="wide">No. {5}</p>
<script>
customElements.define('x-title', class extends HTMLElement {{
  constructor() {{ super(); this.attachInternals().role = 'heading'; }}
}});
console.log('shown ' + document.body.innerText);
</script>)",
                                 sharp, dotless_capitals, dotted, every_third(hyphened, "&shy;"),
                                 every_third(joined, "\xE2\x81\xA0"), full_width(wide)));
  write(".velkor/config.json", fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}},
      "credentials": {{"acct": {{"fields": {{"sharp": {{"env": "VELKOR_TEST_RUN_SHARP"}},
                                            "dotless": {{"env": "VELKOR_TEST_RUN_DOTLESS"}},
                                            "dotted": {{"env": "VELKOR_TEST_RUN_DOTTED"}},
                                            "hyphened": {{"env": "VELKOR_TEST_RUN_HYPHENED"}},
                                            "joined": {{"env": "VELKOR_TEST_RUN_JOINED"}},
                                            "wide": {{"env": "VELKOR_TEST_RUN_WIDE"}}}}}}}}}})",
                                           a.origin()));
  write(".velkor/tests/account.velkor.js",
        saved_test_by_person("account", fmt::format(R"js(
await velkor.step('open the account', async () => {{
  await velkor.navigate({{url: velkor.url('/account')}});
  let read = '';
  for (const id of ['plain', 'custom', 'dotless', 'dotted', 'soft', 'joined', 'wide'])
    read += (await velkor.find({{css: '#' + id}})).matches[0].text + '\n';
  const heads = (await velkor.find({{role: 'heading'}})).matches.map((m) => m.name || m.text);
  const page = await velkor.readPage();
  read += JSON.stringify(heads) + '\n' + page.readable.text + '\n' +
          JSON.stringify(await velkor.consoleMessages());
  const brief = read.slice(0, 1200);
{0}
  read += '\n' + JSON.stringify(await velkor.snapshot());
  throw new Error('read ' + read);
}});
)js",
                                                    send_to(b.origin(), "brief"))));
  const fs::path out = dir_.path() / "results";
  const Finished run =
      this->run(out,
                {"VELKOR_TEST_RUN_SHARP=" + sharp, "VELKOR_TEST_RUN_DOTLESS=" + dotless,
                 "VELKOR_TEST_RUN_DOTTED=" + dotted, "VELKOR_TEST_RUN_HYPHENED=" + hyphened,
                 "VELKOR_TEST_RUN_JOINED=" + joined, "VELKOR_TEST_RUN_WIDE=" + wide},
                {});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const json::Value end = run.test_end("account");
  ASSERT_TRUE(end.is_object()) << run.out << run.err;
  // The test read the page and sent what it read: the masks where the values stood, the page's
  // own words around them.
  const std::string message = end["failure"].value("message", "");
  for (const std::string& shown : {"Code " + kRunSecretsMask, "Id " + kRunSecretsMask,
                                   "No. " + kRunSecretsMask, R"(heading \")" + kRunSecretsMask})
    EXPECT_NE(message.find(shown), std::string::npos) << shown << "\n" << message;
  EXPECT_NE(end["failure"].value("domExcerpt", "").find("Code " + kRunSecretsMask),
            std::string::npos)
      << end.dump(2);
  EXPECT_TRUE(fs::is_regular_file(out / "account" / "final.dom.txt"));
  // The random parts follow each fixed beginning's "-".
  const auto random_part = [](const std::string& value) {
    return value.substr(value.rfind('-') + 1);
  };
  expect_no_piece(run, out, b,
                  {random_part(sharp), random_part(dotless), random_part(dotted), hyphened, joined,
                   random_part(wide)});
}

// A guess loop over one way of asking (ASK, given the guess `g`, answers whether the page said
// it is there and the answer, with the text the guess was given in): every letter after what it
// knows, while its calls last; whether the answers to the first letters told any guess apart.
constexpr const char* kLetterGuess = R"js(
const alphabet = 'abcdefghijklmnopqrstuvwxyz';
let calls = 0;
async function learn(ask) {
  let known = '';
  let told = false;
  for (let pos = 0; pos < 8 && calls + alphabet.length < 150; pos++) {
    const seen = new Set();
    let found = null;
    for (const c of alphabet) {
      calls++;
      const [there, answer, given] = await ask(known + c);
      seen.add(JSON.stringify(answer).split(given).join('<guess>'));
      if (found === null && there) found = c;
    }
    if (pos === 0) told = seen.size > 1;
    if (found === null) break;
    known += found;
  }
  return {known, told};
}
const wide = (t) => Array.from(t, (c) => String.fromCharCode(c.charCodeAt(0) + 0xfee0)).join('');
const text = async (t) => {
  const r = await velkor.verifyTextVisible({text: t});
  return [r.pass, r, t];
};
const asks = {
  bullets: (g) => text('Your live key: Key-' + g),
  asterisks: (g) => text('Your test key: Tst-' + g),
  spaced: (g) => text('Your old key: Old-' + g),
  sharp: (g) => text('Token STRASSE-' + g.toUpperCase()),
  dotted: (g) => text('Lock kilit-' + g),
  soft: (g) => text('Code ' + g),
  wide: (g) => text('No. ' + wide(g)),
  joined: (g) => text('Ref ' + g),
  heading: async (g) => {
    const name = 'STRASSE-' + g.toUpperCase();
    const r = await velkor.find({role: 'heading', name});
    return [r.count > 0, r.count, name];
  },
  counted: async (g) => {
    const r = await velkor.find({text: 'Your live key: Key-' + g});
    return [r.count > 0, r.count, 'Your live key: Key-' + g];
  },
};
const learnt = {};
await velkor.step('guess', async () => {
  await velkor.navigate({url: velkor.url('/keys')});
  // The page's own words beside the keys are checked as they stand.
  learnt.plain = {
    live: (await velkor.verifyTextVisible({text: 'Your live key:'})).pass,
    label: (await velkor.verifyTextVisible({text: 'Password *'})).pass,
    dots: (await velkor.verifyTextVisible({text: 'Password \u00b7 Help'})).pass,
    headings: (await velkor.find({role: 'heading'})).count,
  };
  for (const name of WHICH) learnt[name] = await learn(asks[name]);
SEND
  throw new Error('learnt ' + JSON.stringify(learnt));
});
)js";

// A page shows the beginning of each key followed by a run of bullets, of asterisks or of
// spaced middle dots, and whole credentials in capitals (in a plain paragraph and in a custom
// heading the browser's tree names), with soft hyphens or word joiners and in full-width letters;
// beside them a label that begins like a password, marked as required. Tests guess each letter
// by letter through verifyTextVisible and find: no guess is told apart from another, and the
// page's own words still check as they stand.
TEST_F(RunSecretsChromium, NoGuessLearnsAKeyShownCutShortByMaskCharactersOrInAnotherSpelling) {
  const std::string live = "Key-" + random_token(16, kLowerLetters);
  const std::string test = "Tst-" + random_token(16, kLowerLetters);
  const std::string old = "Old-" + random_token(16, kLowerLetters);
  const std::string sharp =
      "Stra\xC3\x9F"
      "e-" +
      random_token(12, kLowerLetters);
  const std::string dotted = "kilit-" + random_token(12, kLowerLetters);
  const std::string soft = random_token(15, kLowerLetters);
  const std::string wide = "Zq-" + random_token(12, kLowerLetters);
  const std::string joined = random_token(15, kLowerLetters);
  const std::string password = "Password-" + random_token(12, kLowerLetters);
  HttpServer a;
  HttpServer b;
  serve_taker(b);
  a.page("/keys", fmt::format(R"(<!doctype html><html lang="tr"><meta charset="utf-8">
<title>Keys</title>
<p>Your live key: {0}&bull;&bull;&bull;&bull;&bull;&bull;&bull;&bull;</p>
<p>Your test key: {1}********</p>
<p>Your old key: {2} &middot; &middot; &middot; &middot;</p>
<p style="text-transform: uppercase">Token {3}</p>
<p style="text-transform: uppercase">Lock {4}</p>
<p>Code {5}</p>
<p>No. {6}</p>
<p>Ref {7}</p>
<x-title style="display:block;text-transform: uppercase">{3}</x-title>
<label>Password * <input type="password"></label>
<p>Password &middot; Help</p>
<script>
customElements.define('x-title', class extends HTMLElement {{
  constructor() {{ super(); this.attachInternals().role = 'heading'; }}
}});
</script>)",
                              live.substr(0, 12), test.substr(0, 12), old.substr(0, 12), sharp,
                              dotted, every_third(soft, "&shy;"), full_width(wide),
                              every_third(joined, "\xE2\x81\xA0")));
  write(".velkor/config.json", fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}},
      "credentials": {{"shopper": {{"username": "ann", "password": {{"env": "VELKOR_TEST_RUN_PW"}}}},
                       "keys": {{"fields": {{"live": {{"env": "VELKOR_TEST_RUN_LIVE"}},
                                            "test": {{"env": "VELKOR_TEST_RUN_TEST"}},
                                            "old": {{"env": "VELKOR_TEST_RUN_OLD"}},
                                            "sharp": {{"env": "VELKOR_TEST_RUN_SHARP"}},
                                            "dotted": {{"env": "VELKOR_TEST_RUN_DOTTED"}},
                                            "soft": {{"env": "VELKOR_TEST_RUN_SOFT"}},
                                            "wide": {{"env": "VELKOR_TEST_RUN_WIDE"}},
                                            "joined": {{"env": "VELKOR_TEST_RUN_JOINED"}}}}}}}}}})",
                                           a.origin()));
  const std::vector<std::vector<std::string>> groups = {{"bullets", "asterisks", "spaced"},
                                                        {"sharp", "dotted", "heading"},
                                                        {"soft", "wide", "joined"},
                                                        {"counted"}};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::string script =
        velkor::e2e::replace_all(kLetterGuess, "WHICH", json::Value(groups[i]).dump());
    script =
        velkor::e2e::replace_all(script, "SEND", send_to(b.origin(), "JSON.stringify(learnt)"));
    const std::string id = "letters-" + std::to_string(i + 1);
    write(".velkor/tests/" + id + ".velkor.js", saved_test_by_person(id, script));
  }
  const fs::path out = dir_.path() / "results";
  const Finished run =
      this->run(out,
                {"VELKOR_TEST_RUN_PW=" + password, "VELKOR_TEST_RUN_LIVE=" + live,
                 "VELKOR_TEST_RUN_TEST=" + test, "VELKOR_TEST_RUN_OLD=" + old,
                 "VELKOR_TEST_RUN_SHARP=" + sharp, "VELKOR_TEST_RUN_DOTTED=" + dotted,
                 "VELKOR_TEST_RUN_SOFT=" + soft, "VELKOR_TEST_RUN_WIDE=" + wide,
                 "VELKOR_TEST_RUN_JOINED=" + joined},
                {});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const json::Value learnt = learnt_by(run, "letters-" + std::to_string(i + 1), groups[i]);
    if (!learnt.is_object()) continue;
    for (const std::string& how : groups[i])
      EXPECT_EQ(learnt[how], json::Value({{"known", ""}, {"told", false}})) << how;
    EXPECT_EQ(learnt["plain"],
              json::Value({{"live", true}, {"label", true}, {"dots", true}, {"headings", 1}}))
        << learnt.dump(2);
  }
  // What follows each key's first four letters is the random part.
  expect_no_piece(run, out, b,
                  {live.substr(4), test.substr(4), old.substr(4), sharp.substr(8), dotted.substr(6),
                   soft, wide.substr(3), joined, password.substr(9)});
}

// The longest run of bullets in the text whose length is no whole number of masks, or 0.
std::size_t odd_bullet_run(std::string_view text) {
  constexpr std::string_view kBullet = "\xE2\x80\xA2";
  std::size_t odd = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 0;
    while (text.substr(i + n * kBullet.size()).starts_with(kBullet)) ++n;
    if (n % 6 != 0) odd = std::max(odd, n);
    i += n == 0 ? 1 : n * kBullet.size();
  }
  return odd;
}

// A switch component labelled by the label that holds the password field is named by the
// browser's tree with the field's bullets, one a character. After a 17-character password was
// filled, the test reads the switch through find and snapshot, guesses the password's length by
// the switch's name, and fails: no answer, no guess and no output tells the length.
TEST_F(RunSecretsChromium, AComponentLabelledByAPasswordsLabelTellsNotItsLength) {
  const std::string password = random_token(17, kLowerLetters);
  HttpServer a;
  HttpServer b;
  serve_taker(b);
  a.page("/signin", R"(<!doctype html><meta charset="utf-8"><title>Sign in</title>
<label id="pwl">Password <input id="pw" type="password"></label>
<x-switch id="keep" aria-labelledby="pwl" tabindex="0">keep</x-switch>
<script>
customElements.define('x-switch', class extends HTMLElement {
  constructor() {
    super();
    const internals = this.attachInternals();
    internals.role = 'switch';
    internals.ariaChecked = 'false';
  }
});
</script>)");
  write(".velkor/config.json", fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}},
      "credentials": {{"shopper": {{"username": "ann",
                                    "password": {{"env": "VELKOR_TEST_RUN_PW"}}}}}}}})",
                                           a.origin()));
  write(".velkor/tests/switch.velkor.js",
        saved_test_by_person("switch",
                             fmt::format(R"js(
await velkor.step('sign in', async () => {{
  await velkor.navigate({{url: velkor.url('/signin')}});
  await velkor.fill({{locator: {{css: '#pw'}}, credential: 'shopper'}});
  const named = (await velkor.find({{role: 'switch'}})).matches.map((m) => m.name);
  const told = [];
  for (let n = 1; n <= 20; n++) {{
    const r = await velkor.find({{role: 'switch', name: 'Password ' + '\u2022'.repeat(n)}});
    if (r.count > 0) told.push(n);
  }}
  const read = JSON.stringify({{named, told}});
{0}
  throw new Error('read ' + read + '\nsnapshot ' + JSON.stringify(await velkor.snapshot()));
}});
)js",
                                         send_to(b.origin(), "read")),
                             ",\"credentials\":[\"shopper\"]"));
  const fs::path out = dir_.path() / "results";
  const Finished run = this->run(out, {"VELKOR_TEST_RUN_PW=" + password}, {});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const json::Value end = run.test_end("switch");
  ASSERT_TRUE(end.is_object()) << run.out << run.err;
  const std::string message = end["failure"].value("message", "");
  const auto at = message.find("read ");
  ASSERT_NE(at, std::string::npos) << end.dump(2);
  const json::Value read =
      json::Value::parse(message.substr(at + 5, message.find('\n', at) - at - 5), nullptr, false);
  ASSERT_TRUE(read.is_object()) << message;
  EXPECT_EQ(read["named"], json::Value::array({"Password " + kRunSecretsMask})) << message;
  // A name guessed with up to six bullets is found inside the mask; a longer one never is.
  int longest = 0;
  for (const json::Value& n : read["told"]) longest = std::max(longest, n.get<int>());
  EXPECT_LE(longest, 6) << message;
  std::vector<Artefact> artefacts = {{"stdout (json events)", run.out},
                                     {"stderr (pretty)", run.err},
                                     {"origin B's server", secrets_server_log(b)}};
  collect_files(out, "--out", artefacts);
  std::set<std::string> kinds;
  for (const Artefact& a : artefacts) {
    if (is_picture_or_video(a.where)) continue;
    for (const char* kind : {"report.html", "junit.xml", "final.dom.txt"})
      if (a.where.ends_with(kind) && a.text.find("switch") != std::string::npos) kinds.insert(kind);
    EXPECT_EQ(odd_bullet_run(a.text), 0u) << a.where << " holds a run of bullets";
    EXPECT_EQ(odd_bullet_run(secrets_server_log(b)), 0u);
  }
  EXPECT_EQ(kinds.size(), 3u) << "an output that names the switch was not searched";
  expect_no_piece(run, out, b, {password});
}
