#pragma once
// Guide runs as pages of an Azure DevOps wiki folder: one Markdown page per run under the
// wikiPath folders, the files the pages link under `.attachments`, and the `.order` file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "guide/render.hpp"
#include "guide_export/frame.hpp"

namespace velkor::guide_export {

struct WikiPageEntry {
  std::string run_id;
  std::string title;
  std::string page;  ///< wiki-relative path of the page file
};

struct WikiExport {
  std::filesystem::path root;
  std::vector<WikiPageEntry> pages;
  std::string order_file;             ///< wiki-relative path of the page folder's .order
  std::vector<std::string> created;   ///< relative to `root`, "/" separators
  std::vector<std::string> replaced;  ///< relative to `root`, "/" separators
  std::uint64_t attachments = 0;
};

/// The link function of one wiki page: records every file the page links (once, in order of
/// first use) and gives "/.attachments/{attachment name}".
guide::GuideLink wiki_attachment_link(std::vector<std::string>& used, std::string slug,
                                      std::string run_id);

/// Writes the runs' pages (in page order). Everything is rendered, read and checked before the
/// first file is written; a failure while writing undoes the export. Blocking file I/O.
ExportResult<WikiExport> export_guide_wiki(const std::vector<GuideExportRun>& runs,
                                           const std::optional<std::string>& wiki_path,
                                           const std::filesystem::path& out_dir, bool overwrite);

}  // namespace velkor::guide_export
