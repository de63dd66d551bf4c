/*
 * Gives a collection run its stored and readable forms: JSON, an HTML page and a plain-text
 * summary. write_collection_report joins them: it makes the report folder, notes the folder's id
 * and paths in the record, writes report.json and report.html from that record and then prunes
 * older folders. The renderers take the counters as they stand, so tally_collection_counts has to
 * run after the last status change and before them. Nothing is kept in memory between calls.
 */
#include "collections/record.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "json/value_fwd.hpp"
#include "runs/report_html.hpp"
#include "runs/run_folders.hpp"
#include "util/digest.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/unicode.hpp"

namespace velkor::collections {
namespace fs = std::filesystem;

namespace {

// The members marked defaulted are exactly the optional ones of the struct; a skipped test, for
// example, has no runId. A member added to the struct needs a field here to reach report.json.
constexpr auto entry_json = json::record<CollectionTestEntry>(
    "CollectionTestEntry",  //
    json::field("id", &CollectionTestEntry::id), json::field("name", &CollectionTestEntry::name),
    json::field("readOnly", &CollectionTestEntry::readOnly),
    json::field("status", &CollectionTestEntry::status),
    json::field("runId", &CollectionTestEntry::runId).defaulted(),
    json::field("replayId", &CollectionTestEntry::replayId).defaulted(),
    json::field("reportPath", &CollectionTestEntry::reportPath).defaulted(),
    json::field("durationMs", &CollectionTestEntry::durationMs),
    json::field("reason", &CollectionTestEntry::reason).defaulted(),
    json::field("viewport", &CollectionTestEntry::viewport).defaulted());

constexpr auto run_json = json::record<CollectionRun>(
    "CollectionRun",  //
    json::field("version", &CollectionRun::version),
    json::field("collectionRunId", &CollectionRun::collectionRunId),
    json::field("reportId", &CollectionRun::reportId).defaulted(),
    json::field("collectionId", &CollectionRun::collectionId),
    json::field("name", &CollectionRun::name),
    json::field("projectRoot", &CollectionRun::projectRoot),
    json::field("env", &CollectionRun::env).defaulted(),
    json::field("baseUrl", &CollectionRun::baseUrl).defaulted(),
    json::field("protected", &CollectionRun::isProtected),
    json::field("status", &CollectionRun::status),
    json::field("tabId", &CollectionRun::tabId).defaulted(),
    json::field("current", &CollectionRun::current), json::field("total", &CollectionRun::total),
    json::field("passed", &CollectionRun::passed), json::field("failed", &CollectionRun::failed),
    json::field("skipped", &CollectionRun::skipped),
    json::field("perTest", &CollectionRun::perTest),
    json::field("startedAt", &CollectionRun::startedAt),
    json::field("endedAt", &CollectionRun::endedAt).defaulted(),
    json::field("durationMs", &CollectionRun::durationMs),
    json::field("startedBy", &CollectionRun::startedBy).defaulted(),
    json::field("reportHtml", &CollectionRun::reportHtml),
    json::field("reportJson", &CollectionRun::reportJson), json::field("ts", &CollectionRun::ts));

// Enters the page as a format argument, not as part of the format string, so its braces stay
// single. Badge classes are the status words themselves; pending and skipped have no rule and keep
// the muted background.
constexpr std::string_view kStyle =
    ":root{--bg:#0f1115;--card:#171a21;--line:#2a2f3a;--text:#e7e9ee;--muted:#9aa3b2;"
    "--ok:#2fb67c;--bad:#e5484d;--run:#d4a72c}"
    "@media (prefers-color-scheme: light){:root{--bg:#f6f7f9;--card:#fff;--line:#e2e5ea;"
    "--text:#16181d;--muted:#5d6675}}"
    "*{box-sizing:border-box}"
    "body{margin:0;background:var(--bg);color:var(--text);font:14px/1.5 system-ui,sans-serif}"
    "main{max-width:1000px;margin:0 auto;padding:24px}h1{font-size:22px}"
    ".meta{color:var(--muted);font-size:13px}"
    ".badge{display:inline-block;border-radius:999px;padding:2px 10px;font-weight:600;"
    "font-size:12px;color:#fff;background:var(--muted)}"
    ".badge.passed{background:var(--ok)}.badge.failed{background:var(--bad)}"
    ".badge.stopped,.badge.running{background:var(--run)}"
    ".summary{display:flex;flex-wrap:wrap;gap:12px;margin:16px 0 24px}"
    ".stat{background:var(--card);border:1px solid var(--line);border-radius:10px;"
    "padding:10px 16px;min-width:110px}.stat b{display:block;font-size:20px}"
    "table{width:100%;border-collapse:collapse;background:var(--card);border:1px solid "
    "var(--line);border-radius:10px}"
    "th,td{border-bottom:1px solid var(--line);padding:8px 10px;text-align:left;"
    "vertical-align:top}"
    "th{color:var(--muted);font-size:12px;text-transform:uppercase;letter-spacing:.04em}"
    ".why{color:var(--muted);font-size:12px}a{color:inherit}"
    "footer{color:var(--muted);font-size:12px;margin-top:24px}";

// A POSIX path is bytes that need not be UTF-8, but JSON text must be. Files are opened through
// the path itself, not this text.
std::string shown(const fs::path& path) {
  return util::utf8_lossy(path.native());
}

// The path from `from` to `to`, both made absolute and canonical as far as they exist, so that
// the page's links follow wherever the test runs really are.
std::string relative_link(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(fs::absolute(from, ec), ec);
  const fs::path b = fs::weakly_canonical(fs::absolute(to, ec), ec);
  // Compares the paths as text only, which is why symlinks are resolved first. From
  // /s/collection-runs/x to /s/test-runs it gives ../../test-runs. It is empty when no relative
  // path exists, and the absolute target takes its place.
  fs::path rel = b.lexically_relative(a);
  if (rel.empty()) rel = b;
  // The loop below drops a final slash because the page puts its own between this link and the run
  // id; a lone / stays.
  std::string text = rel.generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // A folder name may hold anything a file name may; in a link only the separators stay bare.
  std::string link;
  // Read as unsigned, a byte above 0x7F formats as two hex digits and not as a negative number: é,
  // two bytes in UTF-8, becomes %C3%A9.
  for (const unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    link += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
  }
  return link;
}

}  // namespace

VELKOR_JSON_RECORD_DEFINE(CollectionTestEntry, entry_json)
VELKOR_JSON_RECORD_DEFINE(CollectionRun, run_json)

std::string new_collection_run_id() {
  // run_item_replay_id strips this same prefix, so the two must change together. Nothing here
  // compares the id with earlier ones.
  return "col-" + util::hex_lower(util::random_bytes(6));
}

void tally_collection_counts(CollectionRun& run) {
  // Starting from zero lets the run loop call this after each outcome. Pending, running and
  // stopped entries count nowhere: one passed, one stopped and one skipped entry give 1, 0 and 1
  // out of a total of 3.
  run.passed = run.failed = run.skipped = 0;
  for (const auto& entry : run.perTest) {
    if (entry.status == "passed") ++run.passed;
    if (entry.status == "failed") ++run.failed;
    if (entry.status == "skipped") ++run.skipped;
  }
}

fs::path collection_runs_dir(const fs::path& state_dir) {
  return state_dir / "collection-runs";
}

std::string collection_run_json(const CollectionRun& run) {
  return json::to_text(run, json::Style::pretty);
}

json::Value collection_run_value(const CollectionRun& run) {
  return json::to_value(run);
}

// Changes run even when it fails later: once the folder exists, its id and both paths are set. A
// caller that must not keep paths to unwritten files passes a copy, as run_collection_tests does.
Result<fs::path> write_collection_report(const fs::path& collections_dir, const fs::path& runs_dir,
                                         CollectionRun& run) {
  auto made = runs::create_run_folder(collections_dir, run.startedAt, run.collectionId);
  if (!made) {
    return fail(
        fmt::format("could not create {}: {}", shown(collections_dir), made.error().message()));
  }
  // Set before the record is turned into text, so that report.json holds its own id and paths.
  run.reportId = made->id;
  run.reportHtml = shown(made->folder / "report.html");
  run.reportJson = shown(made->folder / "report.json");
  if (auto error =
          util::write_file_atomic(made->folder / "report.json", collection_run_json(run))) {
    return fail(fmt::format("could not write {}: {}", run.reportJson, error.message()));
  }
  // Starts from the new folder and not its parent, since a browser resolves links from the folder
  // of the page.
  const std::string page =
      render_collection_report_html(run, relative_link(made->folder, runs_dir));
  if (auto error = util::write_file_atomic(made->folder / "report.html", page)) {
    return fail(fmt::format("could not write {}: {}", run.reportHtml, error.message()));
  }
  // Reached only when both files are written, so a failed write removes no older report.
  runs::prune_run_folders(collections_dir, kCollectionReportsKept, made->id);
  return made->folder;
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  std::size_t pos = 0;
  // Takes a whole code point, not a byte, so é becomes É. pos then stands behind it, and the rest
  // is copied unchanged.
  const char32_t first = util::next_scalar(text, pos);
  std::string out;
  util::append_scalar(out, static_cast<char32_t>(utf8proc_toupper(static_cast<int32_t>(first))));
  out.append(text.substr(pos));
  return out;
}

std::string collection_duration_text(std::uint64_t ms) {
  if (ms <= 999) return fmt::format("{} ms", ms);
  // Tenths of a second rounded half up on the integer itself: a binary float holds 1.15 as
  // 1.1499…, which would show 1150 ms as 1.1 s.
  const std::uint64_t tenths = ms / 100 + (ms % 100 >= 50 ? 1 : 0);
  // 1150 ms is 11 tenths plus 1 for the remaining 50, shown as 1.2 s; 61249 ms leaves 49 and stays
  // at 61.2 s. Rounding before the split lets 1950 ms carry over to 2.0 s.
  return fmt::format("{}.{} s", tenths / 10, tenths % 10);
}

// Apart from the run id, which is checked instead, texts from the record pass through esc before
// they enter the markup. A new text member needs the same, or a < in it would break the page.
std::string render_collection_report_html(const CollectionRun& run, std::string_view runs_link) {
  const auto esc = [](std::string_view text) { return runs::html_escape(text); };
  std::string page = fmt::format(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><title>Collection: {}</title><style>{}"
      "</style></head><body><main>",
      esc(run.name), kStyle);
  page += fmt::format("<h1>{} <span class=\"badge {}\">{}</span></h1>", esc(run.name),
                      esc(run.status), esc(capitalize_first(run.status)));
  page += fmt::format("<div class=\"meta\">Collection <code>{}</code> · env {}{} · {} · {}</div>",
                      esc(run.collectionId), esc(run.env.value_or("(test default)")),
                      run.isProtected ? " (protected: readOnly tests only)" : "",
                      esc(util::format_utc_time(run.startedAt)),
                      esc(collection_duration_text(run.durationMs)));
  if (run.baseUrl) page += fmt::format("<div class=\"meta\">Base URL {}</div>", esc(*run.baseUrl));
  if (run.startedBy) {
    page += fmt::format("<div class=\"meta\">Started by {}</div>", esc(*run.startedBy));
  }
  page += fmt::format(
      "<div class=\"summary\"><div class=\"stat\"><b>{}</b>Tests</div><div "
      "class=\"stat\"><b>{}</b>Passed</div><div class=\"stat\"><b>{}</b>Failed</div><div "
      "class=\"stat\"><b>{}</b>Skipped</div></div>",
      run.total, run.passed, run.failed, run.skipped);
  page +=
      "<table><thead><tr><th>#</th><th>Test</th><th>Status</th><th>Duration</th><th>Report</th>"
      "</tr></thead><tbody>";
  const std::string base = esc(runs_link);
  for (std::size_t i = 0; i < run.perTest.size(); ++i) {
    const CollectionTestEntry& e = run.perTest[i];
    const std::string label = e.viewport ? esc(e.id) + " [" + esc(*e.viewport) + "]" : esc(e.id);
    const std::string reason =
        e.reason ? fmt::format("<div class=\"why\">{}</div>", esc(*e.reason)) : "";
    // The id enters the link and its text unescaped, so only one that is_run_id accepts gets
    // there. An entry without a run, such as a skipped one, shows a dash.
    const std::string link =
        e.runId && runs::is_run_id(*e.runId)
            ? fmt::format("<a href=\"{}/{}/report.html\">{}</a>", base, *e.runId, *e.runId)
            : "—";
    // i + 1 is also the entry's number in the text summary and at the end of its replay id.
    page += fmt::format(
        "<tr><td>{}</td><td>{}<div class=\"why\"><code>{}</code>{}</div>{}</td><td><span "
        "class=\"badge {}\">{}</span></td><td>{}</td><td>{}</td></tr>",
        i + 1, esc(e.name), label, e.readOnly ? " · readOnly" : "", reason, esc(e.status),
        esc(capitalize_first(e.status)), esc(collection_duration_text(e.durationMs)), link);
  }
  page +=
      "</tbody></table><footer>Written by Velkor. Each test links to its own report (steps, "
      "screenshots, failing requests).</footer></main></body></html>";
  return page;
}

std::string collection_run_text(const CollectionRun& run) {
  std::string text = fmt::format(
      "collection {} «{}» on env {}{}: {} — {} passed, {} failed, "
      "{} skipped of {}",
      run.collectionId, run.name, run.env.value_or("(test default)"),
      run.isProtected ? " (protected)" : "", run.status, run.passed, run.failed, run.skipped,
      run.total);
  for (std::size_t i = 0; i < run.perTest.size(); ++i) {
    const CollectionTestEntry& e = run.perTest[i];
    const std::string label = e.viewport ? fmt::format("{} [{}]", e.id, *e.viewport) : e.id;
    text += fmt::format("\n{}. {} {} {}ms", i + 1, label, e.status, e.durationMs);
    if (e.runId) text += " run " + *e.runId;
    // Shortened for the summary alone; the record keeps the reason as stored. Counting code points
    // keeps a character from being cut in two.
    if (e.reason) text += " — " + std::string(util::first_scalars(*e.reason, 300));
  }
  // Still empty when no report could be written, and then the summary has no such line.
  if (!run.reportHtml.empty()) text += "\nreport: " + run.reportHtml;
  return text;
}

json::Value collection_run_result(const CollectionRun& run) {
  json::Value value = collection_run_value(run);
  // This and next are added to the value and not to the struct, so report.json does not hold them.
  value["summary"] = collection_run_text(run);
  value["next"] =
      "test_run_get(perTest[i].runId) shows a test's steps and evidence; test_history({id, "
      "env}) its earlier runs.";
  return value;
}

}  // namespace velkor::collections
