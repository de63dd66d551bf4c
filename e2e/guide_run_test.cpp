// Guide mode as a user runs it: the guide fixture project replayed by `velkor-test run --lang`
// on Debian's Chromium against its shop served on loopback. Each language's run folder gets its
// guide pages in that language, the subtitles and, with ffmpeg, a video that ffprobe reads;
// guide.html opens in Chromium with its pictures; without ffmpeg the subtitles and a warning
// are left; and texts that are not ready stop the run before any test starts.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "guide_fixture.hpp"
#include "json/value_fwd.hpp"
#include "page_check.hpp"
#include "program_run.hpp"

namespace json = velkor::json;

namespace {

namespace fs = std::filesystem;
using velkor::testing::read_file;
using velkor::testing::TempDir;

constexpr auto kRunLimit = std::chrono::seconds(240);

velkor::testing::FinishedProgram run_guide(const fs::path& project, std::vector<std::string> args,
                                           std::vector<std::string> env) {
  args.insert(args.begin(), "run");
  return velkor::testing::run_program(VELKOR_TEST_BINARY, std::move(args), kRunLimit,
                                      std::move(env), project);
}

// Every text file of a run folder, so that a secret can be looked for in all of them.
std::string text_files_of(const fs::path& folder) {
  std::string all;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".json" || ext == ".md" || ext == ".html" || ext == ".vtt" || ext == ".srt" ||
        ext == ".txt")
      all += read_file(entry.path());
  }
  return all;
}

// Milliseconds of a subtitle time "hh:mm:ss.mmm".
std::uint64_t vtt_ms(const std::string& time) {
  return std::stoull(time.substr(0, 2)) * 3600000 + std::stoull(time.substr(3, 2)) * 60000 +
         std::stoull(time.substr(6, 2)) * 1000 + std::stoull(time.substr(9, 3));
}

// The start of the first cue and the end of the last one.
std::pair<std::uint64_t, std::uint64_t> cue_span(const std::string& vtt) {
  const std::size_t first = vtt.find(" --> ");
  const std::size_t last = vtt.rfind(" --> ");
  if (first == std::string::npos) return {0, 0};
  return {vtt_ms(vtt.substr(first - 12, 12)), vtt_ms(vtt.substr(last + 5, 12))};
}

struct LangTexts {
  std::string code;
  std::string stream_tag;
  std::vector<std::string> in_guide;  // the title, a step title, the secret's caption, the name
};

