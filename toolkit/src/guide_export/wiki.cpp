/*
 * Exports guide runs as wiki pages in two phases, so that a refusal leaves the disk as it was. The
 * first phase works in memory: plan_page renders each run's Markdown, learns from the link
 * callback which files the page uses, and reads those files. Next come the checks across pages,
 * folders and targets. Only then does write_pages touch the disk, through one ExportTransaction
 * that is rolled back on an error and committed otherwise. The page text and the attachment
 * targets meet in attachment_file_name, which must get the same arguments on both sides or the
 * links break.
 */
#include "guide_export/wiki.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "guide/strings.hpp"
#include "guide_export/names.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::guide_export {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kBytesPerMiB = 1048576;
constexpr std::uint64_t kVideoLimit = 100 * kBytesPerMiB;
constexpr std::uint64_t kSubtitleLimit = 4 * kBytesPerMiB;
// Compared with the whole target path, output root included, not with the wiki-relative part.
constexpr std::size_t kMaxWikiPathBytes = 1000;

// A file to write with its content already in memory, so the write phase never goes back to the
// run folder.
struct PlannedFile {
  fs::path target;
  std::string bytes;
};

// Everything write_pages needs for one run. The stem is kept beside the path because the duplicate
// check and the `.order` file both work on stems.
struct PlannedPage {
  std::string run_id;
  std::string title;
  std::string stem;
  std::string page_rel;
  fs::path page_path;
  std::string text;
  std::vector<PlannedFile> attachments;
};

// Matches exact names; any other linked file, such as a screenshot, is read without a limit.
std::uint64_t attachment_limit(const std::string& name) {
  if (name == "guide.mp4") return kVideoLimit;
  if (name == "subtitles.vtt" || name == "subtitles.srt") return kSubtitleLimit;
  return no_read_limit;
}

// A folder that may take the pages of a wikiPath level: it already is a wiki folder, or holds
// only pages and folders.
bool looks_like_wiki_folder(const fs::path& folder) {
  // An empty folder passes, since the loop then finds nothing to object to. Otherwise one foreign
  // file is enough to refuse: "Setup.MD" passes, "notes.txt", "Makefile" and ".gitignore" do not.
  std::error_code ec;
  if (fs::exists(folder / ".order", ec) || fs::exists(folder / ".attachments", ec)) return true;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    // A separate error code, so that an entry whose type can't be read is judged by its name
    // instead of ending the scan.
    std::error_code type_ec;
    if (fs::is_directory(it->path(), type_ec)) continue;
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    if (util::ascii_lower(std::string_view(name).substr(dot + 1)) != "md") return false;
  }
  return true;
}

