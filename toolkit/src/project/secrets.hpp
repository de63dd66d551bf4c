#pragma once
// Where a secret lives (the OS keychain, an environment variable or the project's local
// secrets file), how such a reference is read from the configuration, the one rule by which
// every reader takes a reference's value, the keychain's refusals, and whether git keeps the
// local secrets file out of the repository.
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::project {

struct SecretRef {
  enum class Kind { keychain, env, local };
  Kind kind = Kind::env;
  std::string text;  ///< keychain id, variable name or local key
  bool operator==(const SecretRef&) const = default;
};

/// "keychain", "env" or "local".
std::string_view secret_kind_name(SecretRef::Kind kind);

/// Reads `{"keychain": id}`, `{"env": "VELKOR_TEST_…"}` or `{"local": key}`; `path` names the
/// value in messages.
Result<SecretRef> parse_secret_ref(const json::Value& value, std::string_view path);

/// Answers for a keychain entry name: its text, nothing when there is no such entry, or an
/// error text.
using KeychainReader =
    std::function<Result<std::optional<std::string>>(const std::string& entry_name)>;

/// The reader of this program: it never reads a keychain and always explains why.
Result<std::optional<std::string>> keychain_unavailable(const std::string& entry_name);

/// The text `keychain_unavailable` answers with.
extern const std::string_view keychain_unavailable_text;

/// Why the command line cannot use a credential's field kept in the OS keychain, and what to
/// write instead: the env variable `suggested_env`, or the keychain id as a local key. `where`
/// names the field ("credential «admin».password").
std::string keychain_field_refusal(std::string_view where, std::string_view id,
                                   std::string_view suggested_env);

/// The project's local secrets file (`load_local_secrets`), read when a reference first needs
/// it and then kept, so that one pass over many references reads it once.
class LocalSecrets {
 public:
  explicit LocalSecrets(std::filesystem::path root) : root_(std::move(root)) {}
  /// The file's keys and values, or why it cannot be read.
  const Result<std::map<std::string, std::string>>& get();

 private:
  std::filesystem::path root_;
  std::optional<Result<std::map<std::string, std::string>>> loaded_;
};

/// A credential source's value, by the one rule every reader of a reference takes (typing, a
/// request, the project summary, the command line's credential check and the run's masking):
/// - env: the variable when it is set, not empty and valid UTF-8 (`util::env_value`); else
///   (kind `config`) "the environment variable {name} is not set in Velkor's process";
/// - local: the key's value in the local secrets file, the empty text included; the file's own
///   failure, or (kind `config`) ".velkor/secrets.local.json has no key {key}";
/// - keychain: never read here, since a keychain answers for a page's origin through a
///   `KeychainReader` (`resolve_secret`): the failure of `keychain_unavailable`.
Result<std::string> secret_source_value(const SecretRef& ref, LocalSecrets& local);

/// The secret's value for a page of `origin`, or a message that never holds the value: a
/// keychain entry through `reader`, which must list the origin; env and local as
/// `secret_source_value` reads them.
Result<std::string> resolve_secret(const std::filesystem::path& root, const SecretRef& ref,
                                   std::string_view origin, const KeychainReader& reader);

/// Whether a reference is set, without its value (env and local: `secret_source_value` gives
/// one); the origins of a valid keychain entry.
struct SecretRefState {
  bool set = false;
  std::optional<std::vector<std::string>> origins;
};
SecretRefState secret_ref_state(const std::filesystem::path& root, const SecretRef& ref,
                                const KeychainReader& reader);

/// The string members of `.velkor/secrets.local.json` (empty when there is no such file).
Result<std::map<std::string, std::string>> load_local_secrets(const std::filesystem::path& root);

/// Whether `.velkor/secrets.local.json` leads to a file (links followed).
bool local_secrets_file_exists(const std::filesystem::path& root);

/// True when git would NOT ignore `.velkor/secrets.local.json`. Git runs with a cleaned
/// environment and a time limit; when it cannot answer, the ignore files are read instead.
bool secrets_file_not_git_ignored(const std::filesystem::path& root);

/// Whether `.gitignore`, `.git/info/exclude` or `.velkor/.gitignore` ignore `relative`
/// (written with "/"); the last matching line wins.
bool ignored_by_ignore_files(const std::filesystem::path& root, std::string_view relative);

}  // namespace velkor::project
