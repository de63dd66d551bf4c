#pragma once
// The JUnit reporter: junit.xml in the run's folder once the run ends, for CI servers.
#include <filesystem>
#include <memory>

#include "run/reporters.hpp"

namespace velkor::run {

std::unique_ptr<Reporter> make_junit_reporter(const std::filesystem::path& out_dir);

}  // namespace velkor::run
