/*
 * Runs one script in a QuickJS engine of its own on a detached thread and sends back one report.
 * The configuration moves to the new thread, where the host functions and the prelude are
 * installed before the wrapped script is evaluated and its jobs are run until its promise settles.
 * One ThreadState on that thread's stack serves the allocator, the interrupt handler and the host
 * functions, so it must outlive the engine. The flags it gathers, for an interrupt and for refused
 * memory, outrank the error the engine shows when a failure is classified.
 */
#include "sandbox/sandbox_thread.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <quickjs.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "json/value_fwd.hpp"
#include "sandbox/answer.hpp"
#include "sandbox/host_functions.hpp"
#include "toolkit_assets.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace velkor::sandbox {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kThreadStackBytes = 8 * 1024 * 1024;
constexpr std::size_t kEngineStackCeiling = 16 * 1024 * 1024;
constexpr char kFileName[] = "eval_script";
constexpr char kStalledMessage[] =
    "the script awaited a promise that can never settle: there are no timers here (use await "
    "velkor.sleep(ms) to wait)";

// Closes the async arrow function, runs it, and turns its settlement into one answer text,
// so the host reads a single shape whatever the script did.
constexpr char kWrapperTail[] = R"(
})().then(function (v) {
  var s;
  try {
    s = JSON.stringify(v === undefined ? null : v, function (k, x) {
      return typeof x === 'bigint' ? x.toString() : x;
    });
    if (s === undefined) s = 'null';
  } catch (err) {
    s = JSON.stringify('[the result could not be serialized: ' + (err && err.message) + ']');
  }
  return '{"ok":true,"value":' + s + '}';
}, function (e) {
  var m;
  try {
    if (e instanceof Error) {
      m = e.name + ': ' + e.message;
      if (e.stack) m += '\n' + e.stack;
    } else if (typeof e === 'string') {
      m = e;
    } else {
      m = JSON.stringify(e);
    }
  } catch (err) {
    m = String(e);
  }
  return JSON.stringify({ok: false, error: String(m), thrownNull: e === null});
}))";

// The engine's memory, counted by the allocator the runtime is given: a block that would take
// the run past its limit is refused, and the refusal is noted. That note, not the text of the
// error the engine then raises (a script can throw any text), tells a run that ran out of
// memory.
struct MemoryBudget {
  // used counts the bytes the engine asked for, without the headers, and never passes limit, so
  // limit - used cannot wrap around.
  std::size_t limit = 0;
  std::size_t used = 0;
  // Set once and not cleared during the run, so a script that catches the engine's error and then
  // fails in another way is still told as out of memory.
  bool refused = false;
};

// Each block carries its size in front, so that a free and a resize know what they give back.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

// ptr must come from the functions below and not be null. The header is as long as the strictest
// alignment, so the address after it is as well aligned as the one malloc gave; memcpy reads the
// size without an aliasing problem.
std::size_t block_size(const void* ptr) {
  std::size_t size = 0;
  std::memcpy(&size, static_cast<const char*>(ptr) - kBlockHeader, sizeof(size));
  return size;
}

void* budget_malloc(void* opaque, std::size_t size) {
  auto* budget = static_cast<MemoryBudget*>(opaque);
  // Compared by subtraction, because used + size could overflow. With a limit of 100 and 90 used,
  // a request for 11 is refused and one for 10 passes. The second test protects the sum with the
  // header below.
  if (size > budget->limit - budget->used || size > SIZE_MAX - kBlockHeader) {
    budget->refused = true;
    return nullptr;
  }
  auto* block = static_cast<char*>(std::malloc(size + kBlockHeader));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof(size));
  budget->used += size;
  return block + kBlockHeader;
}

void* budget_calloc(void* opaque, std::size_t count, std::size_t size) {
  // Checked before multiplying: with 64-bit sizes, 2^32 blocks of 2^32 bytes would wrap to 0 and
  // the engine would get a block far smaller than it asked for.
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* ptr = budget_malloc(opaque, count * size);
  if (ptr) std::memset(ptr, 0, count * size);
  return ptr;
}

