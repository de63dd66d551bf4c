/*
 * Turns a path given on the command line into a loaded project and checks the secrets its tests
 * need. A caller first climbs from the path to the project root, then loads that root:
 * configuration and local secrets come first, then the test folder, whose scan feeds the check of
 * the tests the configuration names. A broken configuration refuses the whole project, while a
 * broken test file only lands in the invalid list beside the tests that loaded. Credential checks
 * and secret collection then work from the loaded project, reading each value through a local
 * secrets reader opened on its root.
 */
#include "project.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "project/files.hpp"
#include "project/secrets.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::runner {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view not_found_hint =
    "run velkor-test inside a project with saved tests (<project>/.velkor/tests/*.velkor.js), or "
    "pass its path: velkor-test run path/to/project";
constexpr std::string_view config_hint = "fix .velkor/config.json (see docs/Velkor_Tests.md)";
// What lists a project's saved tests on the command line, as its messages name it.
constexpr std::string_view test_lister = "velkor-test list";
constexpr std::string_view local_secrets_hint =
    "fix .velkor/secrets.local.json: one JSON object of {\"<key>\": \"<value>\"}, each key once";

}  // namespace

// Climbs from the resolved path until a folder is accepted: for /w/app/sub/x.txt it tries
// /w/app/sub, then /w/app, then /w, then /. The nearest project wins. An error while looking at
// one folder ends the search instead of climbing past it.
std::expected<fs::path, RunFailure> find_project_root(const fs::path& path) {
  // With a null buffer realpath allocates the result, so it is copied into a path and then freed
  // here.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr)
    return std::unexpected(usage_failure(path.string() + ": " + std::strerror(errno)));
  const fs::path canonical(resolved);
  std::free(resolved);
  fs::path start = canonical;
  // A file cannot hold the project folder, so the search starts at its parent; a directory is
  // searched itself.
  struct stat st {};
  if (::lstat(canonical.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode) &&
      canonical.has_parent_path())
    start = canonical.parent_path();

  for (fs::path dir = start;; dir = dir.parent_path()) {
    auto found = project::velkor_folder(dir);
    if (!found) return std::unexpected(usage_failure(found.error().text()));
    if (*found) return dir;
    // The parent of / is / again, so without this test the loop would never end.
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
  }
  return std::unexpected(
      usage_failure("no .velkor/ folder in " + start.string() + " or any folder above it",
                    std::string(not_found_hint)));
}

std::expected<TestProject, RunFailure> load_cli_project(const fs::path& root) {
  auto config = project::load_project_config(root);
  if (!config)
    return std::unexpected(config_failure(config.error().text(), std::string(config_hint)));
  // A broken local secrets file is the configuration's fault whichever command meets it, found
  // before anything runs, as a broken config.json is; not a test's failure on its first use.
  if (auto secrets = project::load_local_secrets(root); !secrets)
    return std::unexpected(config_failure(secrets.error().text(), std::string(local_secrets_hint)));
  // Must precede the scan: opendir follows a link, and the scan's own link check looks at the
  // files, not at their folder.
  if (auto refused = saved::linked_tests_dir(saved::saved_tests_dir(root)))
    return std::unexpected(usage_failure(std::move(*refused)));
  auto scan = scan_test_files(saved::saved_tests_dir(root));
  // The tests the configuration names are looked up in the scan, which read every test file
  // once already.
  if (*config) {
    // Holds only tests that loaded, so a configuration naming a test whose file is invalid is
    // refused like one naming no test at all.
    std::set<std::string, std::less<>> loaded;
    for (const auto& t : scan.tests) loaded.insert(t.test.meta.id);
    if (auto fault = saved::check_config_test_refs(
            **config, [&](const std::string& id) { return loaded.contains(id); }, test_lister))
      return std::unexpected(
          config_failure(".velkor/config.json: " + *fault, std::string(config_hint)));
  }
  TestProject project;
  project.root = root;
  if (*config) project.config = std::move(**config);
  if (project.config.project) {
    project.name = *project.config.project;
  } else if (root.has_filename()) {
    // The fallback name is the folder's own; a root without a last component, such as /, is named
    // by its whole path.
    project.name = util::utf8_lossy(root.filename().string());
  } else {
    project.name = util::utf8_lossy(root.string());
  }
  project.tests = std::move(scan.tests);
  project.invalid = std::move(scan.invalid);
  project.collections = project.config.collections;
  return project;
}

