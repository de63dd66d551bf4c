#include "runs/report_masking.hpp"

#include <nlohmann/json.hpp>

#include "project/masking.hpp"
#include "redact/redact.hpp"
#include "util/trace.hpp"

namespace velkor::runs {
namespace {

// The walk comes from the records' own field declarations (the ones that write report.json),
// so every text of every part is reached, including fields declared later, while numbers,
// flags, enumeration names and the records' own member names are never shown to it and the
// copy always reads back.
class SecretMasker final : public json::TextVisitor {
 public:
  explicit SecretMasker(const std::vector<std::string>& secrets) : secrets_(secrets) {}

  void text(std::string& text) override {
    std::string masked = project::mask_and_redact_text(text, secrets_);
    if (masked != text) text = std::move(masked);
  }
  // A page can carry a typed value as a member name, so those are masked here as well.
  void carried(json::Value& value) override { project::mask_and_redact_json(value, secrets_); }

 private:
  const std::vector<std::string>& secrets_;
};

// Writes back what names the run's own things: its ids name folders and match the events and
// junit.xml, and its file names name files already written (a picture's name was masked with
// the secrets known when it was taken). Masked again, they would point at nothing.
void keep_own_names(model::Report& copy, const model::Report& report) {
  copy.id = report.id;
  copy.testId = report.testId;
  copy.env = report.env;
  copy.scriptRunId = report.scriptRunId;
  copy.tabId = report.tabId;
  copy.projectRootId = report.projectRootId;
  const auto shots = [](model::Evidence& to, const model::Evidence& from) {
    for (std::size_t i = 0; i < to.screenshots.size(); ++i)
      to.screenshots[i].file = from.screenshots[i].file;
  };
  if (copy.evidence) shots(*copy.evidence, *report.evidence);
  for (std::size_t s = 0; s < copy.steps.size(); ++s) {
    model::Step& step = copy.steps[s];
    const model::Step& was = report.steps[s];
    shots(step.evidence, was.evidence);
    for (std::size_t a = 0; a < step.actions.size(); ++a) {
      step.actions[a].shot = was.actions[a].shot;
      step.actions[a].guideShot = was.actions[a].guideShot;
    }
  }
  if (copy.video) {
    copy.video->file = report.video->file;
    copy.video->mp4 = report.video->mp4;
    for (std::size_t i = 0; i < copy.video->frames.size(); ++i)
      copy.video->frames[i].file = report.video->frames[i].file;
  }
  for (std::size_t i = 0; i < copy.layout.size(); ++i)
    copy.layout[i].screenshot = report.layout[i].screenshot;
  if (copy.guide) {
    copy.guide->md = report.guide->md;
    copy.guide->html = report.guide->html;
    if (copy.guide->media) {
      copy.guide->media->video = report.guide->media->video;
      copy.guide->media->vtt = report.guide->media->vtt;
      copy.guide->media->srt = report.guide->media->srt;
    }
  }
}

// What a check found is what the page said: scrubbed by its words as well ("password=…"), and
// so are the messages that quote it, all but the test's own texts in them.
void scrub_found(model::Report& copy) {
  const std::vector<std::string> own = test_words(copy);
  const auto scrub = [&own](model::Assertion& a) {
    if (a.actual) a.actual = redact::redact_text(*a.actual);
    if (a.message) a.message = redact::redact_text_except(*a.message, own);
  };
  const auto all = [&scrub](std::optional<model::Assertion>& failed,
                            std::vector<model::Assertion>& made) {
    if (failed) scrub(*failed);
    for (auto& a : made) scrub(a);
  };
  const auto error = [&own](std::optional<std::string>& text) {
    if (text) text = redact::redact_text_except(*text, own);
  };
  all(copy.failedAssertion, copy.assertions);
  error(copy.error);
  for (auto& step : copy.steps) {
    all(step.failedAssertion, step.assertions);
    error(step.error);
  }
}

}  // namespace

model::Report mask_report_secrets(const model::Report& report,
                                  const std::vector<std::string>& secrets) {
  util::TraceScope traced("phase", "mask");
  model::Report copy = report;
  SecretMasker masker(secrets);
  json::visit_texts(copy, masker);
  keep_own_names(copy, report);
  scrub_found(copy);
  return copy;
}

std::vector<std::string> test_words(const model::Report& report) {
  std::vector<std::string> out;
  const auto add = [&out](const std::string& text) {
    if (!text.empty()) out.push_back(text);
  };
  const auto check = [&add](const model::Assertion& a) {
    add(a.description);
    if (a.expected) add(*a.expected);
  };
  const auto checks = [&check](const std::optional<model::Assertion>& failed,
                               const std::vector<model::Assertion>& made) {
    if (failed) check(*failed);
    for (const auto& a : made) check(a);
  };
  checks(report.failedAssertion, report.assertions);
  for (const auto& step : report.steps) {
    checks(step.failedAssertion, step.assertions);
    for (const auto& action : step.actions)
      if (action.target) add(*action.target);
  }
  return out;
}

}  // namespace velkor::runs
