// `velkor-test doctor` as a user runs it: the table and the JSON document on fixture projects,
// the probe on Debian's Chromium, and the early ends the probe reports for stand-in browsers
// that misbehave and for --cdp-url endpoints that answer nonsense or nothing. After every run
// the temporary folder the program used is empty and none of its processes is left.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio.hpp>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "http_client.hpp"
#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "processes.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

namespace json = velkor::json;

using velkor::e2e::ProgramRun;
using velkor::e2e::replace_all;
using velkor::e2e::run_velkor_test;
using velkor::testing::read_file;
using velkor::testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path fixtures = VELKOR_E2E_FIXTURES;
const std::string fake_engine = VELKOR_FAKE_ENGINE;

// A run with its own temporary folder, so that whatever the program leaves there is seen.
class DoctorRun {
 public:
  ProgramRun run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("TMPDIR=" + tmp_.path().string());
    // Chromium keeps its crash-report settings under $HOME/.config, or in the temporary folder
    // when there is no HOME.
    env.push_back("HOME=" + home_.path().string());
    // This machine runs tests as root, where Chromium needs its sandbox off.
    env.push_back("VELKOR_CHROME_NO_SANDBOX=1");
    std::vector<std::string> full = {"doctor"};
    full.insert(full.end(), args.begin(), args.end());
    return run_velkor_test(full, fs::temp_directory_path(), std::move(env));
  }

  /// The run's temporary folder, where a launched browser keeps its profile.
  const fs::path& tmp() const { return tmp_.path(); }

  /// Nothing of the run is left: no file in its temporary folder, no process naming it.
  void expect_nothing_left() const {
    EXPECT_TRUE(velkor::testing::processes_end_within(tmp_.path().string(), 10s));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmp_.path()))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }

 private:
  TempDir tmp_{"velkor-doctor-e2e"};
  TempDir home_{"velkor-doctor-home"};
};

struct Row {
  std::string area, name, level, detail;
};

std::vector<Row> rows_of(const std::string& document) {
  std::vector<Row> rows;
  const json::Value doc = json::Value::parse(document);
  for (const auto& check : doc["checks"])
    rows.push_back({check["area"], check["name"], check["level"], check["detail"]});
  return rows;
}

std::vector<Row> probe_rows(const std::string& document) {
  std::vector<Row> rows;
  for (auto& row : rows_of(document))
    if (row.area == "probe") rows.push_back(std::move(row));
  return rows;
}

std::string expected(const std::string& name, const fs::path& root) {
  return replace_all(replace_all(read_file(fixtures / "expected" / name), "@ROOT@", root.string()),
                     "@FAKE@", fake_engine);
}

// The fake engine started by the test as a browser that someone else runs, reached with
// --cdp-url; killed when the holder goes.
class ExternalFake {
 public:
  explicit ExternalFake(const std::string& mode) {
    velkor::util::SpawnOptions options;
    options.program = fake_engine;
    options.args = {"--remote-debugging-port=0"};
    options.env = std::vector<std::string>{"FAKE_ENGINE_MODE=" + mode};
    options.pipe_stderr = true;
    auto child = velkor::util::spawn(options);
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
    std::string line;
    char c = 0;
    while (::read(child_.stderr_fd(), &c, 1) == 1 && c != '\n') line += c;
    const auto at = line.find("ws://127.0.0.1:");
    if (at == std::string::npos) throw std::runtime_error("no DevTools line: " + line);
    port_ = std::stoi(line.substr(at + 15));
  }
  int port() const { return port_; }

 private:
  velkor::util::ChildProcess child_;
  int port_ = 0;
};

}  // namespace

