// The browser a test run shares ends with the run: when the cleanup asks, and when the run that
// started it is gone without asking (an interrupted CTest never runs its cleanup).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "cdp_client.hpp"
#include "processes.hpp"
#include "program_run.hpp"
#include "temp_dir.hpp"
#include "util/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Shared {
  std::string url;
  pid_t keeper = 0;
  std::string profile;
};

// Starts the keeper from a shell that then waits: the shell stands for the run.
velkor::util::ChildProcess start_from_a_run(const fs::path& file) {
  velkor::util::SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "\"$0\" start plain \"$1\" || exit 1; exec sleep 600",
                  VELKOR_SHARED_BROWSER, file.string()};
  options.stdout_to_null = true;
  auto run = velkor::util::spawn(options);
  EXPECT_TRUE(run) << run.error().text();
  return std::move(*run);
}

std::optional<Shared> read_shared(const fs::path& file) {
  for (int i = 0; i < 9000 && !fs::exists(file); ++i) std::this_thread::sleep_for(20ms);
  std::ifstream in(file);
  Shared shared;
  if (!std::getline(in, shared.url) || !(in >> shared.keeper) || !(in >> shared.profile))
    return std::nullopt;
  return shared;
}

bool ends_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::kill(pid, 0) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(SharedBrowserChromium, EndsWhenAskedAndWhenTheRunThatStartedItIsGone) {
  velkor::testing::TempDir dir;
  for (const bool asked : {true, false}) {
    SCOPED_TRACE(asked ? "asked" : "run gone");
    const auto file = dir.path() / (asked ? "asked.txt" : "gone.txt");
    auto run = start_from_a_run(file);
    const auto shared = read_shared(file);
    ASSERT_TRUE(shared) << "no shared browser was written to " << file;
    velkor::testing::CdpClient client(shared->url);
    EXPECT_TRUE(client.send("Browser.getVersion").contains("product"));
    if (asked) {
      const auto stop =
          velkor::testing::run_program(VELKOR_SHARED_BROWSER, {"stop", file.string()}, 120s);
      EXPECT_EQ(stop.status, 0) << stop.err;
    } else {
      run.kill();
    }
    EXPECT_TRUE(ends_within(shared->keeper, 60s));
    EXPECT_TRUE(velkor::testing::processes_end_within(shared->profile, 60s));
    EXPECT_FALSE(fs::exists(shared->profile));
    EXPECT_FALSE(fs::exists(file));
    run.kill();
  }
}

}  // namespace
