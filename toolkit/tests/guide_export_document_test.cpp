// Guide runs exported as one docx or HTML document, from run folders the test writes.
#include <gtest/gtest.h>

#include <fstream>

#include "guide_export/document.hpp"
#include "guide_samples.hpp"
#include "temp_dir.hpp"
#include "util/digest.hpp"

using namespace velkor;
using namespace velkor::guide_export;
namespace fs = std::filesystem;

namespace {

velkor::testing::GuideRunFolder document_run_folder(std::string id,
                                                    std::optional<std::string> title) {
  return velkor::testing::guide_run_folder(std::move(id), std::move(title), "en", 40);
}

std::string message(const ExportResult<DocumentExport>& r) {
  return r ? "(written " + r->file_name + ")" : r.error().message;
}

std::string png_header(std::uint32_t w, std::uint32_t h) {
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {w, h}) {
    for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xFF);
  }
  return b + std::string(9, '\0');
}

}  // namespace

TEST(GuideExportDocument, TitlesAndFileNames) {
  velkor::testing::TempDir out("velkor-doc-out");
  auto one = document_run_folder("r1", "Checkout");
  auto two = document_run_folder("r2", std::nullopt);
  EXPECT_EQ(message(export_guide_document("DOCX", {one.run}, std::nullopt, out.path(), false)),
            "\"DOCX\" is not a single-document format (docx or html)");
  EXPECT_EQ(message(export_guide_document("pdf", {one.run}, std::nullopt, out.path(), false)),
            "\"pdf\" is not a single-document format (docx or html)");
  EXPECT_EQ(message(export_guide_document("docx", {}, std::nullopt, out.path(), false)),
            "no runs to export");
  EXPECT_EQ(message(export_guide_document("docx", {one.run, two.run}, std::nullopt,
                                          out.path() / "a", false)),
            "(written Guides.docx)");
  EXPECT_EQ(
      message(export_guide_document("html", {one.run}, std::nullopt, out.path() / "a", false)),
      "(written Checkout.html)");
  two.run.report.name = "Reset";
  EXPECT_EQ(message(export_guide_document("html", {two.run}, std::string(" \t "), out.path() / "a",
                                          false)),
            "(written Reset.html)");
  EXPECT_EQ(message(export_guide_document("docx", {one.run}, std::string("readme"),
                                          out.path() / "a", false)),
            "the title \"readme\" would create readme.docx, a file name that tools read as "
            "instructions or that a "
            "repository keeps for itself; give the document another title");

  auto plain = document_run_folder("r3", "Plain");
  plain.run.report.guide.reset();
  EXPECT_EQ(message(export_guide_document("docx", {one.run, plain.run}, std::nullopt,
                                          out.path() / "b", false)),
            "run r3 has no guide to export (it was not run in guide mode: velkor.test(name, fn, "
            "{guide: {lang, title, "
            "intro}}))");
  EXPECT_FALSE(fs::exists(out.path() / "b"));
}

TEST(GuideExportDocument, WhatADocumentCounts) {
  velkor::testing::TempDir out("velkor-doc-count");
  auto one = document_run_folder("r1", "Checkout");
  auto result = export_guide_document("docx", {one.run}, std::nullopt, out.path(), false);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->folder, fs::canonical(out.path()));
  EXPECT_EQ(result->path, result->folder / "Checkout.docx");
  EXPECT_EQ(result->title, "Checkout");
  EXPECT_EQ(result->created, std::vector<std::string>{"Checkout.docx"});
  EXPECT_EQ(result->runs, 1u);
  EXPECT_EQ(result->steps, 2u);
  // Step 1's picture, two item pictures and the final picture (step 2's own screenshot).
  EXPECT_EQ(result->embedded_pictures, 4u);
  EXPECT_EQ(result->distinct_pictures, 4u);
  EXPECT_EQ(result->document_bytes, fs::file_size(result->path));
}

