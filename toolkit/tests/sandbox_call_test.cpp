// The crossing between a script thread and its run, and the host functions' budgets.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <cmath>
#include <thread>

#include "json/value_fwd.hpp"
#include "sandbox/call_channel.hpp"
#include "sandbox/host_functions.hpp"
#include "sandbox_fake_services.hpp"
#include "util/text.hpp"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The inbox is closed before the request is made, so the deadline ten seconds away plays no part.
// The one-second bound tells an immediate refusal from a call that was queued and waited for.
TEST(SandboxCallChannel, ACallAfterTheRunEndedFailsAtOnce) {
  sandbox::RunInbox inbox;
  inbox.close();
  const auto start = Clock::now();
  auto answer =
      sandbox::request_from_script(inbox, "click", json::Value::object(), Clock::now() + 10s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Velkor stopped the script");
  EXPECT_LT(Clock::now() - start, 1s);
}

// Nothing ever takes the event out of this inbox, so each request can end only through its own
// timed wait.
TEST(SandboxCallChannel, UnansweredCallsGiveUpAfterTheDeadlinePlusMargin) {
  sandbox::RunInbox inbox;
  const auto start = Clock::now();
  auto answer = sandbox::request_test_op(inbox, "stepEnd", json::Value::object(), start + 300ms);
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "__test:stepEnd did not answer before the script's time ran out");
  // The deadline is 300 ms away and the wait lasts at least 500 ms, so the margin on top of the
  // deadline is at least 200 ms.
  EXPECT_GE(waited, 500ms);

  // Past the deadline the wait is the margin alone.
  const auto late = Clock::now();
  // The deadline is already 5 s old, yet the request still waits at least 200 ms: the margin
  // counts from now, not from the expired deadline.
  EXPECT_FALSE(sandbox::request_from_script(inbox, "find", 1, late - 5s));
  EXPECT_GE(Clock::now() - late, 200ms);
}