void budget_free(void* opaque, void* ptr) {
  if (!ptr) return;
  static_cast<MemoryBudget*>(opaque)->used -= block_size(ptr);
  std::free(static_cast<char*>(ptr) - kBlockHeader);
}

void* budget_realloc(void* opaque, void* ptr, std::size_t size) {
  if (!ptr) return budget_malloc(opaque, size);
  auto* budget = static_cast<MemoryBudget*>(opaque);
  // Read before the realloc, which may free the old block together with its header.
  const std::size_t old_size = block_size(ptr);
  // Only growth is charged: with a limit of 1000 and 900 used, growing a block from 300 to 380
  // needs 80 of the 100 left, and used becomes 900 - 300 + 380 = 980. On a refusal the old block
  // stays valid and stays counted.
  if ((size > old_size && size - old_size > budget->limit - budget->used) ||
      size > SIZE_MAX - kBlockHeader) {
    budget->refused = true;
    return nullptr;
  }
  auto* block =
      static_cast<char*>(std::realloc(static_cast<char*>(ptr) - kBlockHeader, size + kBlockHeader));
  if (!block) return nullptr;
  // The moved block still carries its old size in the header, so the new one is written over it
  // before anyone asks for it.
  std::memcpy(block, &size, sizeof(size));
  budget->used = budget->used - old_size + size;
  return block + kBlockHeader;
}

std::size_t budget_usable_size(const void* ptr) {
  return ptr ? block_size(ptr) : 0;
}

constexpr JSMallocFunctions kBudgetFunctions = {budget_calloc, budget_malloc, budget_free,
                                                budget_realloc, budget_usable_size};

// Per-run state the host functions and the interrupt handler reach through the context.
struct ThreadState {
  const SandboxConfig* config = nullptr;
  MemoryBudget memory;
  Clock::time_point start;
  Clock::time_point deadline;
  ScriptLog log;
  // Set when the deadline or a stop is noticed, by the interrupt handler, after a host call or in
  // the job loop, and then kept. It lets a later error be told as a timeout or a cancellation
  // instead of by its own text.
  bool interrupted = false;
  bool result_cut = false;
};

ThreadState& state_of(JSContext* ctx) {
  return *static_cast<ThreadState*>(JS_GetContextOpaque(ctx));
}

int interrupt_handler(JSRuntime*, void* opaque) {
  auto* st = static_cast<ThreadState*>(opaque);
  // QuickJS asks this from time to time while it runs script code, and a return of 1 raises an
  // error the script cannot catch. It is not asked while a host function blocks, which is why
  // note_call_end makes the same test after a call.
  if (st->config->stop_flag->is_set() || Clock::now() >= st->deadline) {
    st->interrupted = true;
    return 1;
  }
  return 0;
}

// A call that comes back after the run's time ran out (or after a stop) was cut off by it: the
// run ends as the interrupt would end it, even when the script reaches its end with the call's
// error before the interrupt handler is next asked.
void note_call_end(ThreadState& st) {
  if (st.config->stop_flag->is_set() || Clock::now() >= st.deadline) st.interrupted = true;
}

std::optional<std::string> to_std_string(JSContext* ctx, JSValueConst value) {
  std::size_t len = 0;
  const char* text = JS_ToCStringLen(ctx, &len, value);
  // A failed conversion leaves its exception pending, so a caller that gets nullopt must either
  // return JS_EXCEPTION or clear it.
  if (!text) return std::nullopt;
  std::string out(text, len);
  JS_FreeCString(ctx, text);
  // Lone surrogates come out as bytes that are not UTF-8; everything kept is UTF-8.
  return util::is_valid_utf8(out) ? out : util::utf8_lossy(out);
}

