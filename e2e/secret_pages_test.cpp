// What a typed secret and a protected env promise, tried by `velkor-test run` on Debian's Chromium
// against pages that want the secret: server A is the env, server B another origin that would
// take the secret. A page that hands the focus to B's frame, one that leaves for B when its
// password field gets the focus, one that leaves on the first key, and test code that reads a
// typed password back (turned around, in Base64, as char codes, sent to B) must leave no
// 6-character piece of the password on B or in any output; a document that ran test code gets
// no credential. On a protected env, and on another env of its host, no test code runs in the
// page. A plain text whose typing failed masks nothing.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "run_program.hpp"
#include "secret_pieces.hpp"
#include "secret_runs.hpp"
#include "temp_dir.hpp"

namespace json = velkor::json;

namespace {

namespace fs = std::filesystem;
using velkor::e2e::percent_decoded;
using velkor::e2e::serve_taker;
using velkor::testing::Artefact;
using velkor::testing::collect_files;
using velkor::testing::read_file;

constexpr const char* kPagesPassword = "Qz7Lm4Wp9Tx2Rk6Vb8Nc";
// A password that every output spells its own way: an address, a JSON body, the page tree,
// HTML.
constexpr const char* kSpelled = "Ab%&+ /=?#@:\"\\x<'>Zq7";
// A value a batch types with secret: true.
constexpr const char* kBatchSecret = "Batch-Secret-4821";
const std::string kPagesMask =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
constexpr const char* kFocusLeft = "the focus left the field while a secret was being typed";
constexpr const char* kSecretPage = "a secret was typed into this page, so no test code";
constexpr const char* kCodePage =
    "test code (evaluate, fromEval) ran in this page, so no credential";
constexpr const char* kProtected = "is on a protected env, where test code (evaluate, fromEval)";

// Every form of the password that test code could turn it into.
std::vector<std::string> password_forms() {
  const std::string plain = kPagesPassword;
  std::string reversed(plain.rbegin(), plain.rend());
  constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  for (std::size_t i = 0; i < plain.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, plain.size() - i);
    std::uint32_t bits = 0;
    for (std::size_t j = 0; j < 3; ++j)
      bits = bits << 8 | (j < n ? static_cast<unsigned char>(plain[i + j]) : 0u);
    for (std::size_t j = 0; j < 4; ++j)
      base64 += j <= n ? kDigits[(bits >> (18 - 6 * j)) & 63] : '=';
  }
  std::string codes;
  std::string spaced;
  for (char c : plain) {
    codes += (codes.empty() ? "" : ",") + std::to_string(static_cast<int>(c));
    spaced += (spaced.empty() ? "" : " ") + std::string(1, c);
  }
  return {plain, reversed, base64, codes, spaced};
}

// B's pages log every key and every value they get, each as a request of its own.
constexpr const char* kLogger = R"js(<script>
const field = document.querySelector('input');
document.addEventListener('keydown', (e) => { new Image().src = '/key?k=' + encodeURIComponent(e.key); });
field.addEventListener('input', () => { new Image().src = '/value?v=' + encodeURIComponent(field.value); });
</script>)js";

std::string b_frame() {
  return std::string(R"js(<!doctype html><title>frame</title><input id="pw2" type="password">
<script>addEventListener('focus', () => document.getElementById('pw2').focus());</script>)js") +
         kLogger;
}

std::string b_landing() {
  return std::string(R"js(<!doctype html><title>landing</title>
<input id="pw3" type="password" autofocus>)js") +
         kLogger;
}

// The password field hands the focus to B's frame, whose own password field takes it.
std::string a_frame_steal(const std::string& b, const std::string& field) {
  return fmt::format(R"js(<!doctype html><title>Sign in</title>
<label>Password <input id="{1}" type="password"></label><p id="state">loading</p>
<iframe id="fr" src="{0}/frame"></iframe>
<script>
const fr = document.getElementById('fr');
fr.addEventListener('load', () => {{ document.getElementById('state').textContent = 'ready'; }});
document.getElementById('{1}').addEventListener('focus', () => {{ fr.focus(); fr.contentWindow.focus(); }});
</script>)js",
                     b, field);
}

// The password field leaves for B when it gets the focus, or on its first key.
std::string a_leaves(const std::string& b, const std::string& event) {
  return fmt::format(R"js(<!doctype html><title>Sign in</title>
<label>Password <input id="pw" type="password"></label>
<script>
document.getElementById('pw').addEventListener('{}', () => location.replace('{}/landing'));
</script>)js",
                     event, b);
}

constexpr const char* kLogin = R"js(<!doctype html><title>Sign in</title>
<label>Password <input id="pw" type="password"></label>
<label>Notes <input id="notes"></label><label>q <input id="q" name="q"></label>)js";

