#pragma once
// Runs the built velkor-test as a user would: arguments, a controlled environment, and the
// exit code with everything it wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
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

// A run of the program with the JSON reporter: its exit code, its standard output and the
// events read from it.
struct EventRun {
  int exit_code = -1;
  std::string out;
  std::vector<json::Value> events;

  /// The test_end event of the test, or null.
  json::Value test_end(const std::string& id) const {
    for (const auto& e : events)
      if (e.value("type", "") == "test_end" && e.value("testId", "") == id) return e;
    return nullptr;
  }
};

// A project "site" below the folder whose env `local` is at `origin`, beside the TMPDIR that
// `run_project_events` gives the program; the project's folder.
inline std::filesystem::path write_site_project(const testing::TempDir& dir,
                                                const std::string& origin) {
  dir.write("site/.velkor/config.json",
            "{\"envs\": {\"local\": {\"baseUrl\": \"" + origin + "\"}}}");
  std::filesystem::create_directories(dir.path() / "tmp");
  return dir.path() / "site";
}

// A saved test of that project: the header of a test `id` named "Test {id}", then the body.
inline void write_site_test(const testing::TempDir& dir, const std::string& id,
                            const std::string& body) {
  dir.write("site/.velkor/tests/" + id + ".velkor.js", "/* velkor-test {\"version\":1,\"id\":\"" +
                                                           id + "\",\"name\":\"Test " + id +
                                                           "\",\"createdAt\":1} */\n" + body);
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

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

}  // namespace velkor::e2e