TEST(GuideRunHeavy, TwoLanguagesLeaveTheirGuidePagesSubtitlesAndVideo) {
  ASSERT_TRUE(velkor::testing::required_program("ffmpeg").is_absolute());
  const velkor::e2e::GuideProject shop;
  const TempDir& dir = shop.dir;
  const fs::path& project = shop.project;
  const fs::path out = dir.path() / "out";

  const auto run =
      run_guide(project, {"--lang", "en,pl", "--record", "video", "--out", out.string()},
                velkor::e2e::guide_run_env(dir));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find(velkor::e2e::kGuideShopperPassword), std::string::npos);

  const std::vector<LangTexts> langs = {
      {"en",
       "eng",
       {"# Signing in to the shop", "## 1. Open the shop", "## 2. Sign in with your password",
        "Type your password in «Password»", "Click «Sign in»"}},
      {"pl",
       "pol",
       {"# Logowanie do sklepu", "## 1. Otwórz sklep", "## 2. Zaloguj się hasłem",
        "Wpisz swoje hasło w polu «Hasło»", "Kliknij «Zaloguj się»"}},
  };
  for (const auto& lang : langs) {
    SCOPED_TRACE(lang.code);
    const fs::path folder = out / lang.code / velkor::e2e::kGuideTestId;
    const json::Value report = json::Value::parse(read_file(folder / "report.json"));
    EXPECT_EQ(report["status"], "passed");
    const json::Value& guide = report["guide"];
    EXPECT_EQ(guide["lang"], lang.code);
    EXPECT_EQ(
        guide["media"],
        (json::Value{{"video", "guide.mp4"}, {"vtt", "subtitles.vtt"}, {"srt", "subtitles.srt"}}));
    EXPECT_EQ(guide["pace"], (json::Value{{"minMs", 1000}, {"perCharMs", 40}, {"maxMs", 4000}}));
    EXPECT_FALSE(report.contains("notes")) << report["notes"];

    const std::string md = read_file(folder / "guide.md");
    for (const auto& text : lang.in_guide) EXPECT_NE(md.find(text), std::string::npos) << text;
    for (const char* linked : {"(guide.mp4)", "(subtitles.vtt)", "(subtitles.srt)"})
      EXPECT_NE(md.find(linked), std::string::npos) << linked;
    const std::string html = read_file(folder / "guide.html");
    EXPECT_NE(html.find("<html lang=\"" + lang.code + "\">"), std::string::npos);
    EXPECT_NE(html.find(lang.in_guide[1].substr(3)), std::string::npos);
    EXPECT_EQ(text_files_of(folder).find(velkor::e2e::kGuideShopperPassword), std::string::npos);
    for (const char* gone : {"guide-frames.ffconcat", "guide-ffmpeg.log", "guide.mp4.part.mp4"})
      EXPECT_FALSE(fs::exists(folder / gone)) << gone;

    const std::string vtt = read_file(folder / "subtitles.vtt");
    const std::string srt = read_file(folder / "subtitles.srt");
    EXPECT_TRUE(vtt.starts_with("WEBVTT\n\n"));
    EXPECT_NE(vtt.find(lang.in_guide[3]), std::string::npos) << vtt;
    EXPECT_TRUE(srt.starts_with("1\n")) << srt;

    const json::Value info = velkor::testing::probe_media(folder / "guide.mp4");
    ASSERT_EQ(info["streams"].size(), 2u) << info;
    const json::Value& video = info["streams"][0];
    EXPECT_EQ(video["codec_type"], "video");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["width"].get<int>() % 2, 0);
    EXPECT_EQ(video["height"].get<int>() % 2, 0);
    const json::Value& subtitles = info["streams"][1];
    EXPECT_EQ(subtitles["codec_type"], "subtitle");
    EXPECT_EQ(subtitles["codec_name"], "mov_text");
    EXPECT_EQ(subtitles["tags"]["language"], lang.stream_tag);

    // The video is paced: every step start holds the picture 800 ms, so the captions sit on
    // a time line that starts at 800 ms and ends within the video, which is at least that much
    // longer than the recording.
    const json::Value& frames = report["video"]["frames"];
    ASSERT_GE(frames.size(), 2u);
    const auto recorded =
        frames.back()["ts"].get<std::uint64_t>() - frames[0]["ts"].get<std::uint64_t>();
    const auto duration_ms =
        static_cast<std::uint64_t>(std::stod(info["format"]["duration"].get<std::string>()) * 1000);
    const auto [first_start, last_end] = cue_span(vtt);
    EXPECT_GE(first_start, 800u) << vtt;
    EXPECT_LE(last_end, duration_ms + 50) << vtt;
    EXPECT_GE(duration_ms + 50, recorded + 800 * report["steps"].size()) << vtt;

    const json::Value seen = velkor::testing::open_page_in_chromium(folder, "guide.html", false);
    EXPECT_EQ(seen["violations"], json::Value::array()) << seen;
    EXPECT_EQ(seen["broken"], 0) << seen;
    EXPECT_GE(seen["images"].get<int>(), 3) << seen;
  }
  // Only the languages asked for were run.
  EXPECT_FALSE(fs::exists(out / "es"));
}

