// A peer subscribed to a suite's runs on Debian's Chromium, on a machine kept busy: after every
// notice it reads the run with test_run_get, as a client of the program does, and finds what
// the run told of last (the step from its start on, its end, the actions), and every picture
// the run names stored compactly.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <mutex>
#include <thread>

#include "fixtures/chromium_tab.hpp"
#include "fixtures/executor_run.hpp"
#include "json/value_fwd.hpp"
#include "temp_dir.hpp"
#include "testexec/progress.hpp"
#include "tool_call.hpp"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTodos = R"(<!doctype html><html><head><title>Todos</title></head>
<body style="font:16px sans-serif;background:#f5f5f5">
<h1 style="color:#b83f45">todos</h1>
<form id="add"><input id="new" aria-label="New todo" placeholder="What needs to be done?"></form>
<ul id="list"></ul>
<footer><span id="count">0 items left</span> <button id="clear">Clear completed</button></footer>
<script>
const list = document.getElementById('list');
const count = () => {
  const left = list.querySelectorAll('li:not(.done)').length;
  document.getElementById('count').textContent = left + (left === 1 ? ' item left' : ' items left');
};
document.getElementById('add').addEventListener('submit', (e) => {
  e.preventDefault();
  const input = document.getElementById('new');
  const li = document.createElement('li');
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.className = 'toggle';
  box.setAttribute('aria-label', 'Toggle ' + input.value);
  box.addEventListener('change', () => { li.classList.toggle('done', box.checked); count(); });
  li.append(box, ' ' + input.value);
  list.append(li);
  input.value = '';
  count();
});
document.getElementById('clear').addEventListener('click', () => {
  list.querySelectorAll('li.done').forEach((li) => li.remove());
  count();
});
</script></body></html>)";

// The suite: tests of the to-do page, each recorded with its pictures.
struct SuiteTest {
  const char* name;
  const char* record;
  const char* body;
};
constexpr SuiteTest kSuite[] = {
    {"add two", "steps", R"(
      await velkor.step('open', async () => { await velkor.expect.text('0 items left'); });
      await velkor.step('add two', async () => {
        await velkor.type({text: 'Buy milk', locator: {css: '#new'}, submit: true});
        await velkor.type({text: 'Walk the dog', locator: {css: '#new'}, submit: true});
        await velkor.expect.text('2 items left');
      });)"},
    {"complete one", "actions", R"(
      await velkor.step('add', async () => {
        await velkor.type({text: 'Water plants', locator: {css: '#new'}, submit: true});
        await velkor.type({text: 'Call home', locator: {css: '#new'}, submit: true});
      });
      await velkor.step('complete', async () => {
        await velkor.click({locator: {css: '#list li:first-child .toggle'}});
        await velkor.expect.text('1 item left');
      });
      await velkor.step('clear', async () => {
        await velkor.click({locator: {role: 'button', name: 'Clear completed'}});
        await velkor.expect.text('1 item left');
      });)"},
    {"a failing check", "steps", R"(
      await velkor.step('add', async () => {
        await velkor.type({text: 'Read', locator: {css: '#new'}, submit: true});
      });
      await velkor.step('expects too much', async () => {
        await velkor.expect.text('5 items left', {timeoutMs: 300});
      });
      await velkor.step('goes on', async () => { await velkor.expect.text('1 item left'); });)"},
    {"many steps", "actions", R"(
      for (let i = 1; i <= 5; i++) {
        await velkor.step('item ' + i, async () => {
          await velkor.type({text: 'Item ' + i, locator: {css: '#new'}, submit: true});
          await velkor.expect.text(i + (i === 1 ? ' item left' : ' items left'));
        });
      })"},
};

// Threads that keep every core busy at the lowest priority: the program and its browser get
// the cores whenever they want them, but every wake-up of theirs competes.
class BusyMachine {
 public:
  BusyMachine() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int count = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 2;
    const unsigned cores = std::max(2, count);
    for (unsigned i = 0; i < cores; ++i) {
      threads_.emplace_back([this] {
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
        std::uint64_t spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) ++spin;
        sink_.fetch_add(spin, std::memory_order_relaxed);
      });
    }
  }
  ~BusyMachine() {
    stop_.store(true);
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

// Whether the zlib stream of the PNG's image data says it was written at zlib's default
// level or above, as a compact picture is; the engine's fast encoding uses its fastest.
bool stored_compactly(const std::string& png) {
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(png[i]); };
    const std::size_t length = (std::size_t{byte(at)} << 24) | (std::size_t{byte(at + 1)} << 16) |
                               (std::size_t{byte(at + 2)} << 8) | byte(at + 3);
    if (png.compare(at + 4, 4, "IDAT") == 0 && length >= 2) return (byte(at + 9) >> 6) >= 2;
    at += 12 + length;
  }
  return false;
}

// What a peer that reads the runs holds: the run of each notice's resource, and what went
// wrong.
class ReadingPeer : public server::ClientNotifier {
 public:
  ReadingPeer(std::shared_ptr<server::ServerState> state, fs::path runs)
      : state_(std::move(state)), runs_(std::move(runs)) {}

  /// What the runs told so far, line by line: each line comes once the run holds it.
  void told(const std::string& line) {
    std::lock_guard lock(mutex_);
    ++lines_;
    if (line.starts_with("step ")) open_actions_ = 0;
    if (line.starts_with("  ")) ++open_actions_;
    last_line_ = line;
    last_actions_ = open_actions_;
    const auto run = line.find(": run ");
    if (line.starts_with("test «") && run != std::string::npos)
      run_id_ = line.substr(run + 6, line.find(' ', run + 6) - run - 6);
  }