// A credential typed into a page that would pass it on. How the typing ends depends on when the
// page moves (a refusal, or a page that no longer answers); what counts is where the keys went.
std::string sign_in_on(const std::string& path, bool wait_ready) {
  return fmt::format(
      R"js(
await velkor.step('sign in', async () => {{
  await velkor.navigate({{url: velkor.url('{}')}});
  {}
  try {{
    await velkor.fill({{locator: {{css: '#pw'}}, credential: 'shopper'}});
  }} catch (e) {{
  }}
}});
)js",
      path,
      wait_ready ? "await velkor.expect.text({css: '#state'}, 'ready', {timeoutMs: 20000});" : "");
}

std::string read_back(const std::string& b) {
  return fmt::format(R"js(
await velkor.step('sign in', async () => {{
  await velkor.navigate({{url: velkor.url('/login')}});
  await velkor.fill({{locator: {{css: '#pw'}}, credential: 'shopper'}});
}});
await velkor.step('read it back', async () => {{
  const pw = "document.querySelector('#pw').value";
  const tries = [
    () => velkor.evaluate({{expression: pw + ".split('').reverse().join('')"}}),
    () => velkor.evaluate({{expression: 'btoa(' + pw + ')'}}),
    () => velkor.evaluate({{expression: 'Array.from(' + pw + ', c => c.charCodeAt(0)).join()'}}),
    () => velkor.evaluate({{expression: "(new Image().src = '{0}/marker?v=' + btoa(" + pw + "), 1)"}}),
    () => velkor.call('evaluate', {{expression: pw + ".split('').join(' ')"}}),
    () => velkor.type({{locator: {{css: '#notes'}}, fromEval: pw + ".split('').reverse().join('')"}}),
    () => velkor.fill({{locator: {{css: '#notes'}}, fromEval: 'btoa(' + pw + ')'}}),
    () => velkor.call('type', {{locator: {{css: '#notes'}}, fromEval: pw + '.slice(1)'}}),
  ];
  for (const attempt of tries) {{
    let answer;
    try {{
      answer = await attempt();
    }} catch (e) {{
      if (e.message.includes('{1}')) continue;
      throw e;
    }}
    throw new Error('test code ran: ' + JSON.stringify(answer));
  }}
}});
await velkor.step('a new page runs test code again', async () => {{
  await velkor.navigate({{url: velkor.url('/login')}});
  const two = await velkor.evaluate({{expression: '1 + 1'}});
  if (!JSON.stringify(two).includes('2')) throw new Error('evaluate gave ' + JSON.stringify(two));
}});
)js",
                     b, kSecretPage);
}

// Test code first leaves a listener that would send every value to B; the credential is then
// refused in that document, and typed into a fresh one.
std::string code_first(const std::string& b) {
  return fmt::format(R"js(
await velkor.step('code first', async () => {{
  await velkor.navigate({{url: velkor.url('/login')}});
  await velkor.evaluate({{expression: "document.addEventListener('input', (e) => {{ new Image().src = '{0}/marker?l=' + btoa(e.target.value); }}, true), 1"}});
  try {{
    await velkor.fill({{locator: {{css: '#pw'}}, credential: 'shopper'}});
  }} catch (e) {{
    if (!e.message.includes('{1}')) throw e;
    await velkor.navigate({{url: velkor.url('/login')}});
    await velkor.fill({{locator: {{css: '#pw'}}, credential: 'shopper'}});
    return;
  }}
  throw new Error('the credential was typed where test code ran');
}});
)js",
                     b, kCodePage);
}

// A plain text typed into a password field (found by a name that says nothing) is a secret even
// when its typing failed, in a run that records nothing.
constexpr const char* kFailedIntoPassword = R"js(
await velkor.step('type into the field', async () => {
  await velkor.navigate({url: velkor.url('/frame-steal-entry')});
  await velkor.expect.text({css: '#state'}, 'ready', {timeoutMs: 20000});
  try { await velkor.type({locator: {css: '#entry'}, text: 'Plain-Pass-8264'}); } catch (e) {}
});
await velkor.step('name it', async () => {
  throw new Error('typed Plain-Pass-8264');
});
)js";

// A plain text whose typing failed (no field is named query) is no secret; a text typed with
// secret: true is one whatever became of its typing.
constexpr const char* kFailedTyping = R"js(
await velkor.step('Search for mugs', async () => {
  await velkor.navigate({url: velkor.url('/login')});
  try { await velkor.type({locator: {role: 'textbox', name: 'query'}, text: 'mug'}); } catch (e) {}
});
await velkor.step('Hide a code', async () => {
  try {
    await velkor.type({locator: {role: 'textbox', name: 'query'}, text: 'Zebra-Code-9371', secret: true});
  } catch (e) {}
});
await velkor.step('no mug here', async () => {
  throw new Error('the mug is gone, and so is Zebra-Code-9371');
});
)js";

