/*
 * These tests run cli_main in-process, with string streams in place of stdout and stderr and a
 * runtime factory that can be made to fail, then check the exit code and what went to each stream.
 * They cover the order of the stages: arguments are judged before a runtime is built, and a
 * runtime failure is reported before the project is looked at. The Runtime tests count the
 * process's threads around creation, start and shutdown, and check what happens to work still
 * pending at the end. The last tests call the helpers that detect a JSON reporter request and
 * format the closing error event.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "json/value_fwd.hpp"
#include "main.hpp"
#include "runtime.hpp"
#include "temp_dir.hpp"

namespace json = velkor::json;

using namespace velkor::runner;
using velkor::testing::TempDir;

namespace {

// What one invocation left behind. runtime_built records that the factory was called, even if it
// was told to fail.
struct Outcome {
  int code;
  std::string out, err;
  bool runtime_built;
};

// Runs the whole program once with the given words. Passing runtime_fails makes the factory return
// an error, which exercises the startup failure without exhausting any real resource.
Outcome run_main(std::vector<std::string> args, bool runtime_fails = false) {
  args.insert(args.begin(), "velkor-test");
  std::ostringstream out, err;
  bool built = false;
  // The lambda spells out its return type because its two return statements have different types,
  // and both must convert to the same Result.
  const int code = cli_main(args, out, err, [&]() -> velkor::Result<std::unique_ptr<Runtime>> {
    built = true;
    if (runtime_fails) return velkor::fail("Resource temporarily unavailable");
    return Runtime::create();
  });
  return {code, out.str(), err.str(), built};
}

}  // namespace

TEST(CliMain, ArgumentErrorsNeverBuildTheRuntime) {
  const auto none = run_main({});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("Subcommands:"), std::string::npos);
  // The factory was not called, so a bad command line costs no runtime.
  EXPECT_FALSE(none.runtime_built);

  // Version and help count as success: the text goes to stdout with code 0, whereas the missing
  // subcommand above goes to stderr with code 2.
  const auto version = run_main({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "velkor-test 0.2.13\n");
  EXPECT_EQ(version.err, "");

  const auto help = run_main({"run", "--reporter", "json", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with("Run saved tests\n"));
  EXPECT_FALSE(help.runtime_built);
}

TEST(CliMain, JsonArgumentErrorIsOneRunEndLine) {
  // Both spellings of the option have to be recognised although the command line as a whole is
  // refused, so a consumer reading JSON still gets a closing event.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"run", "--reporter", "json", "--no-such-option"},
                                             {"run", "--reporter=json", "--no-such-option"}}) {
    const auto r = run_main(args);
    EXPECT_EQ(r.code, 2);
    // Fatal, because the parse below expects the output to be a single JSON document.
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    const auto event = json::Value::parse(r.out);
    EXPECT_EQ(event["type"], "run_end");
    EXPECT_EQ(event["status"], "error");
    EXPECT_EQ(event["exitCode"], 2);
    EXPECT_EQ(event["error"]["kind"], "usage");
    EXPECT_EQ(event["error"]["message"],
              "The following argument was not expected: --no-such-option");
    // The readable message still goes to stderr, next to the event on stdout.
    EXPECT_TRUE(
        r.err.starts_with("error: The following argument was not expected: --no-such-option\n"));
  }
  // The value is matched with its case: "JSON" is not the json reporter, so no event is printed
  // and just the exit code and stderr report the mistake.
  const auto upper = run_main({"run", "--reporter=JSON", "--no-such-option"});
  EXPECT_EQ(upper.code, 2);
  EXPECT_EQ(upper.out, "");
}

TEST(CliMain, ListFailuresPrintMessageAndHint) {
  TempDir empty;
  // The name lies inside a fresh temporary directory and is not created, so the lookup fails with
  // the system's "No such file or directory".
  const auto missing = run_main({"list", (empty.path() / "nope").string()});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err,
            "velkor-test: " + (empty.path() / "nope").string() + ": No such file or directory\n");

  const auto none = run_main({"list", empty.path().string()});
  EXPECT_EQ(none.code, 2);
  // Two newlines mean two lines, the message and then its hint; here the directory exists but
  // holds no project.
  EXPECT_EQ(std::count(none.err.begin(), none.err.end(), '\n'), 2);
  EXPECT_NE(none.err.find("\nhint: run velkor-test inside a project"), std::string::npos);
  EXPECT_EQ(none.out, "");
}

TEST(CliMain, RuntimeFailureEndsWithThreeBeforeTheProject) {
  // The project path does not exist either, yet the runtime error with code 3 is what gets
  // reported. That shows the runtime is built before the project is read.
  const auto r = run_main({"list", "/definitely/not/here"}, true);
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err,
            "velkor-test: could not start the async runtime: Resource temporarily unavailable\n");
}

TEST(CliMain, RunOutsideAProjectEndsWithOneRunEndLine) {
  TempDir empty;
  const auto run = run_main({"run", empty.path().string(), "--reporter", "json"});
  EXPECT_EQ(run.code, 2);
  ASSERT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  const auto event = json::Value::parse(run.out);
  EXPECT_EQ(event["type"], "run_end");
  EXPECT_EQ(event["status"], "error");
  EXPECT_EQ(event["exitCode"], 2);
  EXPECT_EQ(event["error"]["kind"], "usage");
  EXPECT_EQ(event["totals"]["tests"], 0);
  // A run that found no project has no results folder to name, so the key is left out altogether.
  EXPECT_FALSE(event.contains("out"));
}

TEST(CliMain, DoctorPrintsItsFindingsOnTheRuntime) {
  TempDir empty;
  // For doctor a missing project is a finding, not a failure to run: it is listed in the
  // document's checks and stderr stays empty, though the exit code is still 2.
  const auto doctor = run_main({"doctor", (empty.path() / "nope").string(), "--json"});
  EXPECT_EQ(doctor.code, 2);
  EXPECT_EQ(doctor.err, "");
  ASSERT_EQ(std::count(doctor.out.begin(), doctor.out.end(), '\n'), 1) << doctor.out;
  const auto document = json::Value::parse(doctor.out);
  EXPECT_EQ(document["exitCode"], 2);
  EXPECT_EQ(document["checks"][0]["detail"],
            (empty.path() / "nope").string() + ": No such file or directory");

  const auto failed = run_main({"doctor"}, true);
  EXPECT_EQ(failed.code, 3);
  EXPECT_EQ(failed.out, "");
}

namespace {

// Linux lists one directory per live thread under /proc/self/task, and directory_iterator skips
// "." and "..", so the number of entries is the number of threads.
std::size_t thread_count() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                    std::filesystem::directory_iterator()));
}

}  // namespace

TEST(Runtime, ThreadsStartWithTheFirstWorkAndStopWithinTheLimit) {
  // A thread started and ended first: a sanitizer's runtime starts a helper thread of its own
  // when the process starts its first thread, and that one is none of the runtime's.
  std::thread([] {}).join();
  const std::size_t before = thread_count();
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime);
  // Creating the runtime starts no thread; that waits for start_threads.
  EXPECT_EQ(thread_count(), before);
  ASSERT_TRUE((*runtime)->start_threads());
  // A second call succeeds and adds nothing: the count below still grows by just one set of worker
  // and blocking threads.
  ASSERT_TRUE((*runtime)->start_threads());
  EXPECT_EQ(thread_count(), before + Runtime::worker_threads + Runtime::blocking_threads);
  // The limit only bounds the wait; on a busy machine the threads may need a while to run.
  EXPECT_TRUE((*runtime)->shutdown(std::chrono::seconds(30)));
  EXPECT_EQ(thread_count(), before);

  auto idle = Runtime::create();
  ASSERT_TRUE(idle);
  // With no threads started there is nothing to wait for, so even a limit of zero is met.
  EXPECT_TRUE((*idle)->shutdown(std::chrono::milliseconds(0)));
  EXPECT_EQ(thread_count(), before);
}

TEST(Runtime, TheEndStopsWhatNobodyAwaitsAndLetsBlockingWorkFinish) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime);
  ASSERT_TRUE((*runtime)->start_threads());
  // A read that never completes, as the interrupt watch's does until the process ends.
  int fds[2];
  // The write end stays open and nothing is written to it, so the read sees neither data nor end
  // of file.
  ASSERT_EQ(::pipe(fds), 0);
  // The descriptor takes over fds[0] and closes it when destroyed, which is why just fds[1] is
  // closed by hand. It is declared after runtime and so is destroyed before the io_context it
  // refers to.
  boost::asio::posix::stream_descriptor never((*runtime)->io(), fds[0]);
  std::array<char, 1> byte{};
  never.async_read_some(boost::asio::buffer(byte), [](boost::system::error_code, std::size_t) {});
  // Blocking work under way when the command ends: a file written beside the answer.
  std::atomic<bool> started{false};
  std::atomic<bool> written{false};
  // The job holds references to the two flags, so it must end before this test returns. Waiting
  // for started makes sure it is running when shutdown begins, and the 50 ms sleep makes it likely
  // to be still unfinished then.
  boost::asio::post((*runtime)->blocking_pool(), [&] {
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    written = true;
  });
  while (!started) std::this_thread::yield();
  // Everything stops, nothing is abandoned: the pending read ends with the runtime, and the
  // blocking work was let finish.
  EXPECT_TRUE((*runtime)->shutdown(std::chrono::seconds(30)));
  // True only if shutdown waited for the job instead of returning while it slept.
  EXPECT_TRUE(written);
  ::close(fds[1]);
}

TEST(CliMain, JsonReporterRequest) {
  EXPECT_TRUE(asks_for_json_reporter({"velkor-test", "run", "--reporter", "json"}));
  // The raw words are scanned without regard to the subcommand: list has no --reporter option, yet
  // the request is still recognised.
  EXPECT_TRUE(asks_for_json_reporter({"velkor-test", "list", "--reporter=json"}));
  EXPECT_FALSE(asks_for_json_reporter({"velkor-test", "run", "--reporter=JSON"}));
  EXPECT_FALSE(asks_for_json_reporter({"velkor-test", "run", "--reporter", "JSON"}));
  // The option stands at the very end with no word after it, which has to give false and not read
  // past the vector.
  EXPECT_FALSE(asks_for_json_reporter({"velkor-test", "run", "--reporter"}));
}

TEST(CliMain, RunErrorEventLine) {
  // The arguments are message, hint, exit code, timestamp and duration. The whole line is
  // compared, so key order counts, quotes in the message must be escaped, and an absent hint
  // leaves no key behind.
  EXPECT_EQ(run_error_event_line("bad \"x\"", std::nullopt, 2, 1700000000000, 3),
            "{\"schemaVersion\":1,\"ts\":1700000000000,\"type\":\"run_end\",\"status\":\"error\","
            "\"exitCode\":2,"
            "\"totals\":{\"tests\":0,\"passed\":0,\"failed\":0,\"skipped\":0,\"errors\":0},"
            "\"durationMs\":3,"
            "\"error\":{\"kind\":\"usage\",\"message\":\"bad \\\"x\\\"\"}}");
  // An argument that names config.json is still a usage error.
  EXPECT_NE(run_error_event_line("in config.json", std::string("h"), 2, 0, 0)
                .find("\"kind\":\"usage\",\"message\":\"in config.json\",\"hint\":\"h\""),
            std::string::npos);
  // The error kind follows the exit code, not the message: 3 gives "engine" where 2 gave "usage"
  // for a similar text.
  EXPECT_NE(run_error_event_line("config.json", std::nullopt, 3, 0, 0).find("\"kind\":\"engine\""),
            std::string::npos);
}
