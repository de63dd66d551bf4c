#pragma once
// The Word document of a single-document guide export: a WordprocessingML package built in
// memory (a stored ZIP archive) from the runs' walkthroughs and their screenshots.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guide/render.hpp"
#include "util/result.hpp"

namespace velkor::guide_office {

/// One loaded screenshot: the PNG file's bytes and its size in pixels (from its header).
struct ShotImage {
  std::string bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// One run of an export: its walkthrough and the pictures it shows, by file name.
struct DocumentRun {
  guide::GuideDocument document;
  std::map<std::string, ShotImage> shots;
};

/// The body of one document while it is written; image parts refer to the runs' bytes.
struct DocxBody {
  std::string body;
  std::vector<std::pair<std::string, std::string_view>> images;  ///< "media/imageN.png", bytes
  std::map<std::pair<std::size_t, std::string>, std::string> image_ids;  ///< → relationship id
  std::uint32_t drawing_count = 0;
};

/// One archive entry; the bytes are the caller's and must outlive `build_zip`.
struct ZipEntry {
  std::string name;
  std::string_view bytes;
};

/// The bytes of the .docx package, or "the document is too large to write" / "a name in the
/// archive is too long". Pure: nothing is written to disk.
Result<std::string> write_docx(std::string_view title, const std::vector<DocumentRun>& runs);

/// A ZIP archive of stored entries in the given order (no compression, no extra fields, no
/// comments, no data descriptors, DOS time 0 and date 1980-01-01), or the two errors above.
Result<std::string> build_zip(const std::vector<ZipEntry>& entries);

/// The runs that show `text` (LF as line breaks, TAB as tabs) with the run properties given.
std::string docx_text_runs(std::string_view text, std::string_view run_properties);

/// "<w:p><w:pPr>{style}{extra}</w:pPr>{runs}</w:p>".
std::string docx_paragraph(std::optional<std::string_view> style, std::string_view extra_properties,
                           std::string_view runs);

/// Appends the picture paragraph of a run's screenshot (nothing when the run has no such
/// picture); the image part is made once per run and name, the drawing id is new every time.
void docx_picture_paragraph(DocxBody& body, std::size_t run_index,
                            const std::map<std::string, ShotImage>& shots, const std::string& name,
                            std::string_view alt);

/// The drawing size in EMU of a picture of w × h pixels, fitted into the page box.
std::pair<std::uint64_t, std::uint64_t> docx_picture_extent(std::uint32_t width,
                                                            std::uint32_t height);

}  // namespace velkor::guide_office