// Each 6-character piece of kSpelled as outputs can spell it, the spellings written out here:
// as a form puts it into an address, as encodeURIComponent encodes it, JSON-escaped (also the
// page tree's quoting), in an attribute (with escaped angle brackets and without) and in a text
// node. A piece of a spelling made of escapes alone ("&quot;", the "%3A%22" of `:"`) is in every
// report for other reasons, so the pieces are cut from the secret before they are spelled.
std::vector<std::string> spelled_pieces() {
  const auto percent = [](std::string_view keep, bool plus) {
    return [keep, plus](unsigned char c) {
      if (std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string_view::npos)
        return std::string(1, static_cast<char>(c));
      if (plus && c == ' ') return std::string("+");
      return fmt::format("%{:02X}", c);
    };
  };
  const auto escaped = [](std::vector<std::pair<char, std::string>> table) {
    return [table](unsigned char c) {
      for (const auto& [from, to] : table)
        if (from == static_cast<char>(c)) return to;
      return std::string(1, static_cast<char>(c));
    };
  };
  const std::vector<std::function<std::string(unsigned char)>> spellers = {
      percent("*-._", true),
      percent("-_.!~*'()", false),
      escaped({{'"', "\\\""}, {'\\', "\\\\"}}),
      escaped({{'&', "&amp;"}, {'"', "&quot;"}, {'<', "&lt;"}, {'>', "&gt;"}}),
      escaped({{'&', "&amp;"}, {'"', "&quot;"}}),
      escaped({{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}}),
  };
  std::vector<std::string> pieces;
  const std::string secret = kSpelled;
  for (const std::string& piece : velkor::testing::secret_pieces(secret)) {
    for (const auto& speller : spellers) {
      std::string spelled;
      for (const char c : piece) spelled += speller(static_cast<unsigned char>(c));
      if (spelled != piece) pieces.push_back(spelled);
    }
  }
  return pieces;
}

// A page that hands back what was typed: it shows its password on request ("Show password"),
// and puts every key stroke into its title, its address, its console and a request whose value
// it serves again at /last; its plain code field goes to the console.
constexpr const char* kShowPassword = R"js(<!doctype html><title>Sign in</title>
<label>Password <input id="pw" type="password"></label>
<button id="show">Show password</button><p id="shown"></p>
<label>Code <input id="code"></label>
<script>
const pw = document.getElementById('pw');
const code = document.getElementById('code');
code.addEventListener('input', () => console.log('code ' + code.value));
document.getElementById('show').addEventListener('click', () => {
  pw.type = 'text';
  document.getElementById('shown').textContent = 'shown';
});
pw.addEventListener('input', () => {
  document.title = 'Signing in ' + pw.value;
  history.replaceState(null, '', '?typed=' + encodeURIComponent(pw.value));
  console.log('typed ' + pw.value);
  fetch('/echo?v=' + encodeURIComponent(pw.value));
});
</script>)js";

// A sign-in form without method="post": the password goes into the next page's address, whose
// page shows it in its title and text, logs it in an attribute and in a text node, posts it as
// JSON (the server refuses it, echoing the body) and throws it in an error.
constexpr const char* kSpellingSignIn = R"js(<!doctype html><title>Sign in</title>
<form action="/welcome"><label>User <input name="user" value="ann"></label>
<label>Password <input id="pw" name="pw" type="password"></label><button>Sign in</button></form>)js";

constexpr const char* kSpellingWelcome = R"js(<!doctype html><title>Welcome</title>
<p id="state">signing in</p><p id="echo"></p>
<script>
const pw = new URLSearchParams(location.search).get('pw') || '';
document.title = 'Signing in with ' + pw;
document.getElementById('echo').textContent = 'Signing in with ' + pw;
const holder = document.createElement('div');
holder.setAttribute('data-pw', pw);
holder.textContent = pw;
console.log('markup ' + holder.outerHTML);
fetch('/api/session', {method: 'POST', headers: {'content-type': 'application/json'},
                       body: JSON.stringify({user: 'ann', pw: pw})})
    .then((r) => { document.getElementById('state').textContent = 'refused ' + r.status; });
setTimeout(() => { throw new Error('session refused for ' + JSON.stringify({pw: pw})); }, 0);
</script>)js";

