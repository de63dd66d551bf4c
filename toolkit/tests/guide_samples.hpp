#pragma once
// Guide runs built in code for the guide tests: a report whose steps, captions, screenshots and
// recorded frames a run folder can be written from.
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "guide_export/frame.hpp"
#include "model/report.hpp"
#include "png_image.hpp"
#include "temp_dir.hpp"

namespace velkor::testing {

/// A guide record with only the required members.
inline model::GuideInfo guide_info(std::string lang) {
  model::GuideInfo guide;
  guide.md = "guide.md";
  guide.html = "guide.html";
  guide.lang = std::move(lang);
  return guide;
}

constexpr std::int64_t kGuideT0 = 1793892612000;

/// A passed two-step guide run in `lang` with captioned actions, screenshots and `frames`
/// recorded frames 250 ms apart.
inline model::Report guide_run(std::string lang = "en", int frames = 8) {
  model::Report r;
  r.id = "20261105-153012-sign-in";
  r.name = "Sign in";
  r.status = model::RunStatus::passed;
  r.startedAt = kGuideT0;
  r.endedAt = kGuideT0 + 2000;
  r.durationMs = 2000;
  r.scriptRunId = "run-1";
  r.record = model::RecordMode::video;
  model::GuideInfo guide;
  guide.md = "guide.md";
  guide.html = "guide.html";
  guide.lang = lang;
  guide.title = "Sign in";
  guide.intro = "How to sign in.";
  r.guide = guide;

  model::Step open;
  open.index = 1;
  open.name = "Open the page";
  open.status = model::RunStatus::passed;
  open.startedAt = kGuideT0;
  open.endedAt = kGuideT0 + 900;
  open.evidence.screenshots.push_back({"01-step1.png", "step", true, 100, kGuideT0 + 900});
  r.steps.push_back(open);

  model::Step sign;
  sign.index = 2;
  sign.name = "Sign in";
  sign.status = model::RunStatus::passed;
  sign.startedAt = kGuideT0 + 1000;
  sign.endedAt = kGuideT0 + 1900;
  model::Action type;
  type.tool = "type";
  type.ok = true;
  type.ms = 100;
  type.ts = kGuideT0 + 1100;
  type.caption = "type «ada» into «User»";
  type.guideShot = "02-step2-type.png";
  model::Action click;
  click.tool = "click";
  click.ok = true;
  click.ms = 80;
  click.ts = kGuideT0 + 1500;
  click.caption = "click «Sign in» & <go>";
  click.guideShot = "03-step2-click.png";
  sign.actions = {type, click};
  sign.evidence.screenshots.push_back({"04-step2.png", "step", true, 100, kGuideT0 + 1900});
  r.steps.push_back(sign);

  model::Video video;
  video.fps = 4;
  for (int i = 0; i < frames; ++i) {
    video.frames.push_back(
        {"frames/" + std::to_string(100000 + i).substr(1) + ".png", kGuideT0 + i * 250});
  }
  video.durationMs = static_cast<std::uint64_t>(frames) * 250;
  r.video = video;
  return r;
}

/// Writes the run's pictures (screenshots and frames, `width` × `height`) into `folder`.
inline void write_run_pictures(const TempDir& folder, const model::Report& report,
                               std::uint32_t width = 64, std::uint32_t height = 48) {
  std::uint32_t seed = 0;
  auto put = [&](const std::string& name) {
    if (!std::filesystem::exists(folder.path() / name))
      folder.write(name, make_png(width, height, ++seed));
  };
  for (const auto& step : report.steps) {
    for (const auto& shot : step.evidence.screenshots) put(shot.file);
    for (const auto& action : step.actions) {
      if (action.guideShot) put(*action.guideShot);
      if (action.shot) put(*action.shot);
    }
  }
  if (report.video)
    for (const auto& frame : report.video->frames) put(frame.file);
}

/// A run folder holding a guide run (no recording) and its pictures, as the exports read it.
struct GuideRunFolder {
  std::unique_ptr<TempDir> dir;
  guide_export::GuideExportRun run;
};

inline GuideRunFolder guide_run_folder(std::string id, std::optional<std::string> title,
                                       std::string lang = "en", std::uint32_t picture_side = 32) {
  GuideRunFolder f;
  f.dir = std::make_unique<TempDir>("velkor-guide-run");
  f.run.id = std::move(id);
  f.run.folder = f.dir->path();
  f.run.report = guide_run(std::move(lang), 0);
  f.run.report.video.reset();
  f.run.report.guide->title = std::move(title);
  write_run_pictures(*f.dir, f.run.report, picture_side, picture_side);
  return f;
}

/// Runs `work` with writes beyond `bytes` per file failing (EFBIG instead of a signal), so that
/// an export fails part-way through writing; the limit is the whole process's, put back after.
template <class Work>
auto with_file_size_limit(std::uint64_t bytes, Work&& work) {
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &small) != 0) throw std::runtime_error("setrlimit failed");
  auto result = work();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous);
  return result;
}

}  // namespace velkor::testing
