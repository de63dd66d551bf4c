// A guide run's walkthrough: guide.md, guide.html and the export document.
#include <gtest/gtest.h>

#include "guide/render.hpp"
#include "guide_samples.hpp"

using namespace velkor;
using namespace velkor::guide;

namespace {

// Used as the detail of the password action in PicturesAndSecretSteps, where a typed text would
// otherwise stand.
const std::string kGuideMask =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// The renderer passes picture names through this function to get link targets. Returning them
// unchanged gives links relative to the run folder, such as 01-step1-click.png.
std::string same(std::string_view name) {
  return std::string(name);
}

// A passed run of one step that has both an action picture and an automatic step screenshot. The
// guide record is left unset, so the title falls back to the run's name; tests that need a
// language or media add the record themselves.
model::Report sign_in_run() {
  model::Report r;
  r.name = "Sign in";
  r.status = model::RunStatus::passed;
  model::Step step;
  step.index = 1;
  step.name = "Open the page";
  step.status = model::RunStatus::passed;
  model::Action click;
  click.tool = "click";
  click.caption = "click «Sign in»";
  click.guideShot = "01-step1-click.png";
  step.actions.push_back(click);
  step.evidence.screenshots.push_back({"02-step1-open-the-page.png", "step", true, 1, 0});
  r.steps.push_back(step);
  return r;
}

}  // namespace

