// navigate, click and type on a simple loopback page through the dispatcher, beside the same
// three steps driven by playwright-core on the same Debian Chromium. The tools wait as the
// page tools must: a click that navigates nothing ends only after its 400 ms navigation watch;
// navigate waits for 500 ms of network quiet, which a page without requests of its own has at
// once; type without submit does not wait. Each step is shown whole and beyond that fixed
// wait, and the part beyond it as a ratio of the library's time for the same step. A fourth
// step, ours alone, types into a field whose mask makes another text of the keys, which is
// judged once the page has received them, as a plain field is.
//
// The library is installed only in the benchmark's own folder: `npm install` in
// bench/playwright. Without it the library's columns are left out.
// Run: build/bench/velkor_bench --benchmark_filter=PageToolSteps
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "bench_browser.hpp"
#include "json/value_fwd.hpp"
#include "median.hpp"
#include "server/state.hpp"
#include "tools/dispatch.hpp"

namespace {
using namespace velkor;
using Clock = std::chrono::steady_clock;

constexpr int kToolRounds = 20;
constexpr double kClickWatchMs = 400;
constexpr const char* kToolsPage =
    "<!doctype html><title>Steps</title><button id=\"go\" type=\"button\" "
    "onclick=\"this.textContent='done'\">Go</button><input id=\"name\">"
    "<input id=\"phone\" oninput=\"this.value = this.value.replace(/\\D/g, '')"
    ".replace(/^(\\d{3})(\\d)/, '($1) $2')\">";

using velkor::bench::upper_median;

// The library's medians for the three steps, from its own script; none when it is not installed.
std::optional<json::Value> library_steps(const std::string& url) {
  const std::filesystem::path folder = std::filesystem::path(VELKOR_BENCH_DIR) / "playwright";
  if (!std::filesystem::exists(folder / "node_modules/playwright-core")) return std::nullopt;
  const std::string script = (folder / "steps.mjs").string();
  const std::string rounds = std::to_string(kToolRounds);
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl("/usr/bin/node", "node", script.c_str(), url.c_str(), rounds.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  json::Value value = json::Value::parse(text, nullptr, false);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !value.is_object()) return std::nullopt;
  return value;
}

struct Tools {
  bench::BenchBrowser browser;
  std::shared_ptr<server::ServerState> state;

  explicit Tools(const std::string& path = "/steps.html", std::string html = kToolsPage)
      : browser(path, std::move(html)) {
    auto session = std::make_shared<server::HostSession>(catalog::command_line_switches());
    state = std::make_shared<server::ServerState>(browser.host, session, nullptr);
    state->set_runtime(browser.rt.executor(), browser.rt.executor());
    server::ClientSession cli;
    cli.client_name = "velkor-test";
    state->add_session(1, std::move(cli));
  }

