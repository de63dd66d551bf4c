// The script API as a script sees it, through the real thread, channel and run loop, with a
// fake tool layer and test executor behind it.
#include <gtest/gtest.h>

#include "base_url_joins.hpp"
#include "json/value_fwd.hpp"
#include "sandbox_fake_services.hpp"
#include "script/function_names.hpp"

namespace velkor {
namespace {

// What a test can look at after a run: the outcome, and the calls that reached the services in the
// order they arrived. Many tests index calls by position, so an extra or missing call shifts what
// they check.
struct Ran {
  json::Value result;  // the run's result object
  std::vector<fake::SeenCall> calls;
};

// Runs one script to its end and collects both sides of it. Without services it makes a fresh
// fake, so calls from one run never show up in another. A run that could not be carried out is
// reported through a non-fatal expectation, since a fatal one cannot be used in a function that
// returns a value; the caller then gets an empty result.
Ran run(const std::string& source, std::shared_ptr<fake::FakeServices> services = nullptr,
        json::Value context = nullptr) {
  if (!services) services = std::make_shared<fake::FakeServices>();
  fake::RunOptions options;
  options.context = std::move(context);
  auto out = fake::run_script(source, services, options);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
  return {out ? out->result : json::Value(), services->calls()};
}

// The message of what the script threw, or the result when it did not throw.
std::string thrown(const std::string& body, std::shared_ptr<fake::FakeServices> services = nullptr,
                   json::Value context = nullptr) {
  // The body is pasted in as statements, so it may hold several and must do its own awaiting: a
  // promise that is not awaited would reject outside this try. A body that finishes gives "no
  // error", and a missing result gives an empty string.
  Ran r = run(
      "try { " + body + "; return 'no error'; } catch (e) { return e.name + ': ' + e.message; }",
      std::move(services), std::move(context));
  return r.result.value("result", json::Value("")).get<std::string>();
}

TEST(ScriptPrelude, ArgumentFormsReachTheToolAsObjects) {
  struct Case {
    std::string call;
    json::Value sent;
  };
  // A lone string becomes the function's main field: tabId for snapshot, url for fetch, id for
  // request. An options object after it is merged in, so fetch('/api/items', {method, body}) sends
  // three fields. No argument and null both send an empty object. When request gets an object
  // first, the second argument, here [1], is dropped.
  const std::vector<Case> cases = {
      {"velkor.snapshot('t1')", {{"tabId", "t1"}}},
      {"velkor.listTabs()", json::Value::object()},
      {"velkor.listTabs(null)", json::Value::object()},
      {"velkor.click({ref: 'e3', tabId: 't2'})", {{"ref", "e3"}, {"tabId", "t2"}}},
      {"velkor.call('wait_for', {text: 'x'})", {{"text", "x"}}},
      {"velkor.fetch('/api/items', {method: 'POST', body: 'a'})",
       {{"url", "/api/items"}, {"method", "POST"}, {"body", "a"}}},
      {"velkor.fetch({url: '/x', tabId: 't'})", {{"url", "/x"}, {"tabId", "t"}}},
      {"velkor.request('orders/create', {env: 'local'})",
       {{"id", "orders/create"}, {"env", "local"}}},
      {"velkor.request({from: 'curl x'}, [1])", {{"from", "curl x"}}},
      {"velkor.screenshot({fullPage: true})", {{"fullPage", true}}},
      {"velkor.streams.wait({streamId: 's1'})", {{"streamId", "s1"}}},
  };
  for (const Case& c : cases) {
    Ran r = run("return await " + c.call);
    // Fatal, because the next line indexes the first call. It also proves that one script call
    // makes exactly one tool call.
    ASSERT_EQ(r.calls.size(), 1u) << c.call;
    EXPECT_EQ(r.calls[0].arguments, c.sent) << c.call;
  }
}

TEST(ScriptPrelude, AliasesAndTheToolsTheyCall) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"network", "network_requests"},
      {"console", "console_messages"},
      {"verifyText", "verify_text_visible"},
      {"fill", "type"},
      {"fetch", "page_fetch"},
      {"request", "request_run"},
      {"hardReload", "hard_reload"},
      {"testOpenInVelkor", "test_open_in_velkor"}};
  for (const auto& [function, tool] : cases) {
    // The same object is passed to each alias, whether or not the tool behind it knows url or id:
    // the fake layer records the call, and only the tool name is compared.
    Ran r = run("return await velkor." + function + "({url: 'u', id: 'i'})");
    ASSERT_EQ(r.calls.size(), 1u) << function;
    EXPECT_EQ(r.calls[0].name, tool) << function;
  }
}

