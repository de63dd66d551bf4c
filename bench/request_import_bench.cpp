// Importing a pasted 50 MB HAR log (a browser's export of a busy page), beside a bare parse of the
// same text into a JSON value. Goals: the import reads at least 100 MB/s and needs less than four
// times the paste's size in memory at its peak.
//
// Peak memory is measured in a forked child, which starts from the parent's memory with the paste
// in place: the kernel's peak resident size is reset just before the work (/proc/self/clear_refs)
// and read after it. Counters: "peak_extra_MB" (memory the work needed beyond what was resident
// before it) and "peak_per_paste" ((paste + that) / paste).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "json/value.hpp"
#include "peak_memory.hpp"
#include "requests/import/import.hpp"

namespace {

using velkor::bench::peak_extra_bytes;

using velkor::json::Value;

std::string entry_text(std::size_t i) {
  Value headers = Value::array();
  const char* names[] = {"accept",           "accept-encoding", "accept-language", "cache-control",
                         "content-type",     "origin",          "referer",         "sec-ch-ua",
                         "sec-ch-ua-mobile", "sec-fetch-dest",  "sec-fetch-mode",  "user-agent"};
  for (const char* name : names)
    headers.push_back(
        {{"name", name}, {"value", fmt::format("value of {} for request {}", name, i)}});
  headers.push_back({{"name", "authorization"},
                     {"value",
                      "Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIx"
                      "In0.c2lnbmF0dXJlLXZhbHVl"}});
  Value entry = {
      {"startedDateTime", "2024-05-01T10:00:00.000Z"},
      {"time", 12.5 + static_cast<double>(i % 100)},
      {"request",
       {{"method", i % 3 ? "GET" : "POST"},
        {"url", fmt::format("https://app.example.com/api/v1/items/{}?page={}&sort=name", i, i % 7)},
        {"httpVersion", "http/2.0"},
        {"headers", headers},
        {"queryString", Value::array({{{"name", "page"}, {"value", std::to_string(i % 7)}}})},
        {"cookies", Value::array()},
        {"headersSize", -1},
        {"bodySize", 42},
        {"postData",
         {{"mimeType", "application/json"},
          {"text", fmt::format(R"({{"id":{},"name":"item {}","tags":["a","b"]}})", i, i)}}}}},
      {"response",
       {{"status", 200},
        {"statusText", ""},
        {"httpVersion", "http/2.0"},
        {"headers", headers},
        {"cookies", Value::array()},
        {"content",
         {{"size", 900},
          {"mimeType", "application/json"},
          {"text", fmt::format(R"({{"items":[{}],"total":{},"note":"{}"}})",
                               R"({"id":1,"price":12.5,"name":"lorem ipsum dolor sit amet"})", i,
                               std::string(600, 'x'))}}},
        {"redirectURL", ""},
        {"headersSize", -1},
        {"bodySize", 900}}},
      {"cache", Value::object()},
      {"timings", {{"blocked", 0.5}, {"dns", -1}, {"send", 0.1}, {"wait", 10.2}, {"receive", 1.7}}},
      {"serverIPAddress", "203.0.113.7"},
      {"connection", "443"}};
  return velkor::json::dump(entry, velkor::json::Style::pretty);
}

// A HAR log of at least `bytes`, pretty-printed as browsers export it.
const std::string& har_paste() {
  static const std::string text = [] {
    constexpr std::size_t bytes = 50u << 20;
    std::string out = R"({
  "log": {
    "version": "1.2",
    "creator": {"name": "WebInspector", "version": "537.36"},
    "pages": [],
    "entries": [
)";
    for (std::size_t i = 0; out.size() < bytes; ++i) {
      if (i) out += ",\n";
      out += entry_text(i);
    }
    out += "\n    ]\n  }\n}\n";
    return out;
  }();
  return text;
}

void report_memory(benchmark::State& state, const std::function<void()>& work) {
  const double paste = static_cast<double>(har_paste().size());
  const double extra = peak_extra_bytes(work);
  state.counters["paste_MB"] = paste / 1e6;
  state.counters["peak_extra_MB"] = extra / 1e6;
  state.counters["peak_per_paste"] = extra < 0 ? -1 : (paste + extra) / paste;
}

void BM_ImportHarPaste(benchmark::State& state) {
  const std::string& text = har_paste();
  for (auto _ : state) {
    auto imported = velkor::requests::import_request(text, std::nullopt);
    if (!imported) state.SkipWithError(imported.error().text().c_str());
    benchmark::DoNotOptimize(imported);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  report_memory(state, [&] {
    auto imported = velkor::requests::import_request(text, std::nullopt);
    benchmark::DoNotOptimize(imported);
  });
}
BENCHMARK(BM_ImportHarPaste)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ParseHarPasteAsValue(benchmark::State& state) {
  const std::string& text = har_paste();
  for (auto _ : state) {
    auto value = velkor::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  report_memory(state, [&] {
    auto value = velkor::json::parse(text);
    benchmark::DoNotOptimize(value);
  });
}
BENCHMARK(BM_ParseHarPasteAsValue)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
