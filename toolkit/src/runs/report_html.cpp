/*
 * Builds the HTML page of one run as a single string from a report that the caller has already
 * masked. render_report_html writes the head and the run's facts, then passes one Page buffer to a
 * render function per card, in the order a reader sees them. Text reaches the buffer by three
 * ways: raw for markup, numbers and checked names, esc for escaped text, and words for captured
 * text that may run right to left. File names read from the report become links or frame paths
 * only after a name check or an exact comparison. The styles and the player script are inlined,
 * while images and videos stay separate files beside the page.
 */
#include "runs/report_html.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "project/gitstate.hpp"
#include "toolkit_assets.hpp"
#include "util/time.hpp"
#include "util/unicode.hpp"

namespace velkor::runs {
namespace {

using model::Report;

// The status name doubles as the CSS class of cards and badges, so a renamed status needs its
// style rules renamed too.
std::string_view status_class(model::RunStatus status) {
  return model::run_status_name(status);
}

std::string_view status_label(model::RunStatus status) {
  switch (status) {
    case model::RunStatus::running:
      return "Running";
    case model::RunStatus::passed:
      return "Passed";
    case model::RunStatus::failed:
      return "Failed";
  }
  // Reached only by a value outside the three enumerators; the switch has no default.
  return "Running";
}

// Durations of runs, steps, actions and recordings: "999 ms", then "1.0 s".
std::string duration_text(std::uint64_t ms) {
  // There is no unit above seconds: 1000 gives "1.0 s" and 61500 gives "61.5 s".
  if (ms < 1000) return fmt::format("{} ms", ms);
  return fmt::format("{:.1f} s", static_cast<double>(ms) / 1000.0);
}

// Timing cells of the performance table: "999 ms", then "1.00 s".
std::string timing_text(double ms) {
  // Two decimals keep close timings apart: 1234 gives "1.23 s", while 85.4 gives "85 ms".
  if (ms >= 1000) return fmt::format("{:.2f} s", ms / 1000);
  return fmt::format("{:.0f} ms", ms);
}

// Units step by 1024 and carry one decimal: 1536 gives "1.5 kB", 2621440 gives "2.5 MB", and 1023
// stays "1023 B".
std::string bytes_text(double bytes) {
  if (bytes >= 1048576) return fmt::format("{:.1f} MB", bytes / 1048576);
  if (bytes >= 1024) return fmt::format("{:.1f} kB", bytes / 1024);
  return fmt::format("{:.0f} B", bytes);
}

// The one escaping of text put into the page, for elements and attribute values alike.
void append_html_escaped(std::string& out, std::string_view text) {
  // Going byte by byte is enough for UTF-8, because every byte of a multi-byte character is 0x80
  // or above and matches none of the five cases. Input that is already escaped gets escaped again,
  // so each text must pass through here once only.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

// Where the double-quoted text that opens at `open` closes: the next quote that no backslash
// escapes (names are quoted so, by the page library and as JSON alike); npos when none does.
std::size_t closing_quote(std::string_view text, std::size_t open) {
  // In the text "a\"b", quotes included, the quote at 0 opens, the backslash at 2 makes the scan
  // jump over the quote at 3, and the answer is 5. A backslash as the last byte moves i past the
  // end and gives npos.
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Whether the text holds a character that writes right to left or changes the direction of
// what follows (Hebrew and Arabic letters and digits, the marks and the explicit embeddings,
// overrides and isolates): only such a text can reorder the line it stands in.
bool may_reorder_line(std::string_view text) {
  // The header has no increment: an ASCII byte advances i by one here, and next_scalar moves it
  // past a longer character. No ASCII character has one of the classes below, so plain text never
  // needs the property lookup.
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const char32_t c = util::next_scalar(text, i);
    switch (utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->bidi_class) {
      case UTF8PROC_BIDI_CLASS_R:
      case UTF8PROC_BIDI_CLASS_AL:
      case UTF8PROC_BIDI_CLASS_AN:
      case UTF8PROC_BIDI_CLASS_RLE:
      case UTF8PROC_BIDI_CLASS_RLO:
      case UTF8PROC_BIDI_CLASS_LRE:
      case UTF8PROC_BIDI_CLASS_LRO:
      case UTF8PROC_BIDI_CLASS_PDF:
      case UTF8PROC_BIDI_CLASS_RLI:
      case UTF8PROC_BIDI_CLASS_LRI:
      case UTF8PROC_BIDI_CLASS_FSI:
      case UTF8PROC_BIDI_CLASS_PDI:
        return true;
      default:
        break;
    }
  }
  return false;
}

// Words of a test or a page, escaped and isolated from the line they stand in. A right-to-left
// name left in a left-to-right line pulls the numbers and quotes beside it into its own run
// (`textbox "الاسم الكامل" 46 ms` is drawn `textbox "46 "الاسم الكامل ms`); each quoted text
// inside is isolated again, so a message that quotes an Arabic name keeps its order too, in
// whichever direction the message itself starts. A text that cannot reorder anything is
// written as it is.
void append_isolated(std::string& out, std::string_view text) {
  // Most of the cost is saved here: text that cannot reorder its line gets neither the extra
  // elements nor the search for quotes.
  if (!may_reorder_line(text)) {
    append_html_escaped(out, text);
    return;
  }
  out += "<bdi>";
  std::size_t from = 0;
  // Each round writes the text before a quote, then the quoted part in an isolate of its own. The
  // quote marks stay outside that inner isolate, so they are placed by the direction of the
  // surrounding message and not by the name they enclose.
  for (std::size_t open = text.find('"'); open != std::string_view::npos;
       open = text.find('"', from)) {
    const std::size_t close = closing_quote(text, open);
    // An opening quote without a partner ends the loop with nothing written for it; the tail below
    // starts at `from` and so still prints the quote and all that follows.
    if (close == std::string_view::npos) break;
    append_html_escaped(out, text.substr(from, open - from));
    out += "&quot;<bdi>";
    append_html_escaped(out, text.substr(open + 1, close - open - 1));
    out += "</bdi>&quot;";
    // Continues behind the closing quote, which would otherwise be taken as the opening one of the
    // next pair.
    from = close + 1;
  }
  append_html_escaped(out, text.substr(from));
  out += "</bdi>";
}

// An append-only buffer whose writers return the page itself, so that calls chain in the order of
// the output. Nothing checks that elements are closed: each render function must close what it
// opens.
class Page {
 public:
  Page() { out_.reserve(16 * 1024); }
  // Appends without escaping. Callers pass literals, formatted numbers, fixed names from the
  // model, or file names whose check admits no character with a meaning in HTML.
  Page& raw(std::string_view text) {
    out_ += text;
    return *this;
  }
  Page& esc(std::string_view text) {
    append_html_escaped(out_, text);
    return *this;
  }
  /// A name, caption, message or quote, as `append_isolated` writes it; `esc` stays for what
  /// the program writes itself and for attribute values.
  Page& words(std::string_view text) {
    append_isolated(out_, text);
    return *this;
  }
  // Moves the buffer out, so this has to be the last call on a page.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads a member of loosely shaped JSON without failing: a value that is no object, or one that
// lacks the member, gives an empty text. Other than strings, values come as JSON text, so the
// number 404 gives 404 and a null gives the word null.
std::string json_member_text(const json::Value& value, std::string_view member) {
  if (!value.is_object()) return {};
  auto it = value.find(std::string(member));
  if (it == value.end()) return {};
  // Taken out directly, since a dump would put JSON quotes around the string and escape its
  // contents.
  if (it->is_string()) return it->get<std::string>();
  return json::dump(*it);
}

// Each optional part brings its own line break in front, so an absent one leaves no empty line
// behind.
void render_failed_assertion_html(Page& p, const model::Assertion& a) {
  p.raw("<div class=\"err\"><b>Failed assertion</b> (<code>expect.").esc(a.kind).raw("</code>): ");
  p.words(a.description);
  if (a.expected) p.raw("<br>Expected: <code>").words(*a.expected).raw("</code>");
  if (a.actual) p.raw("<br>Actual: <code>").words(*a.actual).raw("</code>");
  if (a.message) p.raw("<br>").words(*a.message);
  p.raw("</div>");
}

void render_assertion_list_html(Page& p, const std::vector<model::Assertion>& list) {
  // Returning before the heading keeps a step without assertions free of an empty section.
  if (list.empty()) return;
  p.raw("<h3>Assertions</h3><ul>");
  for (const auto& a : list) {
    p.raw(a.pass ? "<li><span class=\"ok\">\xE2\x9C\x93</span> <code>expect."
                 : "<li><span class=\"ko\">\xE2\x9C\x97</span> <code>expect.");
    p.esc(a.kind).raw("</code> ").words(a.description);
    // Only a passing assertion shows its message in the list. For a failure, the message is
    // printed by render_failed_assertion_html, for the one assertion it is given.
    if (a.pass && a.message)
      p.raw(" <span class=\"muted\">\xE2\x80\x94 ").words(*a.message).raw("</span>");
    p.raw("</li>");
  }
  p.raw("</ul>");
}

// Chooses by file name: "login.dom.txt" becomes a text link, "login.png" a thumbnail that links to
// itself, and a name that neither check accepts, such as "../login.png", leaves just the caption.
// The accepted names can go through raw because their alphabet holds nothing that HTML would need
// escaped.
void render_shot_tile(Page& p, const model::Shot& shot) {
  std::string caption = shot.name + (shot.automatic ? " (automatic)" : "");
  if (auto dom = safe_dom_snapshot_name(shot.file)) {
    p.raw("<a href=\"").raw(*dom).raw("\" target=\"_blank\"><span>").words(caption);
    p.raw(" (DOM snapshot)</span></a>");
  } else if (auto png = safe_png_name(shot.file)) {
    p.raw("<a href=\"").raw(*png).raw("\" target=\"_blank\"><img src=\"").raw(*png);
    // The alt text takes esc where the visible caption takes words: the isolating elements that
    // words may add have no meaning inside an attribute value.
    p.raw("\" alt=\"")
        .esc(caption)
        .raw("\" loading=\"lazy\"><span>")
        .words(caption)
        .raw("</span></a>");
  } else {
    p.raw("<span>").words(caption).raw("</span>");
  }
}

// The entry is free-form JSON, so every member is looked up defensively. Even an entry that is not
// an object yields a row of five cells, which keeps the table's columns aligned with its header.
void render_failing_request_row(Page& p, const json::Value& entry) {
  p.raw("<tr><td>").esc(json_member_text(entry, "method"));
  p.raw("</td><td><code>").words(json_member_text(entry, "url"));
  p.raw("</code></td><td class=\"ko\">").esc(json_member_text(entry, "status"));
  p.raw("</td><td>").esc(json_member_text(entry, "durationMs")).raw(" ms</td><td>");
  if (entry.is_object()) {
    auto error = entry.find("error");
    if (error != entry.end() && error->is_string()) {
      p.raw("<div class=\"ko\">").words(error->get<std::string>()).raw("</div>");
    }
    // The order here is the order on the page. The labels are literals and may go through raw; the
    // member names are only used for the lookup.
    static constexpr std::pair<std::string_view, std::string_view> kParts[] = {
        {"responseBody", "Response body"},
        {"requestBody", "Request body"},
        {"responseHeaders", "Response headers"},
        {"requestHeaders", "Request headers"},
    };
    for (const auto& [member, label] : kParts) {
      auto it = entry.find(std::string(member));
      // A missing or null part gets no block, whereas an empty string still gets one, with nothing
      // in it.
      if (it == entry.end() || it->is_null()) continue;
      p.raw("<details><summary>").raw(label).raw("</summary><pre>");
      // A string is printed as it is, so the line breaks of a body survive in the preformatted
      // block; structured values such as header objects are indented for reading.
      p.esc(it->is_string() ? it->get<std::string>() : json::dump(*it, json::Style::pretty));
      p.raw("</pre></details>");
    }
  }
  p.raw("</td></tr>");
}

// Serves both a step's evidence and the run-level evidence. Each section tests its own data before
// it writes a heading, so evidence that holds nothing adds nothing to the page.
void render_evidence_html(Page& p, const model::Evidence& ev) {
  if (ev.title || ev.url) {
    p.raw("<h3>Page</h3><div>");
    if (ev.title) p.raw("<b>").words(*ev.title).raw("</b><br>");
    if (ev.url) p.raw("<code>").words(*ev.url).raw("</code>");
    p.raw("</div>");
  }
  if (!ev.screenshots.empty()) {
    p.raw("<h3>Screenshots</h3><div class=\"shots\">");
    for (const auto& shot : ev.screenshots) render_shot_tile(p, shot);
    p.raw("</div>");
  }
  if (ev.network) {
    const auto& net = *ev.network;
    // Written whenever network data exists, even with zero requests; the class turns to "ko" as
    // soon as one request failed.
    p.raw(fmt::format(
        "<h3>Network</h3><div>{} requests during the step \xC2\xB7 <span class=\"{}\">{} "
        "failed</span></div>",
        net.total, net.failed > 0 ? "ko" : "ok", net.failed));
    if (!net.failing.empty()) {
      p.raw(
          "<table><tr><th>Method</th><th>URL</th><th>Status</th><th>Duration</th><th>Detail</th></"
          "tr>");
      for (const auto& entry : net.failing) render_failing_request_row(p, entry);
      p.raw("</table>");
    }
    if (!net.lines.empty()) {
      // The count in this summary is the number of stored lines, which can differ from net.total
      // above when the list was truncated.
      p.raw(fmt::format("<details><summary>All requests ({}{})</summary><pre>", net.lines.size(),
                        net.truncated ? ", truncated" : ""));
      for (std::size_t i = 0; i < net.lines.size(); ++i) {
        if (i > 0) p.raw("\n");
        p.esc(net.lines[i]);
      }
      p.raw("</pre></details>");
    }
  }
  if (!ev.console.empty()) {
    p.raw("<h3>Console (errors and warnings)</h3><ul>");
    for (const auto& line : ev.console) {
      // Only the exact level "error" is highlighted; whatever other level arrives is shown muted.
      p.raw(line.level == "error" ? "<li><span class=\"ko\">" : "<li><span class=\"muted\">");
      p.esc(line.level);
      if (line.kind) p.raw("/").esc(*line.kind);
      p.raw("</span> ").words(line.text);
      if (line.source) p.raw(" <span class=\"muted\">@").words(*line.source).raw("</span>");
      p.raw("</li>");
    }
    p.raw("</ul>");
  }
  if (!ev.errors.empty()) {
    p.raw("<h3>Error Inbox</h3><ul>");
    for (const auto& e : ev.errors) {
      p.raw("<li><code>").esc(e.id).raw("</code> <b>").esc(e.kind).raw("</b> \xC3\x97");
      p.raw(fmt::format("{}", e.count)).raw(" ").words(e.message);
      if (e.action) p.raw(" <span class=\"muted\">| after ").words(*e.action).raw("</span>");
      if (e.at) p.raw(" <span class=\"muted\">| at ").words(*e.at).raw("</span>");
      p.raw("</li>");
    }
    p.raw("</ul>");
  }
  if (!ev.errorDetails.empty()) {
    p.raw(
        fmt::format("<details><summary>Error details ({}) \xE2\x80\x94 stack, request and redacted "
                    "response</summary><pre>",
                    ev.errorDetails.size()));
    // All details are dumped as one JSON value, so the block can be copied out whole and parsed.
    p.esc(json::dump(json::Value(ev.errorDetails), json::Style::pretty));
    p.raw("</pre></details>");
  }
  if (ev.debug) {
    p.raw("<details><summary>For debugging with an agent (MCP)</summary><pre>");
    p.esc(json::dump(*ev.debug, json::Style::pretty)).raw("</pre></details>");
  }
  if (!ev.notes.empty()) {
    p.raw("<h3>Notes</h3><ul>");
    for (const auto& note : ev.notes) p.raw("<li class=\"muted\">").words(note).raw("</li>");
    p.raw("</ul>");
  }
}

// Draws one entry of a step's timeline: an optional thumbnail with the action's position marked on
// it, then the outcome, the caption or tool name, the target, the timing and any error or note.
void render_action_html(Page& p, const model::Action& a) {
  p.raw("<div class=\"act\">");
  if (a.shot) {
    if (auto dom = safe_dom_snapshot_name(*a.shot)) {
      p.raw("<a class=\"thumb\" href=\"").raw(*dom).raw("\" target=\"_blank\">DOM snapshot</a>");
    } else if (auto png = safe_png_name(*a.shot)) {
      p.raw("<a class=\"thumb\" href=\"")
          .raw(*png)
          .raw("\" target=\"_blank\"><img src=\"")
          .raw(*png);
      p.raw("\" alt=\"\" loading=\"lazy\">");
      // The viewport sizes are divisors below, so both must be above zero. An action that
      // navigated gets no marker on its image, though its coordinates are still printed in the
      // text line.
      if (a.point && !a.navigated && a.point->vw > 0 && a.point->vh > 0) {
        const auto& pt = *a.point;
        // Tests whether the four parts are present, not their values: a box that starts at 0 is
        // drawn, a box with one part missing is not.
        if (pt.bx && pt.by && pt.bw && pt.bh) {
          p.raw(
              fmt::format("<span class=\"bx\" "
                          "style=\"left:{:.2f}%;top:{:.2f}%;width:{:.2f}%;height:{:.2f}%\"></span>",
                          *pt.bx / pt.vw * 100, *pt.by / pt.vh * 100, *pt.bw / pt.vw * 100,
                          *pt.bh / pt.vh * 100));
        }
        // Percentages keep the mark in place at whatever size the thumbnail is drawn: x 320 in a
        // viewport 1280 wide gives left 25.00%. The format always writes a decimal point, as CSS
        // requires, whatever the locale.
        p.raw(fmt::format("<span class=\"mk\" style=\"left:{:.2f}%;top:{:.2f}%\"></span>",
                          pt.x / pt.vw * 100, pt.y / pt.vh * 100));
      }
      p.raw("</a>");
    }
  }
  p.raw(a.ok ? "<div><span class=\"ok\">\xE2\x9C\x93</span> "
             : "<div><span class=\"ko\">\xE2\x9C\x97</span> ");
  // The caption takes the place of the tool name, which is shown only when there is no caption.
  if (a.caption) {
    p.raw("<b>").words(*a.caption).raw("</b>");
  } else {
    p.raw("<code>").esc(a.tool).raw("</code>");
  }
  if (a.target) p.raw(" <code>").words(*a.target).raw("</code>");
  p.raw(" <span class=\"muted\">").raw(duration_text(a.ms));
  if (a.point) p.raw(fmt::format(" \xC2\xB7 ({:.0f}, {:.0f})", a.point->x, a.point->y));
  p.raw("</span>");
  if (a.navigated) p.raw(" <span class=\"muted\">\xC2\xB7 navigated</span>");
  if (a.error) p.raw("<div class=\"ko\">").words(*a.error).raw("</div>");
  if (a.note) p.raw("<div class=\"muted\">").words(*a.note).raw("</div>");
  p.raw("</div></div>");
}

// The status class is used twice, on the card and on its badge. The id made from the step index
// lets a link address a single step.
void render_step_html(Page& p, const model::Step& s) {
  std::string_view cls = status_class(s.status);
  p.raw(fmt::format(
      "<section class=\"card {}\" id=\"step-{}\"><div class=\"head\"><h2>Step {} \xC2\xB7 ", cls,
      s.index, s.index));
  // The name is appended between the two format calls so that it passes through words; placed
  // among the format arguments it would arrive unescaped.
  p.words(s.name);
  p.raw(fmt::format(
      "</h2><span><span class=\"muted\">{}</span> <span class=\"badge {}\">{}</span></span></div>",
      duration_text(s.durationMs), cls, status_label(s.status)));
  // The cause of a failure comes before the full list of assertions, the actions and the evidence,
  // so it is the first thing read in a failed step.
  if (s.error) p.raw("<div class=\"err\"><b>Error:</b> ").words(*s.error).raw("</div>");
  if (s.failedAssertion) render_failed_assertion_html(p, *s.failedAssertion);
  render_assertion_list_html(p, s.assertions);
  if (!s.actions.empty()) {
    p.raw("<h3>Actions</h3><div class=\"tl\">");
    for (const auto& a : s.actions) render_action_html(p, a);
    p.raw("</div>");
  }
  render_evidence_html(p, s.evidence);
  p.raw("</section>");
}

// A frame the player may show: "frames/" and then only digits, ".", "g", "n" and "p".
bool is_player_frame_file(std::string_view file) {
  constexpr std::string_view prefix = "frames/";
  if (file.substr(0, prefix.size()) != prefix) return false;
  for (char c : file.substr(prefix.size())) {
    // Quotes, backslashes, angle brackets and further slashes are outside this set, so an accepted
    // path cannot end the string or the script it is written into. "frames/0001.png" passes,
    // "frames/a.png" does not.
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'g' || c == 'n' || c == 'p')) return false;
  }
  return true;
}

// Keeps the recorded order and drops frames whose path is refused, so the result may be shorter
// than video.frames. The pointers refer into the video and hold only while it lives unchanged.
std::vector<const model::Frame*> player_frames(const model::Video& video) {
  std::vector<const model::Frame*> frames;
  for (const auto& f : video.frames) {
    if (is_player_frame_file(f.file)) frames.push_back(&f);
  }
  return frames;
}

// The second half of a script whose start render_recording_card writes: it expects F, an array of
// [path, milliseconds since the run's start], and closes the function and the element opened
// there. t is null while paused. tick shows the next frame and then waits for the gap between the
// two frames' times, held within 30 to 2000 ms: a gap of 5000 waits 2000, a gap of 10 waits 30.
// Dragging the slider only moves i, so a running playback goes on from there.
constexpr std::string_view kPlayerScript =
    "var i=0,t=null,im=document.getElementById(\"pf\"),r=document.getElementById(\"pr\"),"
    "b=document.getElementById(\"pp\"),l=document.getElementById(\"pt\");r.max=F.length-1;"
    "function show(n){if(!F.length)return;n=Math.max(0,Math.min(F.length-1,n));i=n;im.src=F[i][0];"
    "r.value=i;l.textContent=(F[i][1]/1000).toFixed(1)+\" s \\u00b7 \"+(i+1)+\"/\"+F.length;}"
    "function halt(){clearTimeout(t);t=null;b.textContent=\"\\u25b6\";}"
    "function tick(){if(i>=F.length-1){halt();return;}var from=F[i][1];show(i+1);"
    "t=setTimeout(tick,Math.max(30,Math.min(2000,F[i][1]-from)));}"
    "b.onclick=function(){if(t!==null){halt();return;}b.textContent=\"\\u275a\\u275a\";t=0;tick();}"
    ";"
    "r.oninput=function(){show(Number(r.value));};show(0);})();</script>";

void render_recording_card(Page& p, const model::Report& report, const model::Video& video) {
  p.raw("<section class=\"card\"><div class=\"head\"><h2>Recording</h2>");
  p.raw(fmt::format("<span class=\"muted\">{} frames \xC2\xB7 {} fps \xC2\xB7 {}{}</span></div>",
                    video.frames.size(), video.fps, duration_text(video.durationMs),
                    video.truncated ? " \xC2\xB7 truncated" : ""));
  // Compares with the one expected name, so the markup can hold it as a literal and no text from
  // the report reaches the src. The video is preferred; the animated image appears only when the
  // video is not offered.
  if (video.mp4 && *video.mp4 == "recording.mp4") {
    p.raw(
        "<video controls preload=\"metadata\" src=\"recording.mp4\" "
        "style=\"width:100%;border-radius:8px\"></video>");
  } else if (video.file && *video.file == "recording.png") {
    p.raw(
        "<a href=\"recording.png\" target=\"_blank\"><img src=\"recording.png\" alt=\"Animated "
        "recording\" style=\"width:100%;border-radius:8px;border:1px solid var(--line)\"></a>");
  }
  // The same condition as `player` in render_report_html, which allows scripts in the page's
  // policy. The two must change together, or the browser blocks the script written here.
  if (video.frames.size() >= 2) {
    p.raw(
        "<details><summary>Frame-by-frame player</summary><div class=\"player\"><img id=\"pf\" "
        "alt=\"\" style=\"width:100%\"><div class=\"row\"><button id=\"pp\" "
        "type=\"button\">\xE2\x96\xB6</button><input id=\"pr\" type=\"range\" min=\"0\" "
        "value=\"0\" "
        "style=\"flex:1\"><span id=\"pt\" class=\"muted\"></span></div></div></details>");
    p.raw("<script>(function(){var F=[");
    bool first = true;
    for (const model::Frame* f : player_frames(video)) {
      if (!first) p.raw(",");
      first = false;
      // The JSON dump supplies the quotes and escapes of a valid JavaScript string.
      p.raw("[").raw(json::dump(json::Value(f->file)));
      // Times are made relative to the run's start: a frame at 12500 in a run started at 10000 is
      // written as 2500, which the player shows as "2.5 s".
      p.raw(fmt::format(",{}]", f->ts - report.startedAt));
    }
    p.raw("];").raw(kPlayerScript);
  }
  if (!video.notes.empty()) {
    p.raw("<ul>");
    for (const auto& note : video.notes) p.raw("<li class=\"muted\">").words(note).raw("</li>");
    p.raw("</ul>");
  }
  p.raw("</section>");
}

std::string_view rating_class(const model::Vital& vital) {
  // A metric without a rating is shown muted rather than as good or poor.
  if (!vital.rating) return "muted";
  switch (*vital.rating) {
    case model::VitalRating::good:
      return "ok";
    case model::VitalRating::needs_improvement:
      return "warn";
    case model::VitalRating::poor:
      return "ko";
  }
  return "muted";
}

// Goes over the records twice: first one table row each for comparison, then one folded text
// summary each below the table.
void render_performance_card(Page& p, const std::vector<model::PerfRecord>& records) {
  p.raw("<section class=\"card\"><div class=\"head\"><h2>Performance</h2></div>");
  p.raw(
      "<table><tr><th>navId</th><th>Page</th><th>TTFB</th><th>FCP</th><th>LCP</th><th>CLS</th>"
      "<th>INP</th><th>DOMContentLoaded</th><th>Load</th><th>Resources</th></tr>");
  for (const auto& r : records) {
    p.raw(fmt::format("<tr><td>{}</td><td><code>", r.navId)).words(r.url).raw("</code></td>");
    // The order must match the header cells written above, TTFB to INP, since nothing else ties a
    // value to its column. The pointers refer into the current record and are not kept beyond its
    // row.
    const std::pair<VitalKind, const model::Vital*> vitals[] = {{VitalKind::TTFB, &r.vitals.ttfb},
                                                                {VitalKind::FCP, &r.vitals.fcp},
                                                                {VitalKind::LCP, &r.vitals.lcp},
                                                                {VitalKind::CLS, &r.vitals.cls},
                                                                {VitalKind::INP, &r.vitals.inp}};
    for (const auto& [kind, vital] : vitals) {
      p.raw("<td class=\"")
          .raw(rating_class(*vital))
          .raw("\">")
          .esc(metric_text(kind, *vital))
          .raw("</td>");
    }
    // Covers a navigation whose single timing is missing; the two lines below cover a record
    // without any navigation. Both cases show the same dash.
    auto timing = [&](const std::optional<double>& ms) {
      return ms ? timing_text(*ms) : std::string("\xE2\x80\x94");
    };
    std::string dcl = r.navigation ? timing(r.navigation->domContentLoadedMs) : "\xE2\x80\x94";
    std::string load = r.navigation ? timing(r.navigation->loadMs) : "\xE2\x80\x94";
    // The page's own transfer is counted on top of its resources when a navigation is known:
    // 1000000 and 48576 bytes add up to 1048576, shown as "1.0 MB".
    double bytes = r.resources.transferBytes + (r.navigation ? r.navigation->transferBytes : 0);
    p.raw(fmt::format("<td>{}</td><td>{}</td><td>{} \xC2\xB7 {}</td></tr>", dcl, load,
                      r.resources.count, bytes_text(bytes)));
  }
  p.raw("</table>");
  for (const auto& r : records) {
    p.raw(fmt::format("<details><summary>navId {} \xC2\xB7 ", r.navId)).words(r.url);
    p.raw("</summary><pre>").esc(model::perf_summary_text(r)).raw("</pre></details>");
  }
  // This legend is fixed text, while the colours and labels above follow the rating stored with
  // each metric. Changed thresholds therefore have to be changed here as well.
  p.raw(
      "<p class=\"meta\">Web-vitals thresholds (good / needs improvement / poor): TTFB 0.8/1.8 s "
      "\xC2\xB7 FCP 1.8/3 s \xC2\xB7 LCP 2.5/4 s \xC2\xB7 CLS 0.1/0.25 \xC2\xB7 INP 200/500 ms. "
      "n/a: not "
      "measured by WebKit; \xE2\x80\x94: not observed yet.</p></section>");
}

void render_viewport_layout_card(Page& p, const model::Report& report) {
  p.raw("<section class=\"card\"><div class=\"head\"><h2>Viewport and layout</h2></div>");
  if (report.viewport) {
    p.raw("<p>Viewport <b>")
        .esc(model::viewport_label(report.viewport->spec))
        .raw("</b> \xC2\xB7 ");
    p.esc(model::emulation_label(report.viewport->emulation)).raw("</p>");
    for (const auto& note : report.viewport->emulation.notes) {
      p.raw("<p class=\"muted\">").esc(note).raw("</p>");
    }
  }
  for (const auto& check : report.layout) {
    // A skipped check borrows the badge style of a running status, but its label still gives the
    // layout status name.
    std::string_view cls = check.status == model::LayoutStatus::skipped
                               ? "running"
                               : model::layout_status_name(check.status);
    p.raw("<p><span class=\"badge ")
        .raw(cls)
        .raw("\">")
        .raw(model::layout_status_name(check.status));
    p.raw("</span> Layout at <b>").esc(check.viewport).raw("</b>");
    // Step 0 stands for a check without a step number, so none is printed.
    if (check.step != 0) p.raw(fmt::format(" (step {})", check.step));
    p.raw(fmt::format(" \xC2\xB7 {} errors, {} warnings</p>", check.errors, check.warnings));
    if (check.reason) p.raw("<p class=\"muted\">").words(*check.reason).raw("</p>");
    if (!check.findings.empty()) {
      p.raw(
          "<table><tr><th>Severity</th><th>Rule</th><th>Element</th><th>Box</th><th>What</th>"
          "<th>Suggested fix</th></tr>");
      for (const auto& f : check.findings) {
        p.raw("<tr><td>")
            .raw(model::finding_severity_name(f.severity))
            .raw("</td><td>")
            .esc(f.rule);
        p.raw("</td><td><code>").words(f.selector).raw("</code></td><td>");
        // Position first, then size: x 10, y 20, width 300 and height 40 read as 10,20 followed by
        // 300 by 40.
        p.raw(fmt::format("{},{} {}\xC3\x97{}", f.rect.x, f.rect.y, f.rect.w, f.rect.h));
        p.raw("</td><td>")
            .words(f.message)
            .raw("</td><td><code>")
            .words(f.fix)
            .raw("</code></td></tr>");
      }
      p.raw("</table>");
    }
  }
  p.raw("</section>");
}

// A name read from a report becomes a link only when it is a plain file name in the run folder
// (the guide pages are "guide.html" and "guide.md"); anything else, a "javascript:" address
// included, is shown as text.
bool is_plain_file_name(std::string_view name) {
  // Lengths are in bytes. Refusing a leading dot also turns away hidden files and names such as
  // "../guide.html" before the alphabet is looked at.
  if (name.empty() || name.size() > 120 || name.front() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    // Neither a slash nor a colon is allowed, so no folder and no URL scheme can be expressed.
    // Upper case and the underscore are accepted here, unlike in safe_png_name.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void render_guide_link(Page& p, const std::string& name) {
  if (is_plain_file_name(name)) {
    // One unescaped name serves as both address and link text, which rests on the check above
    // admitting no character that needs escaping.
    p.raw("<a href=\"").raw(name).raw("\">").raw(name).raw("</a>");
  } else {
    p.esc(name);
  }
}

// Run-level evidence (script shots outside steps, failure evidence) belongs on the page even
// when the run has no error or run-level assertion; otherwise it would be stored but never shown.
void render_outside_steps_card(Page& p, const Report& report) {
  // Only an error or a failed assertion colours the card as failed; a card that is there just for
  // its evidence or passing assertions uses the passed style.
  bool failed = report.error || report.failedAssertion;
  if (!failed && report.assertions.empty() && !report.evidence) return;
  p.raw(failed ? "<section class=\"card failed\">" : "<section class=\"card passed\">");
  p.raw("<div class=\"head\"><h2>Outside the steps</h2></div>");
  if (report.error) p.raw("<div class=\"err\"><b>Error:</b> ").words(*report.error).raw("</div>");
  if (report.failedAssertion) render_failed_assertion_html(p, *report.failedAssertion);
  render_assertion_list_html(p, report.assertions);
  if (report.evidence) render_evidence_html(p, *report.evidence);
  p.raw("</section>");
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  // A lower bound that suits text with little to escape: the output is never shorter than the
  // input and grows when entities are added.
  out.reserve(text.size());
  append_html_escaped(out, text);
  return out;
}

// The order of the checks matters: an unsupported metric reads "n/a" whatever else it holds, and a
// pending one shows the dash even if a value is already present. Past these two lines the value is
// known to exist.
std::string metric_text(VitalKind kind, const model::Vital& vital) {
  if (vital.status == model::VitalStatus::unsupported) return "n/a";
  if (vital.status == model::VitalStatus::pending || !vital.value) return "\xE2\x80\x94";
  double v = *vital.value;
  std::string text;
  // CLS is a plain score without a unit and the others are milliseconds: a CLS of 0.05 rated good
  // gives "0.050 (good)", an LCP of 2600 rated in between gives "2.60 s (needs improvement)".
  if (kind == VitalKind::CLS) {
    text = fmt::format("{:.3f}", v);
  } else {
    text = timing_text(v);
  }
  if (vital.rating) {
    switch (*vital.rating) {
      case model::VitalRating::good:
        text += " (good)";
        break;
      case model::VitalRating::needs_improvement:
        text += " (needs improvement)";
        break;
      case model::VitalRating::poor:
        text += " (poor)";
        break;
    }
  }
  return text;
}

// Accepts 5 to 120 bytes of lower-case letters, digits, "-" and "." that end in ".png", and
// returns a copy that may outlive the view. "login-2.png" passes; "Login.png" fails on its capital
// and "a/b.png" on its slash.
std::optional<std::string> safe_png_name(std::string_view name) {
  if (name.empty() || name.size() > 120) return std::nullopt;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
      return std::nullopt;
  }
  if (name.find("..") != std::string_view::npos) return std::nullopt;
  // The length test turns away a bare ".png", which has the suffix but no name before it.
  if (name.size() <= 4 || !name.ends_with(".png")) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> safe_dom_snapshot_name(std::string_view name) {
  constexpr std::string_view suffix = ".dom.txt";
  if (!name.ends_with(suffix)) return std::nullopt;
  // Swaps the suffix and leaves every other rule to safe_png_name: "login-2.dom.txt" is judged as
  // "login-2.png". A bare ".dom.txt" becomes ".png" and is refused, and since the twin is four
  // bytes shorter, a snapshot name may reach 124 bytes.
  std::string twin = std::string(name.substr(0, name.size() - suffix.size())) + ".png";
  if (!safe_png_name(twin)) return std::nullopt;
  return std::string(name);
}

// Reads the report and touches no file. It hides no secrets itself: write_run_files hands it the
// masked report with the summary already filled in, and the footer's statement about hidden
// credentials depends on that.
std::string render_report_html(const Report& report) {
  Page p;
  bool player = report.video && report.video->frames.size() >= 2;
  p.raw(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><meta "
      "http-equiv=\"Content-Security-Policy\" "
      "content=\"default-src 'none'; img-src 'self' file: data:; media-src 'self' file:; style-src "
      "'unsafe-inline'");
  // The policy starts from 'none', so scripts stay blocked unless the frame player needs its
  // inline one. This has to be decided before the body is rendered, because the policy stands in
  // the head.
  if (player) p.raw("; script-src 'unsafe-inline'");
  // A title element holds text only, so the name takes esc here and words in the heading below; an
  // isolating element would show up as literal characters in the tab.
  p.raw("\"><title>").esc(report.name).raw(" \xE2\x80\x94 ").raw(status_label(report.status));
  p.raw(" \xC2\xB7 Velkor</title><style>")
      .raw(assets::report_css())
      .raw("</style></head><body><main>");

  p.raw("<h1>").words(report.name).raw(" <span class=\"badge ").raw(status_class(report.status));
  p.raw("\">").raw(status_label(report.status)).raw("</span></h1>");

  p.raw("<div class=\"meta\">Run <code>").esc(report.id).raw("</code> \xC2\xB7 started ");
  p.esc(util::format_utc_time(report.startedAt))
      .raw(" \xC2\xB7 duration ")
      .raw(duration_text(report.durationMs));
  if (report.tabId) p.raw(" \xC2\xB7 tab <code>").esc(*report.tabId).raw("</code>");
  p.raw("</div>");

  if (report.testId || report.ticket || report.env) {
    p.raw("<div class=\"meta\">");
    if (report.testId) p.raw("Saved test <code>").esc(*report.testId).raw("</code>");
    if (report.ticket) p.raw(" \xC2\xB7 ticket <code>").esc(*report.ticket).raw("</code>");
    if (report.env) p.raw(" \xC2\xB7 env <code>").esc(*report.env).raw("</code>");
    p.raw("</div>");
  }
  p.raw("<div class=\"meta\">");
  p.words(report.git ? project::git_state_summary(*report.git) : std::string("Commit unknown"));
  p.raw("</div>");

  const auto& t = report.totals;
  p.raw("<div class=\"summary\">");
  // Class and label go out unescaped, so this is for literals only.
  auto stat = [&](std::string_view cls, std::uint64_t count, std::string_view label) {
    p.raw(fmt::format("<div class=\"stat\"><b class=\"{}\">{}</b>{}</div>", cls, count, label));
  };
  stat("", t.steps, "Steps");
  stat("ok", t.passed, "Passed");
  // A zero gets no class, which leaves the red style to counts that really report a failure.
  stat(t.failed > 0 ? "ko" : "", t.failed, "Failed");
  stat("", t.assertions, "Assertions");
  stat(t.assertionsFailed > 0 ? "ko" : "", t.assertionsFailed, "Failed assertions");
  stat("", t.screenshots, "Screenshots");
  p.raw("</div>");

  if (report.continueOnFailure) {
    p.raw("<p class=\"meta\">Mode: keep going after a failure (continueOnFailure).</p>");
  }
  if (!report.summary.empty()) {
    p.raw("<details><summary>Markdown summary (to paste into an issue)</summary><pre>");
    // Escaped but not isolated or rendered, so that the Markdown copied from the block is exactly
    // the stored summary.
    p.esc(report.summary).raw("</pre></details>");
  }
  if (report.guide) {
    const auto& g = *report.guide;
    p.raw("<p class=\"meta\">User guide (").esc(g.lang).raw("): ");
    render_guide_link(p, g.html);
    p.raw(" \xC2\xB7 ");
    render_guide_link(p, g.md);
    p.raw("</p>");
  }
  for (const auto& note : report.notes) p.raw("<p class=\"meta\">Note: ").words(note).raw("</p>");
  if (report.video) render_recording_card(p, report, *report.video);
  // Called without a condition because this card decides for itself whether it has anything to
  // show; the cards around it write their heading at once and need the test here.
  render_outside_steps_card(p, report);
  if (!report.performance.empty()) render_performance_card(p, report.performance);
  if (report.viewport || !report.layout.empty()) render_viewport_layout_card(p, report);
  // A script may run without declaring steps, so the page says so and names the call that records
  // them instead of ending in an unexplained gap.
  if (report.steps.empty()) {
    p.raw(
        "<p class=\"muted\">This test recorded no steps (use velkor.step(name, async () =&gt; "
        "{\xE2\x80\xA6})).</p>");
  } else {
    for (const auto& step : report.steps) render_step_html(p, step);
  }
  p.raw("<footer>Generated by Velkor (developer mode) \xC2\xB7 run_script <code>")
      .esc(report.scriptRunId);
  p.raw("</code>");
  if (report.client) p.raw(" \xC2\xB7 client ").esc(*report.client);
  p.raw(
      " \xC2\xB7 Page data is shown as captured, with credentials and passwords "
      "hidden.</footer></main>"
      "</body></html>");
  return p.take();
}

}  // namespace velkor::runs