  Async<void> resource_updated(std::string uri) override {
    std::string line;
    std::string id;
    std::size_t actions = 0;
    {
      std::lock_guard lock(mutex_);
      ++notices_;
      ++in_flight_;
      line = last_line_;
      id = run_id_;
      actions = last_actions_;
    }
    if (uri != testexec::run_resource(id)) {
      std::lock_guard lock(mutex_);
      --in_flight_;
      co_return;
    }
    // Arguments made before the call: g++ 12 cannot pass a literal to a coroutine's parameter.
    std::string tool = "test_run_get";
    json::Value args = {{"id", id}};
    auto read = co_await testing::direct_tool_call(state_, 2, std::move(tool), std::move(args));
    std::lock_guard lock(mutex_);
    --in_flight_;
    ++reads_;
    if (!read) {
      problems_.push_back(line + ": " + read.error().text());
      co_return;
    }
    const json::Value answer = tools::tool_output_to_json(std::move(*read));
    if (auto wrong = misses(answer, line, actions)) problems_.push_back(line + ": " + *wrong);
  }
  Async<Result<std::vector<std::string>>> list_roots() override {
    co_return std::vector<std::string>{};
  }

  std::vector<std::string> problems() {
    std::lock_guard lock(mutex_);
    return problems_;
  }
  /// Whether a notice came for every line told and each has been dealt with.
  bool all_read() {
    std::lock_guard lock(mutex_);
    return notices_ >= lines_ && in_flight_ == 0;
  }
  std::size_t reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  // What the run read lacks of what `line` told, with `actions` the open step's actions up to
  // it; none when the run shows it all.
  std::optional<std::string> misses(const json::Value& answer, const std::string& line,
                                    std::size_t actions) const {
    if (!answer.contains("steps")) return "no steps in " + answer.dump();
    const json::Value& steps = answer["steps"];
    for (const json::Value& step : steps) {
      for (const json::Value& file : step.value("screenshots", json::Value::array())) {
        const std::string png = testing::read_file(fs::path(answer["dir"].get<std::string>()) /
                                                   file.get<std::string>());
        if (!stored_compactly(png)) return fmt::format("{} is not stored compactly", file.dump());
      }
    }
    if (line.starts_with("  ")) {
      const std::size_t held = steps.empty() ? 0 : steps.back().value("actions", 0u);
      if (held < actions) return fmt::format("{} of {} actions", held, actions);
      return std::nullopt;
    }
    std::uint64_t index = 0;
    if (std::sscanf(line.c_str(), "step %lu", &index) != 1) return std::nullopt;
    if (steps.size() < index) return fmt::format("{} steps", steps.size());
    const bool ended = line.find("» started") == std::string::npos;
    if (ended && steps[index - 1]["status"] == "running") return "the step is still running";
    return std::nullopt;
  }

  std::shared_ptr<server::ServerState> state_;
  fs::path runs_;
  std::mutex mutex_;
  std::string last_line_;
  std::string run_id_;
  std::size_t open_actions_ = 0;
  std::size_t last_actions_ = 0;
  std::size_t lines_ = 0;
  std::size_t notices_ = 0;
  std::size_t in_flight_ = 0;
  std::size_t reads_ = 0;
  std::vector<std::string> problems_;
};

class RunPeerChromiumTest : public testing::ChromiumTabTest {
 protected:
  testing::TempDir dir_;
};

TEST_F(RunPeerChromiumTest, APeerThatReadsTheRunAfterEachNoticeFindsWhatItTold) {
  server_.page("/todos", kTodos);
  const fs::path runs = dir_.path() / "state" / "test-runs";
  testing::ExecutorHost executor(host_, rt_, runs);
  auto peer = std::make_shared<ReadingPeer>(executor.state, runs);
  server::ClientSession session;
  session.client_name = "peer";
  session.notifier = peer;
  std::mutex subscribed;
  const BusyMachine busy;
  for (const SuiteTest& test : kSuite) {
    SCOPED_TRACE(test.name);
    auto state = std::make_shared<testexec::ScriptRunState>();
    state->script_run_id = std::string("r-") + test.name;
    // The peer hears of a run from its first line on: it subscribes then, before the run's
    // first notice.
    state->progress = [&, peer](std::string line) {
      peer->told(line);
      const auto run = line.find(": run ");
      if (!line.starts_with("test «") || run == std::string::npos) return;
      std::lock_guard lock(subscribed);
      session.subscriptions.insert(
          testexec::run_resource(line.substr(run + 6, line.find(' ', run + 6) - run - 6)));
      executor.state->add_session(2, session);
    };
    auto out = executor.run(rt_,
                            fmt::format(R"(
      const opened = await velkor.openTab({{url: '{}'}});
      return await velkor.test('{}', async () => {{ {} }},
                               {{tabId: opened.tabId, record: '{}', continueOnFailure: true}});)",
                                        server_.url("/todos"), test.name, test.body, test.record),
                            state);
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(out->result["testRuns"].size(), 1u) << out->result.dump(2);
  }
  // Every line has its notice, sent by a task of its own: wait until each has been read.
  for (int i = 0; i < 3000 && !peer->all_read(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(peer->all_read());
  const auto problems = peer->problems();
  EXPECT_TRUE(problems.empty()) << fmt::format("{}", fmt::join(problems, "\n"));
  EXPECT_GT(peer->reads(), 4 * std::size(kSuite));
}

}  // namespace
}  // namespace velkor
