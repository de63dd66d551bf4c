// A project with 1,000 saved tests: test_list must answer in under 50 ms in process, test_get
// of one test well under that, and the preparation of one replay (lookup, header, env,
// credentials, viewports, the wrapped script and its compile check) in under 5 ms. The work
// runs on the runtime's threads, so the times are wall-clock times.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>

#include "json/value_fwd.hpp"
#include "sandbox/compile_check.hpp"
#include "savedexec/replay.hpp"
#include "server/state.hpp"
#include "table_host.hpp"
#include "temp_dir.hpp"
#include "test_runtime.hpp"
#include "tools/dispatch.hpp"

namespace {
using namespace velkor;

// A temporary project folder with 1,000 test files and a server state that points at it. The
// constructor writes the files and the config before it sets the session's project folder.
struct SavedProject {
  SavedProject() {
    for (int i = 0; i < 1000; ++i) {
      // Padding to four digits gives ids from test-0000 to test-0999, so the test-0500 that the
      // benchmarks below ask for exists.
      const std::string id = fmt::format("test-{:04}", i);
      std::string source;
      // Doubled braces come out of the format as single ones: s = 3 gives step('step 3', async ()
      // => { await go(3); }).
      for (int s = 0; s < 8; ++s)
        source +=
            fmt::format("await velkor.step('step {}', async () => {{ await go({}); }});\n", s, s);
      source += "await velkor.type({credential: 'admin', locator: {css: '#pw'}});\n";
      // updatedAt is createdAt plus i milliseconds, so no two tests share an update time; test 500
      // gets 1714550400500.
      dir.write(".velkor/tests/" + id + ".velkor.js",
                fmt::format(R"(/* velkor-test {{"version":1,"id":"{}","name":"Test {}",)"
                            R"("ticket":"SHOP-{}","env":"local","credentials":["admin"],)"
                            R"("createdAt":1714550400000,"updatedAt":{}}} */)"
                            "\n{}",
                            id, i, i, 1714550400000 + i, source));
    }
    // The names local and admin must match the env and credentials that each test header above
    // gives.
    dir.write(".velkor/config.json",
              R"({"envs":{"local":{"baseUrl":"http://127.0.0.1:9/"}},
                  "credentials":{"admin":{"username":"a","password":{"local":"pw"}}}})");
    host = std::make_shared<testing::TableHost>();
    host->add_tab("t1", "about:blank");
    session = std::make_shared<server::HostSession>(catalog::command_line_switches());
    session->set_project_folder(dir.path());
    state = std::make_shared<server::ServerState>(host, session, nullptr);
    state->set_runtime(rt.executor(), rt.executor());
  }

  tools::ToolResult call(std::string_view tool, json::Value args) {
    // The lambda captures by reference, and its coroutine reads those captures through the
    // closure. That closure is a temporary that lives until the end of this statement, so run must
    // finish the coroutine within it; keeping the Async for a later statement would leave it
    // dangling.
    return rt.run([&]() -> Async<tools::ToolResult> {
      tools::ToolCall call;
      call.spec = catalog::find_tool_spec(tool);
      call.context = tools::ToolContext{state, 0};
      call.args = std::move(args);
      call.switches = state->switches();
      co_return co_await tools::call_tool(call);
    }());
  }

  // Members are destroyed in reverse order, so the state, which was given this runtime's
  // executors, lets go of its share before the runtime ends.
  testing::Runtime rt;
  testing::TempDir dir;
  std::shared_ptr<testing::TableHost> host;
  std::shared_ptr<server::HostSession> session;
  std::shared_ptr<server::ServerState> state;
};

// Built on the first call and shared by the three benchmarks, which call it ahead of their timed
// loops so that filling the folder is not measured.
SavedProject& project() {
  static SavedProject p;
  return p;
}

void BM_TestListOf1000(benchmark::State& state) {
  auto& p = project();
  for (auto _ : state) {
    auto result = p.call("test_list", json::Value::object());
    if (!result) state.SkipWithError(result.error().text().c_str());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_TestListOf1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TestGetAmong1000(benchmark::State& state) {
  auto& p = project();
  for (auto _ : state) {
    auto result = p.call("test_get", json::Value{{"id", "test-0500"}});
    if (!result) state.SkipWithError(result.error().text().c_str());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_TestGetAmong1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrepareOneReplay(benchmark::State& state) {
  auto& p = project();
  for (auto _ : state) {
    savedexec::ReplayRequest request;
    request.id = "test-0500";
    request.tab_id = "t1";
    // This reads request.id, so it has to come before the request is moved into the preparation
    // below.
    auto control = savedexec::new_replay_control(savedexec::new_replay_id(), request.id, 0);
    auto prepared = p.rt.run(savedexec::prepare_saved_test_run(savedexec::replay_time_limit(30000),
                                                               tools::ToolContext{p.state, 0},
                                                               std::move(request), control));
    if (!prepared) {
      state.SkipWithError(prepared.error().text().c_str());
      // SkipWithError does not leave the loop body, and prepared->script below needs a value.
      break;
    }
    // The result is the reverse of prepared: a value here is the error text, and an empty one
    // means that the script compiles.
    auto compiled = sandbox::check_script_compiles(prepared->script);
    if (compiled) state.SkipWithError(compiled->c_str());
    benchmark::DoNotOptimize(prepared);
  }
}
BENCHMARK(BM_PrepareOneReplay)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