// out must have room for count strings. Values that are not strings are refused rather than
// converted, and extra arguments are ignored. A false return means an exception is already
// pending, so the caller only returns JS_EXCEPTION.
bool take_string_args(JSContext* ctx, int argc, JSValueConst* argv, int count, const char* usage,
                      std::string* out) {
  if (argc < count) {
    JS_ThrowTypeError(ctx, "%s", usage);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (!JS_IsString(argv[i])) {
      JS_ThrowTypeError(ctx, "%s", usage);
      return false;
    }
    auto text = to_std_string(ctx, argv[i]);
    if (!text) return false;
    out[i] = std::move(*text);
  }
  return true;
}

JSValue new_string(JSContext* ctx, const std::string& text) {
  return JS_NewStringLen(ctx, text.data(), text.size());
}

// Blocks the script thread until the answer is there, so the script gets a string and not a
// promise. A refused or failed call comes back as text with "ok":false; only wrong argument types
// or an engine failure throw.
JSValue js_velkor_call(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::string args[2];
  if (!take_string_args(ctx, argc, argv, 2, "__velkor_call(tool, argsJson) takes two strings",
                        args)) {
    return JS_EXCEPTION;
  }
  ThreadState& st = state_of(ctx);
  const std::string answer =
      host_call_tool(st.log, st.config->limits, *st.config->inbox, args[0], args[1], st.deadline);
  note_call_end(st);
  return new_string(ctx, answer);
}

JSValue js_velkor_test(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::string args[2];
  if (!take_string_args(ctx, argc, argv, 2, "__velkor_test(op, argsJson) takes two strings",
                        args)) {
    return JS_EXCEPTION;
  }
  ThreadState& st = state_of(ctx);
  const std::string answer = host_test_op(*st.config->inbox, args[0], args[1], st.deadline);
  note_call_end(st);
  return new_string(ctx, answer);
}

JSValue js_velkor_help(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::string topic[1];
  if (!take_string_args(ctx, argc, argv, 1, "__velkor_help(topic) takes a string", topic)) {
    return JS_EXCEPTION;
  }
  const SandboxConfig& config = *state_of(ctx).config;
  // Without a help callback the script gets an empty string, not an error.
  return new_string(ctx, config.help ? config.help(topic[0]) : std::string());
}

JSValue js_velkor_sleep(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 1 || !JS_IsNumber(argv[0])) {
    return JS_ThrowTypeError(ctx, "__velkor_sleep(ms) takes a number");
  }
  double ms = 0;
  // NaN, infinity and negative numbers pass this conversion; sleep_duration turns them into no
  // wait.
  if (JS_ToFloat64(ctx, &ms, argv[0]) < 0) return JS_EXCEPTION;
  ThreadState& st = state_of(ctx);
  host_sleep(ms, *st.config->stop_flag, st.config->limits.max_sleep, st.deadline);
  return JS_UNDEFINED;
}

JSValue js_velkor_log(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::string args[2];
  if (!take_string_args(ctx, argc, argv, 2, "__velkor_log(level, text) takes two strings", args)) {
    return JS_EXCEPTION;
  }
  ThreadState& st = state_of(ctx);
  host_log_line(st.log, st.config->limits, args[0], args[1]);
  return JS_UNDEFINED;
}

// Defines one global; false when the engine refused (out of memory).
bool define_global(JSContext* ctx, const char* name, JSValue value) {
  // The creation of value may already have failed. That exception stays pending, so that
  // run_in_engine can put its text into the start error.
  if (JS_IsException(value)) return false;
  JSValue global = JS_GetGlobalObject(ctx);
  // The engine takes over value here even when setting it fails, so only the global object's own
  // reference is freed.
  const int rc = JS_SetPropertyStr(ctx, global, name, value);
  JS_FreeValue(ctx, global);
  return rc >= 0;
}

