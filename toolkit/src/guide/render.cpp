#include "guide/render.hpp"

#include <fmt/format.h>

#include "guide/strings.hpp"
#include "runs/report_html.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::guide {
namespace {

// The six-bullet mask that stands where a secret value was typed.
constexpr std::string_view kSecretMask =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

constexpr std::string_view kGuideHtmlStyle =
    "body{font:16px/1.55 system-ui,-apple-system,Segoe UI,sans-serif;color:#1c1f24;background:#fff;"
    "margin:0}main{max-width:820px;margin:0 auto;padding:32px 20px 64px}h1{font-size:2rem;margin:0 "
    "0 "
    ".5em}h2{font-size:1.35rem;margin:2em 0 .6em;padding-top:.6em;border-top:1px solid #e3e6ea}"
    "ol{padding-left:1.4em}li{margin:1em 0}img{display:block;max-width:100%;margin:.7em 0 0;border:"
    "1px solid #d9dde2;border-radius:8px}.warn{background:#fff4e5;border:1px solid #f0b35a;"
    "border-left-width:6px;border-radius:8px;padding:12px 16px;margin:0 0 1.5em}.failed{color:"
    "#b3261e;font-weight:600}.intro{white-space:pre-wrap}a{color:#1a56db}";

bool is_secret_step(const model::Step& step) {
  for (const auto& action : step.actions)
    if (action.detail && *action.detail == kSecretMask) return true;
  return false;
}

bool video_hidden(const model::Report& report) {
  if (report.secretTyped) return true;
  for (const auto& step : report.steps)
    if (is_secret_step(step)) return true;
  return false;
}

// What the three renderers share: the language, the title, and per step its items and picture
// with the final picture, secret steps applied or not.
struct Walk {
  Lang lang = Lang::en;
  const GuideStrings* s = nullptr;
  std::string title;
  struct StepView {
    const model::Step* step = nullptr;
    std::string title;
    std::vector<GuideDocumentItem> items;
    std::optional<std::string> picture;  ///< shown only when no item has one
    bool items_have_picture = false;
  };
  std::vector<StepView> steps;
  std::optional<std::string> final_picture;
};

Walk walk_report(const model::Report& report, bool apply_secret_steps) {
  Walk w;
  w.lang = guide_lang_of(report);
  w.s = &guide_strings(w.lang);
  const bool guide_title = report.guide && report.guide->title;
  w.title = one_line_text(guide_title ? *report.guide->title : report.name);
  static const std::map<std::string, std::string> no_titles;
  const auto& titles = report.guide ? report.guide->stepTitles : no_titles;
  for (const auto& step : report.steps) {
    Walk::StepView view;
    view.step = &step;
    view.title = step_title(step, w.lang, titles);
    view.items = step_items(step);
    view.picture = step_picture(step);
    if (apply_secret_steps && is_secret_step(step)) {
      for (auto& item : view.items) item.picture.reset();
      view.picture.reset();
      w.final_picture.reset();
    } else if (view.picture) {
      w.final_picture = view.picture;
    }
    for (const auto& item : view.items) view.items_have_picture |= item.picture.has_value();
    w.steps.push_back(std::move(view));
  }
  return w;
}

bool is_recording_name(const std::string& name) {
  return name == "recording.mp4" || name == "recording.png";
}

std::optional<std::string> recording_link(const model::Report& report) {
  if (!report.video) return std::nullopt;
  const auto& name = report.video->mp4 ? report.video->mp4 : report.video->file;
  if (name && is_recording_name(*name)) return *name;
  return std::nullopt;
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

void escape_markdown_line(std::string_view line, std::string& out) {
  std::size_t content = 0;
  while (content < line.size()) {
    std::size_t next = content;
    if (!util::is_white_space(util::next_scalar(line, next))) break;
    content = next;
  }
  out.append(line.substr(0, content));
  std::size_t digits_end = content;
  while (digits_end < line.size() && is_ascii_digit(line[digits_end])) ++digits_end;
  for (std::size_t i = content; i < line.size(); ++i) {
    const char c = line[i];
    const bool first = i == content;
    if (first && (c == '#' || c == '+' || c == '-' || c == ':' || c == '=')) {
      out += '\\';
    } else if (c == '#' && i + 1 < line.size() && is_ascii_digit(line[i + 1])) {
      out += '\\';
    } else if (digits_end > content && i == digits_end && (c == '.' || c == ')')) {
      out += '\\';
    }
    switch (c) {
      case '!':
      case '$':
      case '*':
      case '[':
      case '\\':
      case ']':
      case '_':
      case '`':
      case '|':
      case '~':
        out += '\\';
        out += c;
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
}

std::string trimmed(std::string_view text) {
  return std::string(util::trim_white_space(text));
}

}  // namespace

std::string escape_markdown(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t start = 0;
  while (true) {
    const auto lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? lf : lf - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    escape_markdown_line(line, out);
    if (lf == std::string_view::npos) break;
    out += '\n';
    start = lf + 1;
  }
  return out;
}

std::optional<std::string> safe_png_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || !name.ends_with(".png")) return std::nullopt;
  if (name.find("..") != std::string_view::npos) return std::nullopt;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_ascii_digit(c) ||
                    c == '-' || c == '.' || c == '/' || c == '_';
    if (!ok) return std::nullopt;
  }
  return std::string(name);
}