TEST(GuideExportDocument, Pictures) {
  velkor::testing::TempDir out("velkor-doc-pictures");
  auto run = document_run_folder("r1", "Pics");
  const fs::path shot = run.run.folder / "04-step2.png";
  const std::vector<std::pair<std::string, std::string>> bad = {
      {png_header(0, 10), "run r1: " + shot.string() + " is not a PNG image"},
      {png_header(10, 10).substr(0, 32), "run r1: " + shot.string() + " is not a PNG image"},
      {std::string("\xFF\xD8\xFF\xE0") + std::string(40, 'j'),
       "run r1: " + shot.string() + " is not a PNG image"},
  };
  for (const auto& [bytes, expected] : bad) {
    run.dir->write("04-step2.png", bytes);
    EXPECT_EQ(message(export_guide_document("docx", {run.run}, std::nullopt, out.path(), false)),
              expected);
  }
  std::string exact = png_header(1280, 800);
  exact.resize(26214400, '\0');
  run.dir->write("04-step2.png", exact);
  EXPECT_EQ(message(export_guide_document("docx", {run.run}, std::nullopt, out.path(), false)),
            "(written Pics.docx)");
  exact.push_back('\0');
  run.dir->write("04-step2.png", exact);
  EXPECT_EQ(
      message(export_guide_document("docx", {run.run}, std::nullopt, out.path() / "x", false)),
      "run r1: the screenshot " + shot.string() + " is larger than 25 MiB");

  // The budget is judged from the files' sizes before anything is read: in HTML each use of a
  // picture counts, in docx each picture once (here the click's picture is also the final one).
  run.run.report.steps[1].evidence.screenshots[0].file = "03-step2-click.png";
  const fs::path click = run.run.folder / "03-step2-click.png";
  fs::resize_file(click, 80 * 1048576);
  EXPECT_EQ(
      message(export_guide_document("html", {run.run}, std::nullopt, out.path() / "x", false)),
      "the screenshots would make the document over 200 MiB: export fewer runs");
  EXPECT_EQ(
      message(export_guide_document("docx", {run.run}, std::nullopt, out.path() / "x", false)),
      "run r1: the screenshot " + click.string() + " is larger than 25 MiB");
  run.run.report.steps[1].evidence.screenshots[0].file = "04-step2.png";
  run.dir->write("03-step2-click.png", velkor::testing::make_png(8, 8));
  fs::remove(shot);
  fs::create_symlink(run.run.folder / "01-step1.png", shot);
  EXPECT_EQ(
      message(export_guide_document("docx", {run.run}, std::nullopt, out.path() / "x", false)),
      "run r1: the screenshot " + shot.string() + " is missing or not a regular file");
  EXPECT_FALSE(fs::exists(out.path() / "x"));
}

TEST(GuideExportDocument, ReplacesOnlyItsOwnDocuments) {
  velkor::testing::TempDir out("velkor-doc-replace");
  auto run = document_run_folder("r1", "Guide");
  const fs::path folder = fs::canonical(out.path());
  out.write("Guide.docx", "PK my own notes");
  EXPECT_EQ(message(export_guide_document("docx", {run.run}, std::nullopt, out.path(), true)),
            (folder / "Guide.docx").string() +
                " exists and was not written by guide_export, so it is never replaced (not even "
                "with overwrite); "
                "give the document another title or choose another folder");
  EXPECT_EQ(velkor::testing::read_file(folder / "Guide.docx"), "PK my own notes");

  ASSERT_TRUE(export_guide_document("html", {run.run}, std::nullopt, out.path(), false));
  auto exists = export_guide_document("html", {run.run}, std::nullopt, out.path(), false);
  EXPECT_EQ(exists.error().kind, ExportErrorKind::Exists);
  EXPECT_EQ(exists.error().message, (folder / "Guide.html").string() +
                                        " already exists (pass overwrite: true to replace it)");
  auto replaced = export_guide_document("html", {run.run}, std::nullopt, out.path(), true);
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(replaced->replaced, std::vector<std::string>{"Guide.html"});
  EXPECT_TRUE(replaced->created.empty());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Guide.docx", "Guide.html"}));
}

