#pragma once
// A guide-mode run as a walkthrough: guide.md and guide.html for the run folder, the same
// Markdown with other links for wiki pages, and the structured document that the docx and HTML
// exports are written from.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/report.hpp"
#include "runs/report_files.hpp"

namespace velkor::guide {

/// Maps a file name of the run folder (a picture, "guide.mp4", a subtitle file) to the link
/// written into the Markdown.
using GuideLink = std::function<std::string(std::string_view)>;

struct GuideMarkdownOptions {
  bool link_recording = false;        ///< link the run's own recording
  bool link_media = false;            ///< link the guide video and its subtitles
  bool title_heading = false;         ///< start with "# {title}"
  bool keep_secret_pictures = false;  ///< keep pictures and the video where a secret was typed
};

/// The options of guide.md in the run folder: all four set.
inline constexpr GuideMarkdownOptions run_folder_markdown{true, true, true, true};

struct GuideDocumentItem {
  std::string caption;
  std::optional<std::string> picture;
};

struct GuideDocumentStep {
  std::string heading;  ///< "{index}. {title}"
  std::vector<GuideDocumentItem> items;
  std::optional<std::string> picture;
  std::optional<std::string> failed_note;
};

/// One run's walkthrough as plain texts in its language (nothing escaped).
struct GuideDocument {
  std::string title;
  std::vector<std::string> intro;  ///< paragraphs
  std::vector<GuideDocumentStep> steps;
  std::optional<std::pair<std::string, std::string>> warning;  ///< label, text
  std::optional<std::string> note;
  std::optional<std::string> final_picture;
  std::string lang_code;
  std::string result_label;
  std::string picture_label;
  std::string final_label;
  std::string no_final_text;
};

/// The Markdown page of a run; never fails.
std::string render_guide_markdown(const model::Report& report, const GuideLink& link,
                                  GuideMarkdownOptions options);

/// guide.html of the run folder: one self-contained line of HTML; never fails.
std::string render_guide_html(const model::Report& report);

/// The run's walkthrough for the single-document export (pictures of secret steps left out).
GuideDocument build_guide_document(const model::Report& report);

/// The renderers the run-files writer uses for guide.md and guide.html.
runs::GuideRenderers guide_renderers();

/// Escapes a text from the run for Markdown, line by line (CR LF become LF).
std::string escape_markdown(std::string_view text);

/// The name when it is a plain relative PNG name ([A-Za-z0-9._/-], no "..", ".png" end).
std::optional<std::string> safe_png_name(std::string_view name);

/// Whether the run's screenshots are DOM text snapshots (any name ending in ".dom.txt").
bool has_dom_snapshots(const std::vector<model::Step>& steps);

/// The captioned actions of a step, each with its guide shot or shot when that name is safe.
std::vector<GuideDocumentItem> step_items(const model::Step& step);

/// The step's picture: its last automatic screenshot that is not the failure shot, else its
/// last screenshot; nothing when that name is not safe.
std::optional<std::string> step_picture(const model::Step& step);

}  // namespace velkor::guide