TEST(GuideRender, EscapeMarkdown) {
  // Escaping depends on the position. A number with a dot or bracket at the start of a line would
  // open a list, so "1. Done" is escaped there. A # before digits is escaped anywhere in the line,
  // but the one in "C# 10", before a space, stays. Angle brackets become entities, round brackets
  // are left alone, leading blanks survive and CRLF turns into a plain line feed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1. Done", "1\\. Done"},
      {"  - item", "  \\- item"},
      {"a_b*c", "a\\_b\\*c"},
      {"<b>", "&lt;b&gt;"},
      {"Total: 5 $", "Total: 5 \\$"},
      {"see #12", "see \\#12"},
      {"#12", "\\#12"},
      {"C# 10", "C# 10"},
      {"a\r\nb\r\n", "a\nb\n"},
      {"12) x", "12\\) x"},
      {"a [b](c) ~d~ |e| `f`", "a \\[b\\](c) \\~d\\~ \\|e\\| \\`f\\`"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(escape_markdown(text), expected) << text;
}

TEST(GuideRender, SafePngNames) {
  // Refused are a step to the parent folder, a drive letter, an absolute path, a backslash, a
  // blank, an upper-case extension and the empty name. A relative path with a subfolder passes and
  // comes back unchanged.
  for (std::string bad :
       {"../report.png", "C:/x.png", "a b.png", "shot.PNG", "/abs.png", "a\\b.png", ""}) {
    EXPECT_EQ(guide::safe_png_name(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(guide::safe_png_name("shots/04-step3.png"), "shots/04-step3.png");
}

TEST(GuideRender, MarkdownOfARunFolder) {
  model::Report r = sign_in_run();
  // The caption gets a capital letter, and its picture is indented by three blanks so that
  // Markdown keeps it inside the list item. As the action brings its own picture, the step's
  // automatic screenshot is not repeated under the step and appears just as the final result.
  EXPECT_EQ(render_guide_markdown(r, same, run_folder_markdown),
            "# Sign in\n\n## 1. Open the page\n\n1. Click «Sign in»\n\n   "
            "![Screenshot](01-step1-click.png)\n\n"
            "## Result\n\n![Final result](02-step1-open-the-page.png)\n\n");
  r.guide = velkor::testing::guide_info("en");
  r.guide->media = model::GuideMedia{"guide.mp4", "subtitles.vtt", "subtitles.srt", {}};
  EXPECT_TRUE(
      render_guide_markdown(r, same, run_folder_markdown)
          .ends_with("\n[Watch the video](guide.mp4)\n\n[Subtitles (WebVTT)](subtitles.vtt) · "
                     "[Subtitles (SRT)](subtitles.srt)\n"));
  // Without a video the subtitle links remain. The result block ends with a blank line and the
  // media block starts with a line feed of its own, which explains the three line feeds in a row.
  r.guide->media->video.reset();
  EXPECT_TRUE(
      render_guide_markdown(r, same, run_folder_markdown)
          .ends_with(
              "## Result\n\n![Final result](02-step1-open-the-page.png)\n\n\n[Subtitles (WebVTT)]"
              "(subtitles.vtt) · [Subtitles (SRT)](subtitles.srt)\n"));
}

TEST(GuideRender, FailedSpanishRunAndRecordingLinks) {
  model::Report r = sign_in_run();
  r.status = model::RunStatus::failed;
  r.guide = velkor::testing::guide_info("es");
  r.guide->title = "Entrar";
  model::Step pay;
  pay.index = 2;
  pay.name = "Pay";
  pay.status = model::RunStatus::failed;
  r.steps.push_back(pay);
  const std::string md = render_guide_markdown(r, same, run_folder_markdown);
  // The guide's title replaces the run's name, and the warning names the failed step by its index,
  // 2. It comes before all steps, so a reader sees it first.
  EXPECT_TRUE(md.starts_with(
      "# Entrar\n\n> **Aviso.** Este recorrido no se completó: falló el paso 2. No publiques "
      "esta guía tal como está.\n\n"))
      << md;
  EXPECT_NE(md.find("## 2. Pay\n\n> **Este paso falló.**\n\n"), std::string::npos) << md;

  // The columns are the video's mp4, its file and the expected link. The third row shows that an
  // mp4 of another name gets no link, and that the file beside it is not used as a fallback.
  const std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, std::string>>
      recordings = {
          {"recording.mp4", std::nullopt, "[Ver la grabación](recording.mp4)\n"},
          {std::nullopt, "recording.png", "[Ver la grabación](recording.png)\n"},
          {"clip.mp4", "recording.png", ""},
      };
  for (const auto& [mp4, file, link] : recordings) {
    model::Video video;
    video.mp4 = mp4;
    video.file = file;
    r.video = video;
    const std::string out = render_guide_markdown(r, same, run_folder_markdown);
    // Compares presence with expectation in both directions, so an unwanted link in the third row
    // fails just like a missing one in the first two.
    EXPECT_EQ(out.find("[Ver la grabación]") != std::string::npos, !link.empty());
    if (!link.empty()) {
      EXPECT_TRUE(out.ends_with(link)) << out;
    }
  }
}

TEST(GuideRender, PicturesAndSecretSteps) {
  model::Report r = sign_in_run();
  // A step whose only screenshot is the failure shot shows it; otherwise the automatic one wins.
  model::Step two;
  two.index = 2;
  two.name = "Two";
  two.evidence.screenshots = {{"03-step2.png", "step", true, 1, 0},
                              {"04-fail.png", "failure", true, 1, 0}};
  EXPECT_EQ(step_picture(two), "03-step2.png");
  two.evidence.screenshots = {{"04-fail.png", "failure", true, 1, 0}};
  EXPECT_EQ(step_picture(two), "04-fail.png");
  // The stored name is checked like in SafePngNames: a path that leaves the run folder counts as
  // no picture.
  two.evidence.screenshots = {{"../report.png", "step", true, 1, 0}};
  EXPECT_EQ(step_picture(two), std::nullopt);

  model::Step secret;
  secret.index = 2;
  secret.name = "Password";
  model::Action type;
  type.caption = "type the password";
  type.detail = kGuideMask;
  type.guideShot = "05-secret.png";
  secret.actions.push_back(type);
  secret.evidence.screenshots = {{"06-secret.png", "step", true, 1, 0}};
  // As the last step, the secret one would supply the final picture, 06-secret.png. When it is
  // hidden, the page says that no final screenshot was recorded and does not fall back to the
  // picture of step 1.
  r.steps.push_back(secret);
  r.guide = velkor::testing::guide_info("en");
  r.guide->media = model::GuideMedia{"guide.mp4", "subtitles.vtt", "subtitles.srt", {}};

  // The run folder's pages keep everything; a wiki page drops the secret step's pictures, forgets
  // the final picture and leaves the video link out, keeping the subtitles.
  const std::string folder_md = render_guide_markdown(r, same, run_folder_markdown);
  EXPECT_NE(folder_md.find("05-secret.png"), std::string::npos);
  EXPECT_NE(folder_md.find("guide.mp4"), std::string::npos);
  // The default options hide secret pictures and write no title heading. Setting link_media brings
  // in the subtitle links, but not the video.
  GuideMarkdownOptions wiki;
  wiki.link_media = true;
  const std::string wiki_md = render_guide_markdown(r, same, wiki);
  EXPECT_EQ(wiki_md.find("05-secret.png"), std::string::npos);
  EXPECT_EQ(wiki_md.find("guide.mp4"), std::string::npos);
  EXPECT_EQ(wiki_md.find("# Sign in"), std::string::npos);
  EXPECT_NE(wiki_md.find("No final screenshot was recorded."), std::string::npos);
  EXPECT_NE(wiki_md.find("subtitles.srt"), std::string::npos);
  EXPECT_NE(render_guide_html(r).find("05-secret.png"), std::string::npos);

  // The export document follows the stricter rule of the wiki page: no final picture and no
  // picture on the secret action, while the step and its item stay in the list.
  const GuideDocument doc = build_guide_document(r);
  EXPECT_EQ(doc.final_picture, std::nullopt);
  EXPECT_EQ(doc.steps[1].items[0].picture, std::nullopt);
}

TEST(GuideRender, HtmlPage) {
  model::Report r;
  r.name = "A & B";
  model::Step step;
  step.index = 2;
  step.name = "Log in";
  model::Action ok;
  ok.caption = "click «OK»";
  step.actions.push_back(ok);
  r.steps.push_back(step);
  const std::string html = render_guide_html(r);
  // The heading number comes from step.index, not from the position in the list: this single step
  // is printed as 2. An action without a picture gives a bare list item.
  EXPECT_NE(html.find("<section><h2>2. Log in</h2><ol><li>Click «OK»</li></ol></section>"),
            std::string::npos);
  EXPECT_NE(html.find("<title>A &amp; B</title>"), std::string::npos);
  EXPECT_NE(html.find("<h1>A &amp; B</h1>"), std::string::npos);
  EXPECT_NE(html.find("<p>No final screenshot was recorded.</p>"), std::string::npos);
  // Without a guide record the page language is en.
  EXPECT_TRUE(html.starts_with("<!doctype html><html lang=\"en\">"));
  EXPECT_TRUE(html.ends_with("</section></main></body></html>"));
}

TEST(GuideRender, ExportDocument) {
  model::Report r = velkor::testing::guide_run("en");
  // A blank line separates paragraphs and a single break stays inside one, with CRLF reduced to a
  // line feed. The text therefore splits into two paragraphs, the second of them "Second\nline.".
  r.guide->intro = "First paragraph.\r\n\r\nSecond\r\nline.";
  r.guide->media = model::GuideMedia{"guide.mp4", "subtitles.vtt", "subtitles.srt", {}};
  // A .dom.txt file is not a PNG name, so it cannot serve as a picture. The note below then says
  // that screenshots are not available, although step 2 still supplies a final picture.
  r.steps[0].evidence.screenshots[0].file = "01-step1.dom.txt";
  const GuideDocument doc = build_guide_document(r);
  EXPECT_EQ(doc.title, "Sign in");
  EXPECT_EQ(doc.intro, (std::vector<std::string>{"First paragraph.", "Second\nline."}));
  EXPECT_EQ(doc.steps[0].heading, "1. Open the page");
  EXPECT_EQ(doc.steps[1].items.size(), 2u);
  // The document holds raw text. Escaping is left to the writer of each format, as the HTML check
  // in the last test shows for the same caption.
  EXPECT_EQ(doc.steps[1].items[1].caption, "Click «Sign in» & <go>");
  EXPECT_EQ(doc.steps[1].picture, std::nullopt);  // the items carry pictures
  EXPECT_EQ(doc.final_picture, "04-step2.png");
  EXPECT_EQ(doc.note,
            "Screenshots are not available: the browser engine of this run does not render pages. "
            "A video of "
            "this guide and its subtitles were recorded: guide.mp4, subtitles.vtt, subtitles.srt "
            "(in the run "
            "folder).");
  EXPECT_EQ(render_guide_markdown(r, same, run_folder_markdown)
                    .find("First paragraph.\n\nSecond\nline.\n\n") != std::string::npos,
            true);
}

TEST(GuideRender, RunFolderRenderersWriteTheGuidePages) {
  const auto renderers = guide_renderers();
  const model::Report r = velkor::testing::guide_run("pl");
  // The language sets the lang attribute of the page and the fixed phrases; the title, intro and
  // captions come out as the run gives them.
  EXPECT_TRUE(
      renderers.markdown(r).starts_with("# Sign in\n\nHow to sign in.\n\n## 1. Open the page"));
  EXPECT_NE(renderers.html(r).find("<html lang=\"pl\">"), std::string::npos);
  EXPECT_NE(renderers.html(r).find("Click «Sign in» &amp; &lt;go&gt;"), std::string::npos);
}