bool install_host_functions(JSContext* ctx, const json::Value& run_context) {
  if (!define_global(ctx, "__velkor_call",
                     JS_NewCFunction(ctx, js_velkor_call, "__velkor_call", 2))) {
    return false;
  }
  if (!define_global(ctx, "__velkor_test",
                     JS_NewCFunction(ctx, js_velkor_test, "__velkor_test", 2))) {
    return false;
  }
  // The context reaches the script side as JSON text, not as an object, and a null one leaves the
  // global undefined. Bytes that are not UTF-8 are replaced, since dump would otherwise throw.
  if (!run_context.is_null()) {
    const std::string text =
        run_context.dump(-1, ' ', false, json::Value::error_handler_t::replace);
    if (!define_global(ctx, "__velkor_ctx", new_string(ctx, text))) return false;
  }
  if (!define_global(ctx, "__velkor_help",
                     JS_NewCFunction(ctx, js_velkor_help, "__velkor_help", 1))) {
    return false;
  }
  if (!define_global(ctx, "__velkor_sleep",
                     JS_NewCFunction(ctx, js_velkor_sleep, "__velkor_sleep", 1))) {
    return false;
  }
  return define_global(ctx, "__velkor_log", JS_NewCFunction(ctx, js_velkor_log, "__velkor_log", 2));
}

std::optional<std::string> js_string_property(JSContext* ctx, JSValueConst object,
                                              const char* name) {
  JSValue value = JS_GetPropertyStr(ctx, object, name);
  std::optional<std::string> out;
  if (JS_IsString(value)) out = to_std_string(ctx, value);
  JS_FreeValue(ctx, value);
  // Both a getter and the text conversion can throw. Clearing the exception here lets the caller
  // fall back on its default with nothing left pending.
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  return out;
}

// The text of whatever is pending as the context's exception, for failures while setting up.
std::string pending_exception_text(JSContext* ctx) {
  JSValue exc = JS_GetException(ctx);
  std::string text;
  if (JS_IsError(exc)) {
    text = js_string_property(ctx, exc, "name").value_or("Error") + ": " +
           js_string_property(ctx, exc, "message").value_or("");
  } else {
    text = to_std_string(ctx, exc).value_or("an unknown engine error");
  }
  JS_FreeValue(ctx, exc);
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  return text;
}

ScriptError interrupt_stop_reason(const ThreadState& st) {
  const StopFlag& stop = *st.config->stop_flag;
  // A stop is looked at before the deadline, so a run that was stopped and also ran out of time is
  // told as cancelled. A signal number above 0 names the signal; otherwise the plain stop text is
  // used.
  if (stop.is_set()) {
    const int signal = stop.outer_signal ? stop.outer_signal->load() : 0;
    if (signal > 0)
      return {ScriptErrorKind::cancelled,
              "the script was interrupted by " + util::signal_name(signal)};
    return {ScriptErrorKind::cancelled, "the script was stopped by Velkor"};
  }
  // The message stays empty because the words need the configured time limit; run_sandbox fills
  // them in.
  return {ScriptErrorKind::timeout, ""};
}

// Out-of-memory wins over whatever the failure looked like: once the limit refused memory, the
// text the engine had is not the story a person needs.
ScriptError apply_memory_rule(const ThreadState& st, ScriptError error) {
  if (st.memory.refused) return {ScriptErrorKind::memory, ""};
  return error;
}

