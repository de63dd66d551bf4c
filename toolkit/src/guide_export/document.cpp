/*
 * Builds one Word or HTML document from a list of guide runs and writes it as a single file.
 * export_guide_document settles the title and file name, loads and checks the PNG screenshots of
 * each run, renders all bytes in memory, checks the target and only then writes through an
 * ExportTransaction, which it rolls back on failure. Both formats are rendered from the same
 * DocumentRun list, where a run holds each picture once under its name, however often its steps
 * show it. The size limits are tested along the way, first on the pictures and then on the
 * finished bytes.
 */
#include "guide_export/document.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "guide/render.hpp"
#include "guide/strings.hpp"
#include "guide_export/names.hpp"
#include "runs/report_html.hpp"
#include "util/digest.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::guide_export {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kMaxPicture = 25 * kMiB;
// Compared with what the pictures add to the document, not with their size on disk: for HTML that
// is the Base64 length times the number of uses.
constexpr std::uint64_t kMaxPictures = 200 * kMiB;
constexpr std::uint64_t kMaxDocument = 200 * kMiB;
constexpr std::size_t kMaxPathBytes = 1000;
constexpr std::uint32_t kMaxPictureSide = 16777215;

// The page's policy admits this script by its hash, and both are taken from this constant, so an
// edit here keeps them in step. The script relies on the ids copy, guide and status in the page
// template. When the clipboard call throws, it selects the article so that the reader can copy by
// hand.
constexpr std::string_view kCopyScript =
    "document.getElementById('copy').addEventListener('click',async function(){var "
    "a=document.getElementById('guide'),s=document.getElementById('status');try{await "
    "navigator.clipboard.write([new ClipboardItem({'text/html':new "
    "Blob([a.innerHTML],{type:'text/html'}),'text/plain':new "
    "Blob([a.innerText],{type:'text/plain'})})]);s.textContent='Copied. Paste it into the "
    "page.';}catch(e){var g=window.getSelection();g.removeAllRanges();var "
    "r=document.createRange();r.selectNodeContents(a);g.addRange(r);s.textContent='Could not copy "
    "automatically: the guide is selected, press Ctrl+C (Cmd+C on a Mac).';}});";

// Passed to the formatter as an argument, not as part of the pattern, so its braces need no
// doubling.
constexpr std::string_view kPageStyle =
    "body{font:16px/1.55 system-ui,-apple-system,Segoe UI,sans-serif;color:#1c1f24;background:#fff;"
    "margin:0}main{max-width:820px;margin:0 auto;padding:24px 20px 64px}.bar{position:sticky;top:0;"
    "background:#fff;padding:12px 0;border-bottom:1px solid #e3e6ea;margin-bottom:24px}button{font:"
    "inherit;padding:8px 14px;border:1px solid #1a56db;background:#1a56db;color:#fff;border-radius:"
    "8px;cursor:pointer}#status{margin-left:12px;color:#444}h1{font-size:2rem;margin:1.2em 0 .5em}"
    "h2{font-size:1.35rem;margin:1.6em 0 .6em}li{margin:1em 0}img{display:block;max-width:100%;"
    "height:auto;margin:.7em 0 0;border:1px solid #d9dde2}.warn{background:#fff4e5;border:1px "
    "solid "
    "#f0b35a;padding:12px 16px}";

// Reads four bytes, highest first; the caller must make sure that pos + 3 is in range. The cast
// through unsigned char matters because a plain char may be signed, and a byte such as 0x89 would
// then fill the upper bits with ones.
std::uint32_t be32(std::string_view b, std::size_t pos) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos + 3]));
}

// Width and height from a PNG's signature and IHDR header.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes) {
  // The signature takes 8 bytes and a whole IHDR chunk 25: length 4, type 4, data 13 and checksum
  // 4. With 33 bytes present, the reads up to offset 23 below stay in range.
  if (bytes.size() < 33) return std::nullopt;
  if (bytes.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return std::nullopt;
  // The explicit length is needed because the literal begins with zero bytes; without it the view
  // would be empty.
  if (bytes.substr(8, 4) != std::string_view("\0\0\0\x0d", 4) || bytes.substr(12, 4) != "IHDR") {
    return std::nullopt;
  }
  const std::uint32_t w = be32(bytes, 16);
  const std::uint32_t h = be32(bytes, 20);
  if (w == 0 || h == 0 || w > kMaxPictureSide || h > kMaxPictureSide) return std::nullopt;
  return std::make_pair(w, h);
}