// A folder that cannot be opened gives an empty scan, not an error, so a project without tests
// still loads.
TestScan scan_test_files(const fs::path& folder) {
  TestScan scan;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return scan;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    // A name that is not valid UTF-8 is passed over silently and does not reach the invalid list.
    if (name.ends_with(saved::test_file_suffix) && util::is_valid_utf8(name))
      names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting by bytes makes both result lists repeatable.
  // "a-b.velkor.js" comes before "a.velkor.js", since - sorts below the dot.
  std::sort(names.begin(), names.end());

  for (const auto& name : names) {
    const fs::path file = folder / name;
    // One suffix only: "a.velkor.js.velkor.js" is not test "a" a second time.
    const std::string_view id =
        std::string_view(name).substr(0, name.size() - saved::test_file_suffix.size());
    if (!saved::is_saved_test_id(id)) {
      scan.invalid.push_back(
          {file, util::quote_name(name) +
                     " is not a valid test file name: ids are lower-case letters, digits and -"});
      continue;
    }
    // The loader takes a link for a missing test ("no saved test x"), which hides why a file
    // that is plainly there is not run: the reason names the link.
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      scan.invalid.push_back(
          {file, util::quote_name(name) + " is a symlink: Velkor only reads a real test file"});
      continue;
    }
    auto test = saved::load_saved_test(folder, id);
    if (!test) {
      scan.invalid.push_back({file, test.error().text()});
      continue;
    }
    const auto& meta = test->meta;
    // Worked out before the test is moved below, because meta refers into it. A read-only test by
    // a human is approved as it stands, one by another author needs read_only_approved as well,
    // and a test that is not read-only is never approved.
    const bool approved =
        meta.read_only && (meta.author == saved::TestAuthor::human || meta.read_only_approved);
    scan.tests.push_back({std::move(*test), approved});
  }
  return scan;
}

std::vector<std::string> credential_problems(const TestProject& project, const ProjectTest& test) {
  project::LocalSecrets local(project.root);
  return credential_problems(project, test, local);
}

// Gathers every problem instead of stopping at the first: an undeclared credential gives one line,
// a declared one gives a line for each field whose value cannot be read.
std::vector<std::string> credential_problems(const TestProject& project, const ProjectTest& test,
                                             project::LocalSecrets& local) {
  std::vector<std::string> problems;
  for (const auto& name : saved::script_credential_refs(test.test.source)) {
    const auto it = project.config.credentials.find(name);
    if (it == project.config.credentials.end()) {
      problems.push_back("credential «" + name +
                         "» is used by the test but not declared in .velkor/config.json");
      continue;
    }
    for (const auto& [field, ref] : project::credential_secret_refs(it->second)) {
      if (auto problem = check_cli_secret_ref(local, name, field, *ref))
        problems.push_back(std::move(*problem));
    }
  }
  return problems;
}

std::optional<std::string> check_cli_secret_ref(const fs::path& root, std::string_view credential,
                                                std::string_view field,
                                                const project::SecretRef& ref) {
  project::LocalSecrets local(root);
  return check_cli_secret_ref(local, credential, field, ref);
}

// Reads the value only to learn whether it is there; the message names the credential, the field
// and the source.
std::optional<std::string> check_cli_secret_ref(project::LocalSecrets& local,
                                                std::string_view credential, std::string_view field,
                                                const project::SecretRef& ref) {
  const auto value = project::secret_source_value(ref, local);
  if (value) return std::nullopt;
  const std::string where = "credential «" + std::string(credential) + "»." + std::string(field);
  switch (ref.kind) {
    case project::SecretRef::Kind::keychain:
      return project::keychain_field_refusal(where, ref.text,
                                             suggested_env_var_name(credential, field));
    case project::SecretRef::Kind::env:
      return where + " needs the environment variable " + ref.text + ", which is not set";
    case project::SecretRef::Kind::local:
      return where + ": " + value.error().text();
  }
  // Reached only by a kind without a case above. A new kind needs its own case, or its unreadable
  // value would pass as no problem.
  return std::nullopt;
}

// Covers every declared credential, whether or not a test uses it. Values that cannot be read are
// skipped, as reporting them is left to the credential checks.
void collect_run_secrets(const TestProject& project, server::RunSecrets& secrets) {
  project::LocalSecrets local(project.root);
  for (const auto& [name, credential] : project.config.credentials) {
    for (const auto& [field, ref] : project::credential_secret_refs(credential)) {
      // The set keeps each value once and leaves out an empty one.
      if (auto value = project::secret_source_value(*ref, local)) secrets.add(*value);
    }
  }
}

// Builds the name from ASCII capitals, digits and underscores: "my-api" and "token" give
// VELKOR_TEST_MY_API_TOKEN. It walks whole characters, not bytes, so "é" becomes one underscore
// rather than two.
std::string suggested_env_var_name(std::string_view credential, std::string_view field) {
  const std::string joined = std::string(credential) + "_" + std::string(field);
  std::string out = "VELKOR_TEST_";
  for (std::size_t pos = 0; pos < joined.size();) {
    const char32_t c = util::next_scalar(joined, pos);
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 32);
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '_';
    }
  }
  return out;
}

}  // namespace velkor::runner