// Classifies a caught exception value (consumed).
ScriptError script_error_from_exception(JSContext* ctx, const ThreadState& st, JSValue exc) {
  // Tested before a property of the exception is read, since a getter could run script code. It
  // also comes before the memory rule, so an interrupted run whose memory was refused too is told
  // here by its interrupt.
  if (st.interrupted) {
    JS_FreeValue(ctx, exc);
    return interrupt_stop_reason(st);
  }
  ScriptError error;
  if (JS_IsError(exc)) {
    const std::string name = js_string_property(ctx, exc, "name").value_or("Error");
    const std::string message = js_string_property(ctx, exc, "message").value_or("");
    const std::string stack = js_string_property(ctx, exc, "stack").value_or("");
    const std::string stack_part = stack.empty() ? "" : "\n" + stack;
    if (name == "SyntaxError") {
      error = {ScriptErrorKind::syntax, "SyntaxError: " + message + stack_part};
    } else {
      error = {ScriptErrorKind::exception, name + ": " + message + stack_part};
    }
  } else {
    auto text = to_std_string(ctx, exc);
    if (!text) {
      if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
      text = "an exception that cannot be described";
    }
    error = {ScriptErrorKind::exception, *text};
  }
  JS_FreeValue(ctx, exc);
  return apply_memory_rule(st, std::move(error));
}

ScriptError engine_start_error(std::string error) {
  return {ScriptErrorKind::engine, "the script engine could not start: " + error};
}

// Evaluates the wrapped script and drives the job queue until its promise settles.
ScriptOutcome evaluate_script(JSRuntime* rt, JSContext* ctx, ThreadState& st) {
  const SandboxConfig& config = *st.config;
  if (config.source.find('\0') != std::string::npos) {
    return ScriptError{ScriptErrorKind::exception,
                       "the script text holds a NUL character, which the engine cannot take"};
  }
  // Kept in a variable because the engine reads the characters through the pointer passed to
  // JS_Eval2.
  const std::string source = wrap_script_source(config.source);
  JSEvalOptions options{};
  options.version = JS_EVAL_OPTIONS_VERSION;
  options.eval_flags = JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT;
  options.filename = config.origin ? config.origin->file_name.c_str() : kFileName;
  // Counted from the origin's line, the engine's positions are those of the test's file.
  options.line_num =
      config.origin
          ? static_cast<int>(std::min<std::uint32_t>(config.origin->first_line, INT32_MAX))
          : 1;
  // This already runs the script up to its first await; what follows an await runs as a job in the
  // loop below.
  JSValue promise = JS_Eval2(ctx, source.c_str(), source.size(), &options);
  if (JS_IsException(promise)) return script_error_from_exception(ctx, st, JS_GetException(ctx));
  // The script shares its globals with the wrapper and can replace what then returns, so the value
  // is checked before its promise state is asked for.
  if (!JS_IsPromise(promise)) {
    JS_FreeValue(ctx, promise);
    return apply_memory_rule(
        st, {ScriptErrorKind::exception, "the wrapped script did not give a promise"});
  }
  for (;;) {
    switch (JS_PromiseState(ctx, promise)) {
      case JS_PROMISE_PENDING: {
        // Once the run is over (deadline or stop), queued jobs are not run: a script that keeps
        // feeding the queue must not outlive its time.
        if (st.config->stop_flag->is_set() || Clock::now() >= st.deadline) st.interrupted = true;
        // With no job queued nothing can settle the promise any more, because host calls block and
        // there are no timers. An interrupted run leaves by the same way as stalled, and
        // run_sandbox then turns that into a timeout or a cancellation.
        if (st.interrupted || !JS_IsJobPending(rt)) {
          JS_FreeValue(ctx, promise);
          return ScriptError{ScriptErrorKind::stalled, kStalledMessage};
        }
        JSContext* job_ctx = nullptr;
        // An exception from a single job is dropped and the loop goes on: what counts is the state
        // of the wrapper's promise, which is read again after each job.
        if (JS_ExecutePendingJob(rt, &job_ctx) < 0 && job_ctx) {
          JS_FreeValue(job_ctx, JS_GetException(job_ctx));
        }
        break;
      }
      case JS_PROMISE_FULFILLED: {
        // The result is a reference of its own, so the promise can be freed before the result is
        // used.
        JSValue value = JS_PromiseResult(ctx, promise);
        JS_FreeValue(ctx, promise);
        if (!JS_IsString(value)) {
          JS_FreeValue(ctx, value);
          return apply_memory_rule(
              st, {ScriptErrorKind::exception, "the script's answer was not a text"});
        }
        auto text = to_std_string(ctx, value);
        JS_FreeValue(ctx, value);
        if (!text) return script_error_from_exception(ctx, st, JS_GetException(ctx));
        ScriptAnswer answer =
            read_script_answer(*text, config.limits, st.memory.refused, config.result_cut_chars);
        st.result_cut = answer.cut;
        return std::move(answer.outcome);
      }
      case JS_PROMISE_REJECTED: {
        // An ordinary throw in the script does not end here: the wrapper's second handler turns it
        // into a fulfilled answer with "ok":false. A rejection comes, for example, when a handler
        // of the wrapper throws itself, as it may when memory runs out.
        JSValue reason = JS_PromiseResult(ctx, promise);
        JS_FreeValue(ctx, promise);
        return script_error_from_exception(ctx, st, reason);
      }
      default:
        JS_FreeValue(ctx, promise);
        return apply_memory_rule(
            st, {ScriptErrorKind::exception, "the wrapped script did not give a promise"});
    }
  }
}