TEST(DoctorCommand, TableAndJsonOfTheShopFixture) {
  const fs::path root = fs::canonical(fixtures / "shop");
  DoctorRun doctor;
  const std::vector<std::string> env = {"VELKOR_CHROME=" + fake_engine};
  const auto table = doctor.run({root.string()}, env);
  EXPECT_EQ(table.exit_code, 2) << table.err;
  EXPECT_EQ(table.out, expected("shop-doctor.txt", root));
  EXPECT_EQ(table.err, "");
  const auto document = doctor.run({root.string(), "--json"}, env);
  EXPECT_EQ(document.exit_code, 2);
  EXPECT_EQ(document.out, expected("shop-doctor.json", root));
  // A credential whose variable is set resolves; its value appears nowhere.
  const auto with_secret = doctor.run(
      {root.string(), "--json"},
      {"VELKOR_CHROME=" + fake_engine, "VELKOR_TEST_ADMIN_PASSWORD=s3cret-value-never-shown"});
  EXPECT_EQ(with_secret.out.find("s3cret"), std::string::npos);
  const auto rows = rows_of(with_secret.out);
  ASSERT_GT(rows.size(), 6u);
  EXPECT_EQ(rows[6].name, "credential admin.password");
  EXPECT_EQ(rows[6].level, "ok");
  EXPECT_EQ(rows[6].detail, "env reference resolves here");
  doctor.expect_nothing_left();
}

TEST(DoctorCommand, OutsideAProjectAndWithARefusedConfig) {
  DoctorRun doctor;
  TempDir outside;
  const std::vector<std::string> env = {"VELKOR_CHROME=" + fake_engine};
  const auto none = doctor.run({outside.path().string()}, env);
  EXPECT_EQ(none.exit_code, 2);
  const std::string folder = fs::canonical(outside.path()).string();
  EXPECT_TRUE(
      none.out.starts_with("velkor-test 0.2.13 doctor\n\nproject\n  FAIL  project: no "
                           ".velkor/ folder in " +
                           folder + " or any folder above it — run velkor-test inside"))
      << none.out;
  EXPECT_TRUE(none.out.find("\n\nengine\n  warn  lite (Lightpanda): ") != std::string::npos)
      << none.out;
  EXPECT_TRUE(none.out.ends_with("\n\nnot ready (exit 2)\n")) << none.out;

  const auto refused = doctor.run({(fixtures / "bad-config").string(), "--json"}, env);
  EXPECT_EQ(refused.exit_code, 2);
  const auto rows = rows_of(refused.out);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[1].name, "config");
  EXPECT_EQ(rows[1].level, "fail");
  EXPECT_TRUE(rows[1].detail.starts_with(".velkor/config.json: ")) << rows[1].detail;
  EXPECT_EQ(rows[2].area, "engine");

  const auto empty = doctor.run({(fixtures / "empty").string(), "--engine", "cdp"}, env);
  EXPECT_EQ(empty.exit_code, 0) << empty.out;
  EXPECT_TRUE(empty.out.find("  warn  tests: 0 saved tests in .velkor/tests\n") !=
              std::string::npos);
  EXPECT_TRUE(empty.out.ends_with("\n\nready\n"));
  doctor.expect_nothing_left();
}

TEST(DoctorCommand, ProbeAddsNothingWhenNoEngineCanBeChosen) {
  DoctorRun doctor;
  const auto run =
      doctor.run({(fixtures / "empty").string(), "--engine", "lite", "--probe", "--json"},
                 {"VELKOR_LIGHTPANDA=/no/such/lightpanda"});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(probe_rows(run.out).size(), 0u);
  const auto rows = rows_of(run.out);
  EXPECT_EQ(rows[3].name, "environment");
  EXPECT_EQ(rows[3].detail, "VELKOR_LIGHTPANDA=/no/such/lightpanda is not a file");
  EXPECT_EQ(rows.back().name, "run would use");
  EXPECT_EQ(rows.back().level, "fail");
  EXPECT_TRUE(
      rows.back().detail.starts_with("the lite engine needs Lightpanda, which was not "
                                     "found (VELKOR_LIGHTPANDA=/no/such/lightpanda is "
                                     "not a file) — install Lightpanda ("));
  doctor.expect_nothing_left();
}

