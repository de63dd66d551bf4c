#pragma once
// Runs the built velkor-test as a user would: arguments, a controlled environment, and the
// exit code with everything it wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "json/value_fwd.hpp"
#include "temp_dir.hpp"
#include "util/process.hpp"

namespace velkor::e2e {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline ProgramRun run_velkor_test(const std::vector<std::string>& args,
                                  const std::optional<std::filesystem::path>& cwd = std::nullopt,
                                  std::vector<std::string> env = {
                                      "PATH=/usr/local/bin:/usr/bin:/bin"}) {
  util::SpawnOptions options;
  options.program = VELKOR_TEST_BINARY;
  options.args = args;
  options.env = std::move(env);
  options.cwd = cwd;
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  auto child = util::spawn(options);
  if (!child) return {};
  ProgramRun run;
  // Outputs here are small: stderr stays far below a pipe's buffer while stdout is drained.
  run.out = util::read_all_fd(child->take_stdout_fd());
  run.err = util::read_all_fd(child->take_stderr_fd());
  run.exit_code = child->wait_for(std::chrono::seconds(60)).value_or(-1);
  return run;
}

// A long run of the program: standard output is drained while it runs, and standard error goes
// to `err_file`, read after the end, so that it can never hold the child up.
inline ProgramRun run_with_stderr_file(util::SpawnOptions options,
                                       const std::filesystem::path& err_file,
                                       std::chrono::seconds limit) {
  options.pipe_stdout = true;
  const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(err_fd, 0);
  options.stderr_to_fd = err_fd;
  auto child = util::spawn(options);
  ::close(err_fd);
  EXPECT_TRUE(child) << child.error().text();
  if (!child) return {};
  ProgramRun run;
  run.out = util::read_all_fd(child->take_stdout_fd());
  run.exit_code = child->wait_for(limit).value_or(-1);
  run.err = testing::read_file(err_file);
  return run;
}

// What a child wrote on `fd` until `needle` appeared (or two minutes passed, or it closed).
inline std::string read_until(int fd, std::string_view needle) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (text.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// The names in a folder that start with `prefix` (none when it cannot be read).
inline std::vector<std::string> names_in(const std::filesystem::path& folder,
                                         std::string_view prefix = {}) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().filename().string().starts_with(prefix))
      names.push_back(entry.path().filename().string());
  return names;
}

// The JSON reporter's events, one per line of `out`; a line that is not one JSON object fails
// the test that reads it.
inline std::vector<json::Value> parse_event_lines(const std::string& out) {
  std::vector<json::Value> events;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto event = json::Value::parse(line, nullptr, false);
    EXPECT_FALSE(event.is_discarded()) << "not one JSON object: " << line;
    if (!event.is_discarded()) events.push_back(std::move(event));
  }
  return events;
}

// The `test_end` event of the test `id` among a run's events; null when the run has none.
inline json::Value test_end_event(const std::vector<json::Value>& events, const std::string& id) {
  for (const auto& e : events)
    if (e.value("type", "") == "test_end" && e.value("testId", "") == id) return e;
  return nullptr;
}

// A run of the program with the JSON reporter: its exit code, its standard output and the
// events read from it.
struct EventRun {
  int exit_code = -1;
  std::string out;
  std::vector<json::Value> events;

  /// The test_end event of the test, or null.
  json::Value test_end(const std::string& id) const { return test_end_event(events, id); }
};

// The report.json a `test_end` event names, read; null when the event names none.
inline json::Value report_of_test(const json::Value& end) {
  if (!end.is_object() || !end.contains("reportJson")) return nullptr;
  return json::Value::parse(testing::read_file(end["reportJson"].get<std::string>()));
}

// The steps of the report a `test_end` event names, by name (none without a report).
inline std::map<std::string, json::Value> report_steps(const json::Value& end) {
  std::map<std::string, json::Value> out;
  const json::Value report = report_of_test(end);
  if (!report.is_object()) return out;
  for (const auto& step : report["steps"]) out[step.value("name", "")] = step;
  return out;
}

// A project "site" below the folder whose env `local` is at `origin`, beside the TMPDIR that
// `run_project_events` gives the program; the project's folder.
inline std::filesystem::path write_site_project(const testing::TempDir& dir,
                                                const std::string& origin) {
  dir.write("site/.velkor/config.json",
            "{\"envs\": {\"local\": {\"baseUrl\": \"" + origin + "\"}}}");
  std::filesystem::create_directories(dir.path() / "tmp");
  return dir.path() / "site";
}

/// The line of a failure's page excerpt that "> " marks (the failure's target), or "" when
/// none is.
inline std::string marked_line(const std::string& excerpt) {
  std::istringstream lines(excerpt);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("> ")) return line;
  return {};
}

// A saved test's file: the header of a test `id` named "Test {id}", then the body.
inline std::string saved_test(const std::string& id, const std::string& body) {
  return "/* velkor-test {\"version\":1,\"id\":\"" + id + "\",\"name\":\"Test " + id +
         "\",\"createdAt\":1} */\n" + body;
}

// A saved test of that project, as `saved_test` writes it.
inline void write_site_test(const testing::TempDir& dir, const std::string& id,
                            const std::string& body) {
  dir.write("site/.velkor/tests/" + id + ".velkor.js", saved_test(id, body));
}

// `velkor-test run {project} --out {folder}/out` and `more` (`--reporter json` among them for
// events), in `folder` with a HOME and a TMPDIR of its own below it (the TMPDIR must exist),
// standard error left out.
inline EventRun run_project_events(const std::filesystem::path& folder,
                                   const std::filesystem::path& project,
                                   const std::vector<std::string>& more) {
  util::SpawnOptions o;
  o.program = VELKOR_TEST_BINARY;
  o.args = {"run", project.string(), "--out", (folder / "out").string(), "--timeout-ms", "280000"};
  o.args.insert(o.args.end(), more.begin(), more.end());
  o.env = std::vector<std::string>{
      "PATH=/usr/local/bin:/usr/bin:/bin", "VELKOR_CHROME_NO_SANDBOX=1",
      "HOME=" + (folder / "home").string(), "TMPDIR=" + (folder / "tmp").string()};
  o.cwd = folder;
  o.pipe_stdout = true;
  o.stderr_to_null = true;
  auto child = util::spawn(o);
  EXPECT_TRUE(child) << child.error().text();
  if (!child) return {};
  EventRun run;
  run.out = util::read_all_fd(child->take_stdout_fd());
  run.exit_code = child->wait_for(std::chrono::seconds(600)).value_or(-1);
  run.events = parse_event_lines(run.out);
  return run;
}

// The demo's static server on `folder`, started on a free loopback port; `address` is the
// "http://127.0.0.1:PORT" it printed, without the trailing slash.
struct SiteServer {
  util::ChildProcess child;
  std::string address;
};

inline std::optional<SiteServer> start_site_server(const std::filesystem::path& program,
                                                   const std::filesystem::path& folder) {
  util::SpawnOptions serve;
  serve.program = program;
  serve.args = {folder.string()};
  serve.pipe_stdout = true;
  auto child = util::spawn(serve);
  if (!child) return std::nullopt;
  std::string line;
  char c = 0;
  const int fd = child->take_stdout_fd();
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  ::close(fd);
  if (!line.starts_with("http://127.0.0.1:")) return std::nullopt;
  if (line.ends_with('/')) line.pop_back();
  return SiteServer{std::move(*child), std::move(line)};
}

// How many times `needle` starts in `text`, overlapping ones counted.
inline std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

}  // namespace velkor::e2e