TEST(ScriptPrelude, ArgumentErrorsThrowBeforeAnythingIsSent) {
  // A string is accepted as a shorthand, but a number, an array or a function is not. Through
  // velkor.call the message names the tool that was asked for, here evaluate. The circular object
  // fails while it is being turned into JSON, still on the script's side.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"await velkor.click([1])",
       "TypeError: click: pass an argument object, e.g. {tabId: \"panel-1\"}"},
      {"await velkor.snapshot(7)",
       "TypeError: snapshot: pass an argument object, e.g. {tabId: \"panel-1\"}"},
      {"await velkor.call('evaluate', () => 1)",
       "TypeError: evaluate: pass an argument object, e.g. {tabId: \"panel-1\"}"},
      {"await velkor.request(5)",
       "TypeError: velkor.request: pass a saved request id or {id | from, env, vars, repeat, "
       "expect}"},
      {"await velkor.expect.visible(5)",
       "TypeError: a locator is {role, name, text, css, nth, exact}, a ref like \"e12\", or a "
       "text"},
      {"const o = {}; o.o = o; await velkor.click(o)", "TypeError: circular reference"},
  };
  for (const auto& [body, message] : cases) {
    // Created here rather than inside run, because thrown returns only the message and the call
    // list must still be readable afterwards.
    auto services = std::make_shared<fake::FakeServices>();
    EXPECT_EQ(thrown(body, services), message) << body;
    EXPECT_TRUE(services->calls().empty()) << body;
  }
}

TEST(ScriptPrelude, FailedCallsThrowWithTheToolOrOperation) {
  auto services = std::make_shared<fake::FakeServices>();
  // A failed tool call rejects with the tool's name in e.tool. A failed test operation carries its
  // name in e.testOp instead, without the "__test:" prefix that the recorded calls show.
  services->tools["click"] = [](const json::Value&) -> sandbox::CallAnswer {
    return fail("no element e9");
  };
  // When begin fails there is no test to record the error in, so velkor.test itself rejects.
  // Errors thrown later, inside the body, do not reject it.
  services->ops["begin"] = [](const json::Value&) -> sandbox::CallAnswer { return fail("no tab"); };
  Ran r = run(R"(
    const out = [];
    try { await velkor.click({ref: 'e9'}); } catch (e) { out.push(e.message, e.tool); }
    try { await velkor.test('t', async () => {}); } catch (e) { out.push(e.message, e.testOp); }
    return out;)",
              services);
  EXPECT_EQ(r.result["result"], json::Value({"no element e9", "click", "no tab", "begin"}));
}

TEST(ScriptPrelude, TestAndStepNesting) {
  // In the second case the refused inner test is swallowed by the outer one, so the script goes on
  // and only its own "end" error gets out. In the last case the step without a function fails
  // inside the test body and is likewise kept from the script.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"await velkor.step('s', async () => {})",
       "Error: velkor.step runs inside velkor.test(name, async () => {...}) or a run_script call "
       "with test: {name}"},
      {"await velkor.test('a', async () => { await velkor.test('b', async () => {}); }); "
       "throw new Error('end')",
       "Error: end"},
      {"await velkor.test('a')",
       "TypeError: velkor.test(name, async () => {...}, {tabId, continueOnFailure, record, "
       "guide})"},
      {"await velkor.test('a', async () => { await velkor.step('s'); })", "no error"},
  };
  for (const auto& [body, message] : cases) EXPECT_EQ(thrown(body), message) << body;

  // Errors inside a test body are recorded by end, not thrown.
  Ran nested = run(R"(
    return await velkor.test('outer', async () => {
      await velkor.step('one', async () => { await velkor.step('two', async () => {}); });
    });)");
  // Index 2 can only be the end of step "one" if the refused inner step sent nothing of its own.
  // The size check guards the indexing that follows.
  ASSERT_GE(nested.calls.size(), 4u);
  EXPECT_EQ(nested.calls[2].name, "__test:stepEnd");
  EXPECT_EQ(nested.calls[2].arguments["error"], "velkor.step cannot be nested");
  const fake::SeenCall& end = nested.calls.back();
  EXPECT_EQ(end.name, "__test:end");
  EXPECT_EQ(end.arguments,
            json::Value::object());  // the step failed; the executor decides the test

  // With a function as the first argument the test gets the default name "test", and the function
  // is still run as its body.
  Ran nested_test =
      run("return await velkor.test(async () => { await velkor.test('x', async () => {}) })");
  EXPECT_EQ(nested_test.calls[0].arguments, json::Value({{"name", "test"}}));
  EXPECT_EQ(nested_test.calls.back().arguments["error"], "velkor.test cannot be nested");
  // The error came from the test body itself and not from a step, so the executor is told that no
  // step accounts for it.
  EXPECT_EQ(nested_test.calls.back().arguments["stepFailed"], false);
}

