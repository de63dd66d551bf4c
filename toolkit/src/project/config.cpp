/*
 * Turns the text of the project's configuration into a ProjectConfig, or into an error that says
 * which setting is wrong. parse_project_config walks the root object in a fixed order and hands
 * each section to its own parser; parse_sections takes the later ones. Two outcomes run side by
 * side: a fail() ends the whole parse and the half-filled config is dropped, while a lesser
 * matter, such as an unknown key in most sections, is added to config.warnings and parsing goes
 * on. Envs must be read before defaultEnv, which is looked up among them. Settings whose names
 * suggest a secret are refused as plain strings and taken as references instead.
 */
#include "project/config.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "project/files.hpp"
#include "project/masking.hpp"
#include "project/test_id.hpp"
#include "redact/redact.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::project {
namespace {

// --- JSON text -------------------------------------------------------------------------------

std::string number_text(const json::Value& v) {
  // Unsigned has to be asked first: the JSON library counts unsigned values as integers too, so
  // 18446744073709551615 would reach the signed branch and come out as -1.
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  return velkor::json::format_f64(v.get<double>());
}

// The four refused names are the credential's own parts; a custom field spelled like one of them
// would be ambiguous to whoever looks it up by name.
bool is_credential_field_name(std::string_view name) {
  return is_config_name(name) && name != "username" && name != "password" && name != "otp" &&
         name != "otpSecret";
}

// --- sections --------------------------------------------------------------------------------

Result<EnvConfig> parse_env(const std::string& name, const json::Value& value,
                            ProjectConfig& config) {
  // The name goes into messages unquoted because the caller has already passed it through
  // is_config_name.
  const std::string env_path = "envs." + name;
  // The presence test must come before the indexing: on a const JSON object, operator[] with a
  // missing key is undefined behaviour, not an error.
  if (!value.is_object() || value.empty() || !value.contains("baseUrl") ||
      !value["baseUrl"].is_string())
    return fail(env_path + ".baseUrl must be a string URL");
  auto url = util::parse_url(value["baseUrl"].get_ref<const std::string&>());
  if (!url) return fail(env_path + ".baseUrl is not a URL: " + url.error());
  if ((url->scheme != "http" && url->scheme != "https") || !url->has_host())
    return fail(env_path + ".baseUrl must be an http(s) URL");
  // The password is tested for being present, not for having text, so one that is set but empty is
  // refused as well.
  if (!url->username.empty() || url->password)
    return fail(env_path +
                ".baseUrl must not carry a user or password: " + std::string(secrets_hint));
  EnvConfig env{name, std::move(*url), false};
  // Null counts as not written and leaves the env unprotected. Another type is an error and not a
  // warning, so that "protected": "true" cannot quietly end up as false.
  if (auto it = value.find("protected"); it != value.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail(env_path + ".protected must be true or false");
    env.is_protected = it->get<bool>();
  }
  for (const auto& [key, _] : value.items()) {
    if (key != "baseUrl" && key != "protected" && key != "vars")
      config.warnings.push_back(env_path + ": unknown key " + util::quote_name(key) + " ignored");
  }
  // Unlike protected, a null here is not skipped: parse_config_vars refuses what is not an object.
  // The result is kept in config.env_vars under the env's name, and only when it has entries, so a
  // reader of that map must expect an env to be absent.
  if (auto it = value.find("vars"); it != value.end()) {
    auto vars = parse_config_vars(*it, env_path + ".vars");
    if (!vars) return fail(vars.error());
    if (!vars->empty()) config.env_vars[name] = std::move(*vars);
  }
  return env;
}

// Takes no config and so has nowhere to put a warning: an unknown key is an error here, where envs
// and collections only warn. Every part is optional, so an empty object gives a credential with
// just its name.
Result<Credential> parse_credential(const std::string& name, const json::Value& value) {
  // Quoted as a JSON string because the name is not checked until the next line and may hold any
  // characters.
  const std::string c = "credentials." + util::json_quote_string(name);
  if (!is_config_name(name)) return fail(c + ": credential names are 1-64 letters, digits, . _ -");
  if (!value.is_object()) return fail(c + " must be an object");
  Credential credential;
  credential.name = name;
  for (const auto& [key, item] : value.items()) {
    const std::string k = c + "." + key;
    if (key == "fields") {
      if (!item.is_object()) return fail(k + " must be an object");
      for (const auto& [field, field_value] : item.items()) {
        const std::string f = k + "." + field;
        if (!is_credential_field_name(field))
          return fail(f +
                      ": field names are 1-64 letters, digits, . _ - (and not "
                      "username/password/otp/otpSecret)");
        // A plain string is accepted only under a harmless name: "region": "eu" is stored as it
        // is, while "apiKey": "abc" is refused, since "apikey" contains "key". The same apiKey
        // given as a reference takes the path below and is accepted.
        if (field_value.is_string()) {
          if (is_sensitive_field_name(field) ||
              util::ascii_lower(field).find("key") != std::string::npos)
            return fail(f + " looks like a secret and is plain text: " + std::string(secrets_hint));
          credential.fields.emplace(field, field_value.get<std::string>());
          continue;
        }
        auto ref = parse_secret_ref(field_value, f);
        if (!ref) return fail(ref.error());
        credential.fields.emplace(field, std::move(*ref));
      }
    } else if (key == "otpSecret" || key == "password") {
      // Caught before parse_secret_ref so that the commonest mistake gets the hint on where
      // secrets belong.
      if (item.is_string()) return fail(k + " is plain text: " + std::string(secrets_hint));
      auto ref = parse_secret_ref(item, k);
      if (!ref) return fail(ref.error());
      (key == "password" ? credential.password : credential.otp_secret) = std::move(*ref);
    } else if (key == "username") {
      if (!item.is_string()) return fail(k + " must be a string");
      credential.username = item.get<std::string>();
    } else {
      return fail(c + ": unknown key " + util::quote_name(key) +
                  " (a credential has username, password, otpSecret and fields)");
    }
  }
  return credential;
}

Result<CollectionConfig> parse_collection(const std::string& id, const json::Value& value,
                                          ProjectConfig& config) {
  if (!is_config_name(id))
    return fail("collections." + util::quote_name(id) +
                ": collection ids are 1-64 letters, digits, . _ -");
  const std::string path = "collections." + id;
  if (!value.is_object()) return fail(path + " must be an object with name and tests");
  CollectionConfig collection;
  collection.id = id;
  // One message covers three cases: a missing name, a name that is not a string and one of nothing
  // but white space all leave the view empty. The view points into the JSON value, so it is copied
  // before it is kept.
  const auto name = value.find("name");
  std::string_view trimmed;
  if (name != value.end() && name->is_string())
    trimmed = util::trim_white_space(name->get_ref<const std::string&>());
  if (trimmed.empty()) return fail(path + ".name must be a non-empty string");
  // A longer name is cut to 120 characters without a warning; the count is in Unicode scalars, so
  // a multi-byte character is not split.
  collection.name = std::string(util::first_scalars(trimmed, 120));
  const auto tests = value.find("tests");
  if (tests == value.end() || !tests->is_array())
    return fail(path + ".tests must be an array of saved test ids");
  // Keeps the order of the list and refuses repeats by comparing with the ids accepted so far,
  // which is quadratic but needs no second container. An empty array passes.
  for (std::size_t i = 0; i < tests->size(); ++i) {
    const auto& item = (*tests)[i];
    // The type test comes first because get_ref throws on a value that is not a string.
    if (!item.is_string() || !is_saved_test_id(item.get_ref<const std::string&>()))
      return fail(fmt::format(
          "{}.tests[{}] must be a saved test id (lowercase letters, digits and dashes)", path, i));
    const auto& test = item.get_ref<const std::string&>();
    for (const auto& earlier : collection.tests)
      if (earlier == test) return fail(path + ".tests lists " + test + " twice");
    collection.tests.push_back(test);
  }
  // viewports and layoutCheck count as known here although parse_test_settings reads them further
  // down, from this same object.
  for (const auto& [key, _] : value.items()) {
    if (key != "name" && key != "tests" && key != "viewports" && key != "layoutCheck")
      config.warnings.push_back(path + ": unknown key " + util::quote_name(key) + " ignored");
  }
  auto settings = parse_test_settings(value, path);
  if (!settings) return fail(settings.error());
  collection.viewports = std::move(settings->viewports);
  collection.layout_check = settings->layout_check;
  return collection;
}

// Accepts digits alone, so "+80", " 80" and "80/tcp" give none. Leading zeros pass: "080" is port
// 80.
std::optional<std::uint16_t> port_key(std::string_view key) {
  if (key.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, not at the end, so that a long key cannot wrap around: v is at
    // most 65535 before a step, hence at most 655359 after it, well within 32 bits. "70000" stops
    // at its fifth digit.
    if (v > 65535) return std::nullopt;
  }
  if (v == 0) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// Returns nothing because no mistake in this section fails the configuration: a bad entry is
// skipped with a warning and the others are still read.
void parse_services(const json::Value& value, ProjectConfig& config) {
  if (!value.is_object()) {
    config.warnings.push_back(
        "services must be an object of {\"<port>\": {\"health\": \"/path\"}}; ignored");
    return;
  }
  for (const auto& [key, item] : value.items()) {
    const auto port = port_key(key);
    if (!port) {
      config.warnings.push_back("services." + util::quote_name(key) +
                                ": keys are port numbers (1-65535); ignored");
      continue;
    }
    if (!item.is_object()) {
      config.warnings.push_back("services." + key + " must be an object; ignored");
      continue;
    }
    for (const auto& [inner, _] : item.items()) {
      if (inner != "health")
        config.warnings.push_back("services." + key + ": unknown key " + util::quote_name(inner) +
                                  " ignored");
    }
    // An entry with a refused health path is still stored, just without one, so the port stays
    // known as a service.
    ServiceConfig service;
    if (auto it = item.find("health"); it != item.end() && !it->is_null()) {
      if (it->is_string() && is_service_health_path(it->get_ref<const std::string&>())) {
        service.health = it->get<std::string>();
      } else {
        config.warnings.push_back(
            "services." + key +
            ".health must be a path on the service itself: it starts with a single /, has no "
            "scheme, host or spaces and is at most 200 characters; ignored");
      }
    }
    // Two keys can name one port ("80" and "080"); the one visited later replaces the earlier.
    config.services.insert_or_assign(*port, std::move(service));
  }
}

// Declared ahead because parse_project_config calls it before its definition. The later unnamed
// namespace is the same one within this translation unit, so both name one function.
Result<void> parse_sections(const json::Value& root, ProjectConfig& config);

}  // namespace

// Ends each refusal of a plain-text secret in this code, so the three accepted reference forms are
// worded in one place.
const std::string_view secrets_hint =
    "secrets never go in config.json as text. Use {\"keychain\": \"<id>\"} (set the value in "
    "Velkor → Tests → Credentials), {\"env\": \"VELKOR_TEST_<NAME>\"} or {\"local\": \"<key>\"} "
    "(.velkor/secrets.local.json, which must be gitignored)";

// Serves both the root vars and those of each env; `path` tells them apart in messages. Scalars
// are all kept as text: true becomes "true" and 8080 becomes "8080".
Result<std::map<std::string, ConfigValue>> parse_config_vars(const json::Value& value,
                                                             std::string_view path) {
  if (!value.is_object())
    return fail(std::string(path) +
                " must be an object of {\"<name>\": \"text\" | {\"keychain\": …}}");
  std::map<std::string, ConfigValue> vars;
  for (const auto& [name, item] : value.items()) {
    const std::string v = std::string(path) + "." + name;
    if (!is_config_name(name)) return fail(v + ": variable names are 1-64 letters, digits, . _ -");
    if (item.is_boolean()) {
      vars.emplace(name, item.get<bool>() ? "true" : "false");
    } else if (item.is_number()) {
      vars.emplace(name, number_text(item));
    } else if (item.is_string()) {
      // Three tests on the name, of which one is enough to refuse the string: the sensitive field
      // names, "key" anywhere in any case, and the redaction rules' classes 1 and 2.
      const int cls = redact::key_rule(name);
      if (is_sensitive_field_name(name) ||
          util::ascii_lower(name).find("key") != std::string::npos || cls == 1 || cls == 2)
        return fail(v + " looks like a secret and is plain text: " + std::string(secrets_hint));
      vars.emplace(name, item.get<std::string>());
    } else {
      auto ref = parse_secret_ref(item, v);
      if (!ref) return fail(ref.error());
      vars.emplace(name, std::move(*ref));
    }
  }
  return vars;
}

// Shared by collections and single tests, which carry the same two settings. Absent and null both
// leave the default. Unknown keys are not reported here, since each caller has its own list of
// known ones.
Result<TestSettings> parse_test_settings(const json::Value& object, std::string_view path) {
  TestSettings settings;
  if (auto it = object.find("viewports"); it != object.end() && !it->is_null()) {
    auto list = project::parse_viewport_list(*it, std::string(path) + ".viewports");
    if (!list) return fail(list.error());
    settings.viewports = std::move(*list);
  }
  if (auto it = object.find("layoutCheck"); it != object.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail(std::string(path) + ".layoutCheck must be true or false");
    settings.layout_check = it->get<bool>();
  }
  return settings;
}

bool is_service_health_path(std::string_view text) {
  if (text.empty() || text.front() != '/' || text.starts_with("//")) return false;
  if (text.find("://") != std::string_view::npos || text.find('\\') != std::string_view::npos ||
      text.find('@') != std::string_view::npos)
    return false;
  std::size_t count = 0;
  // next_scalar moves pos forward and the loop header only counts, so the limit is 200 characters
  // and not bytes: 200 two-byte letters pass at 400 bytes.
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    const char32_t c = util::next_scalar(text, pos);
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || util::is_white_space(c)) return false;
  }
  return count <= 200;
}

