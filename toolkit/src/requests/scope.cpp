/*
 * Gathers the variables of a run into one scope, refuses secret references that stand in the wrong
 * place, and turns the referenced names into values. The result of make_builtin_values goes into
 * build_var_scope, and the scope then feeds both the checks and the resolving. The placement check
 * works on references without calling the caller's SecretResolver; secret values come in through
 * resolve_request_vars. The names it records in secret_names drive the mask list, which
 * registrable_secrets then narrows. No state is kept between calls.
 */
#include "requests/scope.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "redact/redact.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::requests {
namespace {

// getrandom may hand back fewer bytes than asked for, so each call continues at the filled count.
// After a failure the array can be partly written, and the caller must overwrite it.
bool fill_random(std::array<unsigned char, 18>& bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

// Only rules 1 and 2 of redact::key_rule open a field to secrets; any other result keeps it
// closed.
bool is_credential_key(std::string_view key) {
  const int rule = redact::key_rule(key);
  return rule == 1 || rule == 2;
}

// Walks the body and judges each string by its nearest member name. Array items keep the key of
// the array, so an item of "password": ["{{a}}"] is judged by password. An object replaces the
// key, so in {"password": {"hint": "{{a}}"}} the string is judged by hint and would be listed as
// body.password.hint. A bare string at the top has no key and is always a spot when it references
// a secret.
void secret_spots_in_json(const json::Value& value, const std::optional<std::string>& key,
                          const std::string& path,
                          const std::function<bool(std::string_view)>& is_secret,
                          std::vector<std::string>& spots) {
  if (value.is_string()) {
    if (!references_matching_var(value.get_ref<const std::string&>(), is_secret)) return;
    if (key && is_credential_key(*key)) return;
    spots.push_back(path);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      secret_spots_in_json(value[i], key, fmt::format("{}[{}]", path, i), is_secret, spots);
    }
  } else if (value.is_object()) {
    for (const auto& [member, element] : value.items()) {
      secret_spots_in_json(element, member, path + "." + member, is_secret, spots);
    }
  }
}

// Built-ins and unknown names count as not secret, and so does a run variable, because
// build_var_scope stores it as plain text.
bool is_secret_in(const VarScope& scope, std::string_view name) {
  auto it = scope.vars.find(std::string(name));
  return it != scope.vars.end() && std::holds_alternative<project::SecretRef>(it->second);
}

}  // namespace

BuiltinValues make_builtin_values() {
  BuiltinValues out;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  out.timestamp = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  // One draw serves both values: the first 16 bytes become the UUID, the last two random_int.
  std::array<unsigned char, 18> bytes{};
  if (!fill_random(bytes)) {
    // No random source: the clock still makes a UUID that differs from run to run.
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    // A clock before the epoch counts as 0. The 128-bit type keeps the shifts below, up to 120
    // bits, defined; on a 64-bit value they would not be.
    auto value = static_cast<unsigned __int128>(nanos > 0 ? nanos : 0);
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    bytes[16] = bytes[17] = 0;
  }
  // The high half of byte 6 carries the version (0xAB becomes 0x4B) and the top two bits of byte 8
  // the variant (0xFF becomes 0xBF). This runs after the fallback too, so both kinds of UUID have
  // the same form.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  const std::string hex =
      util::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), 16));
  out.uuid = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
             hex.substr(16, 4) + "-" + hex.substr(20, 12);
  // The shift binds tighter than the or: bytes 0x10 and 0x27 give 0x2710, which is 10000, and
  // 10000 % 1001 is 991. On the clock path both bytes are 0, and so is the result.
  out.random_int = static_cast<std::uint32_t>(bytes[16] | bytes[17] << 8) % 1001;
  return out;
}