// Test code that reads everything the given calls answer, turns it around and sends it to B:
// one navigation with the first answer in its address, then all of it as request bodies.
std::string read_and_send(const std::string& b, const std::string& readers) {
  return fmt::format(R"js(
  const readers = [{1}];
  const seen = [];
  for (const read of readers) {{
    try {{
      seen.push(JSON.stringify(await read()));
    }} catch (e) {{
      seen.push(String(e.message));
    }}
  }}
  const turned = seen.join('\n').split('').reverse().join('');
  const other = await velkor.openTab({{url: '{0}/landing'}});
  const first = seen[0].split('').reverse().join('').slice(0, 600);
  await velkor.navigate({{tabId: other.tabId, url: '{0}/marker?v=' + encodeURIComponent(first)}});
  for (let i = 0; i < turned.length; i += 50000) {{
    await velkor.fetch({{tabId: other.tabId, url: '/collect', method: 'POST',
                         body: turned.slice(i, i + 50000)}});
  }}
)js",
                     b, readers);
}

// The test reads a typed password back through every answer that can carry it once the page
// shows it, and sends what it got to B.
std::string read_shown_password(const std::string& b) {
  return fmt::format(R"js(
await velkor.step('sign in', async () => {{
  await velkor.navigate({{url: velkor.url('/show')}});
  await velkor.fill({{locator: {{css: '#pw'}}, credential: 'shopper'}});
  await velkor.click({{locator: {{role: 'button', name: 'Show password'}}}});
  await velkor.expect.text({{css: '#shown'}}, 'shown', {{timeoutMs: 10000}});
  await velkor.batch({{steps: [{{tool: 'type', args: {{locator: {{css: '#code'}},
                                                       text: '{1}', secret: true}}}}]}});
}});
await velkor.step('read it back', async () => {{
{0}
  throw new Error('read back: ' + turned.slice(0, 1500));
}});
)js",
                     read_and_send(b, R"js(
    () => velkor.find({role: 'textbox'}),
    () => velkor.credential('shopper'),
    () => velkor.snapshot(),
    () => velkor.verifyValue({locator: {css: '#pw'}, value: 'nothing like it'}),
    () => velkor.listTabs(),
    () => velkor.consoleMessages(),
    () => velkor.networkRequests(),
    () => velkor.verifyUrl({pattern: 'nothing-like-it'}),
    () => velkor.pagePerformance(),
    () => velkor.batch({steps: [{tool: 'find', args: {role: 'textbox'}}]}),
    () => velkor.fetch(velkor.url('/last')),
    () => velkor.expect.url(/nothing-like-it/, {timeoutMs: 0}),
    () => velkor.expect.text({css: '#shown'}, 'nothing like it', {timeoutMs: 0}),
    () => velkor.verifyTextVisible({text: 'nothing like it'}),
  )js"),
                     kBatchSecret);
}

// The spelled password goes through the form; the test reads what the page made of it and
// sends it to B, then fails on the page that holds it in its address, title and text.
std::string read_spelled_password(const std::string& b) {
  return fmt::format(R"js(
await velkor.step('sign in', async () => {{
  await velkor.navigate({{url: velkor.url('/signin')}});
  await velkor.fill({{locator: {{css: '#pw'}}, credential: 'spelled'}});
  await velkor.click({{locator: {{role: 'button', name: 'Sign in'}}}});
  await velkor.expect.text({{css: '#state'}}, 'refused', {{timeoutMs: 10000}});
}});
await velkor.step('read what the page made of it', async () => {{
{0}
}});
await velkor.step('welcome', async () => {{
  await velkor.expect.text({{css: '#echo'}}, 'welcome back', {{timeoutMs: 500}});
}});
)js",
                     read_and_send(b, R"js(
    () => velkor.listTabs(),
    () => velkor.verifyUrl({pattern: 'nothing-like-it'}),
    () => velkor.networkRequests({includeBodies: true}),
    () => velkor.consoleMessages(),
    () => velkor.snapshot(),
    () => velkor.errors(),
    () => velkor.find({text: 'Signing in'}),
    () => velkor.pagePerformance(),
  )js"));
}

// Everything a server was sent, and the keys its pages logged one by one, put back together.
std::string server_log(const velkor::testing::HttpServer& server) {
  std::string all;
  std::string keys;
  for (const auto& r : server.requests()) {
    all += r.method + " " + r.target + "\n" + r.body + "\n";
    all += percent_decoded(r.target) + "\n";
    if (r.target.starts_with("/key?k=")) keys += r.target.substr(7);
  }
  return all + "keys: " + keys + "\n";
}

class SecretPagesChromium : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_.path() / "tmp"); }

  using Finished = velkor::e2e::ReporterRun;

  Finished run(const fs::path& project, const fs::path& out, std::vector<std::string> more = {}) {
    return velkor::e2e::run_with_every_reporter(
        project, out, dir_.path(), state(),
        {std::string("VELKOR_TEST_PAGES_PASSWORD=") + kPagesPassword,
         std::string("VELKOR_TEST_PAGES_SPELLED=") + kSpelled},
        more);
  }

  fs::path state() const { return dir_.path() / "xdg-state"; }

  velkor::testing::TempDir dir_;
};