TEST(ScriptPrelude, TestSendsBeginAndEndAndResolvesToEnd) {
  auto services = std::make_shared<fake::FakeServices>();
  // Judges the test only by whether end carried an error, so the two statuses below show what the
  // script side sent.
  services->ops["end"] = [](const json::Value& a) -> sandbox::CallAnswer {
    return json::Value{{"status", a.contains("error") ? "failed" : "passed"}};
  };
  Ran r = run(R"(
    const a = await velkor.test('Login', async () => {}, {tabId: 't1', continueOnFailure: 1, record: 'off'});
    const b = await velkor.test('Broken', async () => { throw 'plain text'; });
    return [a.status, b.status];)",
              services);
  EXPECT_EQ(r.result["result"], json::Value({"passed", "failed"}));
  // The truthy 1 given for continueOnFailure must arrive as a real boolean.
  EXPECT_EQ(
      r.calls[0].arguments,
      json::Value(
          {{"name", "Login"}, {"tabId", "t1"}, {"continueOnFailure", true}, {"record", "off"}}));
  // Each test sends a begin and an end, so index 3 is the end of "Broken". A thrown value that is
  // not an Error object is passed on as its text, and assertion is null because no expectation
  // failed.
  EXPECT_EQ(r.calls[3].arguments,
            json::Value({{"error", "plain text"}, {"assertion", nullptr}, {"stepFailed", false}}));
}

// The test operations are reached only through velkor.test and velkor.step: a tool name that
// looks like one is a tool name, which the tool layer refuses as unknown.
TEST(ScriptPrelude, ToolNamesNeverReachTheTestOperations) {
  Ran r = run(R"(
    await velkor.call('__test:end', {});
    await velkor.call('__test:begin', {name: 'x'});
    await velkor.call('__test:__test:end');
    return await velkor.test('real', async () => {});)");
  // Three calls by name, plus the begin and end of the real test.
  ASSERT_EQ(r.calls.size(), 5u) << r.result.dump();
  // The second value is the test_op flag. The names alone cannot tell the two paths apart:
  // "__test:end" is seen once as a plain tool name and once as the real operation.
  const std::vector<std::pair<std::string, bool>> seen = {{"__test:end", false},
                                                          {"__test:begin", false},
                                                          {"__test:__test:end", false},
                                                          {"__test:begin", true},
                                                          {"__test:end", true}};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(r.calls[i].name, seen[i].first) << i;
    EXPECT_EQ(r.calls[i].test_op, seen[i].second) << i;
  }
}

TEST(ScriptPrelude, FailedStepThatStopsThrowsWithTheStepMark) {
  auto services = std::make_shared<fake::FakeServices>();
  // The stop in this answer is what makes velkor.step throw and cut the test short. In the nesting
  // test above no such answer is set up, and the failed step leaves end without an error.
  services->ops["stepEnd"] = [](const json::Value&) -> sandbox::CallAnswer {
    return json::Value{{"status", "failed"}, {"stop", true}};
  };
  // The step in the second test throws nothing and fails only by the executor's answer, so its
  // message has to use the general "an expectation failed" in place of an error text.
  run(R"(
    await velkor.test('t', async () => {
      await velkor.step('Open', async () => { throw new TypeError('bad'); });
    });
    await velkor.test('u', async () => { await velkor.step('Quiet', async () => 1); });)",
      services);
  // Begin and step operations lie between the ends, so the ends are picked out by name instead of
  // by index.
  std::vector<json::Value> ends;
  for (const auto& c : services->calls()) {
    if (c.name == "__test:end") ends.push_back(c.arguments);
  }
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0]["error"], "step \"Open\" failed: TypeError: bad");
  // Marks the error as one already recorded with its step, in contrast to the false sent for
  // errors raised in the test body.
  EXPECT_EQ(ends[0]["stepFailed"], true);
  EXPECT_EQ(ends[1]["error"], "step \"Quiet\" failed: an expectation failed");
}