TEST(SandboxCallChannel, AReplyDroppedWithoutAnswerEndsTheWaitAtOnce) {
  sandbox::RunInbox inbox;
  std::thread run([&] {
    for (;;) {
      // take() comes back empty while nothing is queued, and no waker is set here, so the thread
      // polls until the request arrives.
      if (auto event = inbox.take()) {
        auto& call = std::get<sandbox::ScriptCall>(*event);
        EXPECT_EQ(call.arguments, json::Value({1, 2}));  // carried unchanged, whatever its shape
        return;  // the call and its reply sender are dropped here
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  const auto start = Clock::now();
  auto answer = sandbox::request_from_script(inbox, "wait_for", json::Value({1, 2}), start + 30s);
  // The join has to come before the first ASSERT: a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the process.
  run.join();
  ASSERT_FALSE(answer);
  // A dropped reply gives the same words as a timeout, although almost all of the 30 s were left.
  // Only the elapsed time tells the two apart.
  EXPECT_EQ(answer.error(), "wait_for did not answer before the script's time ran out");
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST(SandboxHostFunctions, ToolCallLimitAndBadArguments) {
  sandbox::ScriptLog log;
  sandbox::ScriptLimits limits;
  limits.max_tool_calls = 2;
  sandbox::RunInbox inbox;
  // With the inbox closed, a call that passes the checks is answered at once, so no second thread
  // is needed to serve it.
  inbox.close();
  const auto deadline = Clock::now() + 1s;
  EXPECT_EQ(sandbox::host_call_tool(log, limits, inbox, "click", "{}", deadline),
            R"({"error":"Velkor stopped the script","ok":false})");
  // Arguments that do not parse still use up budget: this is the second of the two allowed calls,
  // which is why the well-formed call after it is refused.
  const std::string bad = sandbox::host_call_tool(log, limits, inbox, "click", "{nope", deadline);
  EXPECT_TRUE(json::Value::parse(bad)["error"].get<std::string>().starts_with("bad arguments: "))
      << bad;
  EXPECT_EQ(sandbox::host_call_tool(log, limits, inbox, "click", "{}", deadline),
            R"({"error":"this script reached the limit of 2 tool calls","ok":false})");
  // The count is of attempts, not of calls that got through: one sent, one with bad arguments and
  // one over the limit make 3.
  EXPECT_EQ(log.tool_calls, 3u);
  // Test operations take neither the log nor the limits, so they are not charged to the tool call
  // budget and the count stays at 3.
  EXPECT_EQ(sandbox::host_test_op(inbox, "end", "{}", deadline),
            R"({"error":"Velkor stopped the script","ok":false})");
  EXPECT_EQ(log.tool_calls, 3u);
}

// The answer text is written around the value; it must read exactly as the sorted object
// holding the value would, broken UTF-8 replaced alike in values and errors.
TEST(SandboxHostFunctions, AnswerTextsReadAsTheSortedObject) {
  // The byte c3 opens a two-byte sequence but a space follows it, and ff is never valid in UTF-8,
  // so the string holds two separate faults.
  const std::string broken = "caf\xc3 \xff";
  const std::vector<sandbox::CallAnswer> answers = {
      json::Value(nullptr),
      json::Value{{"tabs", json::Value::array(
                               {json::Value{{"id", "t1"}, {"url", "http://x/?a=1&b=\"2\""}}})},
                  {"count", 1}},
      json::Value(broken),
      json::Value{{"list", json::Value::array({1.5, -0.0, 18446744073709551615ull, -3, true})}},
      fail(std::string("a \"quoted\" failure\nwith a line")),
      fail(broken),
  };
  for (const auto& answer : answers) {
    // The expected text relies on sorted keys: "error" comes before "ok", and "ok" before "value",
    // whatever the order of assignment. A null answer, for instance, reads
    // {"ok":true,"value":null}.
    json::Value whole = json::Value::object();
    if (answer) {
      whole["ok"] = true;
      whole["value"] = *answer;
    } else {
      whole["error"] = answer.error();
      whole["ok"] = false;
    }
    // The replace handler is needed on the expected side too: dump() throws on broken UTF-8 by
    // default.
    EXPECT_EQ(sandbox::call_answer_text(answer),
              whole.dump(-1, ' ', false, json::Value::error_handler_t::replace));
  }
}

// The catch sits inside the loop, so the script outlives the refusal and `refused` ends up holding
// the message of the last call. The run reports 201 calls because refused ones count, while the
// services recorded only 200.
TEST(SandboxHostFunctions, The201stToolCallIsRefusedWithoutReachingTheTools) {
  auto services = std::make_shared<fake::FakeServices>();
  auto out = fake::run_script(R"(
    let refused = '';
    for (let i = 0; i < 201; i++) {
      try { await velkor.listTabs(); } catch (e) { refused = e.message; }
    }
    return refused;)",
                              services);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->result["result"], "this script reached the limit of 200 tool calls");
  EXPECT_EQ(out->result["calls"], 201);
  EXPECT_EQ(services->calls().size(), 200u);
}

TEST(SandboxHostFunctions, ConsoleLineBudget) {
  sandbox::ScriptLimits limits;
  {
    sandbox::ScriptLog log;
    sandbox::host_log_line(log, limits, "log", std::string(495, 'a'));  // 500 with "log: "
    // One character more makes 501 with the prefix: the line is cut to its first 500 characters
    // and an ellipsis is added, so a cut line holds 501.
    sandbox::host_log_line(log, limits, "log", std::string(496, 'a'));
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].size(), 500u);
    EXPECT_EQ(log.lines[1], "log: " + std::string(495, 'a') + "\u2026");
  }
  {
    sandbox::ScriptLog log;
    for (int i = 0; i < 20; ++i) sandbox::host_log_line(log, limits, "log", std::string(600, 'b'));
    EXPECT_EQ(log.lines.size(), 15u);  // 15 × 501 = 7515; a 16th would pass 8000
    EXPECT_EQ(log.lines_dropped, 5u);
    // Running out of room drops single lines and does not shut the log. "log: short" is 10
    // characters, and 7515 + 10 is still below 8000.
    sandbox::host_log_line(log, limits, "log", "short");  // a short line still fits
    EXPECT_EQ(log.lines.size(), 16u);
  }
  {
    // These lines are so short that the character budget is never reached. The limit on the number
    // of lines acts instead, keeping 100 of 105.
    sandbox::ScriptLog log;
    for (int i = 0; i < 105; ++i) sandbox::host_log_line(log, limits, "info", "x");
    EXPECT_EQ(log.lines.size(), 100u);
    EXPECT_EQ(log.lines_dropped, 5u);
  }
  {
    sandbox::ScriptLog log;  // characters, not bytes
    sandbox::host_log_line(
        log, limits, "log", std::string(3, 'x') + [] {
          std::string s;
          for (int i = 0; i < 600; ++i) s += "\u00e9";
          return s;
        }());
    // The prefix, three x and 492 of the two-byte letters make 500 characters, and the ellipsis
    // makes 501. In bytes the same line is 995 long, so a limit counted in bytes would have cut it
    // much earlier.
    EXPECT_EQ(sandbox::utf8_char_count(log.lines[0]), 501u);
    // The budget is charged for the line as kept, ellipsis included, not for the 608 characters
    // that came in.
    EXPECT_EQ(log.chars_kept, 501u);
  }
}

TEST(SandboxHostFunctions, SleepDurations) {
  const auto cap = 10000ms;
  // NaN, negative numbers and both infinities give no sleep at all, so infinity does not mean the
  // cap. Fractions are cut off, not rounded: 250.7 gives 250. The finite 1e300 fits no integer
  // type, so it has to be capped before it is converted.
  const std::vector<std::pair<double, std::chrono::milliseconds>> cases = {
      {NAN, 0ms}, {-5, 0ms},      {0, 0ms},         {INFINITY, 0ms}, {-INFINITY, 0ms},
      {0.9, 0ms}, {250.7, 250ms}, {60000, 10000ms}, {1e300, 10000ms}};
  for (const auto& [ms, want] : cases) EXPECT_EQ(sandbox::sleep_duration(ms, cap), want) << ms;

  sandbox::StopFlag stop;
  const auto start = Clock::now();
  // 5000 ms is below the cap and the flag is never set, so the deadline is the only thing that can
  // end this sleep early.
  sandbox::host_sleep(5000, stop, cap, start + 300ms);  // ends at the deadline
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST(ScriptRun, ACallOutlastingTheDeadlineIsAbandonedThere) {
  auto services = std::make_shared<fake::FakeServices>();
  // The tool would take 60 s against a time limit of 1 s, so a run that waited for its answer
  // would break the 30 s bound at the end.
  services->tool_delay = 60s;
  fake::RunOptions options;
  options.time_limit.timeout = 1s;
  const auto start = Clock::now();
  auto out = fake::run_script("await velkor.waitFor({text: 'never'}); return 1", services, options);
  ASSERT_TRUE(out);
  // The answer reaches the script at the deadline: the run ends as a timeout, also when the
  // thrown answer ends the script before the interrupt is next checked.
  EXPECT_EQ(out->result["errorKind"], "timeout") << out->result.dump();
  EXPECT_EQ(out->result["error"], "the script was stopped after 1000 ms (timeoutMs; max 120000)")
      << out->result.dump();
  // The abandoned call still counts, and the services still saw it, because the fake records a
  // call before it starts its delay.
  EXPECT_EQ(out->result["calls"], 1);
  EXPECT_LT(Clock::now() - start, 30s);
  ASSERT_EQ(services->calls().size(), 1u);
  EXPECT_EQ(services->calls()[0].name, "wait_for");
}

// Each refusal reaches the script as an ordinary exception it can catch, so the run itself goes on
// and returns both messages. The one for velkor.test names the begin operation.
TEST(ScriptRun, UnwiredServicesRefuseEveryCallPlainly) {
  auto out = fake::run_script(R"(
    const out = [];
    try { await velkor.click({ref: 'e1'}); } catch (e) { out.push(e.message); }
    try { await velkor.test('t', async () => {}); } catch (e) { out.push(e.message); }
    return out;)",
                              script::unwired_script_services());
  ASSERT_TRUE(out);
  EXPECT_EQ(
      out->result["result"],
      json::Value({"click cannot run: no tool dispatcher is connected to this script runner",
                   "the test operation begin cannot run: no test executor is connected to this "
                   "script runner"}));
}

// The test is neither awaited nor able to finish, so the script returns 1 while it is still open,
// and that is the reason handed to wrap_up. The stop reason in the fake's answer then outweighs
// the returned value, and the run ends as an exception.
TEST(ScriptRun, WrapUpGetsTheOpenTestReasonAndAGuardStopFailsTheRun) {
  auto services = std::make_shared<fake::FakeServices>();
  // One run passed and one already has an error of its own. The stop marks both as failed, but its
  // reason is filled in only where no error stood: r1 receives it, r2 keeps "own".
  services->wrap_up_state.test_run_summaries = {json::Value{{"id", "r1"}, {"status", "passed"}},
                                                json::Value{{"id", "r2"}, {"error", "own"}}};
  services->wrap_up_state.stop_reason = "the run was stopped before any further action";
  auto out = fake::run_script(
      "velkor.test('t', async () => { await new Promise(() => {}); }); return 1", services);
  ASSERT_TRUE(out);
  // The fake fills this in only when the run calls wrap_up, and the next check dereferences it, so
  // an empty one must end the test here.
  ASSERT_TRUE(services->wrap_up_seen);
  EXPECT_EQ(services->wrap_up_seen->open_test_run_reason,
            "the script ended before velkor.test finished (await it)");
  EXPECT_EQ(out->result["ok"], false);
  EXPECT_EQ(out->result["errorKind"], "exception");
  EXPECT_EQ(out->result["error"], "the run was stopped before any further action");
  EXPECT_EQ(out->failure_text, "script exception");
  EXPECT_EQ(out->result["testRuns"],
            json::Value({{{"id", "r1"},
                          {"status", "failed"},
                          {"error", "the run was stopped before any further action"}},
                         {{"id", "r2"}, {"status", "failed"}, {"error", "own"}}}));
  EXPECT_EQ(
      out->label,
      "the result of run_script 0badc0de (built from tool results, so it carries page content)");
}

// Services that hide a secret the way the test executor does, and count what they hid.
class HidingServices final : public fake::FakeServices {
 public:
  void mask_for_script(sandbox::CallAnswer& answer) const override {
    ++masked;
    if (answer) {
      // Replacing in the dumped text reaches strings at any depth. The result parses again because
      // neither the hidden value nor its replacement holds a quote or a backslash.
      std::string text = answer->dump();
      util::replace_all(text, "Xk9mQ2vL7pR4", "hidden");
      answer = json::Value::parse(text);
    } else {
      std::string text = answer.error();
      util::replace_all(text, "Xk9mQ2vL7pR4", "hidden");
      // The error is rebuilt with its kind unchanged, so masking alters the words and not how the
      // failure is classed.
      answer = fail(Error(answer.error().kind, text));
    }
  }
  // Mutable because mask_for_script is const.
  mutable int masked = 0;
};

// Two separate paths are covered: mask_for_script changes answers on their way into the script,
// and the secrets named by the wrap-up state are blotted out of what the script returns or throws.
TEST(ScriptRun, EveryAnswerIsMaskedBeforeTheScriptSeesItAndSoIsWhatTheScriptGivesBack) {
  auto services = std::make_shared<HidingServices>();
  services->tools["find"] = [](const json::Value&) -> sandbox::CallAnswer {
    return json::Value{{"matches", {{{"value", "Xk9mQ2vL7pR4"}}}}};
  };
  services->tools["verify_value"] = [](const json::Value&) -> sandbox::CallAnswer {
    return fail(Error(Error::Kind::refused, "no field holds Xk9mQ2vL7pR4"));
  };
  // This value reaches the script inside a URL, and the failure message of expect.url quotes that
  // URL, so it must be masked before the message is put together.
  services->ops["page"] = [](const json::Value&) -> sandbox::CallAnswer {
    return json::Value{{"url", "/w?pw=Xk9mQ2vL7pR4"}};
  };
  // This value never passes through a service answer: the script types it itself. It comes back as
  // six bullets although it is 18 characters long, so the mask does not give away the length.
  services->wrap_up_state.secrets = {"Sup3r-Secret-Value"};
  auto out = fake::run_script(R"(
    const seen = [(await velkor.find({role: 'textbox'})).matches[0].value];
    try { await velkor.verifyValue({css: '#pw', value: 'x'}); } catch (e) { seen.push(e.message); }
    try { await velkor.expect.url(/never/, {timeoutMs: 0}); } catch (e) { seen.push(e.message); }
    return {seen, typed: 'Sup3r-Secret-Value'};)",
                              services);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->result["result"],
            json::Value({{"seen",
                          {"hidden", "no field holds hidden",
                           "expect.url failed: URL matches /never/ \u2014 expected /never/, got "
                           "/w?pw=hidden"}},
                         {"typed", "\u2022\u2022\u2022\u2022\u2022\u2022"}}))
      << out->result.dump();
  // One for each answer: find, the refused verify_value and the page operation. With timeoutMs 0
  // the page is read just once, otherwise the count would be higher.
  EXPECT_EQ(services->masked, 3);

  auto thrown = fake::run_script("throw new Error('rejected Sup3r-Secret-Value')", services);
  ASSERT_TRUE(thrown);
  const std::string error = thrown->result.value("error", "");
  // Only the start is compared, because more text follows the message after the line break.
  EXPECT_TRUE(error.starts_with("Error: rejected \u2022\u2022\u2022\u2022\u2022\u2022\n")) << error;
}

}  // namespace
}  // namespace velkor