// Later layers overwrite earlier ones by name. A run variable with the name of a project secret
// therefore replaces the reference, and the name is no longer secret in this run.
VarScope build_var_scope(const project::ProjectConfig& config,
                         const std::optional<project::EnvConfig>& env,
                         const std::map<std::string, std::string>& run_vars,
                         const BuiltinValues& builtins) {
  VarScope scope;
  scope.vars = config.vars;
  if (env) {
    if (auto it = config.env_vars.find(env->name); it != config.env_vars.end()) {
      for (const auto& [name, value] : it->second) scope.vars.insert_or_assign(name, value);
    }
  }
  for (const auto& [name, value] : run_vars) scope.vars.insert_or_assign(name, value);
  scope.builtins["$uuid"] = builtins.uuid;
  scope.builtins["$timestamp"] = std::to_string(builtins.timestamp);
  scope.builtins["$randomInt"] = std::to_string(builtins.random_int);
  if (env) {
    // Trailing slashes go, so {{baseUrl}}/orders does not get a double slash when the base ends in
    // one.
    std::string base = env->base_url.href;
    while (!base.empty() && base.back() == '/') base.pop_back();
    scope.builtins["baseUrl"] = std::move(base);
    scope.builtins["env"] = env->name;
  }
  return scope;
}

// Works in two passes, so that no secret is read for a request that would fail on an undefined
// name anyway. Vars are looked up before built-ins, so a project variable called baseUrl hides the
// built-in one.
Result<ResolvedVars> resolve_request_vars(const VarScope& scope, const std::set<std::string>& names,
                                          const SecretResolver& resolver) {
  std::vector<std::string> unresolved;
  for (const auto& name : names) {
    if (!scope.vars.contains(name) && !scope.builtins.contains(name)) unresolved.push_back(name);
  }
  if (!unresolved.empty()) {
    return fail(
        fmt::format("unresolved variables: {} (define them in .velkor/config.json under vars or "
                    "envs.<env>.vars, or pass vars)",
                    fmt::join(unresolved, ", ")));
  }
  ResolvedVars out;
  for (const auto& name : names) {
    if (auto it = scope.vars.find(name); it != scope.vars.end()) {
      if (const auto* ref = std::get_if<project::SecretRef>(&it->second)) {
        auto value = resolver(name, *ref);
        if (!value) return fail(fmt::format("variable {}: {}", name, value.error().text()));
        if (value->empty()) return fail(fmt::format("variable {}: the secret is empty", name));
        out.values[name] = std::move(*value);
        // The mask list is built from this set; a secret left out of it would not be masked.
        out.secret_names.insert(name);
      } else {
        out.values[name] = std::get<std::string>(it->second);
      }
    } else {
      // at() cannot throw here, because the first pass found every name in one of the two maps.
      out.values[name] = scope.builtins.at(name);
    }
  }
  return out;
}

// Header values are not looked at, since secrets may stand there. Query values are spots whatever
// the parameter is called, and a text body has no field names that could allow a secret.
std::vector<std::string> secret_spots(const model::SavedRequest& request,
                                      const std::function<bool(std::string_view)>& is_secret) {
  std::vector<std::string> spots;
  if (references_matching_var(request.url, is_secret)) spots.push_back("url");
  for (const auto& [name, value] : request.query) {
    if (references_matching_var(value, is_secret)) spots.push_back("query " + name);
  }
  if (const auto* text = std::get_if<model::TextBody>(&request.body)) {
    if (references_matching_var(text->text, is_secret)) spots.push_back("text body");
  } else if (const auto* form = std::get_if<model::FormBody>(&request.body)) {
    for (const auto& [name, value] : form->form) {
      if (references_matching_var(value, is_secret) && !is_credential_key(name)) {
        spots.push_back("body." + name);
      }
    }
  } else if (const auto* json_body = std::get_if<model::JsonBody>(&request.body)) {
    secret_spots_in_json(json_body->json, std::nullopt, "body", is_secret, spots);
  }
  for (const auto& name : referenced_expect_vars(request.expect)) {
    if (is_secret(name)) {
      spots.push_back("expect");
      break;
    }
  }
  return spots;
}

