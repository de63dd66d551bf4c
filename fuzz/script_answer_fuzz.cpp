// libFuzzer target for a script's answer text through the result path. The text is shaped by
// the script (it can replace `JSON.stringify`), so any bytes must end as an outcome, never a
// crash or a stack overflow, and the result built from it must write back to text that the
// program's reader reads, cut where it is longer than the shown result may be.
#include <cstddef>
#include <cstdint>
#include <string>

#include "json/value.hpp"
#include "sandbox/answer.hpp"
#include "script/result.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace {

void check(const std::string& text, std::size_t max_parsed_bytes) {
  namespace sandbox = velkor::sandbox;
  namespace script = velkor::script;
  sandbox::ScriptAnswer answer = sandbox::read_script_answer(
      text, sandbox::ScriptLimits{}, false, script::kResultCutChars, max_parsed_bytes);
  if (answer.cut && !std::holds_alternative<nlohmann::json>(answer.outcome)) __builtin_trap();
  sandbox::SandboxReport report;
  report.outcome = std::move(answer.outcome);
  report.result_cut = answer.cut;
  const script::ScriptRunOutput out = script::build_script_run_output("0badc0de", report, {});
  const std::string written = velkor::json::dump(out.result);
  auto again = velkor::json::parse(written);
  if (!again || velkor::json::dump(*again) != written) __builtin_trap();
  const auto& result = out.result;
  if (result.contains("truncated")) {
    const auto& cut = result["result"];
    if (!cut.is_string() ||
        velkor::util::scalar_count(cut.get_ref<const std::string&>()) > script::kResultCutChars)
      __builtin_trap();
  }
  if (result.contains("error")) {
    const auto& error = result["error"];
    if (!error.is_string() || !velkor::util::is_valid_utf8(error.get_ref<const std::string&>()))
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is copied so that a read past its end lands outside the heap block.
  const std::string input(reinterpret_cast<const char*>(data), size);
  // As the engine hands it back (the text is valid UTF-8 by then), and with a small limit for
  // building values, so that the path that cuts a long result as text is reached as well.
  const std::string text =
      velkor::util::is_valid_utf8(input) ? input : velkor::util::utf8_lossy(input);
  check(text, velkor::sandbox::kMaxParsedResultBytes);
  check(text, 64);
  return 0;
}
