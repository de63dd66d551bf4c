#pragma once
// The summary of what a project has configured, for an agent, a script or a person who must
// never see a secret: envs and which are protected, collections, credentials and which of
// their secrets are set, and what is wrong with the configuration.
//
// The summary is built from what the caller gathered of the project (`ProjectInfoInputs`):
// the loaded configuration seen through the few fields the summary reads, and two questions
// about secrets that touch the file system or git. Building, the text form, the JSON form
// and the script's run context are pure computation on those values.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velkor::project {

// --- what the summary reads of a configuration -------------------------------------------

/// A secret reference: its kind ("keychain", "env" or "local") and its text.
struct InfoSecretRef {
  std::string kind;
  std::string text;
};

struct InfoCredential {
  std::string name;
  std::optional<std::string> username;
  std::optional<InfoSecretRef> password;
  std::optional<InfoSecretRef> otp_secret;
  /// Extra fields by name: plain text or a reference.
  std::map<std::string, std::variant<std::string, InfoSecretRef>> fields;
};

struct InfoViewport {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double dpr = 1.0;
  bool touch = false;
  std::optional<std::string> user_agent;
};

struct InfoCollection {
  std::string id;
  std::string name;
  std::vector<std::string> tests;
  std::vector<InfoViewport> viewports;
  bool layout_check = false;
};

/// One env, with its base URL in the URL parser's normal form, that URL's origin, and
/// whether the env counts as protected (also through a protected env on the same host).
struct EnvInfo {
  std::string name;
  std::string base_url;
  std::string origin;
  bool is_protected = false;
};

struct InfoConfig {
  std::optional<std::string> project;
  std::vector<EnvInfo> envs;  ///< in name order
  std::optional<std::string> default_env;
  std::map<std::string, InfoCredential> credentials;
  std::vector<InfoCollection> collections;  ///< in id order
  std::vector<std::string> warnings;
};

/// Whether a reference is set; the origins stored with a readable keychain entry.
struct InfoSecretState {
  bool set = false;
  std::optional<std::vector<std::string>> origins;
};

struct ProjectInfoInputs {
  std::optional<std::string> load_error;  ///< the loader's message; then no configuration
  std::optional<InfoConfig> config;
  std::optional<std::string> check_error;  ///< a saved test the configuration names is missing
  bool secrets_file_exists = false;
  /// Asked only when the local secrets file exists: true when git does NOT ignore it.
  std::function<bool()> secrets_file_not_git_ignored;
  /// The state of one reference; never its value.
  std::function<InfoSecretState(const InfoSecretRef&)> secret_ref_state;
};

// --- the summary ----------------------------------------------------------------------------

struct CredentialFieldInfo {
  std::string field;   ///< "username", "password", "otpSecret" or an extra field's name
  std::string source;  ///< "plain", "keychain", "env" or "local"
  std::optional<std::string> reference;
  std::optional<bool> set;
  std::optional<std::vector<std::string>> origins;
};

struct CredentialInfo {
  std::string name;
  std::optional<std::string> username;
  std::vector<CredentialFieldInfo> fields;
  bool ready = true;
};

struct ProjectInfo {
  std::string root;
  std::string name;
  std::string origin;  ///< "mcp" or "user"
  bool has_config = false;
  std::optional<std::string> error;
  std::vector<EnvInfo> envs;
  std::optional<std::string> default_env;
  std::vector<CredentialInfo> credentials;
  std::vector<InfoCollection> collections;
  bool secrets_local_exists = false;
  bool secrets_local_ignored = false;
  std::vector<std::string> warnings;
};

/// The summary of one project root; never fails and never holds a secret value.
ProjectInfo build_project_info(const std::filesystem::path& root, const std::string& origin,
                               const ProjectInfoInputs& inputs);

/// The summary as lines of text joined by line feeds (no final line feed).
std::string project_info_text(const ProjectInfo& info);

/// The summary as one JSON object (keys sorted, absent fields left out).
nlohmann::json project_info_json(const ProjectInfo& info);

/// The fields a script may ask a credential for: "username", "password", "otp" (the current
/// code, never the seed), then the extra fields by name.
std::vector<std::string> credential_field_names(const InfoCredential& credential);

/// The run context a script receives: its credentials (name, username, field names) and its
/// env (name and base URL), or null for a run without env.
nlohmann::json credential_summaries(const std::map<std::string, InfoCredential>& credentials,
                                    const std::optional<EnvInfo>& env);

}  // namespace velkor::project
