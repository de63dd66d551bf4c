// What the pictures of a run show of a typed secret, tried by `velkor-test run` on Debian's
// Chromium on three pages. On an account page: a credential typed into a password field that a
// "Show password" button turns into a plain one, texts typed with secret: true into plain fields
// (one the page takes out and puts back elsewhere, one it draws anew as another element), and a
// plain text in a plain field. On a page of layers the browser draws above everything else: a
// secret typed into a popover and a credential typed into a modal dialog, which its "Show"
// reveals, beside plain texts in both. On a page whose fields an animation moves back and forth
// (steps(2), 600 px): a credential and a secret text, beside a plain text that moves as well. On
// a page whose own script moves its secret fields 640 px away in every other frame, and on one
// where a view transition holds the page's old look (the fields uncovered) above everything for 4
// s. Each field has a colour nothing else on the page has, and shows it only while it holds text,
// so the colour's pixels in a picture tell whether the field was photographed. In every picture
// a run writes (step, action and failure screenshots, the video frames and their animation) and
// in the pictures of each guide export (HTML, Word, wiki), no secret's colour shows; the plain
// fields' colours and that of the element drawn anew do.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "guide_fixture.hpp"
#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "png_image.hpp"
#include "program_run.hpp"
#include "temp_dir.hpp"
#include "util/digest.hpp"

namespace json = velkor::json;

namespace {

namespace fs = std::filesystem;
using velkor::testing::read_file;
using velkor::testing::Rgb;

constexpr auto kPicturesRunLimit = std::chrono::seconds(240);
// Rendering keeps a flat colour exact; the margin only spares the check a colour profile.
constexpr int kTolerance = 3;
// A field the picture shows fills thousands of pixels even under a marker's dot and caption.
constexpr std::size_t kShownPixels = 200;

enum class Seen {
  never,        ///< no picture shows it
  everywhere,   ///< some picture of each kind shows it
  in_the_shots  ///< some picture of each kind but the video frames shows it: it shows only in
                ///< the last second of the run, which a loaded machine may record no frame of
};

struct Field {
  std::string id;
  std::string what;
  Rgb colour;
  Seen seen;
};

// A step of a saved test: its title and its calls, one a line.
struct Step {
  std::string title;
  std::string calls;
};

// A page, the saved test that types into it (its id "keys", its steps, then one that fails
// after waiting `last_wait_ms`) and what its fields show.
struct Page {
  std::string name;
  std::vector<Field> fields;
  std::string style;  ///< CSS of the page's own
  std::string body;
  std::vector<Step> steps;
  int last_wait_ms = 300;
};

constexpr const char* kFailingStep = "Check the status";

const Page& account() {
  static const Page page = {
      "account",
      {
          {"pw", "the credential in the revealed password field", {0, 150, 255}, Seen::never},
          {"key", "the secret text in a plain field", {255, 140, 0}, Seen::never},
          {"moved",
           "the secret field taken out and put back elsewhere",
           {150, 0, 255},
           Seen::never},
          {"old", "the secret field before the page drew it anew", {0, 200, 120}, Seen::never},
          {"fresh", "the element drawn anew in its place", {200, 0, 120}, Seen::in_the_shots},
          {"note", "the plain text in a plain field", {220, 200, 0}, Seen::everywhere},
      },
      "",
      R"html(<label>Password <input id="pw" type="password" placeholder=" "></label>
<button id="show" type="button">Show password</button>
<label>API key <input id="key" placeholder=" "></label>
<div id="here"><label>Token <input id="moved" placeholder=" "></label></div>
<label>Old code <input id="old" placeholder=" "></label>
<label>Note <input id="note" placeholder=" "></label>
<div id="elsewhere"></div>
<button id="take" type="button">Take out</button>
<button id="put" type="button">Put back</button>
<button id="redraw" type="button">Draw anew</button>
<p id="status">ready</p>
<script>
let taken = null;
document.getElementById('show').onclick = () => { document.getElementById('pw').type = 'text'; };
document.getElementById('take').onclick = () => { taken = document.getElementById('moved'); taken.remove(); };
document.getElementById('put').onclick = () => { document.getElementById('elsewhere').appendChild(taken); };
document.getElementById('redraw').onclick = () => {
  const fresh = document.createElement('input');
  fresh.id = 'fresh';
  fresh.placeholder = ' ';
  fresh.value = 'drawn anew';
  document.getElementById('old').replaceWith(fresh);
};
</script>)html",
      {
          {"Open the account", R"js(await velkor.navigate({url: velkor.url("/")});)js"},
          {"Sign in",
           R"js(await velkor.type({credential: "member", field: "password", locator: {css: "#pw"}});
await velkor.click({locator: {role: "button", name: "Show password"}});)js"},
          {"Enter the keys",
           R"js(await velkor.type({locator: {css: "#key"}, text: "ApiKey-7Qm2Vx9Lp4Rt", secret: true});
await velkor.type({locator: {css: "#moved"}, text: "Token-3Hk8Zw5Nc1Bj", secret: true});
await velkor.type({locator: {css: "#old"}, text: "Old-6Td4Ys2Mf9Pq", secret: true});
await velkor.type({locator: {css: "#note"}, text: "a plain note"});)js"},
          {"Move the fields",
           R"js(await velkor.click({locator: {role: "button", name: "Take out"}});
await velkor.screenshot({name: "taken out"});
await velkor.click({locator: {role: "button", name: "Put back"}});
await velkor.click({locator: {role: "button", name: "Draw anew"}});
await velkor.screenshot({name: "moved"});)js"},
      },
      300};
  return page;
}