TEST(DoctorCommand, CdpUrlThatAnswersNonsenseOrNothing) {
  velkor::testing::HttpServer nonsense;
  nonsense.page("/json/version", "nonsense");
  std::uint16_t closed_port = 0;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    closed_port = acceptor.local_endpoint().port();
  }
  struct Case {
    std::string url;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {nonsense.origin(), "no JSON in /json/version"},
      {"http://127.0.0.1:" + std::to_string(closed_port),
       "127.0.0.1:" + std::to_string(closed_port) + ": Connection refused"}};
  for (const auto& c : cases) {
    DoctorRun doctor;
    const auto run =
        doctor.run({(fixtures / "empty").string(), "--cdp-url", c.url, "--probe", "--json"});
    EXPECT_EQ(run.exit_code, 3) << run.out;
    const auto rows = rows_of(run.out);
    ASSERT_EQ(rows.size(), 8u) << run.out;
    EXPECT_EQ(rows[5].name, "--cdp-url");
    EXPECT_EQ(rows[5].level, "fail");
    EXPECT_EQ(rows[5].detail, c.detail);
    EXPECT_EQ(rows[6].detail, "cdp: connect to --cdp-url");
    EXPECT_EQ(rows[7].name, "engine starts");
    EXPECT_EQ(rows[7].level, "fail");
    EXPECT_EQ(rows[7].detail, "--cdp-url " + c.url + "/: " + c.detail);
    doctor.expect_nothing_left();
  }
}

TEST(DoctorProbe, AnEndpointThatDropsTheWebSocket) {
  ExternalFake browser("drop");
  DoctorRun doctor;
  const std::string url = "http://127.0.0.1:" + std::to_string(browser.port());
  const auto run =
      doctor.run({(fixtures / "empty").string(), "--cdp-url", url, "--probe", "--json"});
  EXPECT_EQ(run.exit_code, 3);
  const auto rows = rows_of(run.out);
  ASSERT_EQ(rows.size(), 8u) << run.out;
  const std::string ws =
      "ws://127.0.0.1:" + std::to_string(browser.port()) + "/devtools/browser/fake";
  EXPECT_EQ(rows[5].detail, ws);
  EXPECT_EQ(rows[5].level, "ok");
  EXPECT_EQ(rows[7].name, "engine starts");
  EXPECT_EQ(rows[7].level, "fail");
  EXPECT_TRUE(rows[7].detail.starts_with("could not connect to the DevTools endpoint " + ws + ": "))
      << rows[7].detail;
  doctor.expect_nothing_left();
}

TEST(DoctorProbe, BrowsersThatEndEarly) {
  TempDir dir;
  const fs::path not_a_program = dir.write("chrome.txt", "not a program");
  struct Case {
    std::string label;
    std::string chrome;
    std::string mode;
    std::vector<std::pair<std::string, std::string>> rows;  // name and level
    std::string first_detail;
  };
  const std::string hint =
      " — in a container running as root set VELKOR_CHROME_NO_SANDBOX=1; or point --cdp-url at "
      "a browser you started";
  const std::vector<Case> cases = {
      {"exits at once",
       fake_engine,
       "exit",
       {{"engine starts", "fail"}},
       // Its last line names no cause the program can tell: no hint guesses one.
       fake_engine + " exited before opening its DevTools endpoint:\nfake engine: cannot start "
                     "here"},
      {"not a program",
       not_a_program.string(),
       "exit",
       {{"engine starts", "fail"}},
       "could not start " + not_a_program.string() + ": Permission denied" + hint},
      {"drops the WebSocket",
       fake_engine,
       "drop",
       {{"engine starts", "fail"}},
       "could not connect to the DevTools endpoint ws://127.0.0.1:"},
      {"crashes after its start",
       fake_engine,
       "crash",
       {{"engine starts", "ok"},
        {"isolated browser context per test", "warn"},
        {"open a tab, install scripts, navigate", "fail"}},
       "FakeEngine/1.0 in "},
  };
  for (const auto& c : cases) {
    DoctorRun doctor;
    const auto run = doctor.run({(fixtures / "empty").string(), "--probe", "--json"},
                                {"VELKOR_CHROME=" + c.chrome, "FAKE_ENGINE_MODE=" + c.mode});
    EXPECT_EQ(run.exit_code, 3) << c.label;
    const auto rows = probe_rows(run.out);
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& row : rows) seen.emplace_back(row.name, row.level);
    EXPECT_EQ(seen, c.rows) << c.label << "\n" << run.out;
    if (rows.empty()) continue;
    EXPECT_TRUE(rows[0].detail.starts_with(c.first_detail)) << c.label << ": " << rows[0].detail;
    doctor.expect_nothing_left();
  }
}