TEST(GuideExportDocument, PathLengthAndAFailedWrite) {
  velkor::testing::TempDir out("velkor-doc-path");
  auto run = document_run_folder("r1", "T");
  fs::path folder = fs::canonical(out.path());
  while (folder.native().size() + 1 + 6 + 200 < 1000) folder /= std::string(200, 'd');
  folder /= std::string(1000 - folder.native().size() - 1 - 6 - 1, 'e');
  ASSERT_EQ((folder / "T.docx").native().size(), 1000u);
  EXPECT_EQ(message(export_guide_document("docx", {run.run}, std::nullopt, folder, false)),
            "(written T.docx)");
  const fs::path longer = folder.parent_path() / (folder.filename().string() + "e");
  EXPECT_EQ(message(export_guide_document("docx", {run.run}, std::nullopt, longer, false)),
            "the path " + (longer / "T.docx").string() + " is too long");

  // A write that fails removes the folders the export created.
  auto failed = velkor::testing::with_file_size_limit(1024, [&] {
    return export_guide_document("docx", {run.run}, std::nullopt, out.path() / "new/deeper", false);
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ExportErrorKind::Io);
  EXPECT_TRUE(
      failed.error().message.ends_with("; the 0 file(s) this export had created were removed"))
      << failed.error().message;
  EXPECT_FALSE(fs::exists(out.path() / "new"));
}

TEST(GuideExportDocument, HtmlPage) {
  guide_office::DocumentRun run;
  run.document.title = "Empty";
  run.document.lang_code = "es";
  run.document.result_label = "Resultado";
  run.document.no_final_text = "No se guardó ninguna captura final.";
  run.document.picture_label = "Screenshot";
  const std::string page = render_guide_html_page("T & T", {run});
  EXPECT_TRUE(page.starts_with(
      "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><meta "
      "name=\"generator\" content=\"Velkor guide_export\"><meta "
      "http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
      "style-src 'unsafe-inline'; script-src '" +
      copy_button_script() + "'; base-uri 'none'; form-action 'none'\">"));
  EXPECT_NE(page.find("<title>T &amp; T</title>"), std::string::npos);
  EXPECT_NE(page.find("<article id=\"guide\"><section "
                      "lang=\"es\"><h1>Empty</h1><h2>Resultado</h2><p>No se guardó "
                      "ninguna captura final.</p></section></article></main><script>"),
            std::string::npos);
  EXPECT_EQ(page.find("<ol>"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</script></body></html>"));
  EXPECT_EQ(copy_button_script_text().size(), 598u);
  const auto digest = util::sha256(copy_button_script_text());
  EXPECT_EQ(copy_button_script(),
            "sha256-" + util::base64_encode(
                            std::string_view(reinterpret_cast<const char*>(digest.data()), 32)));
  EXPECT_EQ(guide_html_line_breaks("a\r\nb\rc<"), "a<br>b<br>c&lt;");
  EXPECT_EQ(guide_html_escape("a\rb\x01\tc\n"), "ab\tc\n");

  // A picture used twice is encoded once and written twice.
  run.shots["p.png"] = guide_office::ShotImage{velkor::testing::make_png(4, 3), 4, 3};
  run.document.final_picture = "p.png";
  run.document.steps.push_back({"1. One", {{"Click", "p.png"}}, std::nullopt, std::nullopt});
  const std::string with_pictures = render_guide_html_page("T", {run});
  const std::string uri = "data:image/png;base64," + util::base64_encode(run.shots["p.png"].bytes);
  const auto first = with_pictures.find(uri);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(with_pictures.find(uri, first + 1), std::string::npos);
  EXPECT_NE(
      with_pictures.find(
          "\" alt=\"Screenshot\" width=\"4\" height=\"3\" style=\"max-width:100%;height:auto\">"),
      std::string::npos);
  EXPECT_EQ(count_document_parts({run}), std::make_pair(std::uint64_t{1}, std::uint64_t{2}));
}
