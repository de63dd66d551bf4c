// Loading a project's configuration and the questions asked of a loaded one.
#include <fmt/format.h>

#include <algorithm>

#include "project/config.hpp"
#include "project/files.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::project {
namespace fs = std::filesystem;
namespace {

// Lists the env names in the map's order, so "prod" and "dev" come out as "dev, prod". With no
// envs the text is empty, and the message of select_env then ends in "(envs: )".
std::string env_names(const ProjectConfig& config) {
  std::string names;
  for (const auto& [name, _] : config.envs) names += (names.empty() ? "" : ", ") + name;
  return names;
}

// Returns -1 for a character that is not a hex digit, which lets percent_decode tell a real escape
// from a plain percent sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes percent escapes in one pass, so "%2541" becomes "%41" and is not decoded a second time.
// The result may hold a "/" or a NUL byte, which the caller has to check for itself.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text before they are read. A cut or malformed escape such as
    // "%4" or "%zz" is kept as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For "%41" this gives 4 * 16 + 1 = 65, the letter "A". The index then skips the two
        // digits, and the loop steps past the percent sign.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  // Checked on the whole result, since one character may be spread over several escapes: "%C3%A9"
  // is valid, "%C3" alone is not.
  if (!util::is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace

Result<std::optional<ProjectConfig>> load_project_config(const fs::path& root) {
  auto folder = velkor_folder(root);
  if (!folder) return fail(folder.error());
  // The outer Result tells failure from success and the inner optional tells absent from present.
  // A project without the folder is a success that holds nothing.
  if (!*folder) return std::optional<ProjectConfig>{};
  auto text = read_small_text_file(**folder / "config.json");
  if (!text) return fail(text.error());
  if (!*text) return std::optional<ProjectConfig>{};
  auto config = parse_project_config(**text);
  // The parser sees only text and cannot name the file, so the prefix is added here. Messages from
  // read_small_text_file already carry the path.
  if (!config) return fail(".velkor/config.json: " + config.error().text());
  return std::optional<ProjectConfig>{std::move(*config)};
}

Result<std::optional<EnvConfig>> select_env(const ProjectConfig& config,
                                            const std::optional<std::string>& name) {
  // The first env by name is a fallback only when neither a name nor a default is given. A name
  // that was given but is unknown never falls back to another env; it ends in the message below.
  if (!name && !config.default_env) {
    if (config.envs.empty()) return std::optional<EnvConfig>{};
    return std::optional<EnvConfig>{config.envs.begin()->second};
  }
  const std::string& wanted = name ? *name : *config.default_env;
  if (auto it = config.envs.find(wanted); it != config.envs.end())
    return std::optional<EnvConfig>{it->second};
  return fail("no env " + util::quote_name(wanted) +
              " in .velkor/config.json (envs: " + env_names(config) + ")");
}

std::optional<EnvConfig> env_from_url(std::string_view text) {
  auto url = util::parse_url(text);
  if (!url) return std::nullopt;
  if (url->scheme != "http" && url->scheme != "https") return std::nullopt;
  if (!url->has_host() || !url->username.empty() || url->password) return std::nullopt;
  // The flag is always false here, because a bare URL says nothing about protection. Callers learn
  // the real answer from env_is_protected, which compares the host with the configured envs.
  return EnvConfig{"url", std::move(*url), false};
}

// The env need not come from the configuration. An env built by env_from_url, or a second
// configured env without the flag, still counts as protected when it shares its host with a
// protected one.
bool env_is_protected(const ProjectConfig& config, const EnvConfig& env) {
  if (env.is_protected) return true;
  if (!env.base_url.has_host()) return false;
  for (const auto& [_, other] : config.envs) {
    if (other.is_protected && other.base_url.has_host() &&
        util::same_host(other.base_url.host, env.base_url.host))
      return true;
  }
  return false;
}

bool is_protected_url(const ProjectConfig& config, std::string_view url) {
  const auto parsed = util::parse_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->has_host())
    return false;
  for (const auto& [_, env] : config.envs) {
    if (env.is_protected && env.base_url.has_host() &&
        util::same_host(env.base_url.host, parsed->host))
      return true;
  }
  return false;
}

std::optional<std::string> protected_env_refusal(const ProjectConfig& config,
                                                 const std::optional<EnvConfig>& env,
                                                 std::string_view test_id, bool allowed,
                                                 ReadOnlyState state) {
  // No env, an explicit permission or an unprotected env each lift the refusal on their own, so
  // the state of the test matters only after all three are ruled out.
  if (!env || allowed || !env_is_protected(config, *env)) return std::nullopt;
  const std::string quoted = util::quote_name(env->name);
  switch (state) {
    case ReadOnlyState::not_read_only:
      return fmt::format(
          "test {} is not marked readOnly and env {} is protected: only tests marked readOnly and "
          "approved as read-only by a person (in Velkor's Tests panel) may run on a protected env. "
          "A readOnly flag an agent saved does not count. Run it on another env, or ask the user "
          "to review the test and approve it as read-only.",
          test_id, quoted);
    case ReadOnlyState::no_current_approval:
      return fmt::format(
          "test {} is marked readOnly but has no current approval (never approved in this Velkor, "
          "or it changed since it was approved): approve it in Velkor → Tests. Env {} is "
          "protected.",
          test_id, quoted);
    case ReadOnlyState::header_not_approved:
      return fmt::format(
          "test {} is marked readOnly but is not approved, and env {} is protected: this runner "
          "trusts the header, so it needs readOnlyApproved: true or a human author (review the "
          "change in code review).",
          test_id, quoted);
  }
  return std::nullopt;
}

// The pointers refer into the given credential: they stay valid only while it lives and its fields
// are not changed, so a temporary must not be passed.
std::vector<std::pair<std::string, const SecretRef*>> credential_secret_refs(
    const Credential& credential) {
  std::vector<std::pair<std::string, const SecretRef*>> refs;
  if (credential.password) refs.emplace_back("password", &*credential.password);
  if (credential.otp_secret) refs.emplace_back("otpSecret", &*credential.otp_secret);
  for (const auto& [name, value] : credential.fields)
    if (const auto* ref = std::get_if<SecretRef>(&value)) refs.emplace_back(name, ref);
  return refs;
}

std::vector<std::string> env_origins(const ProjectConfig& config) {
  std::vector<std::string> origins;
  for (const auto& [_, env] : config.envs) origins.push_back(util::url_origin(env.base_url));
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(origins.begin(), origins.end());
  origins.erase(std::unique(origins.begin(), origins.end()), origins.end());
  return origins;
}

Result<fs::path> file_url_to_path(std::string_view text) {
  auto url = util::parse_url(text);
  if (!url || url->scheme != "file") return fail("not a file: URL");
  if (url->path.empty() || url->path.front() != '/')
    return fail("the file: URL has no absolute path");
  // An empty host and "localhost" both mean this machine.
  if (url->has_host() && url->host != "localhost")
    return fail("the file: URL names the host " + url->host +
                ": only folders on this machine are used, never network paths");
  // Segments are decoded one by one; an escaped "/" or NUL would change which file is meant.
  fs::path path = "/";
  std::string_view rest = std::string_view(url->path).substr(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    auto decoded = percent_decode(segment);
    if (!decoded) return fail("the file: URL's path is not UTF-8");
    // Checked after decoding, when "%2F" has become a real "/". Appending a segment that starts
    // with "/" would replace the path built so far instead of extending it.
    if (decoded->find('/') != std::string::npos || decoded->find('\0') != std::string::npos)
      return fail("the file: URL's path holds an escaped separator");
    // Empty segments from doubled or trailing slashes are skipped, so a URL path of "/a//b/" gives
    // "/a/b".
    if (!decoded->empty()) path /= *decoded;
    // The last segment has no slash after it. The test comes after the append so that this segment
    // is not lost.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return path;
}

}  // namespace velkor::project