namespace velkor {
namespace {

// The runs are spawned directly, not through fake::run_script, because that helper gives each run
// an io_context of its own, and here both must share one that two threads serve.
TEST(ScriptRun, TwoRunsAtOnceOnTwoWorkerThreadsStayApart) {
  boost::asio::io_context io;
  auto first = std::make_shared<fake::FakeServices>();
  auto second = std::make_shared<fake::FakeServices>();
  // The delay makes each call of the first run suspend on a timer, which stretches that run to at
  // least 250 ms and lets either thread resume it.
  first->tool_delay = 5ms;
  auto start = [&io](std::string source, std::shared_ptr<fake::FakeServices> services) {
    script::ScriptRunRequest request;
    request.source = std::move(source);
    request.run_id = "r";
    request.stop_flag = std::make_shared<sandbox::StopFlag>();
    request.services = std::move(services);
    return boost::asio::co_spawn(io, script::run_script_in_sandbox(std::move(request)),
                                 boost::asio::use_future);
  };
  auto a =
      start("for (let i = 0; i < 50; i++) await velkor.find({text: 'a' + i}); return 'a'", first);
  auto b =
      start("for (let i = 0; i < 50; i++) await velkor.find({text: 'b' + i}); return 'b'", second);
  // Both runs are spawned before any thread calls run(), since run() returns at once when it finds
  // no work.
  std::thread helper([&io] { io.run(); });
  io.run();
  helper.join();
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->result["result"], "a");
  EXPECT_EQ(rb->result["result"], "b");
  auto calls = first->calls();
  ASSERT_EQ(calls.size(), 50u);
  // The script awaits each call before making the next, so the first services must have seen a0 to
  // a49 in exactly that order, with nothing from the other run in between.
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(calls[i].arguments["text"], std::string("a").append(std::to_string(i)));
  EXPECT_EQ(second->calls().size(), 50u);
}

}  // namespace
}  // namespace velkor

