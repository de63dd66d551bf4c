// A launching process for tests that kill it: starts a browser the way the program does
// ("engine", from a runtime thread) or the way tests do ("testsupport"), writes
// "{browser pid} {profile folder}" on a line and waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "chromium.hpp"
#include "engine/launch.hpp"
#include "fixtures/engine_env.hpp"
#include "test_runtime.hpp"

int main(int argc, char** argv) {
  using namespace velkor;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "engine") {
    testing::Runtime rt;
    auto chrome = engine::find_chrome(testing::chromium_env());
    if (!chrome) return 2;
    auto launched = rt.run(engine::launch_engine(
        engine::LaunchChrome(*chrome), testing::chromium_env(), testing::kTestBrowserStartLimit));
    auto* engine = std::get_if<engine::Engine>(&launched);
    if (!engine) return 3;
    std::printf("%d %s\n", static_cast<int>(engine->process->child.pid()),
                engine->process->profile_dir->path().c_str());
    std::fflush(stdout);
    while (true) ::pause();
  }
  if (mode == "testsupport") {
    testing::Chromium chrome;
    std::printf("%d %s\n", static_cast<int>(chrome.pid()), chrome.profile_dir().c_str());
    std::fflush(stdout);
    while (true) ::pause();
  }
  return 2;
}