// Lists the uses in page order and keeps repeats, because the HTML cost depends on how often a
// name occurs. Names without a loaded picture are listed too.
std::vector<std::string> picture_names(const guide::GuideDocument& doc) {
  std::vector<std::string> names;
  for (const auto& step : doc.steps) {
    for (const auto& item : step.items)
      if (item.picture) names.push_back(*item.picture);
    if (step.picture) names.push_back(*step.picture);
  }
  if (doc.final_picture) names.push_back(*doc.final_picture);
  return names;
}

// Stays at the maximum instead of wrapping, so a sum that overflows still compares as over the
// limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Each picture is encoded once per page: later uses copy its Base64 text from where the page
// first holds it, so the page's text is the only encoded copy in memory.
struct ImageCache {
  // The key includes the run index because two runs may use one name for different files. The
  // value is an offset and a length within the page, which stay right when the buffer moves but
  // require that the page is only ever appended to.
  std::map<std::pair<std::size_t, std::string>, std::pair<std::size_t, std::size_t>> at;
};

void append_image(std::string& page, ImageCache& cache, std::size_t run_index,
                  const std::map<std::string, guide_office::ShotImage>& shots,
                  const std::string& name, std::string_view alt) {
  const auto shot = shots.find(name);
  // A picture that was not loaded leaves no tag behind at all.
  if (shot == shots.end()) return;
  page += "<img src=\"data:image/png;base64,";
  const auto key = std::make_pair(run_index, name);
  if (auto hit = cache.at.find(key); hit != cache.at.end()) {
    // The source is the page itself, given by position and count rather than by a pointer into its
    // buffer.
    page.append(page, hit->second.first, hit->second.second);
  } else {
    const std::size_t start = page.size();
    page += util::base64_encode(shot->second.bytes);
    cache.at.emplace(key, std::make_pair(start, page.size() - start));
  }
  page +=
      fmt::format("\" alt=\"{}\" width=\"{}\" height=\"{}\" style=\"max-width:100%;height:auto\">",
                  guide_html_escape(alt), shot->second.width, shot->second.height);
}

std::string format_quoted(std::string_view format) {
  return util::quote_name(format);
}

}  // namespace

std::string_view copy_button_script_text() {
  return kCopyScript;
}