ScriptOutcome run_in_engine(ThreadState& st) {
  const SandboxConfig& config = *st.config;
  // Must be set before the runtime is created, which already allocates through it; with the
  // default limit of 0 its first block would be refused.
  st.memory = MemoryBudget{config.limits.max_memory_bytes};
  JSRuntime* rt = JS_NewRuntime2(&kBudgetFunctions, &st.memory);
  if (!rt) return engine_start_error("the runtime could not be created");
  // A limit above the ceiling is not passed on, and the engine then keeps its own default.
  if (config.limits.max_stack_bytes <= kEngineStackCeiling) {
    JS_SetMaxStackSize(rt, config.limits.max_stack_bytes);
  }
  // The handler gets st directly, not through the context, so it can work while the context is
  // still being created.
  JS_SetInterruptHandler(rt, interrupt_handler, &st);
  JSContext* ctx = JS_NewContext(rt);
  if (!ctx) {
    JS_FreeRuntime(rt);
    return engine_start_error("the context could not be created");
  }
  // Needed before any host function runs, since state_of dereferences this pointer unchecked.
  JS_SetContextOpaque(ctx, &st);

  ScriptOutcome outcome;
  if (!install_host_functions(ctx, config.run_context)) {
    // When time ran out or a stop came during the setup, the failure is told as that and not as an
    // engine that could not start.
    outcome = st.interrupted ? ScriptOutcome(interrupt_stop_reason(st))
                             : ScriptOutcome(engine_start_error(pending_exception_text(ctx)));
  } else {
    // The prelude's text ends inside an open call, which the pieces added here complete.
    // function_names goes in as source text, so it must be valid JavaScript at that place, while
    // the file name is quoted as a string.
    std::string prelude(assets::prelude_js());
    prelude += config.function_names;
    // With a file of its own, the script's failures are told with their place in that file.
    if (config.origin) prelude += ", " + util::json_quote_string(config.origin->file_name);
    prelude += ");";
    JSValue done = JS_Eval(ctx, prelude.c_str(), prelude.size(), kFileName,
                           JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT);
    if (JS_IsException(done)) {
      outcome = st.interrupted ? ScriptOutcome(interrupt_stop_reason(st))
                               : ScriptOutcome(engine_start_error(pending_exception_text(ctx)));
    } else {
      JS_FreeValue(ctx, done);
      outcome = evaluate_script(rt, ctx, st);
    }
  }
  // Jobs still queued are dropped with the context and the runtime.
  JS_FreeContext(ctx);
  // The runtime goes last, after the context and after every value taken above was freed. It still
  // returns its blocks through st.memory, which is why the budget lives in the caller's state.
  JS_FreeRuntime(rt);
  return outcome;
}

