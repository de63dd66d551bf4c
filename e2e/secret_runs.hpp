#pragma once
// What the end-to-end tests of secrets share: a saved test by a person, a second origin that
// takes whatever a test sends it, the run of the program with every reporter at once, and
// percent-decoding, so that what a test encoded before it sent it is searched as it was.
#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "run_program.hpp"
#include "util/process.hpp"

namespace velkor::e2e {

/// A saved test whose header says a person wrote it; `extra` adds header members
/// (",\"credentials\":[\"shopper\"]").
inline std::string saved_test_by_person(const std::string& id, const std::string& body,
                                        const std::string& extra = "") {
  return fmt::format(
      "/* velkor-test {{\"version\":1,\"id\":\"{0}\",\"name\":\"{0}\",\"author\":"
      "\"human\",\"createdAt\":1{1}}} */\n{2}",
      id, extra, body);
}

/// Every percent escape of the text decoded.
inline std::string percent_decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

/// A second origin that takes whatever a test sends it: a landing page, a marker address and a
/// body collector.
inline void serve_taker(testing::HttpServer& b) {
  b.page("/landing", "<!doctype html><title>landing</title>");
  b.page("/marker", "ok");
  b.route("/collect", testing::Response(204, {}, ""));
}

/// A finished run of the program: its exit code, its event stream and its pretty output.
struct ReporterRun {
  int exit_code = -1;
  std::string out;  ///< the json reporter's events
  std::string err;  ///< the pretty reporter
  std::vector<json::Value> events;

  /// The test_end event of the test, or null.
  json::Value test_end(const std::string& id) const {
    for (const auto& e : events)
      if (e.value("type", "") == "test_end" && e.value("testId", "") == id) return e;
    return nullptr;
  }
};

/// Runs `velkor-test run <project> --out <out>` with the json, pretty and junit reporters and
/// `more` arguments, in `folder` (whose "home" and "tmp" are the run's HOME and TMPDIR, "tmp"
/// made by the caller), the run's state in `state`, with `env` added to a plain environment.
inline ReporterRun run_with_every_reporter(const std::filesystem::path& project,
                                           const std::filesystem::path& out,
                                           const std::filesystem::path& folder,
                                           const std::filesystem::path& state,
                                           const std::vector<std::string>& env,
                                           const std::vector<std::string>& more) {
  util::SpawnOptions o;
  o.program = VELKOR_TEST_BINARY;
  o.args = {"run",  project.string(), "--out",  out.string(), "--reporter",
            "json", "--reporter",     "pretty", "--reporter", "junit"};
  o.args.insert(o.args.end(), more.begin(), more.end());
  std::vector<std::string> vars = {
      "PATH=/usr/local/bin:/usr/bin:/bin", "VELKOR_CHROME_NO_SANDBOX=1",
      "HOME=" + (folder / "home").string(), "TMPDIR=" + (folder / "tmp").string(),
      "XDG_STATE_HOME=" + state.string()};
  vars.insert(vars.end(), env.begin(), env.end());
  o.env = std::move(vars);
  o.cwd = folder;
  const std::filesystem::path err_file =
      out.parent_path() / (out.filename().string() + "-stderr.txt");
  auto ran = run_with_stderr_file(std::move(o), err_file, std::chrono::seconds(300));
  ReporterRun run;
  run.exit_code = ran.exit_code;
  run.out = std::move(ran.out);
  run.err = std::move(ran.err);
  run.events = parse_event_lines(run.out);
  return run;
}

}  // namespace velkor::e2e
