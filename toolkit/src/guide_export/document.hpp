#pragma once
// Guide runs as one document: a Word file or a self-contained HTML page with every screenshot
// embedded, written as one file into the chosen folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guide_export/frame.hpp"
#include "guide_office/docx.hpp"

namespace velkor::guide_export {

struct DocumentExport {
  std::filesystem::path folder;
  std::string file_name;  ///< "{stem}.{format}"
  std::filesystem::path path;
  std::string title;
  std::vector<std::string> created;   ///< relative to `folder`, "/" separators
  std::vector<std::string> replaced;  ///< relative to `folder`, "/" separators
  std::uint64_t runs = 0;
  std::uint64_t steps = 0;
  std::uint64_t embedded_pictures = 0;
  std::uint64_t document_bytes = 0;
  std::uint64_t distinct_pictures = 0;
};

/// Writes the runs (in page order) as one "docx" or "html" document. Everything is read and
/// checked before the file is written; an existing file is replaced only with `overwrite` and
/// only when a guide export wrote it. Blocking file I/O.
ExportResult<DocumentExport> export_guide_document(std::string_view format,
                                                   const std::vector<GuideExportRun>& runs,
                                                   const std::optional<std::string>& title,
                                                   const std::filesystem::path& out_dir,
                                                   bool overwrite);

/// The self-contained HTML page of the runs (pictures as data: URIs, one script allowed by its
/// hash). Never fails.
std::string render_guide_html_page(std::string_view title,
                                   const std::vector<guide_office::DocumentRun>& runs);

/// The page's Copy button script.
std::string_view copy_button_script_text();

/// The script's content-security source: "sha256-{Base64 of its SHA-256}".
std::string copy_button_script();

/// The steps and the shown picture references (those whose picture is loaded) of the runs.
std::pair<std::uint64_t, std::uint64_t> count_document_parts(
    const std::vector<guide_office::DocumentRun>& runs);

/// `html_escape`, then control characters other than TAB and LF dropped.
std::string guide_html_escape(std::string_view text);

/// CR LF and CR as LF, `guide_html_escape`, each LF as "<br>".
std::string guide_html_line_breaks(std::string_view text);

/// Creates the folder's missing levels and writes the document, recording both.
ExportResult<void> write_export_document(ExportTransaction& txn,
                                         const std::filesystem::path& folder,
                                         const std::filesystem::path& path, std::string_view bytes,
                                         bool overwrite);

}  // namespace velkor::guide_export