TEST(ScriptPrelude, ExpectFormsSendAndJudge) {
  struct Case {
    std::string call;
    std::string tool;
    json::Value sent;
    std::string failure;  // message when the tool answers pass false
  };
  // Timeouts default to 5000 and are capped at 30000, so 99999 is sent as 30000; one that is not a
  // number, such as 'x', becomes 0. A second argument to expect.text that is an options object
  // asks for visible text, while null is taken as expected content and turned into the text
  // "null". That also switches the tool to verify_element.
  const std::vector<Case> cases = {
      {"velkor.expect.visible('e12')",
       "verify_element",
       {{"ref", "e12"}, {"state", "visible"}, {"timeoutMs", 5000}},
       "expect.visible failed: ref e12 is visible (ev)"},
      {"velkor.expect.hidden({role: 'dialog', name: 'Cookies', nth: 1}, {timeoutMs: "
       "99999})",
       "verify_element",
       {{"role", "dialog"},
        {"name", "Cookies"},
        {"nth", 1},
        {"state", "hidden"},
        {"timeoutMs", 30000}},
       "expect.hidden failed: dialog \"Cookies\" nth 1 is hidden (ev)"},
      {"velkor.expect.text('Welcome', {timeoutMs: 'x'})",
       "verify_text_visible",
       {{"text", "Welcome"}, {"timeoutMs", 0}},
       "expect.text failed: text \"Welcome\" is visible \u2014 expected Welcome (ev)"},
      {"velkor.expect.text('Total', null)",
       "verify_element",
       {{"text", "null"}, {"state", "visible"}, {"timeoutMs", 5000}},
       "expect.text failed: text \"Total\" contains \"null\" \u2014 expected null, got \"Sum\" "
       "(found element \"Sum\" with text \"\")"},
      {"velkor.expect.url('/done')",
       "verify_url",
       {{"pattern", "/done"}, {"timeoutMs", 5000}},
       "expect.url failed: URL contains \"/done\" \u2014 expected /done (ev)"},
      {"velkor.expect.stream(/ok/, {streamId: 's'})",
       "stream_wait",
       {{"streamId", "s"}, {"match", {{"regex", "ok"}}}, {"timeoutMs", 5000}},
       "expect.stream failed: a stream message matches /ok/, got no matching message in 5 ms (2 "
       "checked)"},
  };
  for (const Case& c : cases) {
    auto pass = std::make_shared<fake::FakeServices>();
    // stream_wait answers with matched and not with pass, so it needs its own passing answer. The
    // pass checked below has to be derived from matched.
    pass->tools["stream_wait"] = [](const json::Value&) -> sandbox::CallAnswer {
      return json::Value{{"matched", true}, {"stream", {{"id", "s"}}}, {"message", {{"n", 4}}}};
    };
    Ran ok = run("return await " + c.call, pass);
    // A passing expectation sends only its own check; the find lookup is not made.
    ASSERT_EQ(ok.calls.size(), 1u) << c.call;
    EXPECT_EQ(ok.calls[0].name, c.tool) << c.call;
    EXPECT_EQ(ok.calls[0].arguments, c.sent) << c.call;
    EXPECT_EQ(ok.result["result"]["pass"], true) << c.call;

    auto failing = std::make_shared<fake::FakeServices>();
    // One answer serves all the cases: the verify tools are judged by pass and quote the evidence,
    // while the stream check uses matched, waitedMs and checked, giving "no matching message in 5
    // ms (2 checked)".
    failing->tools[c.tool] = [](const json::Value&) -> sandbox::CallAnswer {
      return json::Value{
          {"pass", false}, {"evidence", "ev"}, {"matched", false}, {"waitedMs", 5}, {"checked", 2}};
    };
    // A failed content check looks the element up to report what it holds. The text here is empty,
    // so the message falls back to the name and says got "Sum".
    failing->tools["find"] = [](const json::Value&) -> sandbox::CallAnswer {
      return json::Value{{"matches", {{{"text", ""}, {"name", "Sum"}}}}};
    };
    EXPECT_EQ(thrown("await " + c.call, failing), "AssertionError: " + c.failure) << c.call;
  }
}

