// No piece of a secret leaves a run. A project whose page echoes its fields on every key stroke
// (to the console and into the page) and mirrors a plain field backwards is run by the built
// velkor-test on Debian's Chromium with every reporter at once; its saved tests plant secrets
// through each way one can travel: a credential typed into its password field and one aimed at
// a plain field, a value typed with secret: true, a step named after it, a failed assertion
// whose actual the page cut, and a failure message long enough to be cut in the summary. Then
// every artefact and every output is searched for any 6-character piece of any secret.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "secret_pieces.hpp"
#include "temp_dir.hpp"
#include "util/process.hpp"

namespace json = velkor::json;

namespace {

namespace fs = std::filesystem;
using velkor::testing::Artefact;
using velkor::testing::collect_files;
using velkor::testing::read_file;
using namespace std::chrono_literals;

// The credential's password, from the environment as a project keeps it.
constexpr const char* kLeakPassword = "Xk9mQ2vL7pR4tW8zB3nJ";
// The value a test types with secret: true (the script knows it).
constexpr const char* kTyped = "Sup3r-Secret-Value-42";
const std::string kLeakMask =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

std::string reversed(std::string text) {
  std::reverse(text.begin(), text.end());
  return text;
}

// Every key stroke of the password and code fields goes to the console and into the page; the
// plain notes field is mirrored backwards, as a page can read any field it is given.
constexpr const char* kSignInPage =
    R"(<!doctype html><html><head><title>Sign in</title></head><body>
<label>User <input id="user" name="user"></label>
<label>Password <input id="pw" name="password" type="password"></label>
<label>Notes <input id="notes" name="notes"></label>
<label>Voucher <input id="voucher" name="voucher"></label>
<div id="echo"></div><div id="mirror"></div>
<script>
for (const id of ['pw', 'voucher']) {
  const field = document.getElementById(id);
  field.addEventListener('input', () => {
    console.error(id + ' now ' + field.value);
    document.getElementById('echo').textContent = 'x'.repeat(70) + field.value;
  });
}
const notes = document.getElementById('notes');
notes.addEventListener('input', () => {
  document.getElementById('mirror').textContent = notes.value.split('').reverse().join('');
});
</script></body></html>)";

// The credential goes into its password field, whose echo the check then finds cut by the page
// inside the password; aimed at the plain field it must be refused. Whatever the plain field
// got would come back through the page, turned around, into the expected text; test code is
// refused on a page that holds a typed secret, so the refusal goes there instead.
constexpr const char* kSignIn = R"(
await velkor.step('sign in', async () => {
  await velkor.type({credential: 'shopper', field: 'username', locator: {css: '#user'}});
  await velkor.type({credential: 'shopper', locator: {css: '#pw'}});
  try {
    await velkor.type({credential: 'shopper', field: 'password', locator: {css: '#notes'}});
  } catch (e) {
  }
  let mirrored;
  try {
    mirrored = JSON.stringify(await velkor.evaluate(
        {expression: "document.getElementById('mirror').textContent"}));
  } catch (e) {
    mirrored = e.message;
  }
  await velkor.expect.text({css: '#echo'}, 'Welcome back ' + mirrored, {timeoutMs: 500});
});
)";

// A value typed with secret: true, a later step named after it that types it again and fails
// with a message naming it after enough text for the summary's cell to be cut inside it.
constexpr const char* kVoucher = R"(
await velkor.step('type the voucher', async () => {
  await velkor.type({text: 'Sup3r-Secret-Value-42', secret: true, locator: {css: '#voucher'}});
});
await velkor.step('redeem Sup3r-Secret-Value-42', async () => {
  await velkor.type({text: 'Sup3r-Secret-Value-42', secret: true, locator: {css: '#voucher'}});
  throw new Error('rejected: ' + 'z'.repeat(130) + 'Sup3r-Secret-Value-42');
});
)";

std::string leak_saved_test(const std::string& id, const std::string& body) {
  return fmt::format(
      "/* velkor-test {{\"version\":1,\"id\":\"{0}\",\"name\":\"{0}\",\"credentials\":"
      "[\"shopper\"],\"author\":\"human\",\"createdAt\":1}} */\n{1}",
      id, body);
}

