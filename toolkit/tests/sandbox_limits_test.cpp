// Scripts are untrusted: whatever they do ends in the run's outcome and message, within the
// run's limits, with the script thread gone and the process still healthy.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "json/value_fwd.hpp"
#include "sandbox_fake_services.hpp"
#include "savedexec/time_limit.hpp"

namespace velkor {
namespace {

using namespace std::chrono_literals;

// Threads of this process whose name is that of the script thread.
int script_threads() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "velkor-script") ++count;
  }
  closedir(dir);
  return count;
}

// The thread sends its report just before it ends; give it a moment to finish.
bool script_threads_gone() {
  for (int i = 0; i < 200; ++i) {
    if (script_threads() == 0) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

struct Outcome {
  json::Value result;
  std::chrono::milliseconds took;
};

// The default limit only bounds a script that ends by itself: generous, so that neither a loaded
// machine nor a sanitizer build turns the outcome of a large value into a timeout.
Outcome run_limited(const std::string& source, std::chrono::milliseconds timeout = 120s,
                    std::shared_ptr<sandbox::StopFlag> stop = nullptr) {
  auto services = std::make_shared<fake::FakeServices>();
  fake::RunOptions options;
  options.time_limit.timeout = timeout;
  options.stop = std::move(stop);
  const auto start = std::chrono::steady_clock::now();
  auto out = fake::run_script(source, services, options);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().text());
  return {out ? out->result : json::Value(), took};
}

struct LimitCase {
  const char* what;
  std::string source;
  std::string kind;
  std::string message_start;
  std::chrono::milliseconds timeout = 20s;  // generous, so a loaded machine cannot turn the
                                            // outcome into a timeout
};

TEST(SandboxLimits, HostileScriptsEndInTheirOutcome) {
  const std::string stalled =
      "the script awaited a promise that can never settle: there are no timers here (use await "
      "velkor.sleep(ms) to wait)";
  const std::string timeout = "the script was stopped after 1500 ms (timeoutMs; max 120000)";
  const std::vector<LimitCase> cases = {
      {"endless loop", "for (;;) {}", "timeout", timeout, 1500ms},
      {"endless loop that catches everything", "for (;;) { try { for (;;) {} } catch (e) {} }",
       "timeout", timeout, 1500ms},
      {"endless job queue",
       "const spin = () => { Promise.resolve().then(spin); }; spin(); await new Promise(() => {})",
       "timeout", timeout, 1500ms},
      {"regex backtracking", "return /^(a+)+$/.test('a'.repeat(40) + 'b')", "timeout", timeout,
       1500ms},
      {"deep recursion", "function f(n) { return f(n + 1) + 1; } return f(0)", "exception",
       "RangeError: Maximum call stack size exceeded"},
      {"memory bomb", "const a = []; for (;;) a.push(new Array(1e6).fill(a.length))", "memory",
       "the script ran out of memory (limit 64 MB)"},
      {"string bomb", "let s = 'x'; for (;;) s = s + s", "exception",
       "InternalError: string too long"},
      {"job chain that grows until memory runs out",
       // Each job keeps a block alive so that memory, not the clock, ends the chain even on a
       // loaded machine.
       "const keep = []; const spin = () => { keep.push(new Array(20000).fill(7)); "
       "return Promise.resolve().then(spin); }; spin(); await new Promise(() => {})",
       "stalled", stalled},
      {"promise that never settles", "await new Promise(() => {})", "stalled", stalled},
      {"thrown string", "throw 'plain words'", "exception", "plain words"},
      {"thrown object", "throw {code: 7, why: ['x']}", "exception", "{\"code\":7,\"why\":[\"x\"]}"},
      {"thrown undefined", "throw undefined", "exception", "undefined"},
      {"thrown null", "throw null", "memory",
       "the script ran out of memory (limit 64 MB) (or the script threw null)"},
      // Memory ran out when the engine's allocator refused a block, never by an error's words.
      {"thrown out-of-memory text", "throw new Error('we are out of memory here')", "exception",
       "Error: we are out of memory here"},
      {"thrown engine-like out-of-memory error", "throw new InternalError('out of memory')",
       "exception", "InternalError: out of memory"},
      {"thrown text null", "throw 'null'", "exception", "null"},
      {"memory bomb that catches the refusal and throws its own words",
       "try { const a = []; for (;;) a.push(new Array(1e6).fill(a.length)); } catch (e) {} "
       "throw new Error('fine')",
       "memory", "the script ran out of memory (limit 64 MB)"},
      {"syntax error", "const a = 1;\nconst b = ;\n", "syntax", "SyntaxError: "},
      {"static import", "import fs from 'fs';", "syntax", "SyntaxError: "},
      {"NUL in the source", std::string("return 1;\0 while(1){}", 21), "exception",
       "the script text holds a NUL character"},
      {"require", "return require('fs')", "exception", "ReferenceError: require is not defined"},
      {"dynamic import", "return await import('os')", "exception",
       "ReferenceError: could not load module"},
      {"std", "return std.loadFile('/etc/passwd')", "exception",
       "ReferenceError: std is not defined"},
      {"os", "return os.exec(['/bin/true'])", "exception", "ReferenceError: os is not defined"},
      {"setTimeout", "setTimeout(() => {}, 1)", "exception",
       "ReferenceError: setTimeout is not defined"},
      {"setInterval", "setInterval(() => {}, 1)", "exception",
       "ReferenceError: setInterval is not defined"},
      {"global fetch", "await fetch('https://example.com')", "exception",
       "ReferenceError: fetch is not defined"},
      {"host function after the prelude", "return __velkor_call('click', '{}')", "exception",
       "ReferenceError: __velkor_call is not defined"},
      {"host function through globalThis", "return globalThis.__velkor_sleep(1)", "exception",
       "TypeError: not a function"},
      // The answer text is built with the script's own JSON.stringify, which it may replace.
      {"replaced stringify answering 300000 nested arrays",
       "JSON.stringify = () => '['.repeat(300000) + ']'.repeat(300000); return 1", "exception",
       "the script result was not valid JSON: recursion limit exceeded at line 1 column 146"},
      {"replaced stringify answering 128 nested objects",
       "JSON.stringify = () => '{\"a\":'.repeat(128) + '1' + '}'.repeat(128); return 1",
       "exception", "the script result was not valid JSON: recursion limit exceeded"},
      {"replaced stringify answering words", "JSON.stringify = () => 'no json'; return 1",
       "exception", "the script result was not valid JSON: expected ident at line 1 column 21"},
  };
  for (const LimitCase& c : cases) {
    Outcome o = run_limited(c.source, c.timeout);
    EXPECT_EQ(o.result["ok"], false) << c.what << ": " << o.result.dump();
    EXPECT_EQ(o.result["errorKind"], c.kind) << c.what << ": " << o.result.dump();
    EXPECT_TRUE(o.result.value("error", "").starts_with(c.message_start))
        << c.what << ": " << o.result.dump();
    EXPECT_LT(o.took, c.timeout + 5s) << c.what;  // the run gives up 5 s after the deadline
    EXPECT_TRUE(script_threads_gone()) << c.what;
  }
  // The process is healthy: a plain script still runs.
  Outcome after = run_limited("return 6 * 7");
  EXPECT_EQ(after.result["result"], 42);
}

TEST(SandboxLimits, SyntaxErrorsCountTheScriptsOwnLines) {
  Outcome o = run_limited("let a = 1;\nlet b = 2;\nlet c = );\n");
  EXPECT_EQ(o.result["errorKind"], "syntax");
  const std::string error = o.result["error"];
  EXPECT_NE(error.find("eval_script:3"), std::string::npos) << error;
}

TEST(SandboxLimits, StopFlagCancelsARunningScript) {
  auto stop = std::make_shared<sandbox::StopFlag>();
  std::thread stopper([stop] {
    std::this_thread::sleep_for(300ms);
    stop->set();
  });
  Outcome looping = run_limited("for (;;) {}", 20s, stop);
  stopper.join();
  EXPECT_EQ(looping.result["errorKind"], "cancelled");
  EXPECT_EQ(looping.result["error"], "the script was stopped by Velkor");
  EXPECT_LT(looping.took, 15s);

  // A sleeping script wakes within 50 ms of the flag.
  auto stop2 = std::make_shared<sandbox::StopFlag>();
  std::thread stopper2([stop2] {
    std::this_thread::sleep_for(300ms);
    stop2->set();
  });
  Outcome sleeping = run_limited("await velkor.sleep(9000); for (;;) {}", 20s, stop2);
  stopper2.join();
  EXPECT_EQ(sleeping.result["errorKind"], "cancelled");
  EXPECT_LT(sleeping.took, 15s);
  EXPECT_TRUE(script_threads_gone());
}

// A replay's own stop (the person, Ctrl-C) reaches the script wherever it is: a busy loop, a
// sleep, or a tool call that would wait long, which is cut off where it stands. The run's own
// end never writes the caller's flag.
TEST(SandboxLimits, TheCallersOwnStopEndsTheScriptWhereverItIs) {
  struct Case {
    const char* what;
    std::string source;
  };
  const std::vector<Case> cases = {
      {"busy loop", "for (;;) {}"},
      {"sleep", "for (;;) await velkor.sleep(10000)"},
      {"tool call that waits", "await velkor.call('wait_for', {text: 'never'}); for (;;) {}"},
      {"tool call whose failure is caught",
       "for (;;) { try { await velkor.call('wait_for', {}); } catch (e) {} }"},
  };
  for (const Case& c : cases) {
    auto outer = std::make_shared<std::atomic<bool>>(false);
    auto stop = std::make_shared<sandbox::StopFlag>();
    stop->outer = outer;
    auto services = std::make_shared<fake::FakeServices>();
    services->tool_delay = 60s;
    fake::RunOptions options;
    options.time_limit.timeout = 60s;
    options.stop = stop;
    std::thread stopper([outer] {
      std::this_thread::sleep_for(300ms);
      outer->store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    auto out = fake::run_script(c.source, services, options);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    ASSERT_TRUE(out) << c.what << ": " << out.error().text();
    EXPECT_EQ(out->result["errorKind"], "cancelled") << c.what << ": " << out->result.dump();
    // Well before the 60 s the loop, the sleeps or the call would take.
    EXPECT_LT(took, 30s) << c.what;
    EXPECT_TRUE(outer->load());
  }
  EXPECT_TRUE(script_threads_gone());

  // Left alone, the caller's flag stays clear through the run's own end.
  auto outer = std::make_shared<std::atomic<bool>>(false);
  auto stop = std::make_shared<sandbox::StopFlag>();
  stop->outer = outer;
  Outcome done = run_limited("return 1", 10s, stop);
  EXPECT_EQ(done.result["result"], 1);
  EXPECT_FALSE(outer->load());
}

TEST(SandboxLimits, ResultValues) {
  struct Case {
    std::string source;
    json::Value result;
  };
  const std::vector<Case> cases = {
      {"", nullptr},
      {"return undefined", nullptr},
      {"return 10n", "10"},
      {"return {big: 2n ** 70n, list: [1n]}", {{"big", "1180591620717411303424"}, {"list", {"1"}}}},
      {"return () => 1", nullptr},
      {"const o = {}; o.self = o; return o",
       "[the result could not be serialized: circular reference]"},
      {"return 'ünïcødé ✓'", "ünïcødé ✓"},
  };
  for (const Case& c : cases) {
    Outcome o = run_limited(c.source);
    EXPECT_EQ(o.result["ok"], true) << c.source << o.result.dump();
    EXPECT_EQ(o.result["result"], c.result) << c.source;
  }
}

TEST(SandboxLimits, ResultsAreCutAt20000Characters) {
  // A JSON string of n characters has n + 2 characters of JSON text.
  Outcome whole = run_limited("return 'é'.repeat(19998)");
  EXPECT_EQ(whole.result.contains("truncated"), false);
  EXPECT_EQ(whole.result["result"].get<std::string>().size(), 2u * 19998);

  Outcome cut = run_limited("return 'é'.repeat(19999)");
  EXPECT_EQ(cut.result["truncated"], true);
  EXPECT_EQ(cut.result["note"],
            "the result was longer than 20000 characters and was cut: return less (filter or "
            "summarize in the script)");
  const std::string text = cut.result["result"];
  EXPECT_EQ(
      text, "\"" + [] {
        std::string s;
        for (int i = 0; i < 19999; ++i) s += "é";
        return s;
      }());
}

// A result too long to show is never built into a value: its text is checked and its start
// kept, however large the engine let it grow.
TEST(SandboxLimits, ResultsPastTwoMebibytesAreCutAsText) {
  struct Case {
    std::string source;
    std::string start;
  };
  for (const Case& c : std::vector<Case>{{"return new Array(1500000).fill(0)", "[0,0,0,0"},
                                         {"return 'ab'.repeat(1500000)", "\"ababab"},
                                         {"return {z: 'x'.repeat(3e6), a: 1}", "{\"z\":\"xxx"}}) {
    Outcome o = run_limited(c.source);
    EXPECT_EQ(o.result["ok"], true) << c.source;
    EXPECT_EQ(o.result["truncated"], true) << c.source;
    const std::string text = o.result.value("result", json::Value("")).get<std::string>();
    EXPECT_EQ(text.size(), 20000u) << c.source;
    EXPECT_TRUE(text.starts_with(c.start)) << c.source;
  }
  // Just under the limit the value is read, and cut as a value (its keys sorted).
  Outcome read = run_limited("return {z: 'x'.repeat(2e6), a: 1}");
  EXPECT_TRUE(
      read.result.value("result", json::Value("")).get<std::string>().starts_with("{\"a\":1,"));
}

// The arguments of one call are refused above 2 MiB of JSON text, before they are read, so a
// script cannot make the runner build a value many times the size of its own memory.
TEST(SandboxLimits, ArgumentsPastTwoMebibytesAreRefusedBeforeTheyAreRead) {
  const std::string refusal =
      "bad arguments: longer than 2097152 bytes of JSON (2 MiB), the most one call takes: pass "
      "less";
  struct Case {
    std::string args;  // a JavaScript expression
    bool sent;
  };
  const std::vector<Case> cases = {
      {"{text: 'x'.repeat(2097152 - 11)}", true},  // {"text":"…"} is 11 characters more
      {"{text: 'x'.repeat(2097152 - 10)}", false},
      {"{text: 'é'.repeat(1048576)}", false},  // two bytes each in UTF-8
      {"{list: new Array(1.2e6).fill(0)}", false},
      // What a Proxy makes the stringify see: a wide object, built only as text is asked for.
      {"new Proxy({}, {ownKeys: () => Array.from({length: 150000}, (_, i) => 'k' + i), "
       "getOwnPropertyDescriptor: () => ({enumerable: true, configurable: true}), "
       "get: () => 'v'.repeat(10)})",
       false},
  };
  fake::RunOptions generous;  // building megabytes of text is slow on a loaded machine
  generous.time_limit.timeout = 120s;
  for (const Case& c : cases) {
    auto services = std::make_shared<fake::FakeServices>();
    auto out = fake::run_script("try { await velkor.call('find', " + c.args +
                                    "); return 'sent'; } catch (e) { return e.message; }",
                                services, generous);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->result["result"], c.sent ? "sent" : refusal) << c.args;
    EXPECT_EQ(services->calls().size(), c.sent ? 1u : 0u) << c.args;
  }
  auto services = std::make_shared<fake::FakeServices>();
  auto op =
      fake::run_script("return await velkor.test('t', async () => {}, {tabId: 'x'.repeat(3e6)})",
                       services, generous);
  ASSERT_TRUE(op) << op.error().text();
  EXPECT_EQ(op->result["ok"], false);
  EXPECT_EQ(op->result["error"].get<std::string>().rfind("Error: " + refusal, 0), 0u)
      << op->result.dump();
  EXPECT_TRUE(services->calls().empty());
}

// A time limit set by the command line is named as the command line's, with its maximum.
TEST(SandboxLimits, TheTimeoutMessageNamesWhatSetTheLimit) {
  auto services = std::make_shared<fake::FakeServices>();
  fake::RunOptions options;
  options.time_limit.timeout = 1500ms;
  options.time_limit.option = "--timeout-ms";
  options.time_limit.range = savedexec::kReplayTimeouts;
  auto out = fake::run_script("for (;;) {}", services, options);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->result["errorKind"], "timeout");
  EXPECT_EQ(out->result["error"],
            "the script was stopped after 1500 ms (--timeout-ms; max 600000)");
}

TEST(SandboxLimits, AnOkRunHasExactlyItsKeys) {
  Outcome o = run_limited("return {a: 1}");
  std::vector<std::string> keys;
  for (const auto& [k, v] : o.result.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"calls", "ms", "ok", "result", "runId"}));
  EXPECT_EQ(o.result["runId"], "0badc0de");
}

TEST(SandboxLimits, LongErrorsAreCutTo4000Characters) {
  Outcome o = run_limited("throw 'x'.repeat(5000)");
  EXPECT_EQ(o.result["error"].get<std::string>().size(), 4000u);
}

}  // namespace
}  // namespace velkor