TEST(ScriptPrelude, ExpectationsInsideATestAreRecorded) {
  auto services = std::make_shared<fake::FakeServices>();
  // There is no evidence in this answer, so the message expected at the end has no bracketed part
  // after "expected /x".
  services->tools["verify_url"] = [](const json::Value&) -> sandbox::CallAnswer {
    return json::Value{{"pass", false}};
  };
  run(R"(
    await velkor.test('t', async () => {
      await velkor.expect.visible('Buy');
      await velkor.expect.url('/x');
    });)",
      services);
  std::vector<json::Value> asserts;
  json::Value end;
  for (const auto& c : services->calls()) {
    if (c.name == "__test:assert") asserts.push_back(c.arguments);
    if (c.name == "__test:end") end = c.arguments;
  }
  // Passing expectations are recorded as well as failing ones, so both must be here, in script
  // order.
  ASSERT_EQ(asserts.size(), 2u);
  EXPECT_EQ(asserts[0],
            json::Value(
                {{"kind", "visible"}, {"description", "text \"Buy\" is visible"}, {"pass", true}}));
  EXPECT_EQ(asserts[1]["pass"], false);
  // The failed assertion is sent twice, once when it is judged and once with end, so that the
  // test's error can be tied to the exact expectation behind it.
  EXPECT_EQ(end["assertion"], asserts[1]);
  EXPECT_EQ(end["error"], "expect.url failed: URL contains \"/x\" \u2014 expected /x");
}

TEST(ScriptPrelude, ExpectationsJudgedByTheExecutor) {
  auto services = std::make_shared<fake::FakeServices>();
  // The verdict and the wording both come from the executor. On a pass the script receives the
  // assertion object; on a failure it gets an AssertionError with this text as message and the
  // same object in e.assertion.
  services->ops["expectRequest"] = [](const json::Value& a) -> sandbox::CallAnswer {
    return json::Value{{"pass", a["method"] == "GET"},
                       {"text", "no POST to /api"},
                       {"assertion", {{"kind", "request"}}}};
  };
  // A skipped layout check is neither a pass nor a failure: it must resolve to the check object
  // without throwing.
  services->ops["assertLayout"] = [](const json::Value&) -> sandbox::CallAnswer {
    return json::Value{{"skipped", true}, {"check", {{"status", "skipped"}}}};
  };
  // A regular expression given to expect.url is matched on the script's side against the page
  // address from this operation, while a plain string goes to the verify_url tool.
  services->ops["page"] = [](const json::Value&) -> sandbox::CallAnswer {
    return json::Value{{"url", "https://a.test/orders/12"}};
  };
  Ran r = run(R"(
    const out = [];
    out.push(await velkor.expect.request({urlContains: '/api', method: 'GET', status: '2xx'}, {timeoutMs: 100}));
    try { await velkor.expect.request({method: 'POST', timeoutMs: 7}); } catch (e) { out.push(e.name + ': ' + e.message, e.assertion); }
    out.push(await velkor.assertLayout({rules: ['overlap']}));
    out.push((await velkor.expect.url(/orders\/\d+$/)).actual);
    return out;)",
              services);
  EXPECT_EQ(r.result["result"], json::Value({{{"kind", "request"}},
                                             "AssertionError: no POST to /api",
                                             {{"kind", "request"}},
                                             {{"status", "skipped"}},
                                             "https://a.test/orders/12"}));
  // The timeout from the separate options object is merged into the request fields. The next check
  // shows that it may also be given inside the first argument.
  EXPECT_EQ(
      r.calls[0].arguments,
      json::Value(
          {{"urlContains", "/api"}, {"method", "GET"}, {"status", "2xx"}, {"timeoutMs", 100}}));
  EXPECT_EQ(r.calls[1].arguments["timeoutMs"], 7);
  EXPECT_EQ(r.result["calls"], 0);  // test operations are not tool calls
}