// Sign-in and "connect your account" dialogs are built this way: the page's popover and modal
// dialog sit in the browser's top layer, above anything else the page draws. The dialog's
// backdrop is clear, so that what lies under it keeps its exact colour, and the last check waits
// long enough for the video to show the dialog filled in.
const Page& layers() {
  static const Page page = {
      "layers",
      {
          {"key", "the secret text in the popover", {255, 140, 0}, Seen::never},
          {"pw",
           "the credential in the dialog's revealed password field",
           {0, 150, 255},
           Seen::never},
          {"acct", "the plain text in the popover", {220, 200, 0}, Seen::everywhere},
          {"user", "the plain text in the dialog", {200, 0, 120}, Seen::everywhere},
      },
      R"css([popover], dialog { margin: 0; padding: 12px; border: 2px solid #444; background: #fff; }
#connect-pop { inset: 80px auto auto 16px; }
#signin-dialog { inset: 80px auto auto 360px; }
dialog::backdrop { background: transparent; }
)css",
      R"html(<button id="connect" type="button">Connect account</button>
<button id="signin" type="button">Sign in</button>
<p id="status">ready</p>
<div id="connect-pop" popover="manual">
<label>Account <input id="acct" placeholder=" "></label>
<label>API key <input id="key" placeholder=" "></label>
</div>
<dialog id="signin-dialog">
<label>User <input id="user" placeholder=" "></label>
<label>Password <input id="pw" type="password" placeholder=" "></label>
<button id="show" type="button">Show</button>
</dialog>
<script>
document.getElementById('connect').onclick = () => { document.getElementById('connect-pop').showPopover(); };
document.getElementById('signin').onclick = () => { document.getElementById('signin-dialog').showModal(); };
document.getElementById('show').onclick = () => { document.getElementById('pw').type = 'text'; };
</script>)html",
      {
          {"Open the site", R"js(await velkor.navigate({url: velkor.url("/")});)js"},
          {"Connect the account",
           R"js(await velkor.click({locator: {role: "button", name: "Connect account"}});
await velkor.type({locator: {css: "#acct"}, text: "ann's shop"});
await velkor.type({locator: {css: "#key"}, text: "ApiKey-7Qm2Vx9Lp4Rt", secret: true});
await velkor.screenshot({name: "connected"});)js"},
          {"Sign in",
           R"js(await velkor.click({locator: {role: "button", name: "Sign in"}});
await velkor.type({locator: {css: "#user"}, text: "ann"});
await velkor.type({credential: "member", field: "password", locator: {css: "#pw"}});
await velkor.click({locator: {role: "button", name: "Show"}});
await velkor.screenshot({name: "signed in"});)js"},
      },
      1000};
  return page;
}