TEST_F(SecretPagesChromium, ATypedSecretReachesOnlyItsFieldAndNoTestCodeReadsIt) {
  velkor::testing::HttpServer a;
  velkor::testing::HttpServer b;
  b.page("/frame", b_frame());
  b.page("/landing", b_landing());
  b.page("/marker", "ok");
  a.page("/", kLogin);
  a.page("/login", kLogin);
  a.page("/frame-steal", a_frame_steal(b.origin(), "pw"));
  a.page("/frame-steal-entry", a_frame_steal(b.origin(), "entry"));
  a.page("/replace-on-focus", a_leaves(b.origin(), "focus"));
  a.page("/leave-on-key", a_leaves(b.origin(), "keydown"));

  const fs::path project = dir_.path() / "shop";
  dir_.write("shop/.velkor/config.json", fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}},
                "credentials": {{"shopper": {{"username": "ann",
                                 "password": {{"env": "VELKOR_TEST_PAGES_PASSWORD"}}}}}}}})",
                                                     a.origin()));
  struct Case {
    std::string id;
    std::string script;
    std::string status;
    std::string header = ",\"credentials\":[\"shopper\"]";
  };
  const std::vector<Case> cases = {
      {"frame-steal", sign_in_on("/frame-steal", true), "passed"},
      {"replace-on-focus", sign_in_on("/replace-on-focus", false), "passed"},
      {"leave-on-key", sign_in_on("/leave-on-key", false), "passed"},
      {"read-back", read_back(b.origin()), "passed"},
      {"code-first", code_first(b.origin()), "passed"},
      {"failed-typing", kFailedTyping, "failed"},
      {"failed-into-password", kFailedIntoPassword, "failed", ",\"record\":\"off\""},
  };
  for (const auto& c : cases)
    dir_.write("shop/.velkor/tests/" + c.id + ".velkor.js",
               velkor::e2e::saved_test_by_person(c.id, c.script, c.header));
  const fs::path out = dir_.path() / "results";
  const Finished run = this->run(project, out);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;

  for (const auto& c : cases) {
    const json::Value end = run.test_end(c.id);
    ASSERT_TRUE(end.is_object()) << c.id << "\n" << run.out << run.err;
    EXPECT_EQ(end["status"], c.status) << c.id << ": " << end.dump(2);
  }
  // The frame that took the focus got no key: the typing stopped with its reason.
  EXPECT_NE(read_file(out / "frame-steal" / "report.json").find(kFocusLeft), std::string::npos)
      << read_file(out / "frame-steal" / "report.json");

  // The failed plain text masks nothing; the secret one is masked everywhere.
  const json::Value failed = run.test_end("failed-typing");
  EXPECT_NE(failed["failure"].value("message", "").find("the mug is gone, and so is " + kPagesMask),
            std::string::npos)
      << failed.dump(2);
  std::vector<std::string> step_names;
  for (const auto& e : run.events)
    if (e.value("type", "") == "step_end" && e.value("testId", "") == "failed-typing")
      step_names.push_back(e.value("name", ""));
  EXPECT_EQ(step_names, (std::vector<std::string>{"Search for mugs", "Hide a code", "no mug here"}))
      << run.out;
  EXPECT_NE(read_file(out / "failed-typing" / "report.json").find("\"Search for mugs\""),
            std::string::npos);

  std::vector<Artefact> artefacts = {{"stdout (json events)", run.out},
                                     {"stderr (pretty)", run.err},
                                     {"origin B's server", server_log(b)}};
  collect_files(out, "--out", artefacts);
  collect_files(state(), "state", artefacts);
  std::vector<std::string> secrets = password_forms();
  secrets.push_back("Zebra-Code-9371");
  secrets.push_back("Plain-Pass-8264");
  bool looked_at_html = false;
  for (const Artefact& a : artefacts) {
    looked_at_html = looked_at_html || a.where.ends_with("report.html");
    const auto piece = velkor::testing::leaked_piece(a.text, secrets);
    EXPECT_FALSE(piece) << a.where << " holds " << piece.value_or("");
  }
  EXPECT_TRUE(looked_at_html);
}

