// A program that records a long test run on a browser it is given, for the test that kills a
// recording process part-way: arguments are the browser's DevTools URL, the page's URL and the
// test runs folder. It never ends by itself before its steps are done.
#include <cstdio>

#include "engine/ws.hpp"
#include "fixtures/executor_run.hpp"
#include "headless/headless_host.hpp"
#include "test_runtime.hpp"

int main(int argc, char** argv) {
  using namespace velkor;
  if (argc != 4) return 2;
  testing::Runtime rt;
  auto connection = rt.run(engine::connect_devtools(argv[1]));
  if (!connection) return 3;
  auto host = headless::new_cli_session(*connection, "/tmp/out", "/tmp/project", true,
                                        headless::carried_page_scripts());
  rt.run(host->create_test_context());
  testing::ExecutorHost executor(host, rt, argv[3]);
  auto state = std::make_shared<testexec::ScriptRunState>();
  state->script_run_id = "r-long";
  const std::string page = argv[2];
  auto out = executor.run(rt,
                          R"(
    const opened = await velkor.openTab({url: ')" +
                              page + R"('});
    return await velkor.test('long run', async () => {
      for (let i = 1; i <= 100; i++) {
        await velkor.step('step ' + i, async () => {
          await velkor.expect.url('/slow');
          await velkor.sleep(100);
        });
      }
    }, {tabId: opened.tabId, record: 'off'});
  )",
                          state, std::chrono::seconds(300));
  std::puts(out ? "done" : out.error().text().c_str());
  return 0;
}