// secret_names only fills the messages; the checks use the scope. Without an env the answer is a
// refusal even when that list is empty, so this is meant for requests that do use secrets.
Result<void> check_secret_placement(const VarScope& scope, const model::SavedRequest& request,
                                    const std::optional<project::EnvConfig>& env,
                                    const std::vector<std::string>& secret_names) {
  const std::string names = fmt::format("{}", fmt::join(secret_names, ", "));
  const auto spots =
      secret_spots(request, [&](std::string_view name) { return is_secret_in(scope, name); });
  if (!spots.empty()) {
    // expect gets its own message, even when other spots were found as well.
    if (std::find(spots.begin(), spots.end(), "expect") != spots.end()) {
      return fail(fmt::format(
          "secret variables ({}) cannot be used in expect: an assertion would show them", names));
    }
    return fail(fmt::format(
        "refused: secret variables ({}) can only be used in header values and under "
        "credential-named body fields (password, token, apiKey, client_secret, …); found in {}. "
        "Elsewhere a server could store the value and show it back",
        names, fmt::join(spots, ", ")));
  }
  if (!env) {
    return fail(fmt::format(
        "refused: secret variables ({}) need an env: they are sent only to the origin of an env "
        "of the project that defines them",
        names));
  }
  std::set<std::string> url_names;
  add_referenced_names(url_names, request.url);
  // The url must be rendered to know its origin. The fixed "x" fills the resolver's role, so no
  // secret is read for this check.
  auto resolved = resolve_request_vars(
      scope, url_names, [](const std::string&, const project::SecretRef&) -> Result<std::string> {
        return std::string("x");
      });
  if (!resolved) return fail(std::move(resolved.error()));
  const std::string rendered = render_vars(resolved->values, request.url);
  auto url = util::parse_url(rendered);
  // A url that does not parse leaves the origin empty, which the message below puts into words.
  const std::string origin = url ? util::url_origin(*url) : std::string();
  const std::string env_origin = util::url_origin(env->base_url);
  if (origin == env_origin) return {};
  return fail(fmt::format(
      "refused: secret variables ({}) are sent only to {}, the origin of env {}; this request "
      "goes to {}",
      names, env_origin, util::quote_name(env->name),
      origin.empty() ? std::string("an address that is not a URL") : origin));
}

Result<ResolvedVars> check_tab_transport_vars(const VarScope& scope,
                                              const model::SavedRequest& request,
                                              const SecretResolver& resolver) {
  const std::set<std::string> names = referenced_request_vars(request);
  if (request.transport == model::Transport::tab) {
    std::vector<std::string> secrets;
    // Only names are examined, before the resolver is called, so a refused tab request reads no
    // secret.
    for (const auto& name : names) {
      if (is_secret_in(scope, name)) secrets.push_back(name);
    }
    if (!secrets.empty()) {
      return fail(fmt::format(
          "secret variables ({}) can only be sent with the direct transport, never through a tab",
          fmt::join(secrets, ", ")));
    }
  }
  return resolve_request_vars(scope, names, resolver);
}

std::vector<std::string> secret_var_names(const ResolvedVars& vars) {
  return {vars.secret_names.begin(), vars.secret_names.end()};
}

std::vector<std::string> secret_var_values(const ResolvedVars& vars) {
  std::vector<std::string> out;
  for (const auto& name : vars.secret_names) {
    if (auto it = vars.values.find(name); it != vars.values.end()) out.push_back(it->second);
  }
  return out;
}

// A response can echo a secret in encoded form, so the encoded forms are listed when they differ
// from the plain value.
std::vector<std::string> secret_mask_list(const ResolvedVars& vars) {
  std::vector<std::string> list;
  for (const auto& value : secret_var_values(vars)) {
    list.push_back(value);
    if (std::string encoded = util::form_urlencode(value); encoded != value) {
      list.push_back(std::move(encoded));
    }
    // The surrounding quotes are stripped: the value a"b is quoted as "a\"b" and listed as a\"b.
    std::string escaped = util::json_quote_string(value);
    const std::size_t first = escaped.find_first_not_of('"');
    if (first == std::string::npos) {
      escaped.clear();
    } else {
      escaped = escaped.substr(first, escaped.find_last_not_of('"') - first + 1);
    }
    if (escaped != value) list.push_back(std::move(escaped));
  }
  // Longer entries must be masked first: if abc were replaced before abcdef, def would stay
  // readable.
  std::stable_sort(list.begin(), list.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

std::vector<std::string> registrable_secrets(const std::vector<std::string>& mask_list) {
  std::vector<std::string> out;
  for (const auto& entry : mask_list) {
    // The length counts Unicode characters, not bytes: seven é take 14 bytes and are still too
    // short.
    const std::string_view trimmed = util::trim_white_space(entry);
    if (trimmed.empty() || util::scalar_count(trimmed) < 8) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

}  // namespace velkor::requests