// The table the program's own join follows too, one run per base.
TEST(ScriptPrelude, UrlJoinsAsTheSharedTableSays) {
  for (const auto& row : testing::base_url_joins()) {
    json::Value paths = json::Value::array();
    json::Value want = json::Value::array();
    for (const auto& [path, address] : row.joins) {
      paths.push_back(path);
      want.push_back(address);
    }
    const json::Value context = {{"env", {{"name", "local"}, {"baseUrl", row.base}}}};
    // The paths are dumped as JSON, which is also a valid JavaScript array literal, so quoting
    // needs no extra care. All paths of a base are joined in one run and compared in order.
    Ran r = run("return " + paths.dump() + ".map((p) => velkor.url(p));", nullptr, context);
    EXPECT_EQ(r.result["result"], want) << row.base << " (" << row.is << ")";
  }
}

TEST(ScriptPrelude, EnvUrlAndCredential) {
  const json::Value context = {
      {"env", {{"name", "staging"}, {"baseUrl", "https://shop.test//"}}},
      {"credentials",
       {{"admin", {{"name", "admin"}, {"username", "root"}}}, {"buyer", {{"name", "buyer"}}}}}};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"velkor.env().name + ' ' + velkor.env().baseUrl", "staging https://shop.test//"},
      {"velkor.url('/cart')", "https://shop.test/cart"},
      {"velkor.url('HTTPS://other.test/x')", "HTTPS://other.test/x"},
      {"velkor.url()", "https://shop.test/"},
      {"velkor.credential('admin').username", "root"},
      {"Object.isFrozen(velkor.credential('admin'))", "true"},
  };
  for (const auto& [expr, want] : cases) {
    // String() lets one table compare everything as text, including the boolean from isFrozen.
    Ran r = run("return String(" + expr + ")", nullptr, context);
    EXPECT_EQ(r.result["result"], want) << expr;
  }
  EXPECT_EQ(thrown("velkor.credential('nobody')", nullptr, context),
            "Error: no credential \"nobody\" (declared: admin, buyer)");
  // With no credentials in the context the message points to the project's config file instead of
  // listing the declared names.
  EXPECT_EQ(thrown("velkor.credential('x')", nullptr, json::Value{{"env", nullptr}}),
            "Error: no credential \"x\" (this project declares none in .velkor/config.json)");
  const std::string no_env =
      "Error: no env: this run has no project env. Run a saved test (test_run), or pass env (and "
      "project) to run_script. velkor.help('tests')";
  // A run without any context and a context whose env is null must end in the same error, for
  // env() and url() alike.
  EXPECT_EQ(thrown("velkor.env()"), no_env);
  EXPECT_EQ(thrown("velkor.url('/x')", nullptr, json::Value{{"env", nullptr}}), no_env);
}

TEST(ScriptPrelude, GlobalsAreFrozenAndTheHostFunctionsGone) {
  // Each assignment is a string for eval so that one throw does not stop the others. The
  // TypeErrors also depend on strict mode, which direct eval takes over from the script: in sloppy
  // mode, writing to a frozen property is silently ignored.
  Ran r = run(R"(
    const out = [];
    for (const stmt of ["velkor.click = 1", "velkor.expect.text = 1", "console.log = 1", "velkor.streams.send = 1"]) {
      try { eval(stmt); out.push('assigned'); } catch (e) { out.push(e.name); }
    }
    out.push(Object.isFrozen(velkor), Object.isFrozen(velkor.expect));
    for (const name of ['__velkor_call', '__velkor_test', '__velkor_ctx', '__velkor_help', '__velkor_sleep', '__velkor_log'])
      out.push(typeof globalThis[name]);
    out.push(typeof velkor.runScript, typeof velkor.run_script);
    return out;)");
  EXPECT_EQ(r.result["result"],
            json::Value({"TypeError", "TypeError", "TypeError", "TypeError", true, true,
                         "undefined", "undefined", "undefined", "undefined", "undefined",
                         "undefined", "undefined", "undefined"}));
}