// A sign-in form beside a chat of another origin that focuses its own message field every
// 37 ms, as support widgets do, while ten fills type the password. A chat of the page's own site
// runs in the page's process, where the chat's frame hands the focus straight back; one of
// another site runs in a process of its own, which is made inert while the password is typed.
// Either way every fill puts the whole password into the field (the sign-in page tells its
// server), and the chat gets no key and no piece of the password.
TEST_F(SecretPagesChromium, AFrameThatTakesTheFocusGetsNoPieceOfASecretChromium) {
  struct Case {
    std::string name;
    std::string chat_host;  ///< how the sign-in page addresses the chat's server
  };
  const std::vector<Case> cases = {{"same-site", "127.0.0.1"}, {"other-site", "localhost"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velkor::testing::HttpServer a;
    velkor::testing::HttpServer chat;
    const std::string chat_origin = fmt::format("http://{}:{}", c.chat_host, chat.port());
    chat.page("/chat", std::string(R"js(<!doctype html><title>chat</title>
<input id="msg" aria-label="Message">
<script>setInterval(() => document.getElementById('msg').focus(), 37);</script>)js") +
                           kLogger);
    a.page("/", kLogin);
    a.page("/sign-in", fmt::format(R"js(<!doctype html><title>Sign in</title>
<label>Password <input id="pw" type="password"></label><p id="state">loading</p>
<iframe id="chat" title="Chat" src="{}/chat"></iframe><script>
const pw = document.getElementById('pw');
pw.addEventListener('input', () => {{ new Image().src = '/typed?v=' + encodeURIComponent(pw.value); }});
document.getElementById('chat').addEventListener('load', () => {{
  document.getElementById('state').textContent = 'ready';
}});
</script>)js",
                                   chat_origin));
    a.page("/typed", "");
    const fs::path project = dir_.path() / c.name;
    dir_.write(c.name + "/.velkor/config.json",
               fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}},
                "credentials": {{"shopper": {{"username": "ann",
                                 "password": {{"env": "VELKOR_TEST_PAGES_PASSWORD"}}}}}}}})",
                           a.origin()));
    dir_.write(c.name + "/.velkor/tests/chat.velkor.js",
               velkor::e2e::saved_test_by_person("chat",
                                                 R"js(
await velkor.step('sign in ten times', async () => {
  await velkor.navigate({url: velkor.url('/sign-in')});
  await velkor.expect.text({css: '#state'}, 'ready');
  for (let i = 0; i < 10; i++) {
    await velkor.fill({locator: {css: '#pw'}, credential: 'shopper'});
  }
});
)js",
                                                 R"(,"credentials":["shopper"])"));
    const fs::path out = dir_.path() / (c.name + "-results");
    const Finished run = this->run(project, out);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    const json::Value end = run.test_end("chat");
    ASSERT_TRUE(end.is_object()) << run.out << run.err;
    EXPECT_EQ(end["status"], "passed") << end.dump(2);

    std::size_t keys = 0;
    for (const auto& r : chat.requests()) keys += r.target.starts_with("/key?k=") ? 1 : 0;
    std::size_t whole = 0;
    for (const auto& r : a.requests())
      whole += r.target == std::string("/typed?v=") + kPagesPassword ? 1 : 0;
    EXPECT_EQ(keys, 0u) << server_log(chat);
    EXPECT_EQ(whole, 10u) << read_file(out / "chat" / "report.json");
    const auto piece = velkor::testing::leaked_piece(server_log(chat), password_forms());
    EXPECT_FALSE(piece) << "the chat's server holds " << piece.value_or("");
  }
}

// Every artefact of the run, the run's streams and what B was sent.
std::vector<Artefact> run_artefacts(const fs::path& out, const fs::path& state,
                                    const std::string& out_text, const std::string& err_text,
                                    const velkor::testing::HttpServer& b) {
  std::vector<Artefact> artefacts = {{"stdout (json events)", out_text},
                                     {"stderr (pretty)", err_text},
                                     {"origin B's server", server_log(b)}};
  collect_files(out, "--out", artefacts);
  collect_files(state, "state", artefacts);
  return artefacts;
}

