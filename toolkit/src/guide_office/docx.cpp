/*
 * Builds a Word document in memory: write_docx turns each run into WordprocessingML and build_zip
 * packs the parts into an archive. Text goes through docx_text_runs and docx_paragraph, pictures
 * through docx_picture_paragraph, and both end up in one DocxBody that also collects the image
 * parts and their relationship ids. The surrounding parts are written after the body, because the
 * relationships depend on which images it gathered. Style ids, relationship ids and part names are
 * repeated as plain strings in several parts and have to agree.
 */
#include "guide_office/docx.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "util/text.hpp"

namespace velkor::guide_office {
namespace {

constexpr std::string_view kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// These URIs are identifiers that readers compare character by character, so they must stay
// exactly as they are.
constexpr std::string_view kNsW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kNsR =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kNsWp =
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr std::string_view kNsA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kNsPic = "http://schemas.openxmlformats.org/drawingml/2006/picture";
constexpr std::string_view kNsPr = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kNsCt = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr std::string_view kNsCp =
    "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr std::string_view kNsDc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kNsEp =
    "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
constexpr std::string_view kRtDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view kRtStyles =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
constexpr std::string_view kRtImage =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
constexpr std::string_view kRtCore =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
constexpr std::string_view kRtApp =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties";

// kRedBold and kItalic are complete run property elements, to be passed as `run_properties`.
// kShading and kKeepNext are bare paragraph properties that belong inside the w:pPr docx_paragraph
// writes; swapping the two kinds gives invalid XML.
constexpr std::string_view kRedBold = "<w:rPr><w:b/><w:color w:val=\"B3261E\"/></w:rPr>";
constexpr std::string_view kItalic = "<w:rPr><w:i/></w:rPr>";
constexpr std::string_view kShading = "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"FFF4E5\"/>";
constexpr std::string_view kKeepNext = "<w:keepNext/>";
constexpr std::string_view kPageBreak = "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";

// Stays below 65535, the largest count the archive's 16-bit entry fields can hold.
constexpr std::size_t kMaxEntries = 65000;
// 1 GiB, counted over names and contents together.
constexpr std::uint64_t kMaxContent = 1073741824;
constexpr std::string_view kTooLarge = "the document is too large to write";
// The ZIP version (2.0) written as "version needed" and "version made by" of every entry.
constexpr std::uint32_t kZipVersion = 20;

// Sizes are in half-points and spacing in twentieths of a point: 40 is 20 pt and 240 is 12 pt. The
// id is what paragraphs refer to, while the name "heading 1" is the one by which Word knows its
// built-in heading. keepNext stops a heading from being left alone at the foot of a page.
std::string heading_style(std::string_view id, std::string_view name, int before, int size) {
  return fmt::format(
      "<w:style w:type=\"paragraph\" w:styleId=\"{}\"><w:name w:val=\"{}\"/><w:basedOn "
      "w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:keepNext/><w:keepLines/>"
      "<w:spacing w:before=\"{}\" w:after=\"120\"/></w:pPr><w:rPr><w:b/><w:sz "
      "w:val=\"{}\"/><w:szCs "
      "w:val=\"{}\"/></w:rPr></w:style>",
      id, name, before, size, size);
}

std::string plain_paragraph(std::string_view text, std::string_view run_properties = {}) {
  return docx_paragraph(std::nullopt, {}, docx_text_runs(text, run_properties));
}

// Little-endian fields of the archive's records.
void put_u16(std::string& out, std::uint32_t value) {
  // Bits above the lowest 16 are dropped, so callers check the range first. 0x0021 is written as
  // 21 00.
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void put_u32(std::string& out, std::uint64_t value) {
  // Takes 64 bits but writes the lowest 32; build_zip refuses larger values beforehand. 0x04034b50
  // is written as 50 4B 03 04, which begins with "PK".
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// One entry's fields as the local header and the central directory both give them, from
// "version needed" through the name's length.
void put_entry_fields(std::string& out, std::uint32_t crc, std::uint64_t size,
                      std::size_t name_size) {
  put_u16(out, kZipVersion);  // version needed to extract: stored entries in folders
  put_u16(out, 0);            // flags: none (names are not marked as UTF-8)
  put_u16(out, 0);            // method: stored
  put_u16(out, 0);            // time 00:00:00
  // The DOS date packs years since 1980, month and day as year*512 + month*32 + day: 0 + 32 + 1 =
  // 0x0021. With a fixed date and time, equal entries give an identical archive.
  put_u16(out, 0x0021);       // date 1980-01-01
  put_u32(out, crc);
  // Both sizes are equal because the entry is stored without compression.
  put_u32(out, size);  // compressed size
  put_u32(out, size);  // uncompressed size
  put_u16(out, static_cast<std::uint32_t>(name_size));
  put_u16(out, 0);  // extra field length
}

}  // namespace

// Makes one run per line, with tabs as elements. "a\nb\tc" gives a run with "a", then a run with a
// break, "b", a tab and "c". Empty text still gives one run with an empty w:t. `run_properties` is
// inserted as it is and must be XML already.
std::string docx_text_runs(std::string_view text, std::string_view run_properties) {
  const std::string normalised = util::lf_line_breaks(text);
  std::string out;
  std::size_t start = 0;
  for (std::size_t k = 0;; ++k) {
    const auto lf = normalised.find('\n', start);
    // When no line feed is left the length is npos, so substr takes the rest of the text.
    const std::string_view line =
        std::string_view(normalised).substr(start, lf == std::string::npos ? lf : lf - start);
    out += "<w:r>";
    out += run_properties;
    // The break opens each later line instead of closing the earlier one, so the last line gets no
    // extra break.
    if (k > 0) out += "<w:br/>";
    std::size_t piece_start = 0;
    while (true) {
      const auto tab = line.find('\t', piece_start);
      // Without xml:space, Word drops spaces at either end of a piece, such as the one that starts
      // the second half of the warning.
      out += "<w:t xml:space=\"preserve\">";
      out += util::xml_escape(
          line.substr(piece_start, tab == std::string_view::npos ? tab : tab - piece_start));
      out += "</w:t>";
      if (tab == std::string_view::npos) break;
      out += "<w:tab/>";
      piece_start = tab + 1;
    }
    out += "</w:r>";
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return out;
}

// `extra_properties` and `runs` are XML and are not escaped here; plain text has to pass through
// docx_text_runs first. The style comes before the other properties because the schema wants
// w:pStyle first in w:pPr.
std::string docx_paragraph(std::optional<std::string_view> style, std::string_view extra_properties,
                           std::string_view runs) {
  std::string p = "<w:p><w:pPr>";
  if (style) p += fmt::format("<w:pStyle w:val=\"{}\"/>", *style);
  p += extra_properties;
  p += "</w:pPr>";
  p += runs;
  p += "</w:p>";
  return p;
}

// Converts pixels to EMU at 96 dpi (914400 / 96 = 9525) and shrinks pictures that exceed the box,
// keeping their proportions. Smaller pictures are not enlarged. The box is the text area
// write_docx sets up: (11906 - 2 * 1134) twips * 635 = 6120130 wide, and 90% of the text height,
// 14570 * 635 * 0.9 = 8326755.
std::pair<std::uint64_t, std::uint64_t> docx_picture_extent(std::uint32_t width,
                                                            std::uint32_t height) {
  constexpr std::uint64_t kEmuPerPixel = 9525;
  constexpr std::uint64_t kBoxW = 6120130;
  constexpr std::uint64_t kBoxH = 8326755;
  std::uint64_t cx = static_cast<std::uint64_t>(width) * kEmuPerPixel;
  std::uint64_t cy = static_cast<std::uint64_t>(height) * kEmuPerPixel;
  // The first pixel counts that overflow the box: 642 * 9525 = 6115050 fits and 643 * 9525 =
  // 6124575 does not; 874 pixels of height fit and 875 do not. Both numbers must follow any change
  // to the box.
  if (width >= 643 || height >= 875) {
    using U128 = unsigned __int128;
    // A zero side would be a divisor below, so such a picture is returned unscaled with that side
    // raised to 1.
    if (width == 0 || height == 0)
      return {std::max<std::uint64_t>(cx, 1), std::max<std::uint64_t>(cy, 1)};
    // Compares the proportions by cross-multiplying, which avoids fractions. A picture of 1280x720
    // is wider than the box, so the width is the limit: cx = 6120130, cy = 720 * 6120130 / 1280 =
    // 3442573. One of 800x1600 is limited by height: cy = 8326755, cx = 4163377.
    if (U128(height) * kBoxW < U128(width) * kBoxH) {
      cx = kBoxW;
      cy = static_cast<std::uint64_t>(U128(height) * kBoxW / width);
    } else {
      cy = kBoxH;
      cx = static_cast<std::uint64_t>(U128(width) * kBoxH / height);
    }
  }
  // An extremely narrow picture can round down to 0 when scaled; the extent stays at least 1.
  return {std::max<std::uint64_t>(cx, 1), std::max<std::uint64_t>(cy, 1)};
}

// Appends a picture paragraph to the body, or nothing at all when the run has no shot of that
// name. A caller that wants replacement text has to check for the shot itself, as write_docx does
// for the final picture.
void docx_picture_paragraph(DocxBody& body, std::size_t run_index,
                            const std::map<std::string, ShotImage>& shots, const std::string& name,
                            std::string_view alt) {
  const auto shot = shots.find(name);
  if (shot == shots.end()) return;
  // The run index is part of the key because two runs may use one name for different pictures.
  // Within a run a repeated name shares a single image part.
  const auto key = std::make_pair(run_index, name);
  auto id = body.image_ids.find(key);
  if (id == body.image_ids.end()) {
    // Image m gets the id rId(m+1), since rId1 is the styles part: the first picture is
    // media/image1.png with rId2. The loop in write_docx that writes the relationships repeats
    // this numbering.
    const std::size_t m = body.images.size() + 1;
    body.images.emplace_back(fmt::format("media/image{}.png", m), shot->second.bytes);
    id = body.image_ids.emplace(key, fmt::format("rId{}", m + 1)).first;
  }
  // Counts placements, not images, so a picture shown twice still gets two different drawing ids.
  const std::uint32_t d = ++body.drawing_count;
  const auto [cx, cy] = docx_picture_extent(shot->second.width, shot->second.height);
  const std::string descr = util::xml_escape(alt);
  // The size appears twice, as the space reserved in the line and as the size of the shape, and
  // the two must match. keepNext ties the picture to the paragraph after it.
  body.body += fmt::format(
      "<w:p><w:pPr><w:keepNext/></w:pPr><w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" "
      "distL=\"0\" distR=\"0\"><wp:extent cx=\"{0}\" cy=\"{1}\"/><wp:docPr id=\"{2}\" "
      "name=\"Picture {2}\" descr=\"{3}\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks "
      "noChangeAspect=\"1\"/></wp:cNvGraphicFramePr><a:graphic><a:graphicData uri=\"{4}\"><pic:pic>"
      "<pic:nvPicPr><pic:cNvPr id=\"{2}\" name=\"Picture {2}\" descr=\"{3}\"/><pic:cNvPicPr/>"
      "</pic:nvPicPr><pic:blipFill><a:blip r:embed=\"{5}\"/><a:stretch><a:fillRect/></a:stretch>"
      "</pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"{0}\" cy=\"{1}\"/>"
      "</a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
      "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>",
      cx, cy, d, descr, kNsPic, id->second);
}

// Lays out each run as title, warning, intro, note, steps and result, then writes the parts around
// the body. `title` goes into the document's properties only; the visible headings come from the
// runs.
Result<std::string> write_docx(std::string_view title, const std::vector<DocumentRun>& runs) {
  DocxBody b;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const guide::GuideDocument& doc = runs[i].document;
    const auto& shots = runs[i].shots;
    // Goes before each run except the first, so the document neither begins nor ends with an empty
    // page.
    if (i > 0) b.body += kPageBreak;
    b.body += docx_paragraph("Heading1", {}, docx_text_runs(doc.title, {}));
    if (doc.warning) {
      b.body += docx_paragraph(std::nullopt, kShading,
                               docx_text_runs(doc.warning->first, kRedBold) +
                                   docx_text_runs(" " + doc.warning->second, kRedBold));
    }
    for (const auto& paragraph : doc.intro) b.body += plain_paragraph(paragraph);
    if (doc.note) b.body += plain_paragraph(*doc.note, kItalic);
    for (const auto& step : doc.steps) {
      b.body += docx_paragraph("Heading2", {}, docx_text_runs(step.heading, {}));
      // Numbering restarts at 1 in each step.
      std::size_t n = 0;
      for (const auto& item : step.items) {
        // Keeps the caption on the same page as what follows, normally its picture.
        b.body += docx_paragraph(std::nullopt, kKeepNext,
                                 docx_text_runs(fmt::format("{}. {}", ++n, item.caption), {}));
        if (item.picture) docx_picture_paragraph(b, i, shots, *item.picture, doc.picture_label);
      }
      if (step.picture) docx_picture_paragraph(b, i, shots, *step.picture, doc.picture_label);
      if (step.failed_note) b.body += plain_paragraph(*step.failed_note, kRedBold);
    }
    b.body += docx_paragraph("Heading2", {}, docx_text_runs(doc.result_label, {}));
    // The result section always has content: a final picture that is named but has no shot gets
    // the same text as one that is not named.
    if (doc.final_picture && shots.contains(*doc.final_picture)) {
      docx_picture_paragraph(b, i, shots, *doc.final_picture, doc.final_label);
    } else {
      b.body += plain_paragraph(doc.no_final_text);
    }
  }

  // The page is A4 in twips with margins of 1134 (2 cm). docx_picture_extent derives its box from
  // these values, so change both together. The prefixes used in the body fragments are declared
  // here, on the root element.
  const std::string document = fmt::format(
      "{}<w:document xmlns:w=\"{}\" xmlns:r=\"{}\" xmlns:wp=\"{}\" xmlns:a=\"{}\" xmlns:pic=\"{}\">"
      "<w:body>{}<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1134\" "
      "w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\" w:header=\"567\" w:footer=\"567\" "
      "w:gutter=\"0\"/></w:sectPr></w:body></w:document>",
      kXmlDeclaration, kNsW, kNsR, kNsWp, kNsA, kNsPic, b.body);
  std::string document_rels = fmt::format(
      "{}<Relationships xmlns=\"{}\"><Relationship Id=\"rId1\" Type=\"{}\" Target=\"styles.xml\"/>",
      kXmlDeclaration, kNsPr, kRtStyles);
  // Must give the same ids and targets as docx_picture_paragraph. Targets are relative to the word
  // folder.
  for (std::size_t m = 1; m <= b.images.size(); ++m) {
    document_rels +=
        fmt::format("<Relationship Id=\"rId{}\" Type=\"{}\" Target=\"media/image{}.png\"/>", m + 1,
                    kRtImage, m);
  }
  document_rels += "</Relationships>";
  // The png default covers the images however many there are, while the XML parts listed need an
  // override each because the xml default is too general for them.
  const std::string content_types = fmt::format(
      "{}<Types xmlns=\"{}\"><Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default "
      "Extension=\"xml\" ContentType=\"application/xml\"/><Default Extension=\"png\" "
      "ContentType=\"image/png\"/><Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+"
      "xml\"/><Override PartName=\"/word/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
      "<Override PartName=\"/docProps/core.xml\" "
      "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/><Override "
      "PartName=\"/docProps/app.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
      "</Types>",
      kXmlDeclaration, kNsCt);
  const std::string package_rels = fmt::format(
      "{}<Relationships xmlns=\"{}\"><Relationship Id=\"rId1\" Type=\"{}\" "
      "Target=\"word/document.xml\"/><Relationship Id=\"rId2\" Type=\"{}\" "
      "Target=\"docProps/core.xml\"/><Relationship Id=\"rId3\" Type=\"{}\" "
      "Target=\"docProps/app.xml\"/></Relationships>",
      kXmlDeclaration, kNsPr, kRtDocument, kRtCore, kRtApp);
  const std::string core = fmt::format(
      "{}<cp:coreProperties xmlns:cp=\"{}\" xmlns:dc=\"{}\"><dc:title>{}</dc:title>"
      "</cp:coreProperties>",
      kXmlDeclaration, kNsCp, kNsDc, util::xml_escape(title));
  const std::string app = fmt::format(
      "{}<Properties xmlns=\"{}\"><Application>Velkor guide_export</Application></Properties>",
      kXmlDeclaration, kNsEp);
  // Body text is 11 pt (22 half-points) with a line spacing of 276 / 240 = 1.15. The heading ids
  // must equal the ones passed to docx_paragraph above.
  const std::string styles = fmt::format(
      "{}<w:styles xmlns:w=\"{}\"><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts "
      "w:ascii=\"Calibri\" "
      "w:hAnsi=\"Calibri\" w:eastAsia=\"Calibri\" w:cs=\"Calibri\"/><w:sz w:val=\"22\"/><w:szCs "
      "w:val=\"22\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"120\" "
      "w:line=\"276\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults><w:style "
      "w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
      "<w:qFormat/></w:style>{}{}</w:styles>",
      kXmlDeclaration, kNsW, heading_style("Heading1", "heading 1", 240, 40),
      heading_style("Heading2", "heading 2", 280, 30));

  std::vector<ZipEntry> entries = {
      {"[Content_Types].xml", content_types},
      {"_rels/.rels", package_rels},
      {"docProps/core.xml", core},
      {"docProps/app.xml", app},
      {"word/document.xml", document},
      {"word/styles.xml", styles},
      {"word/_rels/document.xml.rels", document_rels},
  };
  // The stored names lack the folder, which gives "word/media/image1.png" here and matches the
  // relative target in the relationships.
  for (const auto& [part, bytes] : b.images) entries.push_back({"word/" + part, bytes});
  return build_zip(entries);
}

// Writes local headers and contents into `out` while building the central directory beside it,
// then appends the directory and the end record. No entries at all gives just the 22-byte end
// record.
Result<std::string> build_zip(const std::vector<ZipEntry>& entries) {
  if (entries.size() > kMaxEntries) return fail(std::string(kTooLarge));
  std::uint64_t content = 0;
  for (const auto& entry : entries) content += entry.name.size() + entry.bytes.size();
  if (content > kMaxContent) return fail(std::string(kTooLarge));

  // Every size and offset of this archive is a 32-bit field: no Zip64 records.
  constexpr std::uint64_t kZipLimit = 4294967296;
  std::string out;
  // The fixed fields take 30 bytes in the local header and 46 in the directory; the rest leaves
  // room for the second copy of the name. It is an estimate, and the string grows if it falls
  // short.
  out.reserve(content + 100 * entries.size());
  std::string directory;
  for (const auto& entry : entries) {
    if (out.size() >= kZipLimit) return fail(std::string(kTooLarge));
    if (entry.bytes.size() >= kZipLimit) return fail(std::string(kTooLarge));
    if (entry.name.size() > 65535) return fail("a name in the archive is too long");
    // The checksum covers the plain bytes, which are also the stored ones. crc32_z takes a size_t
    // length, so no narrowing is needed.
    const auto crc = static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(entry.bytes.data()), entry.bytes.size()));
    // Taken before the header is appended, as the directory must point at the header's signature.
    // The first entry is at 0; with a 19-character name and n bytes of content the second is at 30
    // + 19 + n.
    const std::uint64_t offset = out.size();

    put_u32(out, 0x04034b50);
    put_entry_fields(out, crc, entry.bytes.size(), entry.name.size());
    out += entry.name;
    out += entry.bytes;

    put_u32(directory, 0x02014b50);
    put_u16(directory, kZipVersion);  // version made by: MS-DOS host, same version
    put_entry_fields(directory, crc, entry.bytes.size(), entry.name.size());
    put_u16(directory, 0);  // comment length
    put_u16(directory, 0);  // disk number
    put_u16(directory, 0);  // internal attributes
    put_u32(directory, 0);  // external attributes
    put_u32(directory, offset);
    directory += entry.name;
  }
  // Repeats the limit check because the one in the loop runs before an entry is added and so
  // misses the growth from the last one.
  if (out.size() >= kZipLimit || directory.size() >= kZipLimit) return fail(std::string(kTooLarge));
  const std::uint64_t directory_offset = out.size();
  out += directory;
  put_u32(out, 0x06054b50);
  put_u16(out, 0);  // this disk
  put_u16(out, 0);  // disk of the central directory
  // The count for this disk and the total, equal in a one-disk archive. kMaxEntries keeps both
  // within 16 bits.
  put_u16(out, static_cast<std::uint32_t>(entries.size()));
  put_u16(out, static_cast<std::uint32_t>(entries.size()));
  put_u32(out, directory.size());
  put_u32(out, directory_offset);
  put_u16(out, 0);  // comment length
  return out;
}

}  // namespace velkor::guide_office