TEST(GuideRunHeavy, WithoutFfmpegTheSubtitlesAndTheWarningAreLeft) {
  const velkor::e2e::GuideProject shop;
  const TempDir& dir = shop.dir;
  const fs::path& project = shop.project;
  const fs::path out = dir.path() / "out";
  const std::string warning =
      "guide.mp4 was not written: ffmpeg was not found on PATH (the subtitles were written; "
      "install ffmpeg to get the video)";

  // An absolute VELKOR_FFMPEG that names nothing ends the search, whatever PATH holds.
  const auto run =
      run_guide(project, {"--lang", "es", "--record", "video", "--out", out.string()},
                velkor::e2e::guide_run_env(dir, {"VELKOR_FFMPEG=/nonexistent/ffmpeg"}));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("warning: " + warning), std::string::npos) << run.out;

  // One language: the run folder is not put under a language folder.
  const fs::path folder = out / velkor::e2e::kGuideTestId;
  const json::Value report = json::Value::parse(read_file(folder / "report.json"));
  EXPECT_EQ(report["notes"], json::Value::array({warning}));
  EXPECT_EQ(
      report["guide"]["media"],
      (json::Value{{"vtt", "subtitles.vtt"}, {"srt", "subtitles.srt"}, {"warnings", {warning}}}));
  EXPECT_FALSE(fs::exists(folder / "guide.mp4"));
  const std::string vtt = read_file(folder / "subtitles.vtt");
  EXPECT_NE(vtt.find("Escribe tu contraseña en «Contraseña»"), std::string::npos) << vtt;
  EXPECT_NE(read_file(folder / "subtitles.srt").find("Haz clic en «Iniciar sesión»"),
            std::string::npos);
  const std::string md = read_file(folder / "guide.md");
  EXPECT_NE(md.find("# Iniciar sesión en la tienda"), std::string::npos) << md;
  EXPECT_EQ(md.find("(guide.mp4)"), std::string::npos) << md;
  EXPECT_NE(md.find("[Subtítulos (WebVTT)](subtitles.vtt)"), std::string::npos) << md;
}

