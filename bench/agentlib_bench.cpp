// The page library on real Chromium: a snapshot of a 5,000-element page, a layout check of it
// with every rule, and locating and clicking one button on it. The layout check aims at no more
// than twice the snapshot's median. Run: build/bench/velkor_bench --benchmark_filter=AgentLib
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "cdp_client.hpp"
#include "chromium.hpp"
#include "http_server.hpp"
#include "pagelib/pagelib.hpp"

namespace {

using velkor::testing::CdpClient;
using velkor::testing::CdpTab;
using velkor::testing::Chromium;
using velkor::testing::HttpServer;

// 1,250 list items of a link (with a span) and a button: 5,000 elements under the list.
std::string big_page() {
  std::string body = "<!doctype html><title>Big</title><main><ul>";
  for (int i = 0; i < 1250; ++i) {
    const std::string n = std::to_string(i);
    body += "<li><a href=\"/item/" + n + "\"><span>Item " + n + "</span></a><button>Action " + n +
            "</button></li>";
  }
  return body + "</ul></main>";
}

struct Browser {
  Chromium chrome;
  HttpServer server;
  CdpClient client{chrome.ws_url()};
  CdpTab tab{client, std::string(velkor::pagelib::page_library_source())};
  Browser() {
    server.page("/big.html", big_page());
    tab.navigate(server.url("/big.html"));
  }
};

Browser& browser() {
  static Browser b;
  return b;
}

void check_ok(const std::string& answer) {
  if (answer.find("\"ok\":true") == std::string::npos)
    throw std::runtime_error(answer.substr(0, 300));
}

void BM_AgentLibSnapshot5000(benchmark::State& state) {
  auto& b = browser();
  const std::string args = R"({"compact":true,"maxChars":200000})";
  for (auto _ : state) {
    const std::string answer = b.tab.call("snapshot", args);
    check_ok(answer);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_AgentLibSnapshot5000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// Every rule, touch and small-screen rules included, so that no rule is skipped by the page's
// own decisions.
void BM_AgentLibLayoutCheck5000(benchmark::State& state) {
  auto& b = browser();
  const std::string args = R"({"touch":true,"smallText":true,"max":200})";
  for (auto _ : state) {
    const std::string answer = b.tab.call("layoutCheck", args);
    check_ok(answer);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_AgentLibLayoutCheck5000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_AgentLibLocateAndClick5000(benchmark::State& state) {
  auto& b = browser();
  const std::string args = R"({"locator":{"role":"button","name":"Action 1200","exact":true}})";
  for (auto _ : state) {
    const std::string answer = b.tab.call("click", args);
    check_ok(answer);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_AgentLibLocateAndClick5000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace
