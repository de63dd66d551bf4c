/*
 * Compiles a script inside an async arrow wrapper, in a QuickJS runtime made for that one check,
 * and gives back either nothing or the reason it failed. The function that comes out is freed
 * without being called. A failure is turned into a std::string before the context and the runtime
 * are freed, so the answer outlives the engine.
 */
#include "sandbox/compile_check.hpp"

#include <quickjs.h>

#include <chrono>

namespace velkor::sandbox {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMemoryLimit = 33554432;
constexpr std::size_t kStackLimit = 1048576;
constexpr auto kTimeLimit = std::chrono::seconds(2);

// The opaque pointer is the deadline local to check_script_compiles, which must live until the
// runtime is freed. A nonzero return makes QuickJS abort its work with an exception, so a compile
// that takes too long ends as a failure text.
int stop_at_deadline(JSRuntime*, void* opaque) {
  return Clock::now() >= *static_cast<Clock::time_point*>(opaque) ? 1 : 0;
}

std::string to_text(JSContext* ctx, JSValueConst value) {
  std::size_t len = 0;
  const char* text = JS_ToCStringLen(ctx, &len, value);
  // The conversion itself can throw; that second exception is taken and freed so that none stays
  // pending in the context.
  if (!text) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return "an exception that cannot be described";
  }
  std::string out(text, len);
  JS_FreeCString(ctx, text);
  return out;
}

std::optional<std::string> string_property(JSContext* ctx, JSValueConst object, const char* name) {
  JSValue value = JS_GetPropertyStr(ctx, object, name);
  std::optional<std::string> out;
  if (JS_IsString(value)) out = to_text(ctx, value);
  if (JS_IsException(value)) JS_FreeValue(ctx, JS_GetException(ctx));
  JS_FreeValue(ctx, value);
  return out;
}

// The line of an error: its lineNumber when the engine sets one, else the first position in
// the compiled source that its stack names (this engine keeps positions only there).
std::optional<long long> error_line(JSContext* ctx, JSValueConst exc) {
  JSValue line = JS_GetPropertyStr(ctx, exc, "lineNumber");
  std::optional<long long> out;
  if (JS_IsNumber(line)) {
    double n = 0;
    if (JS_ToFloat64(ctx, &n, line) == 0 && n == static_cast<double>(static_cast<long long>(n))) {
      out = static_cast<long long>(n);
    }
  }
  if (JS_IsException(line)) JS_FreeValue(ctx, JS_GetException(ctx));
  JS_FreeValue(ctx, line);
  if (out) return out;
  const std::string stack = string_property(ctx, exc, "stack").value_or("");
  constexpr std::string_view kPlace = "eval_script:";
  const auto at = stack.find(kPlace);
  if (at == std::string::npos) return std::nullopt;
  long long n = 0;
  std::size_t i = at + kPlace.size();
  const std::size_t digits_start = i;
  // From a stack holding "eval_script:3:7" this reads 3 and stops at the colon. At most 12 digits
  // are taken, so n stays below 10^12 and cannot overflow.
  for (; i < stack.size() && stack[i] >= '0' && stack[i] <= '9' && i - digits_start < 12; ++i) {
    n = n * 10 + (stack[i] - '0');
  }
  if (i == digits_start) return std::nullopt;
  return n;
}

// Takes ownership of exc and frees it; the caller must not use it afterwards.
std::string describe_exception(JSContext* ctx, JSValue exc) {
  std::string answer;
  if (JS_IsError(exc)) {
    answer = string_property(ctx, exc, "name").value_or("Error") + ": " +
             string_property(ctx, exc, "message").value_or("");
    if (auto line = error_line(ctx, exc)) answer += " (line " + std::to_string(*line) + ")";
  } else {
    answer = to_text(ctx, exc);
  }
  JS_FreeValue(ctx, exc);
  return answer;
}

}  // namespace

std::optional<std::string> check_script_compiles(std::string_view script) {
  if (script.find('\0') != std::string_view::npos) {
    return "the script text holds a NUL character, which the engine cannot take";
  }
  JSRuntime* rt = JS_NewRuntime();
  if (!rt) return "the script engine could not start: the runtime could not be created";
  JS_SetMemoryLimit(rt, kMemoryLimit);
  JS_SetMaxStackSize(rt, kStackLimit);
  Clock::time_point deadline = Clock::now() + kTimeLimit;
  JS_SetInterruptHandler(rt, stop_at_deadline, &deadline);
  JSContext* ctx = JS_NewContext(rt);
  if (!ctx) {
    JS_FreeRuntime(rt);
    return "the script engine could not start: the context could not be created";
  }
  std::string source = "(async () => {";
  source.append(script);
  source += "\n})";
  JSValue value = JS_Eval(ctx, source.c_str(), source.size(), "eval_script",
                          JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT);
  std::optional<std::string> answer;
  if (JS_IsException(value)) {
    answer = describe_exception(ctx, JS_GetException(ctx));
  } else if (!JS_IsFunction(ctx, value)) {
    answer = "the source gives a value that cannot be taken as a function";
    JS_FreeValue(ctx, value);
  } else {
    JS_FreeValue(ctx, value);
  }
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
  return answer;
}

}  // namespace velkor::sandbox