bool has_dom_snapshots(const std::vector<model::Step>& steps) {
  auto dom = [](const std::optional<std::string>& name) {
    return name && name->ends_with(".dom.txt");
  };
  for (const auto& step : steps) {
    for (const auto& action : step.actions)
      if (dom(action.shot) || dom(action.guideShot)) return true;
    for (const auto& shot : step.evidence.screenshots)
      if (shot.file.ends_with(".dom.txt")) return true;
  }
  return false;
}

std::optional<std::string> step_picture(const model::Step& step) {
  const auto& shots = step.evidence.screenshots;
  if (shots.empty()) return std::nullopt;
  const model::Shot* chosen = &shots.back();
  for (auto it = shots.rbegin(); it != shots.rend(); ++it) {
    if (it->automatic && it->name != "failure") {
      chosen = &*it;
      break;
    }
  }
  return safe_png_name(chosen->file);
}

std::vector<GuideDocumentItem> step_items(const model::Step& step) {
  std::vector<GuideDocumentItem> items;
  for (const auto& action : step.actions) {
    auto caption = action_caption(action);
    if (!caption) continue;
    GuideDocumentItem item{std::move(*caption), std::nullopt};
    if (action.guideShot) {
      item.picture = safe_png_name(*action.guideShot);
    } else if (action.shot) {
      item.picture = safe_png_name(*action.shot);
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::string render_guide_markdown(const model::Report& report, const GuideLink& link,
                                  GuideMarkdownOptions options) {
  const Walk w = walk_report(report, !options.keep_secret_pictures);
  const GuideStrings& s = *w.s;
  std::string md;
  if (options.title_heading) md += fmt::format("# {}\n\n", escape_markdown(w.title));
  if (auto warning = guide_warning(report, w.lang)) {
    md += fmt::format("> **{}** {}\n\n", s.warning, *warning);
  }
  if (report.guide && report.guide->intro) {
    md += fmt::format("{}\n\n", escape_markdown(trimmed(*report.guide->intro)));
  }
  if (has_dom_snapshots(report.steps)) md += fmt::format("> {}\n\n", s.no_screenshots);
  for (const auto& view : w.steps) {
    md += fmt::format("## {}. {}\n\n", view.step->index, escape_markdown(view.title));
    std::size_t n = 0;
    for (const auto& item : view.items) {
      md += fmt::format("{}. {}\n\n", ++n, escape_markdown(item.caption));
      if (item.picture) md += fmt::format("   ![{}]({})\n\n", s.screenshot, link(*item.picture));
    }
    if (!view.items_have_picture && view.picture) {
      md += fmt::format("![{}]({})\n\n", s.screenshot, link(*view.picture));
    }
    if (view.step->status == model::RunStatus::failed)
      md += fmt::format("> **{}**\n\n", s.step_failed);
  }
  md += fmt::format("## {}\n\n", s.result);
  if (w.final_picture) {
    md += fmt::format("![{}]({})\n\n", s.final_result, link(*w.final_picture));
  } else {
    md += fmt::format("{}\n\n", s.no_final_screenshot);
  }
  if (options.link_recording) {
    if (auto recording = recording_link(report)) {
      md += fmt::format("[{}]({})\n", s.watch_recording, *recording);
    }
  }
  if (options.link_media && report.guide && report.guide->media) {
    const bool hidden = !options.keep_secret_pictures && video_hidden(report);
    if (report.guide->media->video && !hidden) {
      md += fmt::format("\n[{}]({})\n", s.watch_video, link("guide.mp4"));
    }
    md += fmt::format("\n[{0} (WebVTT)]({1}) · [{0} (SRT)]({2})\n", s.subtitles,
                      link("subtitles.vtt"), link("subtitles.srt"));
  }
  return md;
}

std::string render_guide_html(const model::Report& report) {
  using runs::html_escape;
  const Walk w = walk_report(report, false);
  const GuideStrings& s = *w.s;
  const std::string title = html_escape(w.title);
  std::string h = fmt::format(
      "<!doctype html><html lang=\"{}\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><meta "
      "http-equiv=\"Content-Security-Policy\" "
      "content=\"default-src 'none'; img-src 'self' file:; style-src 'unsafe-inline'\"><title>{}"
      "</title><style>{}</style></head><body><main><h1>{}</h1>",
      s.code, title, kGuideHtmlStyle, title);
  if (auto warning = guide_warning(report, w.lang)) {
    h += fmt::format("<div class=\"warn\" role=\"alert\"><b>{}</b> {}</div>", s.warning,
                     html_escape(*warning));
  }
  if (report.guide && report.guide->intro) {
    h += fmt::format("<p class=\"intro\">{}</p>", html_escape(trimmed(*report.guide->intro)));
  }
  if (has_dom_snapshots(report.steps)) {
    h += fmt::format("<p class=\"warn\">{}</p>", html_escape(s.no_screenshots));
  }
  for (const auto& view : w.steps) {
    h += fmt::format("<section><h2>{}. {}</h2>", view.step->index, html_escape(view.title));
    if (!view.items.empty()) h += "<ol>";
    for (const auto& item : view.items) {
      h += "<li>" + html_escape(item.caption);
      if (item.picture) {
        h += fmt::format("<img src=\"{}\" alt=\"{}\" loading=\"lazy\">", html_escape(*item.picture),
                         s.screenshot);
      }
      h += "</li>";
    }
    if (!view.items.empty()) h += "</ol>";
    if (!view.items_have_picture && view.picture) {
      h += fmt::format("<img src=\"{}\" alt=\"{}\" loading=\"lazy\">", html_escape(*view.picture),
                       s.screenshot);
    }
    if (view.step->status == model::RunStatus::failed) {
      h += fmt::format("<p class=\"failed\">{}</p>", s.step_failed);
    }
    h += "</section>";
  }
  h += fmt::format("<section><h2>{}</h2>", s.result);
  if (w.final_picture) {
    h += fmt::format("<img src=\"{}\" alt=\"{}\">", html_escape(*w.final_picture), s.final_result);
  } else {
    h += fmt::format("<p>{}</p>", s.no_final_screenshot);
  }
  if (auto recording = recording_link(report)) {
    h += fmt::format("<p><a href=\"{}\">{}</a></p>", html_escape(*recording), s.watch_recording);
  }
  if (report.guide && report.guide->media) {
    if (report.guide->media->video) {
      h += fmt::format("<p><a href=\"guide.mp4\">{}</a></p>", s.watch_video);
    }
    h += fmt::format(
        "<p><a href=\"subtitles.vtt\">{0} (WebVTT)</a> · <a href=\"subtitles.srt\">{0} "
        "(SRT)</a></p>",
        s.subtitles);
  }
  h += "</section></main></body></html>";
  return h;
}

GuideDocument build_guide_document(const model::Report& report) {
  const Walk w = walk_report(report, true);
  const GuideStrings& s = *w.s;
  GuideDocument doc;
  doc.title = w.title;
  if (report.guide && report.guide->intro) {
    const std::string normalised = util::lf_line_breaks(*report.guide->intro);
    const std::string_view text = util::trim_white_space(normalised);
    std::size_t start = 0;
    while (start <= text.size()) {
      const auto blank = text.find("\n\n", start);
      const std::string_view piece = util::trim_white_space(
          text.substr(start, blank == std::string_view::npos ? blank : blank - start));
      if (!piece.empty()) doc.intro.emplace_back(piece);
      if (blank == std::string_view::npos) break;
      start = blank + 2;
    }
  }
  for (const auto& view : w.steps) {
    GuideDocumentStep step;
    step.heading = fmt::format("{}. {}", view.step->index, view.title);
    step.items = view.items;
    if (!view.items_have_picture && view.picture) step.picture = view.picture;
    if (view.step->status == model::RunStatus::failed)
      step.failed_note = std::string(s.step_failed);
    doc.steps.push_back(std::move(step));
  }
  if (auto warning = guide_warning(report, w.lang)) {
    doc.warning = std::make_pair(std::string(s.warning), std::move(*warning));
  }
  doc.final_picture = w.final_picture;
  doc.lang_code = std::string(s.code);
  doc.result_label = std::string(s.result);
  doc.picture_label = std::string(s.screenshot);
  doc.final_label = std::string(s.final_result);
  doc.no_final_text = std::string(s.no_final_screenshot);

  std::optional<std::string> media_note;
  if (report.guide && report.guide->media) {
    std::string files = report.guide->media->video ? "guide.mp4, " : "";
    files += "subtitles.vtt, subtitles.srt";
    media_note = fill_placeholders(s.media_recorded, {{"files", files}});
  }
  std::optional<std::string> dom_note;
  if (has_dom_snapshots(report.steps)) dom_note = std::string(s.no_screenshots);
  if (dom_note && media_note) {
    doc.note = *dom_note + " " + *media_note;
  } else if (dom_note) {
    doc.note = dom_note;
  } else {
    doc.note = media_note;
  }
  return doc;
}

runs::GuideRenderers guide_renderers() {
  runs::GuideRenderers renderers;
  renderers.markdown = [](const model::Report& report) {
    return render_guide_markdown(
        report, [](std::string_view name) { return std::string(name); }, run_folder_markdown);
  };
  renderers.html = [](const model::Report& report) { return render_guide_html(report); };
  return renderers;
}

}  // namespace velkor::guide
