/*
 * Resolves which tab a script's call acts on, falling from the call's own to the test run's to the
 * script's default, and reads and extends the script's secrets.
 */
#include "testexec/state.hpp"

#include "script/tool_calls.hpp"
#include "testexec/guard.hpp"
#include "testexec/video.hpp"

namespace velkor::testexec {

std::optional<std::string> run_tab(const ScriptRunState& state) {
  if (state.test_run && state.test_run->tab) return state.test_run->tab;
  return state.default_tab;
}

std::optional<std::string> call_tab(const ScriptRunState& state, const json::Value& args) {
  if (auto named = script::tab_of_arguments(args)) return named;
  return run_tab(state);
}

const server::RunSecrets& run_secrets(const ScriptRunState& state) {
  // The reference keeps nothing alive: the set is owned through shared pointers.
  return state.test_run ? *state.test_run->secrets : server::no_run_secrets();
}

void ScriptRunState::add_secret(const std::string& value) {
  if (secrets) secrets->add(value);
}

}  // namespace velkor::testexec