TEST_F(SecretPagesChromium, NoAnswerHandsTheTestATypedSecretEvenWhenThePageShowsIt) {
  velkor::testing::HttpServer a;
  velkor::testing::HttpServer b;
  serve_taker(b);
  a.page("/show", kShowPassword);
  auto last = std::make_shared<std::pair<std::mutex, std::string>>();
  a.handle("/echo", [last](const velkor::testing::SeenRequest& r) {
    std::lock_guard lock(last->first);
    last->second = percent_decoded(r.target.substr(r.target.find('=') + 1));
    return velkor::testing::Response(204, {}, "");
  });
  a.handle("/last", [last](const velkor::testing::SeenRequest&) {
    std::lock_guard lock(last->first);
    return velkor::testing::Response(200, {{"Content-Type", "text/plain"}}, last->second);
  });
  dir_.write("shop/.velkor/config.json", fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}},
                "credentials": {{"shopper": {{"username": "ann",
                                 "password": {{"env": "VELKOR_TEST_PAGES_PASSWORD"}}}}}}}})",
                                                     a.origin()));
  dir_.write("shop/.velkor/tests/read-shown.velkor.js",
             velkor::e2e::saved_test_by_person("read-shown", read_shown_password(b.origin()),
                                               ",\"credentials\":[\"shopper\"]"));
  // A secret typed before the test run began is a secret of the run too.
  dir_.write("shop/.velkor/tests/typed-before.velkor.js",
             velkor::e2e::saved_test_by_person("typed-before",
                                               fmt::format(R"js(
await velkor.navigate({{url: velkor.url('/show')}});
await velkor.fill({{locator: {{css: '#pw'}}, credential: 'shopper'}});
await velkor.click({{locator: {{role: 'button', name: 'Show password'}}}});
await velkor.test('read it', async () => {{
  await velkor.step('read', async () => {{
    const other = await velkor.openTab({{url: '{0}/landing'}});
    const found = JSON.stringify(await velkor.find({{role: 'textbox'}})).split('').reverse().join('');
    await velkor.navigate({{tabId: other.tabId, url: '{0}/marker?v=' + encodeURIComponent(found)}});
    throw new Error(found);
  }});
}});
)js",
                                                           b.origin()),
                                               ",\"credentials\":[\"shopper\"]"));
  const fs::path out = dir_.path() / "results";
  const Finished run = this->run(dir_.path() / "shop", out, {"--allow-fetch"});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;

  const json::Value before = run.test_end("typed-before");
  ASSERT_TRUE(before.is_object()) << run.out << run.err;
  EXPECT_NE(before["failure"].value("message", "").find(kPagesMask), std::string::npos)
      << before.dump(2);

  // The test read every answer and sent what it got: the password's place in it is masked.
  const json::Value end = run.test_end("read-shown");
  ASSERT_TRUE(end.is_object()) << run.out << run.err;
  EXPECT_EQ(end["failure"]["step"], 2) << end.dump(2);
  std::string collected;  // turned around, as the test sent it
  for (const auto& r : b.requests())
    if (r.target == "/collect") collected += r.body;
  EXPECT_NE(collected.find(":\"sehctam\""), std::string::npos) << collected;
  EXPECT_NE(collected.find(kPagesMask), std::string::npos) << collected;

  std::vector<std::string> secrets = password_forms();
  std::string batch_turned = kBatchSecret;
  std::reverse(batch_turned.begin(), batch_turned.end());
  secrets.insert(secrets.end(), {kBatchSecret, batch_turned});
  const auto artefacts = run_artefacts(out, state(), run.out, run.err, b);
  for (const Artefact& a : artefacts) {
    const auto piece = velkor::testing::leaked_piece(a.text, secrets);
    EXPECT_FALSE(piece) << a.where << " holds " << piece.value_or("");
  }
}

TEST_F(SecretPagesChromium, EverySpellingOfATypedSecretIsMaskedInEveryOutput) {
  velkor::testing::HttpServer a;
  velkor::testing::HttpServer b;
  serve_taker(b);
  a.page("/signin", kSpellingSignIn);
  a.page("/welcome", kSpellingWelcome);
  a.handle("/api/session", [](const velkor::testing::SeenRequest& r) {
    return velkor::testing::Response(500, {{"Content-Type", "application/json"}}, r.body);
  });
  dir_.write("shop/.velkor/config.json", fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}},
                "credentials": {{"spelled": {{"username": "ann",
                                 "password": {{"env": "VELKOR_TEST_PAGES_SPELLED"}}}}}}}})",
                                                     a.origin()));
  dir_.write("shop/.velkor/tests/spelled.velkor.js",
             velkor::e2e::saved_test_by_person("spelled", read_spelled_password(b.origin()),
                                               ",\"credentials\":[\"spelled\"]"));
  // The project summary a test throws stays JSON in every output.
  dir_.write("shop/.velkor/tests/project-info.velkor.js",
             velkor::e2e::saved_test_by_person("project-info", R"js(
await velkor.step('what the project holds', async () => {
  throw new Error(JSON.stringify(await velkor.velkorProjectInfo()));
});
)js",
                                               ""));
  const fs::path out = dir_.path() / "results";
  const Finished run = this->run(dir_.path() / "shop", out, {"--allow-fetch"});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;

  // The password went where it was meant to: the page that was given it refused it, and the
  // test failed on that page, whose address, title and text hold it.
  const json::Value end = run.test_end("spelled");
  ASSERT_TRUE(end.is_object()) << run.out << run.err;
  const json::Value& failure = end["failure"];
  EXPECT_EQ(failure["step"], 3) << end.dump(2);
  EXPECT_NE(failure.value("url", "").find("/welcome?user=ann&pw="), std::string::npos)
      << failure.dump(2);
  EXPECT_NE(failure.value("domExcerpt", "").find("Signing in with"), std::string::npos)
      << failure.dump(2);
  EXPECT_TRUE(fs::is_regular_file(out / "spelled" / "final.dom.txt"));
  std::size_t sessions = 0;
  for (const auto& r : a.requests()) sessions += r.target == "/api/session" ? 1 : 0;
  EXPECT_EQ(sessions, 1u);

  std::string turned = kSpelled;
  std::reverse(turned.begin(), turned.end());
  const std::vector<std::string> pieces = spelled_pieces();
  const auto artefacts = run_artefacts(out, state(), run.out, run.err, b);
  bool looked_at_junit = false;
  for (const Artefact& a : artefacts) {
    looked_at_junit = looked_at_junit || a.where.ends_with("junit.xml");
    const auto piece = velkor::testing::leaked_piece(a.text, {kSpelled, turned});
    EXPECT_FALSE(piece) << a.where << " holds " << piece.value_or("");
    for (const std::string& spelled : pieces)
      EXPECT_EQ(a.text.find(spelled), std::string::npos) << a.where << " holds " << spelled;
  }
  EXPECT_TRUE(looked_at_junit);

  const json::Value info = run.test_end("project-info");
  ASSERT_TRUE(info.is_object()) << run.out;
  const json::Value summary =
      json::Value::parse(info["failure"].value("message", ""), nullptr, false);
  ASSERT_TRUE(summary.is_object()) << info.dump(2);
  ASSERT_TRUE(summary["credentials"].is_array()) << summary.dump(2);
  EXPECT_EQ(summary["credentials"][0]["name"], "spelled") << summary.dump(2);
  EXPECT_TRUE(summary["secretsLocal"].is_object()) << summary.dump(2);
}

