#pragma once
// Where a secret lives (the OS keychain, an environment variable or the project's local
// secrets file), how such a reference is read from the configuration and resolved, and
// whether git keeps the local secrets file out of the repository.
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
Result<SecretRef> parse_secret_ref(const nlohmann::json& value, std::string_view path);

/// Answers for a keychain entry name: its text, nothing when there is no such entry, or an
/// error text.
using KeychainReader =
    std::function<Result<std::optional<std::string>>(const std::string& entry_name)>;

/// The reader of this program: it never reads a keychain and always explains why.
Result<std::optional<std::string>> keychain_unavailable(const std::string& entry_name);

/// The text `keychain_unavailable` answers with.
extern const std::string_view keychain_unavailable_text;

/// The secret's value for a page of `origin`, or a message that never holds the value.
Result<std::string> resolve_secret(const std::filesystem::path& root, const SecretRef& ref,
                                   std::string_view origin, const KeychainReader& reader);

/// Whether a reference is set, without its value; the origins of a valid keychain entry.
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
