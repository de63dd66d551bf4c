// The docx package writer (body, pictures, package parts, the stored ZIP container) and the
// recognition of documents that a guide export wrote, against archives made by python3's zipfile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>

#include "guide_office/docx.hpp"
#include "guide_office/recognition.hpp"
#include "guide_samples.hpp"
#include "temp_dir.hpp"
#include "util/process.hpp"

using namespace velkor;
using namespace velkor::guide_office;
namespace fs = std::filesystem;

namespace {

// The entries of a ZIP archive in their order, read back with libzip.
std::vector<std::pair<std::string, std::string>> unzip(const std::string& bytes) {
  // Reads the archive back through libzip rather than the toolkit's own reader, so the writer is
  // judged by an independent parser. The returned strings are copies and outlive the archive.
  std::vector<std::pair<std::string, std::string>> entries;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads straight from bytes, so that string has
  // to stay alive and unchanged until zip_close below.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  // ZIP_CHECKCONS makes libzip compare the local headers with the central directory and refuse the
  // archive when they disagree, so a sloppy writer fails here and not in a later text search.
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
  // EXPECT_NE does not end the function, so this return keeps a null archive away from the loop.
  // The caller then gets an empty list and its own checks fail too.
  if (!archive) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    std::string content(st.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(file, content.data(), st.size);
    zip_fclose(file);
    // Stored entries are part of the contract between writer and reader: the recognition answers
    // no for a deflated docProps/app.xml, as deflated.docx shows further down.
    EXPECT_EQ(st.comp_method, ZIP_CM_STORE) << st.name;
    // st.name points into memory owned by the archive, so it is copied into the pair before
    // zip_close frees it.
    entries.emplace_back(st.name, std::move(content));
  }
  zip_close(archive);
  return entries;
}

// Gives the contents of the first entry with this name. A missing part comes back as a readable
// marker instead of an exception, so a failed comparison can print which part was absent.
std::string part(const std::vector<std::pair<std::string, std::string>>& entries,
                 const std::string& name) {
  for (const auto& [n, c] : entries)
    if (n == name) return c;
  return "(missing " + name + ")";
}

// The PNG is capped at 64 by 64 pixels while w and h are recorded unchanged. Drawings are sized
// from the recorded numbers: a shot of 1280x800 holds a 64x64 PNG, yet its drawing is 6120130 by
// 3825081.
ShotImage shot(std::uint32_t w, std::uint32_t h) {
  return ShotImage{velkor::testing::make_png(std::min(w, 64u), std::min(h, 64u)), w, h};
}

// Asks the recognition about a file through a descriptor that this helper opens and closes. A file
// that cannot be opened counts as unreadable, so a name mistyped in a table expecting yes or no
// makes the test fail.
DocxOrigin origin_of(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return DocxOrigin::unreadable;
  const auto answer = docx_written_by_export(fd, fs::file_size(path));
  ::close(fd);
  return answer;
}

}  // namespace

TEST(GuideOffice, TextRunsAndParagraphs) {
  // A tab stays inside the current run, while a line break ends it and opens a new run that starts
  // with w:br. That is why "a\tb\nc" gives two runs and not three.
  EXPECT_EQ(
      docx_text_runs("a\tb\nc", {}),
      "<w:r><w:t xml:space=\"preserve\">a</w:t><w:tab/><w:t xml:space=\"preserve\">b</w:t></w:r>"
      "<w:r><w:br/><w:t xml:space=\"preserve\">c</w:t></w:r>");
  // Empty text still yields one run with its properties and an empty w:t, so the caller gets a
  // valid paragraph content.
  EXPECT_EQ(docx_text_runs("", "<w:rPr><w:i/></w:rPr>"),
            "<w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\"></w:t></w:r>");
  EXPECT_EQ(docx_text_runs("x\r\ny\rz", {}).find("<w:br/>") != std::string::npos, true);
  // Without a style the w:pPr element is still written, empty. With one, w:pStyle comes before the
  // other properties, the order in which the WordprocessingML schema wants them.
  EXPECT_EQ(docx_paragraph(std::nullopt, {}, "R"), "<w:p><w:pPr></w:pPr>R</w:p>");
  EXPECT_EQ(docx_paragraph("Heading1", "<w:keepNext/>", "R"),
            "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:keepNext/></w:pPr>R</w:p>");
}