// Renders one run and loads its attachments without writing anything. The order matters: the video
// decision comes before rendering, and rendering fills the list of files to read.
ExportResult<PlannedPage> plan_page(const GuideExportRun& run, const fs::path& page_folder,
                                    const fs::path& attachments_folder, const std::string& levels) {
  if (!run.report.guide) {
    return std::unexpected(export_refused(fmt::format(
        "run {} has no guide to export (it was not run in guide mode: velkor.test(name, fn, "
        "{{guide: {{lang, title, intro}}}}))",
        run.id)));
  }
  PlannedPage page;
  page.run_id = run.id;
  page.title =
      guide::one_line_text(run.report.guide->title ? *run.report.guide->title : run.report.name);
  // Falls back from the guide's title to the run's name and then to "Guide", so a stem always
  // exists. A title without usable characters therefore still gives a page.
  page.stem =
      title_file_stem(page.title).value_or(title_file_stem(run.report.name).value_or("Guide"));
  // Tests the stem rather than the title, because the stem may come from one of the fallbacks and
  // is what names the file.
  if (is_instruction_file_name(page.stem)) {
    return std::unexpected(export_refused(fmt::format(
        "run {}: the page title {} would create {}.md, a file name that tools read as instructions "
        "or that a repository keeps for itself; give the guide another title",
        run.id, util::quote_name(page.title), page.stem)));
  }
  // The slug alone may be the same for two pages; the hash of the run id that attachment_file_name
  // adds keeps their attachments apart.
  const std::string slug = page_slug(page.title);

  // Points at the caller's report unless the video has to go; only then is the report copied and
  // changed.
  const model::Report* report = &run.report;
  model::Report without_video;
  auto video = inspect_below(run.folder, "guide.mp4");
  if (!video) return std::unexpected(video.error());
  // A video of exactly 104857600 bytes stays and one byte more drops it. Without its media entry
  // the page has no link to it, so the read loop below doesn't meet the file.
  if (*video && (*video)->size > kVideoLimit && run.report.guide->media) {
    // Too large for a wiki attachment: the page keeps its subtitles, not the video.
    without_video = run.report;
    without_video.guide->media->video.reset();
    report = &without_video;
  }

  std::vector<std::string> used;
  guide::GuideMarkdownOptions options;
  options.link_media = true;
  // Rendering calls the link function, which appends to `used`; the loop below depends on this
  // having finished.
  page.text =
      guide::render_guide_markdown(*report, wiki_attachment_link(used, slug, run.id), options);

  for (const auto& name : used) {
    const fs::path source = run.folder / name;
    const std::string missing = fmt::format("run {}: the file {} is missing or not a regular file",
                                            run.id, path_text(source));
    auto state = inspect_below(run.folder, name);
    if (!state) return std::unexpected(state.error());
    if (!*state || !(*state)->is_regular) return std::unexpected(export_refused(missing));
    const std::uint64_t limit = attachment_limit(name);
    // The read applies the limit itself, so a file that grew since it was inspected is still
    // refused. Each error case below returns, which leaves `bytes` holding a value after the
    // switch.
    auto bytes = read_file_below(run.folder, name, limit);
    if (!bytes) {
      switch (bytes.error().kind) {
        case LimitedReadError::Io:
          return std::unexpected(export_error(
              ExportErrorKind::Io, fmt::format("run {}: could not read {}: {}", run.id,
                                               path_text(source), bytes.error().error.message())));
        case LimitedReadError::TooLarge:
          return std::unexpected(
              export_refused(fmt::format("run {}: the file {} is larger than {} MiB", run.id,
                                         path_text(source), limit / kBytesPerMiB)));
        case LimitedReadError::NotRegularFile:
          return std::unexpected(export_refused(missing));
      }
    }
    page.attachments.push_back(
        {attachments_folder / attachment_file_name(slug, run.id, name), std::move(*bytes)});
  }
  page.page_path = page_folder / (page.stem + ".md");
  // `levels` is empty or ends in "/", giving "Setup.md" or "Team/Setup.md".
  page.page_rel = levels + page.stem + ".md";
  for (const auto& attachment : page.attachments) {
    if (attachment.target.native().size() > kMaxWikiPathBytes) {
      return std::unexpected(export_refused(
          fmt::format("run {}: the path {} is too long", run.id, path_text(attachment.target))));
    }
  }
  if (page.page_path.native().size() > kMaxWikiPathBytes) {
    return std::unexpected(export_refused(
        fmt::format("run {}: the path {} is too long", run.id, path_text(page.page_path))));
  }
  return page;
}

// Writes a page's attachments before the page, so no page is written ahead of the files it links,
// and `.order` last, once all the pages it lists exist. The first error returns at once and leaves
// the undoing to the caller.
ExportResult<void> write_pages(ExportTransaction& txn, const std::vector<PlannedPage>& pages,
                               const fs::path& page_folder, const fs::path& attachments_folder,
                               bool overwrite) {
  if (auto made = create_export_folders(txn, page_folder); !made) return made;
  if (auto made = create_export_folders(txn, attachments_folder); !made) return made;
  for (const auto& page : pages) {
    for (const auto& attachment : page.attachments) {
      if (auto w = write_export_file(txn, attachment.target, attachment.bytes, overwrite); !w)
        return w;
    }
    if (auto w = write_export_file(txn, page.page_path, page.text, overwrite); !w) return w;
  }
  const fs::path order = page_folder / ".order";
  std::string existing;
  auto read = read_limited_file(order, no_read_limit);
  if (read) {
    existing = std::move(*read);
    if (!util::is_valid_utf8(existing)) {
      return std::unexpected(export_error(
          ExportErrorKind::Io,
          fmt::format("could not read {}: stream did not contain valid UTF-8", path_text(order))));
    }
  } else if (!(read.error().kind == LimitedReadError::Io && read.error().error.value() == ENOENT)) {
    // Only a missing `.order` counts as empty. Any other failure stops the export, because merging
    // with an empty text would lose the lines already there.
    const std::string reason = read.error().kind == LimitedReadError::Io
                                   ? read.error().error.message()
                                   : "not a regular file";
    return std::unexpected(export_error(
        ExportErrorKind::Io, fmt::format("could not read {}: {}", path_text(order), reason)));
  }
  std::vector<std::string> stems;
  for (const auto& page : pages) stems.push_back(page.stem);
  const std::string merged = merge_order_lines(existing, stems);
  // Nothing is written when all the stems are already listed. Otherwise the file is replaced
  // whatever `overwrite` says, since the merge keeps the existing lines.
  if (merged != existing) {
    if (auto w = write_export_file(txn, order, merged, true); !w) return w;
  }
  return {};
}

}  // namespace

