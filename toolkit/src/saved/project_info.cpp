/*
 * Gathers a project root's configuration, the state of its secrets and its faults into one
 * ProjectInfo, which the text and JSON renderers then read without going back to disk or keychain.
 * Configuration trouble is carried as data in that summary, so a partly broken project can still
 * be shown. The record descriptions further down fix the JSON keys for the nested parts. Separate
 * helpers build the credential context for scripts and load a configuration strictly, turning the
 * same trouble into an error.
 */
#include "saved/project_info.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "json/value_fwd.hpp"
#include "saved/store.hpp"
#include "util/text.hpp"
#include "util/urls.hpp"

namespace velkor::saved {
namespace fs = std::filesystem;
namespace {

constexpr const char* secrets_file_name = ".velkor/secrets.local.json";

// The last component of the root as text; empty when there is none.
std::string folder_name(const fs::path& root) {
  // Trailing slashes are cut because filename() is empty for a path that ends in one:
  // "/work/shop/" becomes "/work/shop" and gives "shop". A lone "/" is kept by the size check and
  // gives an empty name.
  std::string text = root.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path last = fs::path(text).filename();
  if (last.empty() || last == "." || last == "..") return "";
  return util::utf8_lossy(last.native());
}

CredentialInfo credential_info(const fs::path& root, const project::Credential& credential,
                               const project::KeychainReader& reader) {
  CredentialInfo info;
  info.name = credential.name;
  info.username = credential.username;
  // The username counts as a field of its own. One that is present but empty is reported as not
  // set, which makes the whole credential not ready.
  if (credential.username)
    info.fields.push_back(
        {"username", "plain", std::nullopt, !credential.username->empty(), std::nullopt});
  // Only the reference's text and the state of the secret behind it are copied, so no secret value
  // enters the summary.
  for (const auto& [field, ref] : project::credential_secret_refs(credential)) {
    const project::SecretRefState state = project::secret_ref_state(root, *ref, reader);
    info.fields.push_back({field, std::string(project::secret_kind_name(ref->kind)), ref->text,
                           state.set, state.origins});
  }
  // Extra fields written as plain strings are listed by name without their value. They count as
  // set even when the string is empty, unlike the username above.
  for (const auto& [name, value] : credential.fields)
    if (std::holds_alternative<std::string>(value))
      info.fields.push_back({name, "plain", std::nullopt, true, std::nullopt});
  // The flag is an optional, and an empty optional does not equal false: only a field known to be
  // unset clears ready.
  for (const auto& field : info.fields)
    if (field.set == false) info.ready = false;
  return info;
}

}  // namespace

ProjectInfo project_info(const fs::path& root, std::string_view origin,
                         const project::KeychainReader& reader) {
  ProjectInfo info;
  info.root = root.string();
  // The folder name is provisional. A configured project name replaces it at the end, so it stays
  // when the configuration does not load or names no project.
  info.name = folder_name(root);
  info.origin = origin;

  std::optional<project::ProjectConfig> config;
  auto loaded = project::load_project_config(root);
  // Three outcomes: a failed load sets the error, a successful load with an empty optional means
  // there is no configuration and sets nothing, and a loaded one is moved out for the steps below.
  // After a missing test reference both error and has_config end up set.
  if (!loaded) {
    info.error = loaded.error().text();
  } else if (*loaded) {
    config = std::move(**loaded);
    // A missing saved test makes the configuration unusable, but it is still shown.
    if (auto fault = saved::check_config_test_refs(*config, root))
      info.error = ".velkor/config.json: " + *fault;
  }

  // The secrets file is checked whether or not the configuration loaded, so its state and warning
  // also reach the summary of a broken project.
  info.secrets_local_exists = project::local_secrets_file_exists(root);
  if (info.secrets_local_exists)
    info.secrets_local_ignored = !project::secrets_file_not_git_ignored(root);

  // This assignment replaces the whole list, so it has to come before the git warning is appended.
  if (config) info.warnings = config->warnings;
  if (info.secrets_local_exists && !info.secrets_local_ignored)
    info.warnings.push_back(
        fmt::format("{} exists but git does not ignore it: add it to .gitignore before you commit",
                    secrets_file_name));

  // Without a configuration the summary ends here, with has_config false and the lists of envs,
  // credentials and collections empty.
  if (!config) return info;
  for (const auto& [name, credential] : config->credentials)
    info.credentials.push_back(credential_info(root, credential, reader));
  // The whole configuration is passed along because an env's protection can come from another env
  // on the same host.
  for (const auto& [name, env] : config->envs)
    info.envs.push_back({env.name, env.base_url.href, util::url_origin(env.base_url),
                         project::env_is_protected(*config, env)});
  info.default_env = config->default_env;
  for (const auto& [id, collection] : config->collections) info.collections.push_back(collection);
  if (config->project) info.name = *config->project;
  info.has_config = true;
  return info;
}

std::string project_info_text(const ProjectInfo& info) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("project {} at {} (from {})", info.name, info.root, info.origin));
  // The error is tested first because a failed load also leaves has_config false, and would
  // otherwise read as a project with no configuration file.
  if (info.error) {
    lines.push_back("config error: " + *info.error);
  } else if (!info.has_config) {
    lines.push_back("no .velkor/config.json yet");
  }
  for (const auto& env : info.envs) {
    const bool is_default = info.default_env && *info.default_env == env.name;
    lines.push_back(fmt::format("env {}{}{}: {}", env.name, is_default ? " (default)" : "",
                                env.is_protected ? " (protected: readOnly tests only)" : "",
                                env.base_url));
  }
  for (const auto& c : info.collections) {
    // Tests are shown in their configured order, so a collection of login and pay reads "login →
    // pay".
    const std::string tests =
        c.tests.empty() ? "(empty)" : fmt::format("{}", fmt::join(c.tests, " \xE2\x86\x92 "));
    lines.push_back(fmt::format("collection {} \xC2\xAB{}\xC2\xBB: {}", c.id, c.name, tests));
  }
  for (const auto& credential : info.credentials) {
    std::vector<std::string> fields;
    // A field whose state is unknown is listed without a mark, in line with how ready is worked
    // out.
    for (const auto& f : credential.fields)
      fields.push_back(f.set == false ? f.field + " (not set)" : f.field);
    lines.push_back(fmt::format(
        "credential {}: {}{}", credential.name, fmt::join(fields, ", "),
        credential.ready ? "" : " \xE2\x80\x94 ask the user to set the missing secrets in Velkor"));
  }
  for (const auto& warning : info.warnings) lines.push_back("warning: " + warning);
  return fmt::format("{}", fmt::join(lines, "\n"));
}

