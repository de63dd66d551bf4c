#pragma once
// The project configuration `.velkor/config.json`: its record, its reader, loading it from a
// project, and the questions every command asks of it (which env, is it protected, which
// secrets does a credential hold).
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/value_fwd.hpp"
#include "project/layout_config.hpp"
#include "project/secrets.hpp"
#include "project/viewport_config.hpp"
#include "util/result.hpp"
#include "util/urls.hpp"

namespace velkor::project {

/// A variable or credential field: plain text or a reference to a secret.
using ConfigValue = std::variant<std::string, SecretRef>;

struct EnvConfig {
  std::string name;
  util::Url base_url;  ///< http or https, with a host, without user or password
  bool is_protected = false;
  bool operator==(const EnvConfig&) const = default;
};

struct Credential {
  std::string name;
  std::optional<std::string> username;
  std::optional<SecretRef> password;
  std::optional<SecretRef> otp_secret;
  std::map<std::string, ConfigValue> fields;
};

struct TestSettings {
  std::vector<model::ViewportSpec> viewports;
  bool layout_check = false;
};

struct CollectionConfig {
  std::string id;
  std::string name;                ///< trimmed, at most 120 characters
  std::vector<std::string> tests;  ///< saved-test ids in file order, none twice
  std::vector<model::ViewportSpec> viewports;
  bool layout_check = false;
};

struct ServiceConfig {
  std::optional<std::string> health;
};

struct ProjectConfig {
  std::optional<std::string> project;  ///< at most 80 characters
  std::map<std::string, EnvConfig> envs;
  std::map<std::string, std::map<std::string, ConfigValue>> env_vars;
  std::optional<std::string> default_env;  ///< always a key of `envs`
  std::map<std::string, ConfigValue> vars;
  std::map<std::string, Credential> credentials;
  std::map<std::string, CollectionConfig> collections;
  std::map<std::string, TestSettings> tests;
  std::map<std::uint16_t, ServiceConfig> services;
  project::LayoutConfig layout;
  std::vector<std::string> warnings;
};

/// The fixed text that ends every refusal of a secret written as plain text.
extern const std::string_view secrets_hint;

/// Reads the whole text of a configuration file. The first fault is the one message;
/// unknown keys and faulty services only add warnings. Never echoes a refused secret.
Result<ProjectConfig> parse_project_config(std::string_view text);

/// Reads `vars` (or an env's `vars`); `path` names the value in messages.
Result<std::map<std::string, ConfigValue>> parse_config_vars(const json::Value& value,
                                                             std::string_view path);

/// The viewports and layout check of a `tests` entry or a collection.
Result<TestSettings> parse_test_settings(const json::Value& object, std::string_view path);

/// A path on the service itself: "/…", no scheme or host, no spaces, at most 200 characters.
bool is_service_health_path(std::string_view text);

/// The configuration of a project root; nothing when it has no `.velkor` folder or no
/// `config.json`; a message (".velkor/config.json: …" for a refused text).
Result<std::optional<ProjectConfig>> load_project_config(const std::filesystem::path& root);

/// The env of that name, else the default env, else the first by name; nothing when no
/// name is given and there are no envs; a message for a name that is not an env.
Result<std::optional<EnvConfig>> select_env(const ProjectConfig& config,
                                            const std::optional<std::string>& name);

/// An env named "url" for a plain http(s) URL without credentials; nothing otherwise.
std::optional<EnvConfig> env_from_url(std::string_view text);

/// True for a protected env and for any env on the host of a protected env.
bool env_is_protected(const ProjectConfig& config, const EnvConfig& env);

/// Whether an http or https URL lies on the host of a protected env (scheme and port are not
/// compared); false for any other URL and for a text that does not parse.
bool is_protected_url(const ProjectConfig& config, std::string_view url);

/// How a saved test stands against a protected env, as its caller decided it.
enum class ReadOnlyState { not_read_only = 0, no_current_approval = 1, header_not_approved = 2 };

/// The refusal text when a saved test may not run on the env; nothing when it may.
std::optional<std::string> protected_env_refusal(const ProjectConfig& config,
                                                 const std::optional<EnvConfig>& env,
                                                 std::string_view test_id, bool allowed,
                                                 ReadOnlyState state);

/// The secret references of a credential with their field names: password, otpSecret,
/// then the reference fields by name.
std::vector<std::pair<std::string, const SecretRef*>> credential_secret_refs(
    const Credential& credential);

/// The origins of every env, sorted, each once.
std::vector<std::string> env_origins(const ProjectConfig& config);

/// The local absolute path of a `file:` URL. A URL naming another host is refused: a
/// network path is never opened on a URL's say-so.
Result<std::filesystem::path> file_url_to_path(std::string_view text);

}  // namespace velkor::project
