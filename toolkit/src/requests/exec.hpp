#pragma once
// Running one saved request: the arguments of a run, the project configurations it may read,
// the request as it goes to a transport, the rule that says whether a run (or one send) went
// well, and the texts and data a run is told back with.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "model/request_run_record.hpp"
#include "model/saved_request.hpp"
#include "project/config.hpp"
#include "requests/render.hpp"
#include "util/result.hpp"

namespace velkor::requests {

/// The arguments of one run, as the request tool builds them.
struct RequestRunArgs {
  RequestRunArgs() = default;
  model::SavedRequest request;  ///< a pasted request arrives here already imported
  std::optional<std::filesystem::path> project_folder;
  std::vector<std::filesystem::path> added_roots;   ///< the project folders the user added
  std::vector<std::filesystem::path> client_roots;  ///< folders the connected client declared
  std::optional<std::string> env;
  std::map<std::string, std::string> vars;  ///< plain values; they win over env and project
  std::optional<model::Expect> expect;      ///< replaces the request's own for this run
  std::optional<model::Transport> transport;
  std::optional<std::string> tab_id;
  std::optional<std::uint32_t> repeat;  ///< 1 when absent
  bool repeatWrites = false;
  bool insecureTls = false;
  bool from_script = false;  ///< nobody can be asked to confirm anything
};

/// The project configurations one run knows.
struct KnownProjects {
  std::vector<project::ProjectConfig> added;  ///< user-added roots, in their order
  std::vector<project::ProjectConfig> all;    ///< added, then the other known folders
  bool all_readable = true;  ///< false when a known configuration exists but could not be read
};

/// The configurations of the run's folders and the request's own (the default configuration
/// when its folder has none or an unreadable one). Never fails.
struct LoadedProjects {
  KnownProjects known;
  project::ProjectConfig own;
};
LoadedProjects load_known_projects(const RequestRunArgs& args);

/// What a transport gets from `execute_request`.
struct PreparedRequest {
  PreparedRequest() = default;
  RenderedRequest request;  ///< real values; its transport is the chosen one
  MaskedRequest display;
  model::Expect expect;  ///< real values
  std::vector<std::string> secret_names;
  std::vector<std::string> mask;
  KnownProjects projects;
  std::optional<project::EnvConfig> env;
};

/// Whether one send that got an answer went well: the status expectation decides when there is
/// one, else any status below 400.
bool request_sample_ok(const model::Expect& expect, std::uint16_t status);

/// Whether a run went well. One rule for what is answered and what is stored: no error, a
/// response, no failed send, every expectation passed, and — when no status was expected — a
/// status below 400, so a 500 is never taken for a pass even on a record without statistics.
bool request_run_ok(const model::RequestRunRecord& record);

/// How many secret texts of saved requests the process keeps registered (the longest).
inline constexpr std::size_t registered_request_secrets_limit = 512;

/// Every string of the record with the run's secrets masked, however short, and the pattern
/// redactor over it; the record's own structure is left as it is.
void mask_run_record(model::RequestRunRecord& record, const std::vector<std::string>& mask);

/// Runs the request with all its repeats and answers the run record, or why it did not run.
/// Refusals of the transport come back with the run's secrets masked.
Async<Result<model::RequestRunRecord>> execute_request(RequestRunArgs args, host::PageHost& host);

// --- telling a run back ----------------------------------------------------------------------

/// "repeat {n}: min … · median … · p95 … · max … ms · {failed} failed" (+ " (first cold)").
std::string format_repeat_line(const model::RepeatStats& stats);
/// "GET [tab] 200 · 41 ms · 1.5 KB · expects 2/2 PASS", or "GET [tab] failed".
std::string format_run_headline(const model::RequestRunRecord& record);
/// The repeat line and its cold-start note; only for statistics of two samples or more.
std::optional<std::string> repeat_text(const model::RequestRunRecord& record);
/// The error, the redirect location and the failed checks, one per line.
std::string run_details_text(const model::RequestRunRecord& record);
/// The text answer: headline, repeat line, notes and failed checks, then the request line,
/// details and the body cut to `body_chars` characters, fenced as untrusted page content.
std::string request_run_text(const model::RequestRunRecord& record, std::size_t body_chars);
/// The data answer: the whole record with "status", "ok", "ms", "size", "headers", "body",
/// "expects", "headline", "repeat" and "runId" (when given) on top.
json::Value request_run_data(const model::RequestRunRecord& record,
                             const std::optional<std::string>& run_id);

}  // namespace velkor::requests