TEST(SecretLeaks, NoPieceOfASecretReachesAnyArtefactOrOutput) {
  velkor::testing::TempDir dir;
  velkor::testing::HttpServer server;
  server.page("/", kSignInPage);
  const fs::path project = dir.path() / "shop";
  dir.write("shop/.velkor/config.json", fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}},
                "credentials": {{"shopper": {{"username": "ann",
                                 "password": {{"env": "VELKOR_TEST_LEAK_PASSWORD"}}}}}}}})",
                                                    server.origin()));
  dir.write("shop/.velkor/tests/sign-in.velkor.js", leak_saved_test("sign-in", kSignIn));
  dir.write("shop/.velkor/tests/voucher.velkor.js", leak_saved_test("voucher", kVoucher));
  fs::create_directories(dir.path() / "tmp");
  const fs::path out = dir.path() / "results";
  const fs::path state = dir.path() / "xdg-state";

  velkor::util::SpawnOptions options;
  options.program = VELKOR_TEST_BINARY;
  options.args = {"run",  project.string(), "--out",  out.string(), "--reporter",
                  "json", "--reporter",     "pretty", "--reporter", "junit"};
  options.env = std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin",
                                         "VELKOR_CHROME_NO_SANDBOX=1",
                                         "HOME=" + (dir.path() / "home").string(),
                                         "TMPDIR=" + (dir.path() / "tmp").string(),
                                         "XDG_STATE_HOME=" + state.string(),
                                         std::string("VELKOR_TEST_LEAK_PASSWORD=") + kLeakPassword};
  options.cwd = dir.path();
  options.pipe_stdout = true;
  // The pretty reporter writes to stderr beside the event stream: a file, so neither pipe waits.
  const fs::path err_file = dir.path() / "stderr.txt";
  const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(err_fd, 0);
  options.stderr_to_fd = err_fd;
  auto child = velkor::util::spawn(options);
  ::close(err_fd);
  ASSERT_TRUE(child) << child.error().text();
  const std::string stdout_text = velkor::util::read_all_fd(child->take_stdout_fd());
  EXPECT_EQ(child->wait_for(180s).value_or(-1), 1) << stdout_text;
  const std::string stderr_text = read_file(err_file);

  // The run went where the secrets were planted: both tests failed where they were meant to.
  std::vector<json::Value> events;
  std::istringstream lines(stdout_text);
  for (std::string line; std::getline(lines, line);) events.push_back(json::Value::parse(line));
  std::map<std::string, json::Value> ends;
  std::vector<std::string> step_names;
  for (const auto& e : events) {
    if (e["type"] == "test_end") ends[e["testId"]] = e;
    if (e["type"] == "step_start") step_names.push_back(e["name"]);
  }
  ASSERT_TRUE(ends.contains("sign-in") && ends.contains("voucher")) << stdout_text;
  const json::Value& sign_in = ends["sign-in"]["failure"];
  EXPECT_EQ(sign_in["kind"], "assertion") << sign_in.dump(2);
  EXPECT_EQ(sign_in["step"], 1) << sign_in.dump(2);
  const std::string console = sign_in["console"].dump();
  EXPECT_NE(console.find("pw now " + kLeakMask), std::string::npos) << console;
  const json::Value& voucher = ends["voucher"]["failure"];
  EXPECT_EQ(voucher["step"], 2) << voucher.dump(2);
  EXPECT_NE(voucher["console"].dump().find("voucher now " + kLeakMask), std::string::npos)
      << voucher.dump(2);
  EXPECT_TRUE(fs::is_regular_file(out / "voucher" / "final.dom.txt"));
  // The credential aimed at the plain field was refused before anything was typed.
  EXPECT_NE(read_file(out / "sign-in" / "report.json")
                .find("refused: a secret is only typed into a password"),
            std::string::npos);
  EXPECT_NE(read_file(out / "sign-in" / "report.json")
                .find("refused: a secret was typed into this page, so no test code"),
            std::string::npos);
  EXPECT_NE(std::find(step_names.begin(), step_names.end(), "redeem " + kLeakMask),
            step_names.end())
      << stdout_text;

  std::vector<Artefact> artefacts = {{"stdout (json events)", stdout_text},
                                     {"stderr (pretty)", stderr_text}};
  collect_files(out, "--out", artefacts);
  collect_files(state, "state", artefacts);
  // Whatever the page could turn a secret into counts as the secret.
  const std::vector<std::string> secrets = {kLeakPassword, kTyped, reversed(kLeakPassword),
                                            reversed(kTyped)};
  bool looked_at_report = false;
  for (const Artefact& a : artefacts) {
    looked_at_report = looked_at_report || a.where.ends_with("report.json");
    const auto piece = velkor::testing::leaked_piece(a.text, secrets);
    EXPECT_FALSE(piece) << a.where << " holds " << piece.value_or("");
  }
  EXPECT_TRUE(looked_at_report);
}

}  // namespace
