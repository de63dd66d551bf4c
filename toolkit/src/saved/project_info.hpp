#pragma once
// The summary of what a project has configured, for an agent, a script or a person who must
// never see a secret: envs and which are protected, collections, credentials and which of
// their secrets are set, and what is wrong with the configuration.
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.hpp"
#include "json/value_fwd.hpp"
#include "project/config.hpp"
#include "project/secrets.hpp"

namespace velkor::saved {

/// One env: its base URL in the URL parser's normal form, that URL's origin, and whether the
/// env counts as protected (also through a protected env on the same host).
struct EnvInfo {
  std::string name;
  std::string base_url;
  std::string origin;
  bool is_protected = false;
};
/// JSON record: baseUrl, name, origin, protected.
VELKOR_JSON_RECORD(EnvInfo);

/// One field of a credential, never with its value.
struct CredentialFieldInfo {
  std::string field;   ///< "username", "password", "otpSecret" or an extra field's name
  std::string source;  ///< "plain", "keychain", "env" or "local"
  std::optional<std::string> reference;  ///< the reference's text; none for plain text
  std::optional<bool> set;
  std::optional<std::vector<std::string>> origins;  ///< of a readable keychain entry
};
/// JSON record: field, source, and reference, set, origins when known.
VELKOR_JSON_RECORD(CredentialFieldInfo);

struct CredentialInfo {
  std::string name;
  std::optional<std::string> username;
  std::vector<CredentialFieldInfo> fields;
  bool ready = true;  ///< every field is set
};
/// JSON record: fields, name, ready, and username when set.
VELKOR_JSON_RECORD(CredentialInfo);

/// Whether the local secrets file exists and whether git ignores it.
struct SecretsFileState {
  bool exists = false;
  bool ignored = false;
};
VELKOR_JSON_RECORD(SecretsFileState);

/// A collection as tool results show it: id, name, tests, viewports when there are any, and
/// layoutCheck only when true. (The configuration file is read by its own reader.)
}  // namespace velkor::saved

namespace velkor::project {
// Declared in the type's own namespace, where argument-dependent lookup finds it.
VELKOR_JSON_RECORD(CollectionConfig);
}  // namespace velkor::project

namespace velkor::saved {

/// The summary of one project root.
struct ProjectInfo {
  std::string root;
  std::string name;    ///< the configured project name, else the root folder's name
  std::string origin;  ///< how the root became known: "mcp" or "user"
  bool has_config = false;
  std::optional<std::string> error;  ///< why the configuration cannot be used
  std::vector<EnvInfo> envs;         ///< in name order
  std::optional<std::string> default_env;
  std::vector<CredentialInfo> credentials;             ///< in name order
  std::vector<project::CollectionConfig> collections;  ///< in id order
  bool secrets_local_exists = false;
  bool secrets_local_ignored = false;
  std::vector<std::string> warnings;
};

/// The summary of a project root. Never fails, never resolves a secret and never writes:
/// a configuration that cannot be loaded becomes `error`, a secret that cannot be checked
/// counts as not set. Git is asked only when the local secrets file exists.
ProjectInfo project_info(const std::filesystem::path& root, std::string_view origin,
                         const project::KeychainReader& reader);

/// The summary as lines of text joined by line feeds (no final line feed).
std::string project_info_text(const ProjectInfo& info);

/// The summary as one JSON object (keys sorted, absent fields left out).
json::Value project_info_json(const ProjectInfo& info);

/// The members of the summary as tool results write them (arrays of the records above).
json::Value value_of_envs(const std::vector<EnvInfo>& envs);
json::Value value_of_credentials(const std::vector<CredentialInfo>& credentials);
json::Value value_of_collections(const std::vector<project::CollectionConfig>& collections);
json::Value value_of_secrets_file_state(const SecretsFileState& state);

/// The fields a script may ask a credential for: "username", "password", "otp" (the current
/// code, never the seed), then the extra fields by name.
std::vector<std::string> credential_field_names(const project::Credential& credential);

/// The run context a script receives: its credentials (name, username, field names) and its
/// env (name and base URL), or null for a run without env.
json::Value credential_summaries(const project::ProjectConfig& config,
                                 const std::optional<project::EnvConfig>& env);

/// As `load_project_config`, then every saved test the configuration names must exist.
Result<std::optional<project::ProjectConfig>> load_checked_project_config(
    const std::filesystem::path& root);

}  // namespace velkor::saved