Result<ProjectConfig> parse_project_config(std::string_view text) {
  // Strict JSON, read as every project file is: a key written twice is refused, since a merge
  // can leave two copies of an env of which the one without `protected` would silently win.
  auto parsed = json::parse_project_document(text);
  if (!parsed) return fail(parsed.error());
  const json::Value& root = *parsed;
  if (!root.is_object()) return fail("must be a JSON object");
  ProjectConfig config;
  static constexpr std::string_view known[] = {
      "$schema",     "project",     "envs",  "defaultEnv", "vars",
      "credentials", "collections", "tests", "services",   "layout"};
  for (const auto& [key, _] : root.items()) {
    bool is_known = false;
    for (auto k : known) is_known |= key == k;
    if (!is_known) config.warnings.push_back("unknown key " + util::quote_name(key) + " ignored");
  }
  if (auto it = root.find("project"); it != root.end()) {
    if (!it->is_string()) return fail("project must be a string");
    config.project = std::string(util::first_scalars(it->get_ref<const std::string&>(), 80));
  }
  // Read before defaultEnv, whose check looks the name up in the map filled here.
  if (auto it = root.find("envs"); it != root.end()) {
    if (!it->is_object()) return fail("envs must be an object of {\"<name>\": {\"baseUrl\": …}}");
    for (const auto& [name, value] : it->items()) {
      if (!is_config_name(name))
        return fail("envs." + util::quote_name(name) +
                    ": env names are 1-64 letters, digits, . _ -");
      auto env = parse_env(name, value, config);
      if (!env) return fail(env.error());
      config.envs.emplace(name, std::move(*env));
    }
  }
  if (auto it = root.find("defaultEnv"); it != root.end()) {
    if (!it->is_string()) return fail("defaultEnv must be a string");
    const auto& name = it->get_ref<const std::string&>();
    // Lists the names that would have worked, for instance "dev, prod". Without any envs the list
    // is empty and every defaultEnv is refused.
    if (!config.envs.contains(name)) {
      std::string names;
      for (const auto& [n, _] : config.envs) names += (names.empty() ? "" : ", ") + n;
      return fail("defaultEnv " + util::quote_name(name) + " is not one of envs (" + names + ")");
    }
    config.default_env = name;
  }
  if (auto it = root.find("credentials"); it != root.end()) {
    if (!it->is_object())
      return fail(
          "credentials must be an object of {\"<name>\": {username, password, otpSecret, fields}}");
    for (const auto& [name, value] : it->items()) {
      auto credential = parse_credential(name, value);
      if (!credential) return fail(credential.error());
      config.credentials.emplace(name, std::move(*credential));
    }
  }
  if (auto it = root.find("vars"); it != root.end()) {
    auto vars = parse_config_vars(*it, "vars");
    if (!vars) return fail(vars.error());
    config.vars = std::move(*vars);
  }
  if (auto status = parse_sections(root, config); !status) return fail(status.error());
  return config;
}

