#pragma once
// The JUnit reporter: junit.xml in the run's folder once the run ends, for CI servers.
#include <filesystem>
#include <memory>

#include "run/reporters.hpp"

namespace velkor::server {
class RunSecrets;
}

namespace velkor::run {

/// Each test's texts are masked, as the file is written, with `secrets` as they are then (the
/// run's final set): a secret a later test typed is masked in the failure of an earlier one
/// that showed it.
std::unique_ptr<Reporter> make_junit_reporter(
    const std::filesystem::path& out_dir,
    std::shared_ptr<const server::RunSecrets> secrets = nullptr);

}  // namespace velkor::run
