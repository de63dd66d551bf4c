#include "testexec/state.hpp"

#include "testexec/guard.hpp"
#include "testexec/video.hpp"

namespace velkor::testexec {

const server::RunSecrets& run_secrets(const ScriptRunState& state) {
  return state.test_run ? *state.test_run->secrets : server::no_run_secrets();
}

void ScriptRunState::add_secret(const std::string& value) {
  if (secrets) secrets->add(value);
}

}  // namespace velkor::testexec