namespace {

// Reads the sections left after vars, adding to the same config. Services alone cannot fail; an
// error in the others ends the parse.
Result<void> parse_sections(const json::Value& root, ProjectConfig& config) {
  if (auto it = root.find("collections"); it != root.end()) {
    if (!it->is_object())
      return fail(
          "collections must be an object of {\"<id>\": {\"name\": …, \"tests\": [\"<test id>\", "
          "…]}}");
    for (const auto& [id, value] : it->items()) {
      auto collection = parse_collection(id, value, config);
      if (!collection) return fail(collection.error());
      config.collections.emplace(id, std::move(*collection));
    }
  }
  if (auto it = root.find("tests"); it != root.end()) {
    if (!it->is_object())
      return fail(
          "tests must be an object of {\"<test id>\": {\"viewports\": […], \"layoutCheck\": "
          "true}}");
    for (const auto& [id, value] : it->items()) {
      // Checks only the form of the id; whether such a test is saved is not looked up.
      if (!is_saved_test_id(id))
        return fail("tests." + util::quote_name(id) +
                    ": keys are saved test ids (lowercase letters, digits and dashes)");
      const std::string path = "tests." + id;
      if (!value.is_object())
        return fail(path + " must be an object with viewports and/or layoutCheck");
      for (const auto& [key, _] : value.items()) {
        if (key != "viewports" && key != "layoutCheck")
          config.warnings.push_back(path + ": unknown key " + util::quote_name(key) + " ignored");
      }
      auto settings = parse_test_settings(value, path);
      if (!settings) return fail(settings.error());
      config.tests.emplace(id, std::move(*settings));
    }
  }
  if (auto it = root.find("services"); it != root.end()) parse_services(*it, config);
  if (auto it = root.find("layout"); it != root.end()) {
    // Gets the warnings list itself, so its remarks join those of the other sections.
    auto layout = project::parse_layout_config(*it, config.warnings);
    if (!layout) return fail(layout.error());
    config.layout = std::move(*layout);
  }
  return {};
}

}  // namespace
// The limit of 48 is in bytes, which here equals characters because only ASCII passes. "login-2"
// is an id; "-login", "Login" and "log_in" are not. A dash at the end is allowed.
bool is_saved_test_id(std::string_view id) {
  if (id.empty() || id.size() > 48 || id.front() == '-') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace velkor::project