// A script that formats its own stacks sees each frame's name and place, never its function:
// a frame of the prelude would hand out the closure that calls the host.
TEST(ScriptPrelude, StackFramesNameTheirFunctionsWithoutHandingThemOut) {
  // An argument's toJSON runs while the prelude serialises it, so an error made there has the
  // prelude's own frames on its stack. Formatting happens when stack is read, which is why the
  // last statement reads it only for its effect.
  Ran r = run(R"(
    const functions = [];
    const names = [];
    Error.prepareStackTrace = (e, sites) => {
      for (const site of sites) {
        functions.push(typeof site.getFunction());
        names.push(site.getFunctionName());
      }
      return 'formatted';
    };
    // Errors made while the prelude's own functions are on the stack.
    const peek = {toJSON() { return new Error('peek').stack; }};
    await velkor.click({ref: 'e1', note: peek});
    await velkor.test('t', async () => {}, {record: peek});
    // The method cannot be put back either.
    let replaced = '';
    Error.prepareStackTrace = (e, sites) => {
      try { Object.getPrototypeOf(sites[0]).getFunction = () => 'mine'; } catch (err) {}
      replaced = typeof sites[0].getFunction();
      return '';
    };
    void new Error().stack;
    return {kinds: [...new Set(functions)], invoke: names.includes('invoke'),
            T: names.includes('T'), replaced};)");
  // The two name checks prove that prelude frames really were among those inspected; without them,
  // a single "undefined" kind could come from the script's own frames alone. The replaced value
  // shows that overwriting the method on the shared prototype has no effect.
  EXPECT_EQ(
      r.result["result"],
      json::Value(
          {{"kinds", {"undefined"}}, {"invoke", true}, {"T", true}, {"replaced", "undefined"}}));
}

TEST(ScriptPrelude, EveryScriptFunctionNameExists) {
  std::string list;
  // The comma after the last name is harmless, since a JavaScript array literal ignores one
  // trailing comma. The script returns only the names that are not functions, so a failure shows
  // which are missing.
  for (const auto& pair : script::script_function_names()) list += "'" + pair.function + "',";
  Ran r = run("return [" + list + "].filter(n => typeof velkor[n] !== 'function')");
  EXPECT_EQ(r.result["result"], json::Value::array());
  // Adding or removing a script function means changing this number too.
  EXPECT_EQ(script::script_function_names().size(), 71u);
}

TEST(ScriptPrelude, ConsoleLinesAreKeptByLevel) {
  // Covers the values that plain JSON conversion handles badly: undefined, an Error, which would
  // come out as {}, and a BigInt, on which JSON.stringify throws.
  Ran r = run(R"(
    console.log('a', 1, {b: [2]}, null, undefined);
    console.warn(new RangeError('too far'));
    console.error(10n);
    console.debug('x'.repeat(600));)");
  ASSERT_EQ(r.result["logs"].size(), 4u);
  EXPECT_EQ(r.result["logs"][0], "log: a 1 {\"b\":[2]} null undefined");
  EXPECT_EQ(r.result["logs"][1], "warn: RangeError: too far");
  EXPECT_EQ(r.result["logs"][2], "error: 10");
  // The limit counts the level prefix: "debug: " is 7 characters and 493 follow, 500 in all, and
  // then the ellipsis is added.
  EXPECT_EQ(r.result["logs"][3], "debug: " + std::string(493, 'x') + "\u2026");
}

TEST(ScriptPrelude, CallsRunInOrderWhenTheyAreCalledEvenUnderPromiseAll) {
  auto services = std::make_shared<fake::FakeServices>();
  // Echoes the text it was asked for, so each promise's result shows which call it belongs to.
  services->tools["find"] = [](const json::Value& a) -> sandbox::CallAnswer { return a["text"]; };
  Ran r = run(R"(
    const p = velkor.find({text: 'one'});
    const [a, b] = await Promise.all([p, velkor.find({text: 'two'})]);
    return [a, b];)",
              services);
  EXPECT_EQ(r.result["result"], json::Value({"one", "two"}));
  ASSERT_EQ(r.calls.size(), 2u);
  // The first call is sent when velkor.find is called, not when its promise is awaited. With two
  // calls seen, finding "one" first settles the order of both.
  EXPECT_EQ(r.calls[0].arguments["text"], "one");
}

}  // namespace
}  // namespace velkor
