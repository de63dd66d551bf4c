#include "runs/report_masking.hpp"

#include <nlohmann/json.hpp>

#include "project/masking.hpp"

namespace velkor::runs {
namespace {

// Walks every text of a report. Masking the typed record rather than its JSON value keeps the
// record's own keys and enumeration names out of reach of a secret that happens to spell one.
class Masker {
 public:
  explicit Masker(const std::vector<std::string>& secrets) : secrets_(secrets) {}

  void text(std::string& s) {
    std::string masked = project::mask_and_redact_text(s, secrets_);
    if (masked != s) s = std::move(masked);
  }
  void text(std::optional<std::string>& s) {
    if (s) text(*s);
  }
  void texts(std::vector<std::string>& list) {
    for (auto& s : list) text(s);
  }
  void carried(nlohmann::json& value) { project::mask_and_redact_json(value, secrets_); }

  void assertion(model::Assertion& a) {
    text(a.kind);
    text(a.description);
    text(a.expected);
    text(a.actual);
    text(a.message);
  }
  void assertions(std::vector<model::Assertion>& list) {
    for (auto& a : list) assertion(a);
  }

  void evidence(model::Evidence& ev) {
    text(ev.url);
    text(ev.title);
    for (auto& shot : ev.screenshots) {
      text(shot.file);
      text(shot.name);
    }
    if (ev.network) {
      texts(ev.network->lines);
      for (auto& entry : ev.network->failing) carried(entry);
    }
    for (auto& line : ev.console) {
      text(line.level);
      text(line.kind);
      text(line.text);
      text(line.source);
    }
    for (auto& e : ev.errors) {
      text(e.id);
      text(e.kind);
      text(e.message);
      text(e.at);
      text(e.action);
    }
    for (auto& detail : ev.errorDetails) carried(detail);
    if (ev.debug) carried(*ev.debug);
    texts(ev.notes);
  }

  void step(model::Step& s) {
    text(s.name);
    text(s.error);
    if (s.failedAssertion) assertion(*s.failedAssertion);
    assertions(s.assertions);
    for (auto& a : s.actions) {
      text(a.tool);
      text(a.target);
      text(a.detail);
      text(a.error);
      text(a.caption);
      text(a.shot);
      text(a.guideShot);
      text(a.guideCaption);
    }
    evidence(s.evidence);
  }

  void perf(model::PerfRecord& r) {
    text(r.url);
    if (r.navigation) {
      text(r.navigation->navType);
      text(r.navigation->protocol);
    }
    text(r.lcpElement);
    for (auto& t : r.resources.byType) text(t.initiatorType);
    text(r.id);
  }

  void layout(model::LayoutCheck& c) {
    text(c.viewport);
    text(c.reason);
    texts(c.rules);
    for (auto& f : c.findings) {
      text(f.rule);
      text(f.selector);
      text(f.viewport);
      text(f.message);
      text(f.fix);
      text(f.related);
      text(f.text);
    }
    text(c.url);
    text(c.screenshot);
    texts(c.invalidIgnore);
  }

  void guide(model::GuideInfo& g) {
    text(g.md);
    text(g.html);
    text(g.lang);
    text(g.title);
    text(g.intro);
    // Step names are keys here; a secret in a step name must not survive as a key either.
    std::map<std::string, std::string> titles;
    for (auto& [name, title] : g.stepTitles) {
      std::string key = name;
      text(key);
      text(title);
      titles.insert_or_assign(std::move(key), std::move(title));
    }
    g.stepTitles = std::move(titles);
    if (g.media) {
      text(g.media->video);
      text(g.media->vtt);
      text(g.media->srt);
      texts(g.media->warnings);
    }
  }

  void report(model::Report& r) {
    text(r.name);
    text(r.tabId);
    text(r.summary);
    text(r.error);
    if (r.failedAssertion) assertion(*r.failedAssertion);
    assertions(r.assertions);
    for (auto& s : r.steps) step(s);
    if (r.evidence) evidence(*r.evidence);
    if (r.video) {
      text(r.video->file);
      text(r.video->mp4);
      for (auto& f : r.video->frames) text(f.file);
      texts(r.video->notes);
    }
    text(r.scriptRunId);
    text(r.client);
    text(r.testId);
    text(r.ticket);
    text(r.env);
    for (auto& p : r.performance) perf(p);
    if (r.viewport) {
      text(r.viewport->spec.name);
      text(r.viewport->spec.userAgent);
      texts(r.viewport->emulation.notes);
    }
    for (auto& c : r.layout) layout(c);
    if (r.guide) guide(*r.guide);
    if (r.git) text(r.git->head);
    text(r.projectRootId);
    texts(r.notes);
  }

 private:
  const std::vector<std::string>& secrets_;
};

}  // namespace

model::Report mask_report_secrets(const model::Report& report,
                                  const std::vector<std::string>& secrets) {
  model::Report copy = report;
  Masker(secrets).report(copy);
  return copy;
}

}  // namespace velkor::runs