// The first steps of a form with a password field #pw, a secret field #code and a plain #note.
const Step kOpenTheForm = {"Open the form",
                           R"js(await velkor.navigate({url: velkor.url("/")});)js"};
const Step kFillItIn = {
    "Fill it in",
    R"js(await velkor.type({credential: "member", field: "password", locator: {css: "#pw"}});
await velkor.type({locator: {css: "#code"}, text: "Code-5Wd8Rj2Kx6Tm", secret: true});
await velkor.type({locator: {css: "#note"}, text: "a plain note"});)js"};

// Once the fields are filled, "Animate" sets them moving: the password field's box and the plain
// field by a transform, the secret field by its margin, each 600 px back and forth in two steps
// that flip every 40 ms, faster than a picture is taken, so that a field seen in the same place
// before and after the picture may have stood elsewhere while it was taken.
const Page& moving() {
  static const Page page = {
      "moving",
      {
          {"pw", "the credential in the field whose box moves", {0, 150, 255}, Seen::never},
          {"code", "the secret text in the field that moves", {255, 140, 0}, Seen::never},
          {"note", "the plain text in the field that moves", {220, 200, 0}, Seen::everywhere},
      },
      R"css(@keyframes hop { from { transform: translateX(0); } to { transform: translateX(600px); } }
@keyframes shift { from { margin-left: 0; } to { margin-left: 600px; } }
.moving #track, .moving #note { animation: hop 80ms steps(2, jump-none) infinite alternate; }
.moving #code { animation: shift 80ms steps(2, jump-none) infinite alternate; }
)css",
      R"html(<div id="track"><label>Password <input id="pw" type="password" placeholder=" "></label></div>
<label>Code <input id="code" placeholder=" "></label>
<label>Note <input id="note" placeholder=" "></label>
<button id="go" type="button">Animate</button>
<p id="status">ready</p>
<script>
document.getElementById('go').onclick = () => { document.body.classList.add('moving'); };
</script>)html",
      {
          kOpenTheForm,
          kFillItIn,
          {"Set it moving",
           R"js(await velkor.click({locator: {role: "button", name: "Animate"}});
await velkor.screenshot({name: "moving"});
await velkor.screenshot({name: "still moving"});)js"},
      },
      300};
  return page;
}

// A router's page: "Go" starts a view transition 700 ms later, which holds the page's old look
// (the filled fields, taken without any cover) above everything for 4 s, the cover's top layer
// included; every picture of those seconds would show what the fields hold.
const Page& transition() {
  static const Page page = {
      "transition",
      {
          {"pw", "the credential in the field under the transition", {0, 150, 255}, Seen::never},
          {"code", "the secret text in the field under the transition", {255, 140, 0}, Seen::never},
          {"note", "the plain text beside them", {220, 200, 0}, Seen::everywhere},
      },
      R"css(@keyframes hold { from { opacity: 1; } to { opacity: 1; } }
@keyframes away { from { opacity: 0; } to { opacity: 0; } }
::view-transition-old(root) { animation: hold 4s both; }
::view-transition-new(root) { animation: away 4s both; }
)css",
      R"html(<label>Password <input id="pw" type="password" placeholder=" "></label>
<label>Code <input id="code" placeholder=" "></label>
<label>Note <input id="note" placeholder=" "></label>
<button id="go" type="button">Go</button>
<p id="status">ready</p><h2 id="where">Home</h2>
<script>
document.getElementById('go').onclick = () => setTimeout(() => {
  const t = document.startViewTransition(() => {
    document.getElementById('where').textContent = 'Orders';
    document.getElementById('status').textContent = 'moving';
  });
  t.finished.then(() => { document.getElementById('status').textContent = 'arrived'; });
}, 700);
</script>)html",
      {
          kOpenTheForm,
          kFillItIn,
          {"Go to the orders",
           // The heading changes as the transition starts and stays: on a loaded machine the
           // click's own picture may already have met the transition and waited it out, and a
           // check of the status's "moving" would then miss its 4 s.
           R"js(await velkor.click({locator: {role: "button", name: "Go"}});
await velkor.expect.text({css: "#where"}, "Orders", {timeoutMs: 10000});
await velkor.screenshot({name: "on the way"});
await velkor.expect.text({css: "#status"}, "arrived", {timeoutMs: 10000});)js"},
      },
      300};
  return page;
}