namespace velkor {
namespace {

TEST(SandboxCallChannel, TheReportComesOnceAndAVanishedThreadIsToldApart) {
  sandbox::RunInbox reported;
  reported.send_report(sandbox::SandboxReport{});
  reported.send_vanished();  // the thread ends after its report: nothing more
  ASSERT_TRUE(reported.take());
  // The notice sent after the report was swallowed, so a normal end is never followed by a false
  // alarm that the thread vanished.
  EXPECT_FALSE(reported.take());

  sandbox::RunInbox vanished;
  int rings = 0;
  vanished.set_waker([&] { ++rings; });
  vanished.send_vanished();
  vanished.send_report(sandbox::SandboxReport{});  // a late report is discarded
  auto event = vanished.take();
  ASSERT_TRUE(event);
  EXPECT_TRUE(std::holds_alternative<sandbox::ThreadVanished>(*event));
  EXPECT_FALSE(vanished.take());
  // Only the event that was accepted rang; the discarded report stayed silent.
  EXPECT_EQ(rings, 1);

  vanished.close();
  // A closed inbox refuses the call by returning false and does not ring. That matters once the
  // run behind the waker is gone.
  EXPECT_FALSE(
      vanished.send_call(sandbox::ScriptCall{"x", nullptr, sandbox::ReplySender(nullptr)}));
  EXPECT_EQ(rings, 1);
}

}  // namespace
}  // namespace velkor

