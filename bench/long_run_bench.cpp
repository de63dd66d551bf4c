// A long run as a CI job has it: the built velkor-test runs 1,000 short saved tests on Debian's
// Chromium (one step each, on a page served from loopback), with the json and junit reporters,
// and its resident memory is read from /proc as the 50th and the last test end. Goal: the
// runner stays flat, at most 2 MB more after the last 50 tests than after the first 50
// ("growth_mb"). Counters: the resident memory after the first and the last 50 tests and its
// growth, in MB, and the mean time per test over the first and the last 50.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "http_server.hpp"
#include "temp_dir.hpp"
#include "util/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// A "<field>: N kB" line of /proc/<pid>/status in MB; -1 when it is not there.
double status_mb(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return -1;
}

// Reads the child's events line by line, handing each to `line`; false at the end.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  ~LineReader() { ::close(fd_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  bool next(std::string& line) {
    for (;;) {
      if (const auto end = held_.find('\n'); end != std::string::npos) {
        line = held_.substr(0, end);
        held_.erase(0, end + 1);
        return true;
      }
      char buffer[65536];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      held_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string held_;
};

void BM_LongRunResidentMemory(benchmark::State& state) {
  const int tests = static_cast<int>(state.range(0));
  constexpr int kWindow = 50;
  velkor::testing::HttpServer server;
  server.page("/",
              "<!doctype html><html><head><title>Shop</title></head>"
              "<body><h1>Welcome</h1><button>Add</button></body></html>");
  const velkor::testing::TempDir dir("velkor-long-run-bench");
  dir.write("shop/.velkor/config.json",
            fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}}}})", server.origin()));
  for (int i = 1; i <= tests; ++i)
    dir.write(fmt::format("shop/.velkor/tests/t{:04}.velkor.js", i),
              fmt::format("/* velkor-test {{\"version\":1,\"id\":\"t{0:04}\",\"name\":\"Test "
                          "{0}\",\"createdAt\":1}} */\n"
                          "await velkor.step('home page', async () => {{\n"
                          "  await velkor.expect.text('Welcome');\n"
                          "}});\n",
                          i));
  for (auto _ : state) {
    velkor::util::SpawnOptions o;
    o.program = VELKOR_TEST_BINARY;
    o.args = {"run",        (dir.path() / "shop").string(),
              "--out",      (dir.path() / "results").string(),
              "--reporter", "json",
              "--reporter", "junit"};
    o.env = std::vector<std::string>{
        "PATH=/usr/local/bin:/usr/bin:/bin", "VELKOR_CHROME_NO_SANDBOX=1",
        "HOME=" + (dir.path() / "home").string(), "TMPDIR=" + dir.path().string(),
        "XDG_STATE_HOME=" + (dir.path() / "state").string()};
    o.pipe_stdout = true;
    o.stderr_to_null = true;
    auto child = velkor::util::spawn(o);
    if (!child) {
      state.SkipWithError("velkor-test could not start");
      return;
    }
    LineReader events(child->take_stdout_fd());
    double first_mb = -1, last_mb = -1;
    int ended = 0, passed = 0;
    Clock::time_point started = Clock::now(), first_done{}, last_from{}, last_done{};
    for (std::string line; events.next(line);) {
      if (line.find("\"type\":\"test_end\"") == std::string::npos) continue;
      ++ended;
      passed += line.find("\"status\":\"passed\"") != std::string::npos;
      if (ended == 1) started = Clock::now();
      if (ended == kWindow) {
        first_mb = status_mb(child->pid(), "VmRSS");
        first_done = Clock::now();
      }
      if (ended == tests - kWindow) last_from = Clock::now();
      if (ended == tests) {
        last_mb = status_mb(child->pid(), "VmRSS");
        last_done = Clock::now();
      }
    }
    const auto exit_code = child->wait_for(std::chrono::seconds(120));
    if (exit_code != 0 || passed != tests || first_mb < 0 || last_mb < 0) {
      state.SkipWithError(fmt::format("the run did not pass: exit {}, {} of {} passed",
                                      exit_code.value_or(-1), passed, tests)
                              .c_str());
      return;
    }
    const auto ms = [](Clock::duration d) {
      return std::chrono::duration<double, std::milli>(d).count();
    };
    state.counters["rss_first_50_mb"] = first_mb;
    state.counters["rss_last_50_mb"] = last_mb;
    state.counters["growth_mb"] = last_mb - first_mb;
    state.counters["first_50_ms_per_test"] = ms(first_done - started) / (kWindow - 1);
    state.counters["last_50_ms_per_test"] = ms(last_done - last_from) / kWindow;
  }
}
// 100 tests are CI's smoke run of it: the benchmark must keep running on a fresh machine.
BENCHMARK(BM_LongRunResidentMemory)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