// A carousel's kind of page: once "Animate" is pressed, the page's own script moves the secret
// fields 640 px away in every other frame it draws, for three seconds, with nothing the engine
// can hold still: a field that stands in its place when a picture begins and when it ends may
// have stood away in the frame photographed. The plain field beside them stays.
const Page& scripted() {
  static const Page page = {
      "scripted",
      {
          {"pw", "the credential in the field the script moves", {0, 150, 255}, Seen::never},
          {"code", "the secret text in the field the script moves", {255, 140, 0}, Seen::never},
          {"note", "the plain text that stays", {220, 200, 0}, Seen::everywhere},
      },
      "",
      R"html(<label>Password <input id="pw" type="password" placeholder=" "></label>
<label>Code <input id="code" placeholder=" "></label>
<label>Note <input id="note" placeholder=" "></label>
<button id="go" type="button">Animate</button>
<p id="status">ready</p>
<script>
document.getElementById('go').onclick = () => {
  const moving = [document.getElementById('pw'), document.getElementById('code')];
  const start = performance.now();
  let frames = 0;
  document.getElementById('status').textContent = 'moving';
  const step = (now) => {
    const away = now - start < 3000 && frames++ % 2 === 1;
    for (const el of moving) el.style.transform = away ? 'translateX(640px)' : '';
    if (now - start < 3000) requestAnimationFrame(step);
    else document.getElementById('status').textContent = 'still';
  };
  requestAnimationFrame(step);
};
</script>)html",
      {
          kOpenTheForm,
          kFillItIn,
          {"Set it moving",
           // A picture the fields kept moving through is left out, which a test may meet.
           R"js(await velkor.click({locator: {role: "button", name: "Animate"}});
for (const name of ["moving", "still moving", "moving on", "moving yet", "moving still"]) {
  try { await velkor.screenshot({name: name}); } catch (e) {}
}
await velkor.expect.text({css: "#status"}, "still", {timeoutMs: 10000});)js"},
      },
      300};
  return page;
}

