/*
 * Builds the doctor's report as rows, each with an area, a name, a level and a detail, then prints
 * them as a table or a JSON document and returns the exit code worked out from them. run_doctor
 * reads the project first, then checks the engines, and last runs the probe if it was asked for
 * and the engine step left a plan. Problems become rows instead of ending the run, so a broken
 * project does not hide the state of the engines. Engine programs are asked for their version as
 * child processes with a time limit.
 */
#include "doctor/command.hpp"

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <ostream>

#include "doctor/probe.hpp"
#include "engine/discovery.hpp"
#include "engine/launch.hpp"
#include "project.hpp"
#include "redact/redact.hpp"
#include "util/own_strand.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::doctor {
namespace asio = boost::asio;
using engine::sleep_for;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

namespace {

// Covers one whole question: start, output and exit. The two engine programs are asked one after
// the other, so together they can hold the report up for about ten seconds.
constexpr auto kVersionLimit = std::chrono::seconds(5);
constexpr std::size_t kVersionLineChars = 120;
// A version question needs a line; more output is read and dropped.
constexpr std::size_t kVersionOutputKept = 65536;
constexpr std::string_view kSecretsFile = ".velkor/secrets.local.json";

// For display only: a POSIX path may hold bytes that are not UTF-8, and the replaced text may no
// longer name the file.
std::string shown(const fs::path& path) {
  return util::utf8_lossy(path.string());
}

std::string with_hint(const std::string& message, const std::optional<std::string>& hint) {
  return hint ? message + " — " + *hint : message;
}

DoctorCheck row(CheckArea area, std::string name, CheckLevel level, std::string detail) {
  return DoctorCheck{area, std::move(name), level, std::move(detail)};
}

std::string config_detail(const project::ProjectConfig& config) {
  std::string detail;
  if (config.envs.empty()) {
    detail = "no envs";
  } else {
    detail = "envs: ";
    bool first = true;
    for (const auto& [name, env] : config.envs) {
      if (!first) detail += ", ";
      first = false;
      detail += name + " " + env.base_url.href;
    }
  }
  for (const auto& warning : config.warnings) detail += "; " + warning;
  return detail;
}

// Adds one row for each secret reference, so a credential with two secret fields gives two rows. A
// reference that cannot be read is only a warning, while a secrets file that git does not ignore
// is a failure with code 2.
void credential_rows(const runner::TestProject& project, std::vector<DoctorCheck>& rows) {
  project::LocalSecrets local(project.root);
  for (const auto& [name, credential] : project.config.credentials) {
    for (const auto& [field, ref] : project::credential_secret_refs(credential)) {
      // Only whether the secret can be read is told: its value is never looked at here.
      auto problem = runner::check_cli_secret_ref(local, name, field, *ref);
      std::string row_name = "credential " + name + "." + field;
      if (problem) {
        rows.push_back(row(CheckArea::credentials, std::move(row_name), CheckLevel::warn(),
                           std::move(*problem)));
      } else {
        rows.push_back(
            row(CheckArea::credentials, std::move(row_name), CheckLevel::ok(),
                std::string(project::secret_kind_name(ref->kind)) + " reference resolves here"));
      }
    }
  }
  // The file is checked even when the config names no credentials; if it does not exist, it gets
  // no row.
  if (!project::local_secrets_file_exists(project.root)) return;
  if (project::secrets_file_not_git_ignored(project.root)) {
    rows.push_back(row(
        CheckArea::credentials, std::string(kSecretsFile), CheckLevel::fail(2),
        "exists but is NOT ignored by git: add " + std::string(kSecretsFile) + " to .gitignore"));
  } else {
    rows.push_back(row(CheckArea::credentials, std::string(kSecretsFile), CheckLevel::ok(),
                       "exists and is gitignored"));
  }
}

// Everything the pipe gives until its end, the first kVersionOutputKept bytes kept; nothing
// on a read error.
asio::awaitable<std::optional<std::string>> read_to_end(asio::posix::stream_descriptor& pipe) {
  std::string kept;
  std::array<char, 8192> buffer{};
  while (true) {
    // as_tuple hands the error back as a value instead of throwing, so the end of the stream can
    // be told from a real failure below.
    auto got =
        co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    const auto ec = std::get<0>(got);
    const std::size_t n = std::get<1>(got);
    // Past the limit the loop still reads, because a child blocked on a full pipe would never
    // exit. With 65000 bytes kept and 8192 just read, only 536 more are appended; the size test
    // keeps the subtraction from wrapping.
    if (n > 0 && kept.size() < kVersionOutputKept)
      kept.append(buffer.data(), std::min(n, kVersionOutputKept - kept.size()));
    // Asio reports a normal end as an error code, so this test must come before the general one,
    // or every complete read would count as failed.
    if (ec == asio::error::eof) co_return kept;
    if (ec == asio::error::interrupted) continue;
    if (ec) co_return std::nullopt;
  }
}

std::string engine_row_detail(const fs::path& program, const std::optional<std::string>& version) {
  return shown(program) + " (" + (version ? *version : std::string("version unknown")) + ")";
}

// The row of one engine program: found (a program that does not tell its version counts as
// found), or not found and why that matters.
asio::awaitable<DoctorCheck> program_row(std::string name, std::optional<fs::path> program,
                                         std::string version_arg, std::string missing) {
  // A missing program is a warning because the other engine may be enough; the "run would use" row
  // decides whether a run is possible.
  if (!program) co_return row(CheckArea::engine, std::move(name), CheckLevel::warn(), missing);
  std::vector<std::string> args(1, std::move(version_arg));
  const auto version = co_await read_program_version(*program, std::move(args));
  co_return row(CheckArea::engine, std::move(name), CheckLevel::ok(),
                engine_row_detail(*program, version));
}

// No choice stays no choice, which leaves the pick to the engine code. Every kind other than lite
// becomes Cdp, so a new cli kind needs its own case here.
std::optional<engine::EngineKind> engine_kind_of(std::optional<cli::EngineKind> kind) {
  if (!kind) return std::nullopt;
  return *kind == cli::EngineKind::lite ? engine::EngineKind::Lite : engine::EngineKind::Cdp;
}

}  // namespace