guide::GuideLink wiki_attachment_link(std::vector<std::string>& used, std::string slug,
                                      std::string run_id) {
  // Holds `used` by reference, so the vector must outlive the returned function; the slug and run
  // id are owned by it. A repeated name gives the same link again without a second record.
  return [&used, slug = std::move(slug), run_id = std::move(run_id)](std::string_view name) {
    if (std::find(used.begin(), used.end(), name) == used.end()) used.emplace_back(name);
    return "/.attachments/" + attachment_file_name(slug, run_id, name);
  };
}

ExportResult<WikiExport> export_guide_wiki(const std::vector<GuideExportRun>& runs,
                                           const std::optional<std::string>& wiki_path,
                                           const fs::path& out_dir, bool overwrite) {
  if (runs.empty()) return std::unexpected(export_refused("no runs to export"));
  auto levels = parse_wiki_path(wiki_path);
  if (!levels) return std::unexpected(export_refused(levels.error().text()));
  auto root = util::resolve_output_dir(out_dir);
  if (!root) return std::unexpected(export_refused(root.error().text()));
  fs::path page_folder = *root;
  std::string levels_text;
  for (const auto& level : *levels) {
    page_folder /= level;
    levels_text += level + "/";
  }
  // Attachments sit under the root whatever the page's level, because the links start with
  // "/.attachments/".
  const fs::path attachments_folder = *root / ".attachments";

  std::vector<PlannedPage> pages;
  for (const auto& run : runs) {
    auto page = plan_page(run, page_folder, attachments_folder, levels_text);
    if (!page) return std::unexpected(page.error());
    // Compares stems, not titles, as different titles can name one file: "A/B" and "A-B" both give
    // "A-B", and "Login" and "login" differ only in case.
    const std::string key = title_compare_key(page->stem);
    for (const auto& earlier : pages) {
      if (title_compare_key(earlier.stem) == key) {
        return std::unexpected(export_refused(fmt::format(
            "runs {} and {} have the same page title {}: titles must be unique in a wiki folder "
            "(give each guide its own title)",
            earlier.run_id, run.id, util::quote_name(page->title))));
      }
    }
    pages.push_back(std::move(*page));
  }

  fs::path level_folder = *root;
  for (const auto& level : *levels) {
    level_folder /= level;
    struct stat st {};
    // Levels that don't exist yet are skipped, and so are symbolic links, which lstat reports as
    // links and not as folders.
    if (::lstat(level_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!looks_like_wiki_folder(level_folder)) {
      return std::unexpected(export_refused(
          fmt::format("{} exists and is neither empty nor a wiki folder (no {} or {}, and "
                      "not only .md pages and "
                      "folders): choose another wikiPath",
                      path_text(level_folder), ".order", ".attachments")));
    }
  }
  // Lists the root, each level from the top down, and the attachments folder: for "Team/Setup"
  // that is four folders.
  std::vector<fs::path> folders = {*root};
  level_folder = *root;
  for (const auto& level : *levels) folders.push_back(level_folder /= level);
  folders.push_back(attachments_folder);
  for (const auto& folder : folders) {
    if (auto ok = check_export_folder(folder); !ok) return std::unexpected(ok.error());
  }
  for (const auto& page : pages) {
    if (auto ok = check_file_target(page.page_path, overwrite); !ok)
      return std::unexpected(ok.error());
    for (const auto& attachment : page.attachments) {
      if (auto ok = check_file_target(attachment.target, overwrite); !ok)
        return std::unexpected(ok.error());
    }
  }
  // Always passes true, matching the unconditional replacement in write_pages.
  if (auto ok = check_file_target(page_folder / ".order", true); !ok)
    return std::unexpected(ok.error());

  // The disk changes from here on. The root is set before the first write, and a failure goes
  // through the rollback, whose result is the error the caller sees.
  ExportTransaction txn;
  txn.root = *root;
  if (auto written = write_pages(txn, pages, page_folder, attachments_folder, overwrite);
      !written) {
    return std::unexpected(roll_back_export(txn, written.error(), *root));
  }
  commit_export(txn);

  WikiExport result;
  result.root = *root;
  for (const auto& page : pages) {
    result.pages.push_back({page.run_id, page.title, page.page_rel});
    result.attachments += page.attachments.size();
  }
  result.order_file = levels_text + ".order";
  // The transaction's lists are read after the commit, so committing must leave them filled.
  for (const auto& file : txn.created_files)
    result.created.push_back(relative_display_path(file, *root));
  for (const auto& file : txn.replaced_files)
    result.replaced.push_back(relative_display_path(file, *root));
  return result;
}

}  // namespace velkor::guide_export
