#include "testexec/state.hpp"

#include <algorithm>

#include "testexec/guard.hpp"
#include "testexec/video.hpp"

namespace velkor::testexec {

void TestRun::add_secret(const std::string& value) {
  if (value.empty()) return;
  if (shared_secrets) shared_secrets->add(value);
  if (std::find(secrets.begin(), secrets.end(), value) != secrets.end()) return;
  secrets.push_back(value);
}

void ScriptRunState::add_secret(const std::string& value) {
  if (value.empty()) return;
  if (test_run) {
    test_run->add_secret(value);
  } else if (replay && replay->control) {
    // What the replay's controller shows must hide it too, test run or not.
    replay->control->secrets->add(value);
  }
  if (std::find(secrets.begin(), secrets.end(), value) == secrets.end()) secrets.push_back(value);
}

}  // namespace velkor::testexec
