/*
 * Turns a stored run into a Markdown report and a JSON record and writes both into the project's
 * exports folder. The export checks that the run belongs to the project, masks secrets in its JSON
 * form, reads that back into a run and builds both files from the copy. The report is put together
 * from blocks that read the loosely typed outcome through small lookups, where a missing or
 * wrongly typed field gives a fallback instead of an error. Helpers escape cell text and size code
 * fences so that recorded text does not end a row or a fence early.
 */
#include "requests/evidence.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "json/value.hpp"
#include "project/gitstate.hpp"
#include "requests/history.hpp"
#include "runs/run_export.hpp"
#include "runs/run_folders.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/unicode.hpp"

namespace velkor::requests {
namespace fs = std::filesystem;
namespace {

// The file count and the size per file (40 * 1024 * 1024 bytes) are checked before anything is
// written; a file above the size is refused, not cut.
constexpr std::size_t kMaxExportFiles = 400;
constexpr std::uint64_t kMaxExportFileBytes = 41943040;
// Counted in bytes of the body as shown, after any JSON has been pretty-printed.
constexpr std::size_t kBodyLimit = 8192;
// Caps the header, sample and assertion tables separately; rows past it are dropped without a note
// in the report.
constexpr std::size_t kMaxRows = 60;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
constexpr std::string_view kDot = " \xC2\xB7 ";

// --- typed looks into the outcome: another JSON type counts as absent ---------------------------

const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_at(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool true_at(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

// A negative number or one with a fraction is not stored as unsigned, so it counts as absent and
// the caller's fallback applies.
std::optional<std::uint64_t> unsigned_at(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

std::optional<double> number_at(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// Items that are no strings are skipped, so the result can be shorter than the array.
std::vector<std::string> strings_at(const json::Value& object, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* v = member(object, key);
  if (!v || !v->is_array()) return out;
  for (const auto& item : *v) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Units step by 1024, with one decimal from KB up: 1536 gives "1.5 KB".
std::string size_text(std::uint64_t size) {
  if (size < 1024) return fmt::format("{} B", size);
  if (size < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(size) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(size) / 1048576.0);
}

std::string ms_text(std::optional<double> ms) {
  return ms ? fmt::format("{:.1f}", *ms) : std::string("n/a");
}

// Moves a byte limit back to the start of a UTF-8 character, so a cut never leaves half of one.
// Continuation bytes have the form 10xxxxxx. In "aé" (3 bytes) with limit 2, byte 2 is a
// continuation and byte 1 is a lead byte, so the cut is 1 and "a" remains.
std::size_t char_boundary_before(std::string_view text, std::size_t limit) {
  if (limit >= text.size()) return text.size();
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::string header_rows(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size() && i < kMaxRows; ++i) {
    out += fmt::format("| Header `{}` | {} |\n", markdown_cell_text(pairs[i].first, 80),
                       markdown_cell_text(pairs[i].second, 300));
  }
  return out;
}

std::string head_block(const model::StoredRun& run, const json::Value& outcome) {
  std::string out = fmt::format("# Request run: {}\n\n", markdown_cell_text(run.name, 120));
  out += fmt::format("- **Result:** {}\n", run.passed ? "PASS" : "FAIL");
  // A request that was never saved has no id, so its name stands in; the replay block treats that
  // case separately.
  const std::string id = markdown_cell_text(run.requestId.value_or(run.name), 120);
  const std::string ticket =
      run.ticket ? fmt::format("{}{}", kDot, markdown_cell_text(*run.ticket, 80)) : std::string();
  out += fmt::format("- **Request:** `{}`{}\n", id, ticket);
  const auto target = string_at(outcome, "target");
  out += fmt::format("- **Env:** {}{}**Transport:** {}{}**Target:** {}\n",
                     string_at(outcome, "env").value_or("none"), kDot,
                     string_at(outcome, "transport").value_or("?"), kDot,
                     target ? markdown_cell_text(*target, 80) : std::string("?"));
  out += fmt::format("- **Date:** {}\n", util::format_utc_time(run.at));
  out += fmt::format("- **Velkor:** {}\n", run.velkorVersion);
  out += fmt::format("- **Git:** {}\n",
                     run.git ? project::git_state_summary(*run.git) : "not a git repository");
  out += fmt::format("- **Run:** `{}`\n", run.runId);
  if (true_at(outcome, "confirmed")) {
    out += "- **Confirmed:** a person approved this write on a protected env\n";
  }
  out += fmt::format("\n> {}\n\n", markdown_cell_text(run.headline, 400));
  return out;
}

std::string request_block(const json::Value& outcome) {
  const json::Value* request = member(outcome, "request");
  // Without a request in the outcome this binds to a temporary null, which the reference keeps
  // alive to the end of the function. Lookups on null answer absent, so the rows show "?" and the
  // block still renders.
  const json::Value& req = request ? *request : json::Value();
  std::string out = "## Request\n\n| Field | Value |\n|---|---|\n";
  const auto method = string_at(req, "method");
  const auto url = string_at(req, "url");
  out += fmt::format("| Method | {} |\n", method ? markdown_cell_text(*method, 16) : "?");
  out += fmt::format("| URL | {} |\n", url ? markdown_cell_text(*url, 400) : "?");
  out += header_rows(header_pairs_at(outcome, "/request/headers"));
  const auto secrets = strings_at(outcome, "secret_vars");
  // Lists the variables' names only, so a reader knows what to supply when repeating the request.
  if (!secrets.empty()) {
    out += fmt::format("| Secret variables | {} (values are never shown) |\n",
                       markdown_cell_text(fmt::format("{}", fmt::join(secrets, ", ")), 300));
  }
  out += "\n";
  if (const auto body = string_at(req, "body"); body && !body->empty()) {
    const EvidenceBody shown = prepare_evidence_body(*body);
    out += "Request body:\n\n";
    out += fenced_code_block(shown.info, shown.text);
    if (shown.cut) out += "\n_(cut)_\n";
  }
  return out;
}

std::string response_block(const json::Value& outcome) {
  std::string out = "\n## Response\n\n";
  const json::Value* response = member(outcome, "response");
  // Without a response object the block holds just the recorded error, or a stock phrase when
  // there is none, and the tables below are skipped.
  if (!response || !response->is_object()) {
    const auto error = string_at(outcome, "error");
    out += fmt::format("No response: {}\n",
                       markdown_cell_text(error.value_or("nothing answered"), 400));
    return out;
  }
  const json::Value& res = *response;
  const std::uint64_t size = unsigned_at(res, "size").value_or(0);
  out += "| Field | Value |\n|---|---|\n";
  out += fmt::format("| Status | {} |\n", unsigned_at(res, "status").value_or(0));
  out += fmt::format("| Size | {} |\n", size_text(size));
  if (const auto ip = string_at(res, "remote_ip")) {
    out += fmt::format("| Remote | {} |\n", markdown_cell_text(*ip, 64));
  }
  if (true_at(res, "redirected")) {
    const auto location = string_at(res, "location");
    out += fmt::format("| Redirect | to {} (not followed) |\n",
                       location ? markdown_cell_text(*location, 300) : std::string("?"));
  }
  out += header_rows(header_pairs_at(res, "/headers"));
  out += "\n";
  const auto body = string_at(res, "body");
  // Tested before the body text, so a body marked binary is never printed even if the outcome
  // carries text for it.
  if (true_at(res, "binary")) {
    out += "_The body is binary and is not shown._\n";
  } else if (body && !body->empty()) {
    const EvidenceBody shown = prepare_evidence_body(*body);
    out += fenced_code_block(shown.info, shown.text);
    // Either cut brings the note: the limit applied here, or the flag already recorded in the
    // outcome. The total comes from the recorded size, because the text at hand may be shorter
    // than what was received.
    if (shown.cut || true_at(res, "truncated")) {
      out += fmt::format("\n_(cut: the first {} of {})_\n", size_text(shown.text.size()),
                         size_text(size));
    }
  } else {
    out += "_The body is empty._\n";
  }
  return out;
}

std::string timings_block(const model::StoredRun& run, const json::Value& outcome) {
  std::string out = "\n## Timings\n\n";
  const json::Value* timings = member(outcome, "timings");
  // The table appears whenever there is a timings object; a single missing figure shows as "n/a"
  // and does not drop its row.
  if (timings && timings->is_object()) {
    out += "| Metric | ms |\n|---|---|\n";
    out += fmt::format(
        "| DNS | {} |\n| Time to first byte | {} |\n| Download | {} |\n| Total | {} |\n",
        ms_text(number_at(*timings, "dns_ms")), ms_text(number_at(*timings, "ttfb_ms")),
        ms_text(number_at(*timings, "download_ms")), ms_text(number_at(*timings, "total_ms")));
  } else {
    out += "No timings: nothing answered.\n";
  }
  if (run.repeatLine) out += fmt::format("\n{}\n", markdown_cell_text(*run.repeatLine, 300));
  const json::Value* samples = member(outcome, "samples");
  // One sample would only repeat the run already shown, so the table needs at least two.
  if (samples && samples->is_array() && samples->size() >= 2) {
    out += "\n| # | Status | ms | OK |\n|---|---|---|---|\n";
    for (std::size_t i = 0; i < samples->size() && i < kMaxRows; ++i) {
      const json::Value& sample = (*samples)[i];
      const auto status = unsigned_at(sample, "status");
      out += fmt::format("| {} | {} | {} | {} |\n", i + 1,
                         status ? std::to_string(*status) : std::string("-"),
                         ms_text(number_at(sample, "ms")), true_at(sample, "ok") ? "yes" : "no");
    }
  }
  return out;
}

std::string assertions_block(const json::Value& outcome) {
  std::string out = "\n## Assertions\n\n";
  const json::Value* expects = member(outcome, "expects");
  if (expects && expects->is_array() && !expects->empty()) {
    out += "| Check | Result | Detail |\n|---|---|---|\n";
    for (std::size_t i = 0; i < expects->size() && i < kMaxRows; ++i) {
      const json::Value& item = (*expects)[i];
      out += fmt::format("| {} | {} | {} |\n",
                         markdown_cell_text(string_at(item, "check").value_or("?"), 120),
                         true_at(item, "pass") ? "PASS" : "FAIL",
                         markdown_cell_text(string_at(item, "detail").value_or(""), 300));
    }
  } else {
    out += "No assertions saved with this request.\n";
  }
  const auto notes = strings_at(outcome, "notes");
  if (!notes.empty()) {
    out += "\n## Notes\n\n";
    for (const auto& note : notes) out += fmt::format("- {}\n", markdown_cell_text(note, 400));
  }
  return out;
}

// Builds the call as text: id "login" and env "staging" give request_run({"id": "login", "env":
// "staging"}). Both values are quoted as JSON strings, so quotes or backslashes in them cannot
// break the call. The curl part depends only on the stored command and can appear for an unsaved
// request too.
std::string replay_block(const model::StoredRun& run, const json::Value& outcome) {
  std::string out = "\n## Replay\n\n";
  if (!run.requestId) {
    out += "This request was not saved, so it has no id to replay by.\n";
  } else {
    std::string line = "request_run({\"id\": " + util::json_quote_string(*run.requestId);
    if (const auto env = string_at(outcome, "env")) {
      line += ", \"env\": " + util::json_quote_string(*env);
    }
    line += "})";
    out += "With Velkor's MCP:\n\n";
    out += fenced_code_block("", line);
  }
  if (run.curl) {
    out +=
        "\nWith curl (the `{{variables}}` are not resolved: fill them in; secrets are never "
        "written here):\n\n";
    out += fenced_code_block("bash", *run.curl);
  }
  return out;
}

}  // namespace

// Writes a set of files into the folder of one run. All names and sizes are checked before the
// disk is touched, but the writes are not one transaction: if a later file fails, the earlier ones
// stay in place and the caller gets just the error.
Result<ExportedFolder> write_export_folder(std::string_view run_id,
                                           const std::vector<ExportFile>& files,
                                           const fs::path& exports, const fs::path& project_root) {
  // The id is handed on to name the run's folder, so it must have the form of a run id before any
  // path is made from it.
  if (!runs::is_run_id(run_id)) return fail("not a run id");
  // An empty list is refused as well, so a successful result names at least one file.
  const bool allowed =
      !files.empty() && files.size() <= kMaxExportFiles &&
      std::all_of(files.begin(), files.end(), [](const ExportFile& file) {
        return runs::is_export_file_name(file.name) && file.contents.size() <= kMaxExportFileBytes;
      });
  if (!allowed) return fail("the export has a file name or size that is not allowed");

  auto place = runs::resolve_exports_place(exports, project_root);
  if (!place) return std::unexpected(place.error());
  auto folder = runs::open_export_folder(*place, run_id);
  if (!folder) return std::unexpected(folder.error());

  ExportedFolder written{*folder, {}, 0};
  for (const ExportFile& file : files) {
    if (auto put = runs::replace_export_file(*folder, file.name, file.contents); !put) {
      return std::unexpected(put.error());
    }
    // Recorded after the file is in place, so the names and the byte count describe what was
    // written.
    written.files.push_back(file.name);
    written.bytes += file.contents.size();
  }
  return written;
}

std::string joined_path_text(const fs::path& folder, std::string_view name) {
  return util::utf8_lossy((folder / std::string(name)).native());
}

std::string evidence_hint_line(const std::optional<std::string>& ticket) {
  return fmt::format("paste evidence.md into {}", ticket ? *ticket : "the issue");
}

// Makes text fit one table cell: control characters, line breaks among them, become spaces, and a
// pipe is escaped, since either would end the cell or the row. The limit counts input characters,
// not the added backslashes: "a|b" with a limit of 2 gives "a\|" and the ellipsis.
std::string markdown_cell_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t count = 0;
  bool more = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = util::next_scalar(text, pos);
    // Tested before the character is counted, so a text of exactly max_chars gets no ellipsis.
    if (count == max_chars) {
      more = true;
      break;
    }
    ++count;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U' ';
    if (c == U'|') {
      out += "\\|";
    } else {
      util::append_scalar(out, c);
    }
  }
  if (more) out += kEllipsis;
  return out;
}

EvidenceBody prepare_evidence_body(std::string_view text) {
  EvidenceBody body;
  auto parsed = json::parse(text);
  // Only objects and arrays are reprinted; a bare 42 or a quoted string is valid JSON too but is
  // shown as received.
  if (parsed && parsed->is_structured()) {
    body.text = model::value_to_pretty_json(*parsed);
    body.info = "json";
  } else {
    body.text = std::string(text);
    body.info = "text";
  }
  // The cut comes after the reprint, so a compact body below the limit can still be cut once
  // indentation makes it longer. A cut JSON text keeps the "json" label although it no longer
  // parses.
  if (body.text.size() > kBodyLimit) {
    body.text.resize(char_boundary_before(body.text, kBodyLimit));
    body.cut = true;
  }
  return body;
}

// The fence must be longer than the longest run of backticks inside, or the text would close it
// early. A text containing three in a row gets a fence of four; one without backticks gets the
// usual three.
std::string fenced_code_block(std::string_view info, std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
  return fmt::format("{}{}\n{}\n{}\n", fence, info, text, fence);
}

// Expects an array of [name, value] pairs, such as [["accept","text/html"]], and keeps their order
// and duplicates. Entries of another shape are skipped.
std::vector<std::pair<std::string, std::string>> header_pairs_at(const json::Value& value,
                                                                 std::string_view pointer) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const json::Value* found = nullptr;
  // A malformed pointer throws; that is answered like a missing value, with an empty list.
  try {
    const json::Value::json_pointer ptr{std::string(pointer)};
    if (value.contains(ptr)) found = &value.at(ptr);
  } catch (const json::Value::exception&) {
    return pairs;
  }
  if (!found || !found->is_array()) return pairs;
  for (const auto& item : *found) {
    if (item.is_array() && item.size() >= 2 && item[0].is_string() && item[1].is_string()) {
      pairs.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
    }
  }
  return pairs;
}

std::string render_evidence_markdown(const model::StoredRun& run) {
  const json::Value& outcome = run.outcome;
  std::string out = head_block(run, outcome);
  out += request_block(outcome);
  out += response_block(outcome);
  out += timings_block(run, outcome);
  out += assertions_block(outcome);
  out += replay_block(run, outcome);
  return out;
}

Result<RequestEvidenceExport> export_request_evidence(const model::StoredRun& run,
                                                      const fs::path& project_root) {
  // Both tests come before masking and writing. The project is compared as exact text, and a run
  // with no recorded project is refused like one from another folder.
  if (!runs::is_run_id(run.runId)) return fail("not a request run id");
  if (!run.project || *run.project != path_text(project_root)) {
    return fail(
        "this run was made in another project (or before runs recorded theirs): export it into "
        "the project it ran in");
  }
  // Only the masked copy is used from here on, so an edited run.json that carries a credential
  // does not reach the files.
  auto masked =
      model::read_stored_run_from_value(mask_secrets_in_json(model::stored_run_to_value(run), {}));
  // Masking changes the JSON, so the result must still read back as a valid run; if it does not,
  // the export stops before any file is written.
  if (!masked) return std::unexpected(masked.error());

  const std::string markdown = render_evidence_markdown(*masked);
  json::Value record = model::stored_run_to_value(*masked);
  if (record.is_object()) {
    // Both keys are present in the record even when there is nothing to replay: null marks a run
    // without a curl command or a saved request.
    record["replay"] = json::Value{
        {"curl", masked->curl ? json::Value(*masked->curl) : json::Value(nullptr)},
        {"request", masked->requestId ? json::Value(*masked->requestId) : json::Value(nullptr)}};
    record["panel"] = nullptr;
  }
  std::vector<ExportFile> files{{"evidence.md", markdown},
                                {"evidence.json", model::value_to_pretty_json(record)}};
  // The id is taken from the masked copy and checked again inside the call, so an id altered by
  // masking is refused there.
  auto written = write_export_folder(
      masked->runId, files, project_root / ".velkor" / "exports" / "requests", project_root);
  if (!written) return std::unexpected(written.error());

  RequestEvidenceExport result;
  result.run_id = masked->runId;
  result.dir = util::utf8_lossy(written->folder.native());
  result.markdown_path = joined_path_text(written->folder, "evidence.md");
  result.json_path = joined_path_text(written->folder, "evidence.json");
  result.files = written->files;
  result.bytes = written->bytes;
  // Three lines: the headline, the path of the report, and the hint that names the ticket, or "the
  // issue" when there is none.
  result.summary = fmt::format("{}\nevidence: {}\n{}", masked->headline, result.markdown_path,
                               evidence_hint_line(masked->ticket));
  return result;
}

}  // namespace velkor::requests