TEST(GuideRunChecks, TextsThatAreNotReadyStopTheRunBeforeAnyTest) {
  TempDir dir("velkor-e2e-guide");
  // Nothing listens here: the refusal comes before any page is asked for.
  const fs::path project = velkor::e2e::copy_guide_fixture(dir, "http://127.0.0.1:9");
  const fs::path tests = project / ".velkor" / "tests";
  // The fixture's texts lose the Polish title, and a second guide test has no texts at all.
  json::Value texts = json::Value::parse(read_file(tests / "sign-in.guide.json"));
  texts["title"].erase("pl");
  fs::remove(tests / "sign-in.guide.json");
  dir.write(fs::relative(tests / "sign-in.guide.json", dir.path()), texts.dump());
  dir.write(fs::relative(tests / "refund.velkor.js", dir.path()),
            "/* velkor-test {\"version\":1,\"id\":\"refund\",\"name\":\"Refund\",\"createdAt\":1} "
            "*/\nawait velkor.test(\"Refund\", async () => {}, {guide: {title: \"Refund\"}});\n");
  const fs::path out = dir.path() / "out";

  const auto run = run_guide(project, {"--lang", "en,pl", "--out", out.string()},
                             velkor::e2e::guide_run_env(dir));
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_NE(run.out.find("error: the guide texts are not ready for --lang en,pl; nothing was run:\n"
                         "  refund.guide.json not found: a guide in en, pl needs the texts of "
                         "each language in that file next to the test\n"
                         "  sign-in.guide.json: pl: title.pl has no text\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("hint: write <test-id>.guide.json next to each guide test"),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(fs::exists(out / "en"));
  EXPECT_FALSE(fs::exists(out / "pl"));
}

// Ctrl-C while a guide video is made reaches ffmpeg at once: the encoding ends as stopped instead
// of waiting out its three minutes, and the run does not end as a success.
TEST(GuideRunHeavy, CtrlCWhileTheVideoIsMadeEndsTheEncoding) {
  const velkor::e2e::GuideProject shop;
  const TempDir& dir = shop.dir;
  const fs::path started = dir.path() / "ffmpeg-started";
  const fs::path ffmpeg =
      dir.write("bin/ffmpeg", "#!/bin/sh\n: > '" + started.string() + "'\nexec sleep 600\n");
  fs::permissions(ffmpeg, fs::perms::owner_all);
  const fs::path out = dir.path() / "out";

  velkor::util::SpawnOptions options;
  options.program = VELKOR_TEST_BINARY;
  options.args = {"run", "--lang", "en", "--record", "video", "--out", out.string()};
  options.env = velkor::e2e::guide_run_env(
      dir, {"VELKOR_FFMPEG=" + ffmpeg.string(), "VELKOR_GUIDE_ENCODE_TIMEOUT_MS=180000"});
  options.cwd = shop.project;
  options.pipe_stdout = true;
  options.stderr_to_null = true;
  auto child = velkor::util::spawn(options);
  ASSERT_TRUE(child) << child.error().text();
  std::string text;
  std::thread reader(
      [&text, fd = child->take_stdout_fd()] { text = velkor::util::read_all_fd(fd); });
  for (int i = 0; i < 3600 && !fs::exists(started); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool encoding = fs::exists(started);
  ::kill(child->pid(), SIGINT);
  const int status = child->wait_for(std::chrono::seconds(120)).value_or(-1);
  if (status == -1) child->kill();
  reader.join();
  ASSERT_TRUE(encoding) << text;
  ASSERT_EQ(status, 2) << text;

  const fs::path folder = out / velkor::e2e::kGuideTestId;
  const json::Value report = json::Value::parse(read_file(folder / "report.json"));
  const std::string warning = "guide.mp4 was not written: the run was stopped";
  EXPECT_EQ(report["notes"], json::Value::array({warning})) << report["notes"];
  EXPECT_EQ(
      report["guide"]["media"],
      (json::Value{{"vtt", "subtitles.vtt"}, {"srt", "subtitles.srt"}, {"warnings", {warning}}}));
  for (const char* gone :
       {"guide.mp4", "guide-frames.ffconcat", "guide-ffmpeg.log", "guide.mp4.part.mp4"})
    EXPECT_FALSE(fs::exists(folder / gone)) << gone;
  EXPECT_TRUE(fs::exists(folder / "subtitles.vtt"));
}

// What the check before the run cannot see in a script's text, the executor catches when the
// test begins and when a step starts: an intro given to the guide through a variable, and a step
// whose name is built while the script runs.
TEST(GuideRunChromium, TextsMissingForWhatTheScriptBuildsAtRunTimeFailTheTest) {
  const velkor::e2e::GuideProject shop;
  const TempDir& dir = shop.dir;
  const fs::path& project = shop.project;
  const auto write_test = [&](const std::string& id, const std::string& body,
                              const std::string& texts) {
    const fs::path tests = fs::relative(project / ".velkor" / "tests", dir.path());
    dir.write(tests / (id + ".velkor.js"), "/* velkor-test {\"version\":1,\"id\":\"" + id +
                                               "\",\"name\":\"" + id + "\",\"createdAt\":1} */\n" +
                                               body);
    dir.write(tests / (id + ".guide.json"), texts);
  };
  write_test("intro-later", R"(const guide = {title: "Later"};
guide.intro = "Given after the fact";
await velkor.test("Intro later", async () => {
  await velkor.step("Open", async () => {});
}, {guide});
)",
             R"({"version": 1, "langs": ["pl"], "title": {"pl": "Później"},
                 "steps": {"Open": {"pl": "Otwórz"}}})");
  write_test("step-later", R"(await velkor.test("Step later", async () => {
  const step = ["Pay", "now"].join(" ");
  await velkor.step(step, async () => {});
}, {guide: {title: "Step later"}});
)",
             R"({"version": 1, "langs": ["pl"], "title": {"pl": "Później"}})");
  const fs::path out = dir.path() / "out";

  const auto run = run_guide(
      project,
      {"--lang", "pl", "--test", "intro-later", "--test", "step-later", "--out", out.string()},
      velkor::e2e::guide_run_env(dir));
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("the script gives the guide an intro, but the guide.json has no "
                         "\"intro\" for pl: add it, or remove the intro from the script"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("the guide.json has no text for step \"Pay now\" in pl: add "
                         "steps[\"Pay now\"].pl"),
            std::string::npos)
      << run.out;
}

}  // namespace