// Extents are in EMU, 9525 to a pixel, and must fit a box of 6120130 by 8326755. 642x874 fits: 642
// * 9525 = 6115050. 643 pixels would need 6124575, so the width is capped and the height becomes
// 6120130 * 100 / 643 = 951808, rounded down. For 1000x2000 the capped width would still give a
// height of 12240260, so the height rules and the width is 4163377. For 10000000x1 the quotient is
// below one and is raised to 1, which keeps the extent from being zero.
TEST(GuideOffice, PictureSizes) {
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t, std::uint64_t>> cases =
      {
          {642, 874, 6115050, 8324850},   {643, 100, 6120130, 951808},
          {1000, 2000, 4163377, 8326755}, {10000, 1, 6120130, 612},
          {10000000, 1, 6120130, 1},      {1, 100000, 83, 8326755},
          {640, 400, 6096000, 3810000},   {1280, 800, 6120130, 3825081},
          {500, 2000, 2081688, 8326755},
      };
  for (const auto& [w, h, cx, cy] : cases) {
    EXPECT_EQ(docx_picture_extent(w, h), std::make_pair(cx, cy)) << w << "x" << h;
  }
}

TEST(GuideOffice, PictureParagraphsShareImageParts) {
  DocxBody body;
  const std::map<std::string, ShotImage> run0 = {{"a.png", shot(640, 400)}};
  // A picture name that the run has no shot for adds no paragraph and uses up no drawing number,
  // so later ids stay consecutive.
  docx_picture_paragraph(body, 0, run0, "missing.png", "x");
  EXPECT_TRUE(body.body.empty());
  EXPECT_EQ(body.drawing_count, 0u);
  // An image part is shared by run index and name together. The first two calls use one part, and
  // the third, with the same name in run 1, gets its own. The drawing number still grows with each
  // of the three calls, because docPr ids should be unique in a document.
  docx_picture_paragraph(body, 0, run0, "a.png", "<&\"");
  docx_picture_paragraph(body, 0, run0, "a.png", "alt");
  docx_picture_paragraph(body, 1, run0, "a.png", "alt");
  EXPECT_EQ(body.images.size(), 2u);
  // The path is relative to the word folder, as a relationship target needs it; in the package the
  // same part is stored as word/media/image1.png.
  EXPECT_EQ(body.images[0].first, "media/image1.png");
  EXPECT_EQ(body.images[1].first, "media/image2.png");
  EXPECT_EQ(body.drawing_count, 3u);
  EXPECT_NE(body.body.find("<wp:docPr id=\"1\" name=\"Picture 1\" descr=\"&lt;&amp;&quot;\"/>"),
            std::string::npos);
  EXPECT_NE(body.body.find("<pic:cNvPr id=\"1\" name=\"Picture 1\" descr=\"&lt;&amp;&quot;\"/>"),
            std::string::npos);
  EXPECT_NE(body.body.find("<wp:docPr id=\"2\""), std::string::npos);
  // Picture relationships start at rId2. The second search begins one character after the first
  // hit, so it passes when two drawings embed the same part. Had the first search failed, npos + 1
  // wraps to 0 and the second fails as well.
  const auto first_rid2 = body.body.find("r:embed=\"rId2\"");
  EXPECT_NE(body.body.find("r:embed=\"rId2\"", first_rid2 + 1), std::string::npos);
  EXPECT_NE(body.body.find("r:embed=\"rId3\""), std::string::npos);
  // w:keepNext holds the picture on the same page as the paragraph after it. The extent is that of
  // 640x400, which fits without scaling: 640 * 9525 = 6096000.
  EXPECT_TRUE(
      body.body.starts_with("<w:p><w:pPr><w:keepNext/></w:pPr><w:r><w:drawing><wp:inline "
                            "distT=\"0\" distB=\"0\" distL=\"0\" "
                            "distR=\"0\"><wp:extent cx=\"6096000\" cy=\"3810000\"/>"));
}