  // One tool call's time in ms, as a direct caller makes it.
  double timed(std::string_view tool, json::Value args) {
    const auto start = Clock::now();
    auto got = browser.rt.run([&]() -> Async<tools::ToolResult> {
      tools::ToolCall call;
      call.spec = catalog::find_tool_spec(tool);
      call.tab_id = browser.tab;
      call.tabs = co_await browser.host->enumerate_tabs();
      call.tab = tools::find_tab_info(call.tabs, call.tab_id);
      call.context = tools::ToolContext{state, 1};
      call.args = std::move(args);
      call.switches = state->switches();
      co_return co_await tools::call_tool(call);
    }());
    if (!got) throw std::runtime_error(std::string(tool) + ": " + got.error().text());
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
};

void BM_PageToolSteps(benchmark::State& state) {
  Tools tools;
  const std::string url = tools.browser.server.url("/steps.html");
  std::vector<double> navigate, click, type, type_masked;
  for (auto _ : state) {
    for (int i = 0; i < kToolRounds; ++i) {
      navigate.push_back(tools.timed("navigate", {{"tabId", tools.browser.tab}, {"url", url}}));
      click.push_back(
          tools.timed("click", {{"tabId", tools.browser.tab}, {"locator", {{"css", "#go"}}}}));
      type.push_back(tools.timed("type", {{"tabId", tools.browser.tab},
                                          {"locator", {{"css", "#name"}}},
                                          {"text", "hello world"}}));
      type_masked.push_back(tools.timed("type", {{"tabId", tools.browser.tab},
                                                 {"locator", {{"css", "#phone"}}},
                                                 {"text", "5551234567"}}));
    }
  }
  state.counters["type_masked_ms"] = upper_median(type_masked);
  const struct {
    const char* name;
    double ours;
    double fixed_wait;
  } steps[] = {{"navigate", upper_median(navigate), 0},
               {"click", upper_median(click), kClickWatchMs},
               {"type", upper_median(type), 0}};
  const std::optional<json::Value> library = library_steps(url);
  for (const auto& step : steps) {
    const std::string name = step.name;
    const double beyond = std::max(0.0, step.ours - step.fixed_wait);
    state.counters[name + "_ms"] = step.ours;
    state.counters[name + "_beyond_waits_ms"] = beyond;
    if (library && (*library)[name].is_number()) {
      const double theirs = (*library)[name].get<double>();
      state.counters[name + "_library_ms"] = theirs;
      if (theirs > 0) state.counters[name + "_beyond_waits_ratio"] = beyond / theirs;
    }
  }
}
BENCHMARK(BM_PageToolSteps)->Unit(benchmark::kMillisecond)->Iterations(1);

// A role locator and a snapshot walk the whole page: on a plain page of 2,000 rows, each with a
// text and a button, what the walk reads of each element is the whole cost of the call.
void BM_PlainPageRoleLocators(benchmark::State& state) {
  std::string html = "<!doctype html><title>Rows</title><ul>";
  for (int i = 0; i < 2000; ++i)
    html += "<li><span>Row " + std::to_string(i) + "</span> <button>Edit " + std::to_string(i) +
            "</button></li>";
  html += "</ul>";
  Tools tools("/rows.html", html);
  std::vector<double> find, snapshot;
  for (auto _ : state) {
    for (int i = 0; i < kToolRounds; ++i) {
      find.push_back(tools.timed("find", {{"tabId", tools.browser.tab},
                                          {"role", "button"},
                                          {"name", "Edit 1999"},
                                          {"exact", true}}));
      snapshot.push_back(tools.timed(
          "snapshot", {{"tabId", tools.browser.tab}, {"interactive", true}, {"maxChars", 200000}}));
    }
  }
  state.counters["find_ms"] = upper_median(find);
  state.counters["snapshot_ms"] = upper_median(snapshot);
}
BENCHMARK(BM_PlainPageRoleLocators)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same looks on a page of 3,000 components whose role, name and checked state come from
// ElementInternals, which only the browser's accessibility tree gives: `first_*` is the first
// look at the page (the tree read for every component), the others the median of the looks
// after it, while the page stays as it is.
void BM_ComponentPageRoleLocators(benchmark::State& state) {
  std::string html =
      "<!doctype html><title>Tasks</title><div id=\"list\"></div><script>"
      "customElements.define('task-row', class extends HTMLElement {"
      "  constructor() { super(); this.internals = this.attachInternals();"
      "    this.internals.role = 'checkbox'; }"
      "  connectedCallback() { const n = Number(this.dataset.n);"
      "    this.internals.ariaLabel = 'Task ' + n;"
      "    this.internals.ariaChecked = String(n % 2 === 1);"
      "    if (!this.shadowRoot) this.attachShadow({mode: 'open'}).textContent = 'Task ' + n; }"
      "});"
      "let rows = '';"
      "for (let n = 0; n < 3000; n++) rows += '<task-row data-n=\"' + n + '\"></task-row>';"
      "document.getElementById('list').innerHTML = rows;"
      "</script>";
  Tools tools("/tasks.html", html);
  const json::Value find_args = {
      {"tabId", tools.browser.tab}, {"role", "checkbox"}, {"name", "Task 2999"}, {"exact", true}};
  json::Value verify_args = find_args;
  verify_args["state"] = "checked";
  std::vector<double> find, verify;
  double first_find = 0;
  for (auto _ : state) {
    first_find = tools.timed("find", find_args);
    for (int i = 0; i < kToolRounds; ++i) {
      find.push_back(tools.timed("find", find_args));
      verify.push_back(tools.timed("verify_element", verify_args));
    }
  }
  state.counters["first_find_ms"] = first_find;
  state.counters["find_ms"] = upper_median(find);
  state.counters["verify_element_ms"] = upper_median(verify);
}
BENCHMARK(BM_ComponentPageRoleLocators)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