namespace velkor {
namespace {

// A caller may give up on a run while a call is being served: cancel it (a time limit, Ctrl-C)
// or drop it with its executor. The script thread lives on for a moment either way; it must be
// told to stop and find the run's inbox closed, never ring a doorbell that is already gone.
TEST(ScriptRun, ARunAbandonedMidCallStopsItsThreadAndLeavesItNothingToWriteInto) {
  enum class Abandon { cancel, destroy };
  for (const Abandon how : {Abandon::cancel, Abandon::destroy}) {
    SCOPED_TRACE(how == Abandon::cancel ? "cancelled" : "executor destroyed");
    // Held in an optional so that the executor can be destroyed at a chosen moment while the flag
    // and the services live on to be checked.
    std::optional<boost::asio::io_context> io(std::in_place);
    boost::asio::cancellation_signal cancel;
    auto services = std::make_shared<fake::FakeServices>();
    services->tool_delay = 60s;
    services->on_tool_call = [&] {
      // The fake records a call before it runs this hook, so the size is 1 during the first call.
      // Later calls must not abandon the run again.
      if (services->calls().size() != 1) return;
      // Posting puts the abandonment off until the coroutine has suspended on its 60 s timer. Done
      // right here, it would come before there was a wait to cut off.
      boost::asio::post(*io, [&] {
        if (how == Abandon::cancel) {
          cancel.emit(boost::asio::cancellation_type::terminal);
        } else {
          // Stopping makes run() return with the coroutine still suspended, so its frame is left
          // for the executor's destruction to clean up.
          io->stop();
        }
      });
    };
    auto stop = std::make_shared<sandbox::StopFlag>();
    script::ScriptRunRequest request;
    // The script goes on calling after its call is cut off, as a script catching errors would.
    request.source = "for (;;) { try { await velkor.find({text: 'x'}); } catch (e) {} }";
    request.run_id = "r";
    // The time limit of 30 s and the tool delay of 60 s both lie above the 20 s bound below, so
    // only the abandonment can end the run in time.
    request.time_limit.timeout = 30s;
    request.stop_flag = stop;
    request.services = services;
    // Only a run that is cancelled is bound to the signal: a slot left installed would outlive
    // the executor that is destroyed under it.
    auto future =
        how == Abandon::cancel
            ? boost::asio::co_spawn(
                  *io, script::run_script_in_sandbox(std::move(request)),
                  boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future))
            : boost::asio::co_spawn(*io, script::run_script_in_sandbox(std::move(request)),
                                    boost::asio::use_future);
    const auto start = Clock::now();
    io->run();
    // The caller's cancellation reaches the call in flight: the run does not sit out its time.
    EXPECT_LT(Clock::now() - start, 20s);
    io.reset();  // whatever the run left suspended is destroyed here
    // In the destroy case no code of the run resumes after stop(), so the flag can only have been
    // set by the destructors of the suspended coroutine.
    EXPECT_TRUE(stop->is_set());

    // The thread lets go of the flag as it ends; waiting for that lets a late write show.
    const auto until = Clock::now() + 30s;
    while (stop.use_count() > 1 && Clock::now() < until) std::this_thread::sleep_for(5ms);
    // The one owner left is this test's own pointer: the request was moved into the run, and the
    // script thread has let go.
    EXPECT_EQ(stop.use_count(), 1);
    // The script catches the failure and keeps calling in its loop, but those calls find the inbox
    // closed and never reach the services.
    EXPECT_EQ(services->calls().size(), 1u);
  }
}

}  // namespace
}  // namespace velkor