TEST(DoctorProbe, ABrowserThatNeverOpensItsPortIsGivenUpAfterTwentySeconds) {
  DoctorRun doctor;
  const auto start = std::chrono::steady_clock::now();
  const auto run = doctor.run({(fixtures / "empty").string(), "--probe"},
                              {"VELKOR_CHROME=" + fake_engine, "FAKE_ENGINE_MODE=silent"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_TRUE(run.out.find("\n\nprobe\n  FAIL  engine starts: " + fake_engine +
                           " did not open its DevTools endpoint within 20 s:\n — in a container") !=
              std::string::npos)
      << run.out;
  EXPECT_TRUE(run.out.ends_with("\n\nnot ready (exit 3)\n"));
  EXPECT_LT(took, 40s);
  doctor.expect_nothing_left();
}

TEST(DoctorProbeChromium, EveryCheckPassesAndNothingIsLeft) {
  DoctorRun doctor;
  const auto run = doctor.run({(fixtures / "empty").string(), "--probe", "--json"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  // Which checks there are, in which order, the probe's own tests tell; here they all pass,
  // from the engine's start to the total time.
  const auto rows = probe_rows(run.out);
  ASSERT_EQ(rows.size(), 11u) << run.out;
  EXPECT_EQ(rows.front().name, "engine starts");
  EXPECT_EQ(rows.back().name, "total probe time");
  for (const auto& row : rows) EXPECT_EQ(row.level, "ok") << row.name << ": " << row.detail;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
  doctor.expect_nothing_left();
}

namespace {

// The DevTools port of a browser launched by the run, from the file it writes into its profile
// folder once it listens; none while the run has not got that far.
std::optional<int> launched_browser_port(const fs::path& tmp) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tmp, ec)) {
    std::ifstream in(entry.path() / "DevToolsActivePort");
    std::string port, path;
    if (std::getline(in, port) && std::getline(in, path) && !path.empty()) return std::stoi(port);
  }
  return std::nullopt;
}

// Whether the browser shows the probe's page in a tab. Asked over plain HTTP, a new connection
// each time, so that the question never stands beside the probe's own DevTools connection.
bool shows_probe_page(int port) {
  try {
    const auto reply = velkor::testing::http_get(port, "/json/list");
    for (const auto& target : json::Value::parse(reply.body, nullptr, false))
      if (target.is_object() && target.value("url", "").starts_with("http://127.0.0.1:"))
        return true;
  } catch (const std::exception&) {
    // Not listening yet, or already gone.
  }
  return false;
}

}  // namespace

TEST(DoctorProbeChromium, ABrowserKilledMidProbeIsReportedAndLeavesNothing) {
  DoctorRun doctor;
  auto running = std::async(std::launch::async, [&] {
    return doctor.run({(fixtures / "empty").string(), "--probe", "--json"});
  });
  const auto finished = [&] { return running.wait_for(0s) == std::future_status::ready; };
  std::optional<int> port;
  while (!(port = launched_browser_port(doctor.tmp())) && !finished())
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(port) << running.get().out;
  // The browser dies as soon as the probe's page is in its tab, seconds before the probe's
  // last check: what comes after meets a closed connection.
  while (!shows_probe_page(*port) && !finished()) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(finished()) << running.get().out;
  int killed = 0;
  for (const auto& process : velkor::testing::processes_with(doctor.tmp().string())) {
    if (process.cmdline.find("--remote-debugging-port") == std::string::npos ||
        process.cmdline.find("--type=") != std::string::npos)
      continue;
    EXPECT_EQ(::kill(process.pid, SIGKILL), 0);
    ++killed;
  }
  EXPECT_EQ(killed, 1);
  const auto run = running.get();
  const auto rows = probe_rows(run.out);
  ASSERT_GE(rows.size(), 3u) << run.out;
  EXPECT_EQ(rows[0].name, "engine starts");
  EXPECT_EQ(rows[0].level, "ok");
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const Row& row) {
    return row.level != "ok";
  })) << run.out;
  EXPECT_EQ(json::Value::parse(run.out)["exitCode"], run.exit_code);
  doctor.expect_nothing_left();
}