// Gives the first line that is not blank, trimmed and cut to the limit: "\n  Foo 1.2 \nmore" gives
// "Foo 1.2". stderr is used only when stdout has no bytes at all; a stdout of just a newline gives
// nothing.
std::optional<std::string> version_line(std::string_view stdout_bytes,
                                        std::string_view stderr_bytes) {
  const std::string text = util::utf8_lossy(stdout_bytes.empty() ? stderr_bytes : stdout_bytes);
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = util::trim_white_space(rest.substr(0, end));
    if (!line.empty()) return std::string(util::first_scalars(line, kVersionLineChars));
    // Without this stop, npos + 1 would wrap to 0, nothing would be removed and a blank last line
    // would loop forever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Gives nothing when the program cannot be started, runs past the deadline, has a read error or
// prints only blank lines. Its exit status is not looked at.
Async<std::optional<std::string>> read_program_version(fs::path program,
                                                       std::vector<std::string> args) {
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + kVersionLimit;
  util::SpawnOptions options;
  std::error_code ec;
  options.program = program.is_absolute() ? program : fs::absolute(program, ec);
  options.args = std::move(args);
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  auto child = util::spawn(options);
  if (!child) co_return std::nullopt;
  // From here on, leaving the function kills the child if it still runs.
  asio::posix::stream_descriptor out(executor, child->take_stdout_fd());
  asio::posix::stream_descriptor err(executor, child->take_stderr_fd());
  asio::steady_timer timer(executor, deadline);
  // Both pipes are drained at once, since a child that fills one while only the other is read
  // would block. Index 0 means both reads ended before the timer; any other index means time ran
  // out.
  auto raced = util::on_own_strand((read_to_end(out) && read_to_end(err)) ||
                                   timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  auto first = co_await std::move(raced);
  if (first.index() != 0) co_return std::nullopt;
  auto [stdout_bytes, stderr_bytes] = std::get<0>(std::move(first));
  if (!stdout_bytes || !stderr_bytes) co_return std::nullopt;
  // Closed pipes do not prove that the child has ended, so its exit is polled under the same
  // deadline. Sleeping between polls leaves the thread free for other coroutines.
  while (!child->exited()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
    co_await sleep_for(std::chrono::milliseconds(5));
  }
  co_return version_line(*stdout_bytes, *stderr_bytes);
}

// Each step needs the one before it, so a missing root or an unreadable config returns early with
// the rows so far.
std::vector<DoctorCheck> doctor_project_checks(const fs::path& path) {
  std::vector<DoctorCheck> rows;
  auto root = runner::find_project_root(path);
  if (!root) {
    rows.push_back(row(CheckArea::project, "project", CheckLevel::fail(2),
                       with_hint(root.error().message, root.error().hint)));
    return rows;
  }
  rows.push_back(row(CheckArea::project, "project", CheckLevel::ok(), shown(*root)));
  auto project = runner::load_cli_project(*root);
  if (!project) {
    rows.push_back(row(CheckArea::project, "config", CheckLevel::fail(2), project.error().message));
    return rows;
  }
  const auto& config = project->config;
  rows.push_back(row(CheckArea::project, "config",
                     config.warnings.empty() ? CheckLevel::ok() : CheckLevel::warn(),
                     config_detail(config)));
  // No tests is a warning, shown as "0 saved tests"; one gives "1 saved test". Files that could
  // not be used get failure rows of their own below.
  const std::size_t n = project->tests.size();
  rows.push_back(
      row(CheckArea::project, "tests", n == 0 ? CheckLevel::warn() : CheckLevel::ok(),
          std::to_string(n) + " saved test" + (n == 1 ? "" : "s") + " in .velkor/tests"));
  for (const auto& invalid : project->invalid)
    rows.push_back(row(CheckArea::project, "test file " + shown(invalid.file.filename()),
                       CheckLevel::fail(2), invalid.error));
  credential_rows(*project, rows);
  return rows;
}

// The plan is set only on the last path, so a result without one means that no engine could be
// chosen; the rows are filled either way.
Async<EngineRows> doctor_engine_checks(std::optional<engine::EngineKind> kind,
                                       std::optional<std::string> cdp_url, engine::EnvLookup env) {
  EngineRows out;
  auto& rows = out.rows;
  const engine::EngineBinaries binaries = engine::find_engine_binaries(env);
  for (const auto& note : binaries.notes)
    rows.push_back(row(CheckArea::engine, "environment", CheckLevel::warn(), note));

  rows.push_back(co_await program_row(
      "lite (Lightpanda)", binaries.lightpanda, "version",
      "not found: put `lightpanda` on PATH or set VELKOR_LIGHTPANDA (" +
          std::string(engine::kLightpandaSite) + "; AGPL-3.0, run as a separate process)"));
  rows.push_back(co_await program_row("cdp (Chrome/Chromium/Edge)", binaries.chrome, "--version",
                                      "no Chrome, Chromium or Edge found (or set VELKOR_CHROME)"));

  if (cdp_url) {
    // An address that does not parse fails with code 2, one that does not answer with code 3. A Ws
    // address is not contacted here, so its ok row says only that it parsed.
    auto parsed = engine::parse_cdp_url(*cdp_url);
    if (auto* failure = std::get_if<engine::EngineFailure>(&parsed)) {
      rows.push_back(row(CheckArea::engine, "--cdp-url", CheckLevel::fail(2), failure->message));
    } else if (const auto& url = std::get<engine::CdpUrl>(parsed);
               url.scheme == engine::CdpUrl::Scheme::Ws) {
      // Hosted browsers take their access token in the address; the table ends up in CI logs.
      rows.push_back(row(CheckArea::engine, "--cdp-url", CheckLevel::ok(),
                         redact::redact_url(url.href) + " (reached when running)"));
    } else {
      auto found = co_await engine::fetch_json_version({url.host, url.port});
      if (found)
        rows.push_back(row(CheckArea::engine, "--cdp-url", CheckLevel::ok(), *found));
      else
        rows.push_back(
            row(CheckArea::engine, "--cdp-url", CheckLevel::fail(3), found.error().text()));
    }
  }

  // The result holds either a failure or the plan to use, despite the function's name. It works
  // from the binaries found above, so this row and the program rows rest on the same search.
  auto choice = engine::engine_unavailable_message(kind, cdp_url, binaries);
  if (auto* failure = std::get_if<engine::EngineFailure>(&choice)) {
    rows.push_back(row(CheckArea::engine, "run would use", CheckLevel::fail(failure->exit_code),
                       with_hint(failure->message, failure->hint)));
    co_return out;
  }
  auto& plan = std::get<engine::EnginePlan>(choice);
  std::string detail;
  if (const auto* lite = std::get_if<engine::LaunchLightpanda>(&plan))
    detail = "lite: " + shown(lite->program);
  else if (const auto* chrome = std::get_if<engine::LaunchChrome>(&plan))
    detail = "cdp: launch " + shown(chrome->program);
  else
    detail = "cdp: connect to --cdp-url";
  rows.push_back(row(CheckArea::engine, "run would use", CheckLevel::ok(), std::move(detail)));
  out.plan = std::move(plan);
  co_return out;
}

Async<std::uint8_t> run_doctor(const cli::DoctorArgs& args, std::ostream& out,
                               engine::EnvLookup env) {
  // The arguments are copied before the first co_await, so args need not live past that point. The
  // stream is written after the last one and must outlive the whole coroutine.
  const fs::path path = args.path;
  const auto kind = engine_kind_of(args.engine);
  const std::optional<std::string> cdp_url = args.cdp_url;
  const bool probe = args.probe;
  const bool json = args.json;

  // Nothing else runs on the runtime yet, so the project's files are read right here.
  std::vector<DoctorCheck> rows = doctor_project_checks(path);
  EngineRows engine = co_await doctor_engine_checks(kind, cdp_url, env);
  rows.insert(rows.end(), engine.rows.begin(), engine.rows.end());
  // Without a plan there is nothing to probe, and the failed "run would use" row already tells
  // why.
  if (probe && engine.plan) {
    auto probed = co_await probe_engine(std::move(*engine.plan), env);
    rows.insert(rows.end(), probed.begin(), probed.end());
  }
  // Computed once all rows are in, so probe failures count too, and the printed report carries the
  // same code that is returned.
  const std::uint8_t code = doctor_exit_code(rows);
  out << (json ? doctor_json_document(rows, code) : print_doctor_table(rows, code)) << '\n'
      << std::flush;
  co_return code;
}

}  // namespace velkor::doctor
