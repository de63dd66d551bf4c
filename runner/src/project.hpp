#pragma once
// The project as the command line sees it: found from any folder inside it, with its
// configuration, its saved tests and the test files that could not be used, the checks that
// tell which credentials of a test the command line cannot read, and the values of those it
// can, which a run masks.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.hpp"
#include "project/config.hpp"
#include "project/secrets.hpp"
#include "saved/store.hpp"
#include "server/run_secrets.hpp"
#include "util/result.hpp"

namespace velkor::runner {

struct ProjectTest {
  saved::SavedTest test;
  bool read_only_approved = false;  ///< readOnly, and a human author or readOnlyApproved
};

struct InvalidTestFile {
  std::filesystem::path file;
  std::string error;
};

struct TestProject {
  std::filesystem::path root;  ///< absolute and canonical
  std::string name;
  project::ProjectConfig config;
  std::vector<ProjectTest> tests;        ///< by file name, byte order
  std::vector<InvalidTestFile> invalid;  ///< same order
  std::map<std::string, project::CollectionConfig> collections;
};

/// The nearest folder at or above `path` that holds a real `.velkor` folder.
std::expected<std::filesystem::path, RunFailure> find_project_root(
    const std::filesystem::path& path);

/// The configuration (checked against the saved tests), the name and the saved tests.
std::expected<TestProject, RunFailure> load_cli_project(const std::filesystem::path& root);

struct TestScan {
  std::vector<ProjectTest> tests;
  std::vector<InvalidTestFile> invalid;
};

/// Every `*.velkor.js` of the folder, loaded or explained; never fails.
TestScan scan_test_files(const std::filesystem::path& folder);

/// What stands in the way of the test's credentials on the command line; empty when none.
/// Without `local`, the local secrets file is read anew.
std::vector<std::string> credential_problems(const TestProject& project, const ProjectTest& test);
std::vector<std::string> credential_problems(const TestProject& project, const ProjectTest& test,
                                             project::LocalSecrets& local);

/// Why one secret reference cannot be read by the command line; nothing when it can (when
/// `project::secret_source_value` gives its value).
std::optional<std::string> check_cli_secret_ref(const std::filesystem::path& root,
                                                std::string_view credential, std::string_view field,
                                                const project::SecretRef& ref);
std::optional<std::string> check_cli_secret_ref(project::LocalSecrets& local,
                                                std::string_view credential, std::string_view field,
                                                const project::SecretRef& ref);

/// Adds to the run's set the values of the project's credentials that the command line can
/// read, which a run masks in everything it reports: each value `project::secret_source_value`
/// gives, in the order of the credentials' names and of their references (the set keeps each
/// once and no empty one). The local secrets file is read once.
void collect_run_secrets(const TestProject& project, server::RunSecrets& secrets);

/// "VELKOR_TEST_" and the credential and field names in upper case, other characters "_".
std::string suggested_env_var_name(std::string_view credential, std::string_view field);

}  // namespace velkor::runner