json::Value project_info_json(const ProjectInfo& info) {
  json::Value out = {
      {"root", info.root},
      {"name", info.name},
      {"origin", info.origin},
      {"hasConfig", info.has_config},
      {"envs", value_of_envs(info.envs)},
      {"credentials", value_of_credentials(info.credentials)},
      {"collections", value_of_collections(info.collections)},
      {"secretsLocal",
       value_of_secrets_file_state({info.secrets_local_exists, info.secrets_local_ignored})},
      {"warnings", info.warnings},
  };
  // These two keys are added only when there is a value, so a reader sees them absent and not
  // null.
  if (info.error) out["error"] = *info.error;
  if (info.default_env) out["defaultEnv"] = *info.default_env;
  return out;
}

namespace {

constexpr auto env_info_json = json::record<EnvInfo>(
    "EnvInfo", json::field("name", &EnvInfo::name), json::field("baseUrl", &EnvInfo::base_url),
    json::field("origin", &EnvInfo::origin), json::field("protected", &EnvInfo::is_protected));

// The defaulted members are the optional ones; a plain-text field, for instance, has no reference
// and no origins.
constexpr auto credential_field_json = json::record<CredentialFieldInfo>(
    "CredentialFieldInfo", json::field("field", &CredentialFieldInfo::field),
    json::field("source", &CredentialFieldInfo::source),
    json::field("reference", &CredentialFieldInfo::reference).defaulted(),
    json::field("set", &CredentialFieldInfo::set).defaulted(),
    json::field("origins", &CredentialFieldInfo::origins).defaulted());

constexpr auto credential_info_json = json::record<CredentialInfo>(
    "CredentialInfo", json::field("name", &CredentialInfo::name),
    json::field("username", &CredentialInfo::username).defaulted(),
    json::field("fields", &CredentialInfo::fields), json::field("ready", &CredentialInfo::ready));

constexpr auto secrets_file_json = json::record<SecretsFileState>(
    "SecretsFileState", json::field("exists", &SecretsFileState::exists),
    json::field("ignored", &SecretsFileState::ignored));

constexpr auto collection_json = json::record<project::CollectionConfig>(
    "CollectionConfig", json::field("id", &project::CollectionConfig::id),
    json::field("name", &project::CollectionConfig::name),
    json::field("tests", &project::CollectionConfig::tests),
    json::field("viewports", &project::CollectionConfig::viewports).defaulted().omit_empty(),
    json::field("layoutCheck", &project::CollectionConfig::layout_check).defaulted().omit_false());

}  // namespace