TEST(GuideOffice, PackageOfOneRunWithoutSteps) {
  DocumentRun run;
  run.document.title = "T & co";
  run.document.result_label = "Result";
  run.document.no_final_text = "No final screenshot was recorded.";
  auto bytes = write_docx("Guides & more", {run});
  ASSERT_TRUE(bytes) << bytes.error().text();
  const auto entries = unzip(*bytes);
  std::vector<std::string> names;
  for (const auto& [n, c] : entries) names.push_back(n);
  // The order matters as well as the names: content types come first, and the recognition test at
  // the end relies on docProps/app.xml being the fourth of the seven entries.
  EXPECT_EQ(names,
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/core.xml",
                                      "docProps/app.xml", "word/document.xml", "word/styles.xml",
                                      "word/_rels/document.xml.rels"}));
  const std::string document = part(entries, "word/document.xml");
  // The 8 skips the length of "<w:body>" itself. Comparing all the text up to the section
  // properties proves that an empty run writes no paragraph for a warning, a note or steps, and
  // that the result heading is followed by the no_final_text line.
  const auto body_start = document.find("<w:body>") + 8;
  const auto body_end = document.find("<w:sectPr>");
  EXPECT_EQ(document.substr(body_start, body_end - body_start),
            "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t xml:space=\"preserve\">T "
            "&amp; co</w:t>"
            "</w:r></w:p><w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:r><w:t "
            "xml:space=\"preserve\">"
            "Result</w:t></w:r></w:p><w:p><w:pPr></w:pPr><w:r><w:t xml:space=\"preserve\">No final "
            "screenshot "
            "was recorded.</w:t></w:r></w:p>");
  EXPECT_TRUE(document.starts_with(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "));
  EXPECT_NE(part(entries, "docProps/core.xml").find("<dc:title>Guides &amp; more</dc:title>"),
            std::string::npos);
  EXPECT_NE(
      part(entries, "docProps/app.xml").find("<Application>Velkor guide_export</Application>"),
      std::string::npos);
  // Without pictures the relationships stop at rId1, which is why the first image gets rId2.
  EXPECT_EQ(part(entries, "word/_rels/document.xml.rels").find("rId2"), std::string::npos);
}

TEST(GuideOffice, PackageOfTwoRunsWithPictures) {
  DocumentRun first;
  first.document.title = "One";
  first.document.picture_label = "Screenshot";
  first.document.final_label = "Final result";
  first.document.warning = std::make_pair(std::string("Warning."), std::string("It failed."));
  first.document.note = "A note";
  guide::GuideDocumentStep step;
  step.heading = "1. Open";
  step.items = {{"a\tb\nc", "p1.png"}, {"Click Save", std::nullopt}};
  step.picture = "p2.png";
  step.failed_note = "This step failed.";
  first.document.steps.push_back(step);
  first.document.final_picture = "p2.png";
  first.shots = {{"p1.png", shot(1280, 800)}, {"p2.png", shot(500, 2000)}};
  // The copy keeps both shots, but with the steps cleared the second run draws just its final
  // picture, p1.png.
  DocumentRun second = first;
  second.document.title = "Two";
  second.document.steps.clear();
  second.document.warning.reset();
  second.document.note.reset();
  second.document.final_picture = "p1.png";

  auto bytes = write_docx("Guides", {first, second});
  ASSERT_TRUE(bytes) << bytes.error().text();
  const auto entries = unzip(*bytes);
  // Seven fixed parts and three images: p1 and p2 of the first run, then p1 of the second run,
  // stored again because parts are not shared across runs. They get rId2, rId3 and rId4 in that
  // order.
  ASSERT_EQ(entries.size(), 10u);
  EXPECT_EQ(entries[7].first, "word/media/image1.png");
  EXPECT_EQ(entries[9].first, "word/media/image3.png");
  // The PNG bytes go into the package unchanged; scaling happens in the drawing's extent alone.
  EXPECT_EQ(entries[7].second, first.shots.at("p1.png").bytes);
  const std::string rels = part(entries, "word/_rels/document.xml.rels");
  EXPECT_NE(
      rels.find(
          "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
          "relationships/image\" Target=\"media/image3.png\"/></Relationships>"),
      std::string::npos);
  const std::string doc = part(entries, "word/document.xml");
  // A paragraph with a page break stands before the second run's title, so its walkthrough starts
  // on a new page.
  EXPECT_NE(
      doc.find(
          "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p><w:p><w:pPr><w:pStyle w:val=\"Heading1\"/>"
          "</w:pPr><w:r><w:t xml:space=\"preserve\">Two"),
      std::string::npos);
  // Label and text of the warning are two runs with the same bold red properties in one shaded
  // paragraph. The writer puts the separating space at the start of the second run, and
  // xml:space="preserve" keeps it.
  EXPECT_NE(doc.find("<w:p><w:pPr><w:shd w:val=\"clear\" w:color=\"auto\" "
                     "w:fill=\"FFF4E5\"/></w:pPr><w:r><w:rPr>"
                     "<w:b/><w:color w:val=\"B3261E\"/></w:rPr><w:t "
                     "xml:space=\"preserve\">Warning.</w:t></w:r>"
                     "<w:r><w:rPr><w:b/><w:color w:val=\"B3261E\"/></w:rPr><w:t "
                     "xml:space=\"preserve\"> It failed."),
            std::string::npos);
  // The item number is ordinary text in front of the caption, not a Word list, so it needs no
  // numbering part. The tab in the caption still becomes w:tab.
  EXPECT_NE(
      doc.find(
          "<w:p><w:pPr><w:keepNext/></w:pPr><w:r><w:t xml:space=\"preserve\">1. a</w:t><w:tab/>"),
      std::string::npos);
  EXPECT_NE(doc.find("<w:t xml:space=\"preserve\">2. Click Save</w:t>"), std::string::npos);
  EXPECT_NE(doc.find("<wp:extent cx=\"6120130\" cy=\"3825081\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<wp:extent cx=\"2081688\" cy=\"8326755\"/>"), std::string::npos);
  // The last step's picture is also the final picture: one part, two drawings.
  EXPECT_NE(doc.find("<wp:docPr id=\"3\" name=\"Picture 3\" descr=\"Final result\"/>"),
            std::string::npos);
  EXPECT_EQ(doc.find("r:embed=\"rId5\""), std::string::npos);
}

TEST(GuideOffice, ArchiveLimitsAndLayout) {
  // The error comes back although a 16-bit entry count could hold 65001. The name length is also a
  // 16-bit field, so 65536 characters is the first length that does not fit.
  std::vector<ZipEntry> many(65001, ZipEntry{"a", ""});
  EXPECT_EQ(build_zip(many).error().text(), "the document is too large to write");
  EXPECT_EQ(build_zip({ZipEntry{std::string(65536, 'n'), ""}}).error().text(),
            "a name in the archive is too long");

  auto single = build_zip({ZipEntry{"a", ""}});
  ASSERT_TRUE(single) << single.error().text();
  // Every byte of the archive of one empty entry named "a": the local header (version needed
  // 2.0, stored, no flags, DOS time 0 and date 1980-01-01, CRC and sizes 0, no extra field), the
  // central directory record (made by 2.0 on MS-DOS, the same fields, no comment, attributes 0,
  // the entry at offset 0) and the end record (one entry, directory of 47 bytes at offset 31).
  const std::string expected(
      "PK\x03\x04"
      "\x14\0"
      "\0\0"
      "\0\0"
      "\0\0"
      "\x21\0"
      "\0\0\0\0"
      "\0\0\0\0"
      "\0\0\0\0"
      "\x01\0"
      "\0\0"
      "a"
      "PK\x01\x02"
      "\x14\0"
      "\x14\0"
      "\0\0"
      "\0\0"
      "\0\0"
      "\x21\0"
      "\0\0\0\0"
      "\0\0\0\0"
      "\0\0\0\0"
      "\x01\0"
      "\0\0"
      "\0\0"
      "\0\0"
      "\0\0"
      "\0\0\0\0"
      "\0\0\0\0"
      "a"
      "PK\x05\x06"
      "\0\0"
      "\0\0"
      "\x01\0"
      "\x01\0"
      "\x2f\0\0\0"
      "\x1f\0\0\0"
      "\0\0",
      100);
  // The length of 100 is 31 + 47 + 22 and must be given: built from the literal alone, the string
  // would end at the first zero byte.
  EXPECT_EQ(*single, expected);

  // Two entries with contents: CRC-32 of the bytes, sizes, and each directory record pointing
  // at its local header.
  auto two = build_zip({ZipEntry{"x.txt", "hello"}, ZipEntry{"d/y", "123456789"}});
  ASSERT_TRUE(two) << two.error().text();
  const std::string& z = *two;
  // In a local header the CRC-32 stands at offset 14 and the compressed size at 18.
  EXPECT_EQ(guide_office::zip_u32_at(z, 14), 0x3610a686u) << "CRC-32 of hello";
  EXPECT_EQ(guide_office::zip_u32_at(z, 18), 5u);
  // The second local header follows the first one directly: 30 fixed bytes, 5 for the name x.txt
  // and 5 for hello make 40.
  const std::size_t second = 30 + 5 + 5;
  EXPECT_EQ(guide_office::zip_u32_at(z, second + 14), 0xcbf43926u) << "CRC-32 of 123456789";
  // With no archive comment the end record is exactly the last 22 bytes, and its offset 16 holds
  // the start of the directory: 40 + 30 + 3 + 9 = 82.
  const std::size_t end = z.size() - 22;
  const std::uint32_t directory = guide_office::zip_u32_at(z, end + 16);
  EXPECT_EQ(directory, second + 30 + 3 + 9);
  // Offset 42 of a directory record holds the position of its local header. The first record takes
  // 46 fixed bytes and 5 for its name, hence the sum in the next check.
  EXPECT_EQ(guide_office::zip_u32_at(z, directory + 42), 0u);
  EXPECT_EQ(guide_office::zip_u32_at(z, directory + 46 + 5 + 42), second);
}

TEST(GuideOffice, RecognitionOfExportDocuments) {
  velkor::testing::TempDir dir("velkor-docx-origin");
  DocumentRun run;
  run.document.title = "T";
  const fs::path ours = dir.write("ours.docx", *write_docx("T", {run}));
  EXPECT_EQ(origin_of(ours), DocxOrigin::yes);

  // Archives made by another writer, each differing in one way that matters.
  const auto python = util::find_program("python3");
  ASSERT_TRUE(python) << "python3 is needed to build the foreign archives";
  const std::string script = R"PY(
import sys, zipfile, os
d = sys.argv[1]
mark = b'<Properties><Application>Velkor guide_export</Application></Properties>'
def make(name, app, method=zipfile.ZIP_STORED, comment=b'', first=None):
    with zipfile.ZipFile(os.path.join(d, name), 'w') as z:
        if first: z.writestr(first, b'x')
        z.writestr(zipfile.ZipInfo('[Content_Types].xml'), b'<Types/>')
        info = zipfile.ZipInfo('docProps/app.xml'); info.compress_type = method
        z.writestr(info, app)
        z.comment = comment
make('deflated.docx', mark, zipfile.ZIP_DEFLATED)
make('word.docx', b'<Properties><Application>Microsoft Office Word</Application></Properties>')
make('comment.docx', mark, comment=b'c' * 65535)
make('fake-end.docx', mark, comment=b'PK\x05\x06' + b'\0' * 18)
make('big.docx', mark + b' ' * (4097 - len(mark)))
make('split.docx', b'<Application>Velkor</Application><Application> guide_export</Application>')
make('case.docx', b'<application>Velkor guide_export</application>')
make('stored.docx', mark, first='a.txt')
with zipfile.ZipFile(os.path.join(d, 'plain.docx'), 'w') as z: z.writestr('a.txt', b'x')
open(os.path.join(d, 'empty.docx'), 'wb').close()
open(os.path.join(d, 'text.docx'), 'w').write('not an archive, only some text that is long enough')
)PY";
  util::SpawnOptions options;
  options.program = *python;
  // With -c Python sets sys.argv[0] to "-c", so the folder arrives in the script as sys.argv[1].
  options.args = {"-c", script, dir.path().string()};
  auto child = util::spawn(options);
  ASSERT_TRUE(child) << child.error().text();
  // The archives must all exist before the table is checked, so a failed or hanging script ends
  // the test here.
  ASSERT_EQ(child->wait_for(std::chrono::seconds(120)), 0);

  // comment.docx has the longest comment a ZIP allows, so the end record must be searched for
  // across 65535 bytes. In fake-end.docx the comment is 4 + 18 = 22 bytes that look like an end
  // record with no entries, and the answer is no. big.docx carries the right mark in a part of
  // 4097 bytes and is still refused. split.docx and case.docx show that the application element
  // must match as one exact piece of text. An empty file is a plain no, while text without an end
  // record is unreadable.
  const std::vector<std::pair<std::string, DocxOrigin>> cases = {
      {"deflated.docx", DocxOrigin::no}, {"word.docx", DocxOrigin::no},
      {"comment.docx", DocxOrigin::yes}, {"fake-end.docx", DocxOrigin::no},
      {"big.docx", DocxOrigin::no},      {"split.docx", DocxOrigin::no},
      {"case.docx", DocxOrigin::no},     {"stored.docx", DocxOrigin::yes},
      {"empty.docx", DocxOrigin::no},    {"text.docx", DocxOrigin::unreadable},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(origin_of(dir.path() / name), expected) << name;

  // A directory that claims more entries than it holds ends with no at the first missing one.
  std::string bytes = velkor::testing::read_file(dir.path() / "plain.docx");
  std::string marked = velkor::testing::read_file(ours);
  // Neither archive has a comment, so the end record is the last 22 bytes. Offset 8 holds the
  // entries on this disk and offset 10 the total; adding 1 to the low byte turns 7 into 8 with no
  // carry.
  const std::size_t end = marked.size() - 22;
  marked[end + 10] = static_cast<char>(marked[end + 10] + 1);
  marked[end + 8] = static_cast<char>(marked[end + 8] + 1);
  // The count now covers one more header than the directory holds; app.xml is the 4th of 7, so
  // it is still found first.
  EXPECT_EQ(origin_of(dir.write("more.docx", marked)), DocxOrigin::yes);
  std::string missing_app = bytes;
  const std::size_t wend = missing_app.size() - 22;
  // Raises the total from 1 to 4 while the directory still holds a.txt alone. The broken count
  // must give a plain no and not unreadable.
  missing_app[wend + 10] = static_cast<char>(missing_app[wend + 10] + 3);
  EXPECT_EQ(origin_of(dir.write("count.docx", missing_app)), DocxOrigin::no);
}