void* thread_entry(void* arg) {
  // Takes over the pointer that start_sandbox_thread releases, so the configuration is freed
  // however this function ends.
  std::unique_ptr<SandboxConfig> config(static_cast<SandboxConfig*>(arg));
  pthread_setname_np(pthread_self(), "velkor-script");
  // Copied first, because the configuration is moved away below and the inbox is still needed
  // after that.
  std::shared_ptr<RunInbox> inbox = config->inbox;
  try {
    sandbox_thread_main(std::move(*config));
  } catch (...) {
    // Reported below as a thread that ended without a report.
  }
  inbox->send_vanished();  // no effect when the report went out
  return nullptr;
}

}  // namespace

std::string wrap_script_source(std::string_view script) {
  std::string source = "(async () => {";
  // The script starts on the wrapper's first line, so its line numbers stay true, and the tail
  // begins with a newline, so a closing // comment cannot hide it. "return 1" becomes "(async ()
  // => {return 1", a newline and "})().then(…".
  source.append(script);
  source += kWrapperTail;
  return source;
}

SandboxReport run_sandbox(const SandboxConfig& config) {
  ThreadState st;
  st.config = &config;
  st.start = Clock::now();
  const TimeLimit& limit = config.time_limit;
  // A deadline given by the caller wins; otherwise the time counts from here, so creating the
  // engine and running the prelude use it up as well.
  st.deadline = config.deadline.value_or(st.start + limit.timeout);
  ScriptOutcome outcome = run_in_engine(st);
  if (auto* error = std::get_if<ScriptError>(&outcome)) {
    // Covers a script that ends with the error of a call cut off by the deadline: the wrapper
    // reports an exception, but the cause is the time or a stop. Syntax and memory errors keep
    // their kind, and a script that still returned a value keeps that value.
    if (st.interrupted &&
        (error->kind == ScriptErrorKind::exception || error->kind == ScriptErrorKind::stalled)) {
      *error = interrupt_stop_reason(st);
    }
    if (error->kind == ScriptErrorKind::timeout) {
      // The number is the configured timeout, not the measured time: with a timeout of 5000 ms the
      // text says 5000 even when the script ended a little later.
      error->message = fmt::format("the script was stopped after {} ms ({}; max {})",
                                   limit.timeout.count(), limit.option, limit.range.max_ms);
    }
  }
  SandboxReport report;
  report.outcome = std::move(outcome);
  report.log_lines = std::move(st.log.lines);
  const auto now = Clock::now();
  report.elapsed = now > st.start ? now - st.start : Clock::duration::zero();
  report.log_lines_dropped = st.log.lines_dropped;
  report.tool_calls = st.log.tool_calls;
  // The mark describes a value, so it is passed on only when the outcome holds one.
  report.result_cut = st.result_cut && std::holds_alternative<json::Value>(report.outcome);
  return report;
}

void sandbox_thread_main(SandboxConfig config) {
  // The engine is gone before the report is sent, so the receiver never sees a report while the
  // script could still run.
  SandboxReport report = run_sandbox(config);
  config.inbox->send_report(std::move(report));
}

Result<void> start_sandbox_thread(SandboxConfig config) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    return fail(fmt::format("could not start the script: {}", std::strerror(rc)));
  }
  // Nobody joins this thread: its result comes through the inbox, and the system frees its
  // resources when it ends.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_attr_setstacksize(&attr, kThreadStackBytes);
  // Moved to the heap because the thread can outlive this call. Until the thread has started, the
  // unique_ptr owns it and frees it on a failure.
  auto owned = std::make_unique<SandboxConfig>(std::move(config));
  pthread_t thread;
  // Skipped when the stack size was refused, so rc still holds that first error for the message
  // below.
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_entry, owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(fmt::format("could not start the script: {}", std::strerror(rc)));
  owned.release();  // the thread owns it now
  return {};
}

}  // namespace velkor::sandbox