// The definitions stand outside the unnamed namespace because they must match the declarations in
// the header, while the descriptions they use stay private to this source file.
VELKOR_JSON_RECORD_DEFINE(EnvInfo, env_info_json)
VELKOR_JSON_RECORD_DEFINE(CredentialFieldInfo, credential_field_json)
VELKOR_JSON_RECORD_DEFINE(CredentialInfo, credential_info_json)
VELKOR_JSON_RECORD_DEFINE(SecretsFileState, secrets_file_json)
}  // namespace velkor::saved

namespace velkor::project {
// This one is defined in the type's own namespace, as declared, so the description needs the
// saved:: qualifier.
VELKOR_JSON_RECORD_DEFINE(CollectionConfig, saved::collection_json)
}  // namespace velkor::project

namespace velkor::saved {

json::Value value_of_envs(const std::vector<EnvInfo>& envs) {
  return json::to_value(envs);
}
json::Value value_of_credentials(const std::vector<CredentialInfo>& credentials) {
  return json::to_value(credentials);
}
json::Value value_of_collections(const std::vector<project::CollectionConfig>& collections) {
  return json::to_value(collections);
}
json::Value value_of_secrets_file_state(const SecretsFileState& state) {
  return json::to_value(state);
}

// Lists what is configured, not what is set: a password whose secret is missing still appears. The
// one-time code is called "otp" here, while the summary's field list calls it "otpSecret".
std::vector<std::string> credential_field_names(const project::Credential& credential) {
  std::vector<std::string> names;
  if (credential.username) names.push_back("username");
  if (credential.password) names.push_back("password");
  if (credential.otp_secret) names.push_back("otp");
  for (const auto& [name, value] : credential.fields) names.push_back(name);
  return names;
}

json::Value credential_summaries(const project::ProjectConfig& config,
                                 const std::optional<project::EnvConfig>& env) {
  // Starting from an explicit object makes a project without credentials yield {} and not null.
  json::Value creds = json::Value::object();
  for (const auto& [name, credential] : config.credentials) {
    // Extra fields contribute their names only, even those held as plain text; the username is the
    // one field whose value is handed over.
    json::Value c = {{"name", credential.name}, {"fields", credential_field_names(credential)}};
    if (credential.username) c["username"] = *credential.username;
    creds[name] = std::move(c);
  }
  json::Value env_value = nullptr;
  if (env) env_value = {{"name", env->name}, {"baseUrl", env->base_url.href}};
  return {{"credentials", std::move(creds)}, {"env", std::move(env_value)}};
}

Result<std::optional<project::ProjectConfig>> load_checked_project_config(const fs::path& root) {
  auto config = project::load_project_config(root);
  // A load error and an absent configuration both pass through unchanged, so success can still
  // hold an empty optional.
  if (!config || !*config) return config;
  // The same fault that project_info records beside a usable summary refuses the configuration
  // here.
  if (auto fault = saved::check_config_test_refs(**config, root))
    return fail(".velkor/config.json: " + *fault);
  return config;
}

}  // namespace velkor::saved