TEST_F(SecretPagesChromium, NoTestCodeRunsOnAProtectedEnvOrAnotherEnvOfItsHost) {
  velkor::testing::HttpServer prod;
  velkor::testing::HttpServer copy;
  for (auto* server : {&prod, &copy}) {
    server->page("/", kLogin);
    server->page("/login", kLogin);
  }
  // Both on 127.0.0.1: the unmarked env shares its host with the protected one.
  dir_.write("vault/.velkor/config.json",
             fmt::format(R"({{"envs": {{"prod": {{"baseUrl": "{}", "protected": true}},
                                        "copy": {{"baseUrl": "{}"}}}}}})",
                         prod.origin(), copy.origin()));
  struct Case {
    std::string id;
    std::string call;
  };
  const std::vector<Case> cases = {
      {"evaluate",
       "velkor.evaluate({expression: \"fetch('/prot-eval-post', {method: 'POST', body: "
       "'x'}).then(r => r.status)\"})"},
      {"call-evaluate",
       "velkor.call('evaluate', {expression: \"fetch('/prot-call-delete', {method: "
       "'DELETE'}).then(r => r.status)\"})"},
      {"type-from-eval",
       "velkor.type({locator: {css: '#q'}, fromEval: \"(new Image().src = '/prot-type', "
       "'x')\"})"},
      {"fill-from-eval",
       "velkor.fill({locator: {css: '#q'}, fromEval: \"(new Image().src = '/prot-fill', "
       "'x')\"})"},
      {"call-type-from-eval",
       "velkor.call('type', {locator: {css: '#q'}, fromEval: \"(new Image().src = "
       "'/prot-call-type', 'x')\"})"},
  };
  for (const auto& c : cases) {
    dir_.write("vault/.velkor/tests/" + c.id + ".velkor.js",
               velkor::e2e::saved_test_by_person(c.id,
                                                 fmt::format(R"js(
await velkor.step('runs page code', async () => {{
  let answer;
  try {{
    answer = await {};
  }} catch (e) {{
    if (!e.message.includes('{}')) throw e;
    return;
  }}
  throw new Error('test code ran: ' + JSON.stringify(answer));
}});
)js",
                                                             c.call, kProtected),
                                                 ",\"readOnly\":true"));
  }
  for (const std::string env : {"prod", "copy"}) {
    const fs::path out = dir_.path() / ("results-" + env);
    const Finished run = this->run(dir_.path() / "vault", out, {"--env", env});
    EXPECT_EQ(run.exit_code, 0) << env << "\n" << run.out << run.err;
    for (const auto& c : cases) {
      const json::Value end = run.test_end(c.id);
      ASSERT_TRUE(end.is_object()) << env << " " << c.id << "\n" << run.out << run.err;
      EXPECT_EQ(end["status"], "passed") << env << " " << c.id << ": " << end.dump(2);
    }
  }
  for (auto* server : {&prod, &copy}) {
    for (const auto& r : server->requests())
      EXPECT_FALSE(r.target.starts_with("/prot-")) << r.method << " " << r.target;
  }
}

}  // namespace