// The hash covers exactly the bytes between the script tags. Even a line break added around the
// script in the page template would make browsers refuse to run it.
std::string copy_button_script() {
  const auto digest = util::sha256(kCopyScript);
  // A content security policy expects the raw digest bytes in Base64, not their hexadecimal text.
  return "sha256-" + util::base64_encode(std::string_view(
                         reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string guide_html_escape(std::string_view text) {
  const std::string escaped = runs::html_escape(text);
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t pos = 0; pos < escaped.size();) {
    const std::size_t at = pos;
    const char32_t c = util::next_scalar(escaped, pos);
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    // CR is among the dropped characters, so a lone CR would vanish without a break. That is why
    // guide_html_line_breaks converts line endings before it calls this function.
    if (control && c != '\t' && c != '\n') continue;
    out.append(escaped, at, pos - at);
  }
  return out;
}

std::string guide_html_line_breaks(std::string_view text) {
  std::string escaped = guide_html_escape(util::lf_line_breaks(text));
  // The tags go in after escaping; in the opposite order they would show up as text on the page.
  util::replace_all(escaped, "\n", "<br>");
  return escaped;
}

// Counts uses rather than files: a loaded picture shown at two places of a run counts twice, one
// that is not in shots counts nothing.
std::pair<std::uint64_t, std::uint64_t> count_document_parts(
    const std::vector<guide_office::DocumentRun>& runs) {
  std::uint64_t steps = 0;
  std::uint64_t pictures = 0;
  for (const auto& run : runs) {
    auto loaded = [&](const std::optional<std::string>& name) {
      return name && run.shots.contains(*name);
    };
    steps += run.document.steps.size();
    for (const auto& step : run.document.steps) {
      for (const auto& item : step.items) pictures += loaded(item.picture);
      pictures += loaded(step.picture);
    }
    pictures += loaded(run.document.final_picture);
  }
  return {steps, pictures};
}

std::string render_guide_html_page(std::string_view title,
                                   const std::vector<guide_office::DocumentRun>& runs) {
  // Reserved once for every picture use, so the page never grows while Base64 is copied within it.
  std::uint64_t estimate = 16384;
  for (const auto& run : runs) {
    for (const auto& name : picture_names(run.document)) {
      if (auto shot = run.shots.find(name); shot != run.shots.end()) {
        // Base64 writes 4 characters for each started group of 3 bytes: 10 bytes give (10 + 2) / 3
        // * 4 = 16. The 256 leaves room for the tag around them.
        estimate += (shot->second.bytes.size() + 2) / 3 * 4 + 256;
      }
    }
    for (const auto& step : run.document.steps) {
      // Six bytes of output for one of input leave room for an escape as long as &quot;.
      estimate += step.heading.size() * 6 + 32;
      for (const auto& item : step.items) estimate += item.caption.size() * 6 + 32;
    }
    for (const auto& paragraph : run.document.intro) estimate += paragraph.size() * 6 + 16;
    estimate += run.document.title.size() * 6 + 1024;
  }
  std::string page;
  page.reserve(static_cast<std::size_t>(estimate));
  // The page takes the language of the first run, and each section below sets its own, so runs in
  // different languages can share a page.
  const std::string lang = runs.empty() ? "en" : runs.front().document.lang_code;
  // The generator tag must stay near the top and match kGeneratorTag exactly:
  // html_written_by_export looks for it in the first 4096 bytes only, and a page where it is not
  // found can't be replaced by a later export. The policy blocks all outside loads, so pictures
  // have to be data: URIs.
  page += fmt::format(
      "<!doctype html><html lang=\"{}\"><head><meta charset=\"utf-8\">{}<meta "
      "http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
      "style-src "
      "'unsafe-inline'; script-src '{}'; base-uri 'none'; form-action 'none'\"><meta "
      "name=\"viewport\" "
      "content=\"width=device-width, "
      "initial-scale=1\"><title>{}</title><style>{}</style></head><body>"
      "<main><div class=\"bar\"><button id=\"copy\" type=\"button\">Copy for Loop / Notion / "
      "Confluence</button><span id=\"status\" role=\"status\"></span></div><article id=\"guide\">",
      guide_html_escape(lang), R"(<meta name="generator" content="Velkor guide_export">)",
      copy_button_script(), guide_html_escape(title), kPageStyle);
  ImageCache cache;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const auto& doc = runs[r].document;
    const auto& shots = runs[r].shots;
    page += fmt::format("<section lang=\"{}\"><h1>{}</h1>", guide_html_escape(doc.lang_code),
                        guide_html_escape(doc.title));
    if (doc.warning) {
      page += fmt::format("<p class=\"warn\"><strong>{}</strong> {}</p>",
                          guide_html_escape(doc.warning->first),
                          guide_html_escape(doc.warning->second));
    }
    for (const auto& paragraph : doc.intro)
      page += "<p>" + guide_html_line_breaks(paragraph) + "</p>";
    if (doc.note) page += "<p><em>" + guide_html_escape(*doc.note) + "</em></p>";
    for (const auto& step : doc.steps) {
      page += "<h2>" + guide_html_escape(step.heading) + "</h2>";
      if (!step.items.empty()) {
        page += "<ol>";
        for (const auto& item : step.items) {
          page += "<li>" + guide_html_line_breaks(item.caption);
          if (item.picture) append_image(page, cache, r, shots, *item.picture, doc.picture_label);
          page += "</li>";
        }
        page += "</ol>";
      }
      if (step.picture) {
        page += "<p>";
        append_image(page, cache, r, shots, *step.picture, doc.picture_label);
        page += "</p>";
      }
      if (step.failed_note)
        page += "<p><strong>" + guide_html_escape(*step.failed_note) + "</strong></p>";
    }
    page += "<h2>" + guide_html_escape(doc.result_label) + "</h2>";
    // Tested before the paragraph is opened, so a final picture that was not loaded gives the
    // replacement text and not an empty paragraph.
    if (doc.final_picture && !shots.empty() && shots.contains(*doc.final_picture)) {
      page += "<p>";
      append_image(page, cache, r, shots, *doc.final_picture, doc.final_label);
      page += "</p>";
    } else {
      page += "<p>" + guide_html_escape(doc.no_final_text) + "</p>";
    }
    page += "</section>";
  }
  page += fmt::format("</article></main><script>{}</script></body></html>", kCopyScript);
  return page;
}

// The folder must come first, because write_export_file opens existing levels and creates none. On
// failure nothing is undone here; the transaction keeps its records and the caller has to roll
// back.
ExportResult<void> write_export_document(ExportTransaction& txn, const fs::path& folder,
                                         const fs::path& path, std::string_view bytes,
                                         bool overwrite) {
  if (auto made = create_export_folders(txn, folder); !made) return made;
  return write_export_file(txn, path, bytes, overwrite);
}

ExportResult<DocumentExport> export_guide_document(std::string_view format,
                                                   const std::vector<GuideExportRun>& runs,
                                                   const std::optional<std::string>& title,
                                                   const fs::path& out_dir, bool overwrite) {
  // The format later becomes the file extension, and the code below treats whatever is not "html"
  // as docx, so other values have to stop here.
  if (format != "docx" && format != "html") {
    return std::unexpected(export_refused(
        fmt::format("{} is not a single-document format (docx or html)", format_quoted(format))));
  }
  if (runs.empty()) return std::unexpected(export_refused("no runs to export"));
  auto folder = util::resolve_output_dir(out_dir);
  if (!folder) return std::unexpected(export_refused(folder.error().text()));

  // Tried in order: the title passed in, then, for a single run only, its guide title or else its
  // report name. The first that is not empty and gives a file stem is used. With several runs and
  // no usable title, the document is called "Guides".
  std::vector<std::string> candidates;
  candidates.reserve(2);  // also keeps GCC 12 from a false string overflow warning at -O3
  if (title) candidates.push_back(clean_document_title(*title));
  if (runs.size() == 1) {
    const auto& report = runs.front().report;
    const bool guide_title = report.guide && report.guide->title;
    candidates.push_back(clean_document_title(
        guide::one_line_text(guide_title ? *report.guide->title : report.name)));
  }
  std::string doc_title = "Guides";
  std::string stem = "Guides";
  for (const auto& candidate : candidates) {
    if (candidate.empty()) continue;
    if (auto s = title_file_stem(candidate)) {
      doc_title = candidate;
      stem = std::move(*s);
      break;
    }
  }
  if (is_instruction_file_name(stem)) {
    return std::unexpected(export_refused(fmt::format(
        "the title {} would create {}.{}, a file name that tools read as instructions or that a "
        "repository keeps for itself; give the document another title",
        util::quote_name(doc_title), stem, format)));
  }

  const bool html = format == "html";
  std::vector<guide_office::DocumentRun> documents;
  std::uint64_t cost = 0;
  std::uint64_t distinct = 0;
  for (const auto& run : runs) {
    // One run without a guide refuses the whole export, even when earlier runs have already been
    // loaded.
    if (!run.report.guide) {
      return std::unexpected(export_refused(fmt::format(
          "run {} has no guide to export (it was not run in guide mode: velkor.test(name, fn, "
          "{{guide: {{lang, title, intro}}}}))",
          run.id)));
    }
    guide_office::DocumentRun doc_run;
    doc_run.document = guide::build_guide_document(run.report);
    const auto names = picture_names(doc_run.document);
    for (const auto& name : names) {
      // A file is read once per run, however many steps show it; the repeats are charged through
      // uses.
      if (doc_run.shots.contains(name)) continue;
      const auto uses = static_cast<std::uint64_t>(std::count(names.begin(), names.end(), name));
      const fs::path path = run.folder / name;
      const std::string missing = fmt::format(
          "run {}: the screenshot {} is missing or not a regular file", run.id, path_text(path));
      // The size is looked up before the bytes are read, so the picture that takes the total over
      // the limit is never loaded.
      auto state = inspect_below(run.folder, name);
      if (!state) return std::unexpected(state.error());
      if (!*state || (*state)->is_folder || (*state)->is_link)
        return std::unexpected(export_refused(missing));
      const std::uint64_t size = (*state)->size;
      // An upper bound for the Base64 length: 10 bytes give 3 * 4 + 4 = 16, which is exact, and
      // 3000 bytes give 4004, which is 4 too many.
      const std::uint64_t one = html ? size / 3 * 4 + 4 : size;
      // The division tests for overflow before the product is formed. uses is at least 1, because
      // name itself comes from names. For docx the file is charged once.
      cost = saturating_add(cost, html ? (one > UINT64_MAX / uses ? UINT64_MAX : one * uses) : one);
      if (cost > kMaxPictures) {
        return std::unexpected(export_refused(
            fmt::format("the screenshots would make the document over {} MiB: export fewer runs",
                        kMaxPictures / kMiB)));
      }
      // The limit for a single picture is enforced by the read itself, so it also holds for a file
      // that has grown since it was inspected.
      auto bytes = read_file_below(run.folder, name, kMaxPicture);
      if (!bytes) {
        switch (bytes.error().kind) {
          case LimitedReadError::NotRegularFile:
            return std::unexpected(export_refused(missing));
          case LimitedReadError::TooLarge:
            return std::unexpected(
                export_refused(fmt::format("run {}: the screenshot {} is larger than {} MiB",
                                           run.id, path_text(path), kMaxPicture / kMiB)));
          case LimitedReadError::Io:
            return std::unexpected(export_error(
                ExportErrorKind::Io, fmt::format("run {}: could not read {}: {}", run.id,
                                                 path_text(path), bytes.error().error.message())));
        }
      }
      const auto size_px = png_size(*bytes);
      if (!size_px) {
        return std::unexpected(
            export_refused(fmt::format("run {}: {} is not a PNG image", run.id, path_text(path))));
      }
      doc_run.shots.emplace(
          name, guide_office::ShotImage{std::move(*bytes), size_px->first, size_px->second});
      // Counted per run, so the same name in two runs adds two.
      ++distinct;
    }
    documents.push_back(std::move(doc_run));
  }
  // Has to happen before the list is cleared below, since only pictures still held in shots are
  // counted.
  const auto [steps, pictures] = count_document_parts(documents);

  std::string bytes;
  if (html) {
    bytes = render_guide_html_page(doc_title, documents);
  } else {
    auto docx = guide_office::write_docx(doc_title, documents);
    if (!docx) return std::unexpected(export_refused(docx.error().text()));
    bytes = std::move(*docx);
  }
  // The pictures are in the document now; their own copies are no longer needed.
  documents.clear();
  // The picture total was an estimate without text and markup, so the finished bytes are measured
  // as well.
  if (bytes.size() > kMaxDocument) {
    return std::unexpected(export_refused(
        fmt::format("the document would be {} MiB, over the {} MiB limit: export fewer runs",
                    bytes.size() / kMiB, kMaxDocument / kMiB)));
  }
  const std::string file_name = fmt::format("{}.{}", stem, format);
  const fs::path path = *folder / file_name;
  if (path.native().size() > kMaxPathBytes) {
    return std::unexpected(export_refused(fmt::format("the path {} is too long", path_text(path))));
  }
  if (auto ok = check_export_folder(*folder); !ok) return std::unexpected(ok.error());
  // A document is only ever replaced when this program wrote it, whoever asks for the export.
  auto existing = inspect_path(path);
  if (!existing) return std::unexpected(existing.error());
  // Judges regular files only. A link or a folder at this path passes on to check_file_target,
  // which has its own message for each.
  if (*existing && (*existing)->is_regular && !written_by_export(path)) {
    return std::unexpected(export_refused(fmt::format(
        "{} exists and was not written by guide_export, so it is never replaced (not even with "
        "overwrite); give the document another title or choose another folder",
        path_text(path))));
  }
  if (auto ok = check_file_target(path, overwrite); !ok) return std::unexpected(ok.error());

  ExportTransaction txn;
  // The root is the border that folder creation and file writing refuse to cross, so it must be
  // set before either runs.
  txn.root = *folder;
  if (auto written = write_export_document(txn, *folder, path, bytes, overwrite); !written) {
    return std::unexpected(roll_back_export(txn, written.error(), *folder));
  }
  // Comes only after a successful write, because it deletes the kept copy of a replaced file that
  // a roll-back would need.
  commit_export(txn);

  DocumentExport result;
  result.folder = *folder;
  result.file_name = file_name;
  result.path = path;
  result.title = doc_title;
  // commit_export leaves the lists of created and replaced files filled, so they can still be
  // reported here.
  for (const auto& file : txn.created_files)
    result.created.push_back(relative_display_path(file, *folder));
  for (const auto& file : txn.replaced_files)
    result.replaced.push_back(relative_display_path(file, *folder));
  result.runs = runs.size();
  result.steps = steps;
  result.embedded_pictures = pictures;
  result.document_bytes = bytes.size();
  result.distinct_pictures = distinct;
  return result;
}

}  // namespace velkor::guide_export