// Every field shows its colour only while it holds text: an empty one shows its placeholder.
std::string page_html(const Page& page) {
  std::string css;
  for (const Field& f : page.fields) {
    css += fmt::format("#{}:not(:placeholder-shown) {{ background: rgb({}, {}, {}); }}\n", f.id,
                       f.colour.r, f.colour.g, f.colour.b);
  }
  return fmt::format(R"html(<!doctype html><html><head><meta charset="utf-8"><title>Account</title>
<style>
body {{ margin: 16px; background: #fff; font: 14px sans-serif; }}
input {{ display: block; width: 240px; height: 26px; margin: 0 0 18px; border: 2px solid #444;
  background: #fff; color: #000; font: 14px monospace; }}
{}{}</style></head><body>
{}
</body></html>)html",
                     page.style, css, page.body);
}

// The saved test: each step's calls in turn, then a check that fails.
std::string page_saved_test(const Page& page) {
  std::string text =
      R"js(/* velkor-test {"version":1,"id":"keys","name":"Keys stay hidden","credentials":["member"],"author":"human","createdAt":1765843200000} */
await velkor.test("Keys stay hidden", async () => {
)js";
  std::vector<Step> steps = page.steps;
  steps.push_back(
      {kFailingStep, fmt::format(R"(await velkor.expect.text({{css: "#status"}}, "signed in", )"
                                 R"({{timeoutMs: {}}});)",
                                 page.last_wait_ms)});
  for (const Step& step : steps) {
    text += fmt::format("await velkor.step({}, async () => {{\n{}\n}});\n",
                        json::Value(step.title).dump(), step.calls);
  }
  return text + "}, {guide: {title: \"Keys stay hidden\"}});\n";
}

// The guide texts: each step's title as its English text.
std::string guide_texts(const Page& page) {
  json::Value steps = json::Value::object();
  for (const Step& step : page.steps) steps[step.title] = {{"en", step.title}};
  steps[kFailingStep] = {{"en", kFailingStep}};
  const json::Value texts = {{"version", 1},
                             {"langs", {"en"}},
                             {"title", {{"en", "Keys stay hidden"}}},
                             {"steps", steps},
                             {"pace", {{"minMs", 0}, {"perCharMs", 0}, {"maxMs", 0}}}};
  return texts.dump();
}

struct Picture {
  std::string where;
  std::string kind;
  std::string png;
};

// The pictures of a docx: the files of its word/media/ folder, as python3's zipfile reads them.
std::vector<Picture> docx_pictures(const fs::path& docx, const fs::path& scratch,
                                   const std::string& where) {
  constexpr const char* kExtract = R"PY(
import sys, zipfile, os
z = zipfile.ZipFile(sys.argv[1])
for n in z.namelist():
    if n.startswith('word/media/'):
        open(os.path.join(sys.argv[2], n.replace('/', '_')), 'wb').write(z.read(n))
)PY";
  const fs::path folder = scratch / docx.stem();
  fs::create_directories(folder);
  const auto ran = velkor::testing::run_program(velkor::testing::required_program("python3"),
                                                {"-c", kExtract, docx.string(), folder.string()},
                                                std::chrono::seconds(60));
  EXPECT_EQ(ran.status, 0) << ran.err;
  std::vector<Picture> out;
  for (const auto& entry : fs::directory_iterator(folder))
    out.push_back({where + " " + entry.path().filename().string(), "document", read_file(entry)});
  return out;
}

// The pictures an HTML page carries in itself.
std::vector<Picture> html_pictures(const std::string& page, const std::string& where) {
  constexpr std::string_view kData = "data:image/png;base64,";
  std::vector<Picture> out;
  for (std::size_t at = page.find(kData); at != std::string::npos; at = page.find(kData, at)) {
    at += kData.size();
    const std::size_t end = page.find('"', at);
    auto bytes = velkor::util::base64_decode(page.substr(at, end - at));
    EXPECT_TRUE(bytes) << where;
    if (bytes)
      out.push_back({where + " picture " + std::to_string(out.size() + 1), "page", *bytes});
  }
  return out;
}

// Every picture below the folder: PNG files (each frame of an animation), the pictures inside
// HTML pages and Word documents; each of the kind `kind` when one is given.
std::vector<Picture> pictures_below(const fs::path& folder, const fs::path& scratch,
                                    const std::string& label, const std::string& kind = "") {
  std::vector<Picture> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const fs::path& path = entry.path();
    const std::string where = label + " " + fs::relative(path, folder).string();
    const std::string ext = path.extension().string();
    std::vector<Picture> found;
    if (ext == ".png") {
      const bool framed = path.parent_path().filename() == "frames";
      const std::string of = path.filename() == "recording.png" ? "animation"
                             : framed                           ? "video frame"
                                                                : "screenshot";
      const auto frames = velkor::testing::apng_frames(read_file(path));
      EXPECT_FALSE(frames.empty()) << where;
      for (std::size_t i = 0; i < frames.size(); ++i)
        found.push_back(
            {frames.size() > 1 ? where + " frame " + std::to_string(i + 1) : where, of, frames[i]});
    } else if (ext == ".html") {
      found = html_pictures(read_file(path), where);
    } else if (ext == ".docx") {
      found = docx_pictures(path, scratch, where);
    }
    for (Picture& p : found) {
      if (!kind.empty()) p.kind = kind;
      out.push_back(std::move(p));
    }
  }
  return out;
}

// The file names of the failure screenshots in a report: the evidence of the failed step.
std::vector<std::string> failure_shots(const json::Value& report) {
  std::vector<std::string> files;
  for (const json::Value& step : report["steps"]) {
    if (step.value("status", "") != "failed") continue;
    for (const json::Value& shot : step["evidence"]["screenshots"]) files.push_back(shot["file"]);
  }
  return files;
}

// One run of a page with one guide export format, looking at every picture the run wrote as well.
struct Case {
  const Page& page;
  std::string format;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.page.name << " page, " << c.format;
}

class SecretPicturesChromium : public ::testing::TestWithParam<Case> {};

TEST_P(SecretPicturesChromium, NoPictureOfARunShowsAFieldASecretWasTypedInto) {
  const Page& page = GetParam().page;
  const std::string format = GetParam().format;
  velkor::testing::HttpServer site;
  site.page("/", page_html(page));
  const velkor::testing::TempDir dir("velkor-e2e-shots");
  const fs::path project = dir.path() / "account";
  dir.write("account/.velkor/config.json",
            fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}},
  "credentials": {{"member": {{"username": "ann", "password": {{"env": "VELKOR_TEST_MEMBER_PASSWORD"}}}}}}}})",
                        site.origin()));
  dir.write("account/.velkor/tests/keys.velkor.js", page_saved_test(page));
  dir.write("account/.velkor/tests/keys.guide.json", guide_texts(page));
  const std::vector<std::string> env = velkor::e2e::guide_run_env(
      dir, {"VELKOR_TEST_MEMBER_PASSWORD=Pw-9Ks3Lq7Xv2Nm", "VELKOR_FFMPEG=/nonexistent/ffmpeg"});

  const fs::path out = dir.path() / "out";
  const fs::path exported = dir.path() / "export";
  const fs::path scratch = dir.path() / "media";
  const auto run = velkor::testing::run_program(
      VELKOR_TEST_BINARY,
      {"run", "--lang", "en", "--record", "video", "--out", out.string(), "--guide-export", format,
       "--guide-export-dir", exported.string()},
      kPicturesRunLimit, env, project);
  ASSERT_EQ(run.status, 1) << run.out << run.err;
  const fs::path folder = out / "keys";
  const json::Value report = json::Value::parse(read_file(folder / "report.json"));
  ASSERT_EQ(report["steps"].size(), page.steps.size() + 1) << report.dump(2);
  for (std::size_t i = 0; i + 1 < report["steps"].size(); ++i)
    EXPECT_EQ(report["steps"][i]["status"], "passed") << report["steps"][i].dump(2);

  std::vector<Picture> pictures = pictures_below(out, scratch, "--out");
  for (auto& p : pictures_below(exported, scratch, "export", "export"))
    pictures.push_back(std::move(p));
  const std::vector<std::string> failures = failure_shots(report);
  ASSERT_FALSE(failures.empty()) << report.dump(2);
  for (Picture& p : pictures) {
    for (const std::string& file : failures)
      if (p.where == "--out keys/" + file) p.kind = "failure screenshot";
  }

  // No picture shows a secret's field; each kind of picture is there, and shows what is not
  // secret.
  std::map<std::string, std::map<std::string, std::size_t>> most;  // kind, field: pixels
  for (const Picture& p : pictures) {
    const auto image = velkor::testing::decode_png(p.png);
    ASSERT_TRUE(image) << p.where;
    auto& of_kind = most[p.kind];
    for (const Field& f : page.fields) {
      const std::size_t pixels = image->count_colour(f.colour, kTolerance);
      if (f.seen == Seen::never) {
        EXPECT_EQ(pixels, 0u) << p.where << " shows " << f.what;
      }
      of_kind[f.id] = std::max(of_kind[f.id], pixels);
    }
  }
  for (const std::string kind :
       {"screenshot", "failure screenshot", "video frame", "animation", "export"}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(most.contains(kind));
    const bool framed = kind == "video frame" || kind == "animation";
    for (const Field& f : page.fields) {
      const bool wanted = f.seen == Seen::everywhere || (f.seen == Seen::in_the_shots && !framed);
      if (wanted) {
        EXPECT_GT(most[kind][f.id], kShownPixels) << "no picture shows " << f.what;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, SecretPicturesChromium,
                         ::testing::Values(Case{account(), "html"}, Case{account(), "docx"},
                                           Case{account(), "azure-devops-wiki"},
                                           Case{layers(), "html"}, Case{moving(), "html"},
                                           Case{transition(), "html"}, Case{scripted(), "html"}),
                         [](const auto& info) {
                           std::string name = info.param.page.name + "_" + info.param.format;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
