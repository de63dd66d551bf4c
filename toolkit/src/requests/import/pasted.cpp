#include "requests/import/pasted.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "json/value.hpp"
#include "redact/redact.hpp"
#include "requests/check.hpp"
#include "requests/credentials.hpp"
#include "requests/vars.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::requests {
namespace {

constexpr std::string_view kBasicAuthDescription =
    "define basicAuth in Variables: base64 of user:password (a secret)";

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_latin_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char ascii_lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
char ascii_upper_char(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// The name a credential's variable takes after the field it stood in.
std::string variable_name_for(std::string_view field) {
  std::string_view rest = util::trim_white_space(field);
  if (rest.size() >= 2 && (rest.starts_with("x-") || rest.starts_with("X-"))) rest.remove_prefix(2);
  std::string name;
  std::size_t i = 0;
  bool first_word = true;
  while (i < rest.size()) {
    while (i < rest.size() && !is_ascii_alnum(rest[i])) ++i;
    const std::size_t start = i;
    while (i < rest.size() && is_ascii_alnum(rest[i])) ++i;
    if (i == start) break;
    const std::string_view word = rest.substr(start, i - start);
    name += first_word ? ascii_lower_char(word.front()) : ascii_upper_char(word.front());
    name.append(word.substr(1));
    first_word = false;
  }
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) name.insert(0, "var");
  return name;
}

std::string reference(std::string_view name) {
  return fmt::format("{{{{{}}}}}", name);
}

// The state the tail carries from step to step.
struct Tail {
  std::vector<VariableToDefine> variables;
  std::vector<std::string> missing;
  std::vector<std::string> notes;
  std::string url;
  std::optional<std::string> raw_query;
  bool user_info = false;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;
};

// "https://user:pass@Host:443/p?q#f" without user, password, fragment and (unless kept) query,
// in the URL Standard's serialisation.
std::string serialise_http_url(const util::Url& url, bool keep_query) {
  std::string out = url.scheme + "://" + url.host;
  if (url.port) out += fmt::format(":{}", *url.port);
  out += url.path;
  if (keep_query) out += url.query;
  return out;
}

bool has_repeated_name(const std::vector<util::FormPair>& pairs) {
  std::set<std::string_view> names;
  for (const auto& [name, _] : pairs)
    if (!names.insert(name).second) return true;
  return false;
}

void read_url_without_user_info(Tail& t);

void read_url(Tail& t) {
  const auto parsed = util::parse_url(t.url);
  if (parsed && is_webhook_url(*parsed)) {
    add_variable_to_define(t.variables, "webhookUrl",
                           "define webhookUrl: the pasted webhook URL (the address itself is the "
                           "credential; pass it in the run's vars, never commit it)");
    t.notes.emplace_back(
        "the URL is a webhook URL, which is itself a credential: it became {{webhookUrl}}");
    t.url = "{{webhookUrl}}";
    return;
  }
  // A user name and password never stay in the URL, whatever its scheme (or none: curl sends
  // "user:pass@host/path" with Basic authentication); they become the basicAuth variable.
  if (auto split = split_url_user_info(t.url)) {
    t.url = std::move(split->url);
    t.user_info = true;
  }
  read_url_without_user_info(t);
}

void read_url_without_user_info(Tail& t) {
  const auto parsed = util::parse_url(t.url);
  if (!parsed) {
    if (t.url.empty()) {
      t.missing.emplace_back("url");
      t.url = "{{baseUrl}}/";
    } else if (const std::size_t q = t.url.find('?'); q != std::string::npos) {
      t.raw_query = t.url.substr(q + 1);
    }
    return;
  }
  if (parsed->scheme != "http" && parsed->scheme != "https") return;
  const std::string query = parsed->query.empty() ? std::string() : parsed->query.substr(1);
  auto pairs = util::form_decode(query);
  bool keep_query = false;
  if (has_repeated_name(pairs)) {
    t.notes.emplace_back("the URL repeats a query parameter, so its query stays in the URL");
    t.raw_query = query;
    keep_query = true;
  } else {
    for (auto& [name, value] : pairs) t.query.insert_or_assign(std::move(name), std::move(value));
  }
  t.url = serialise_http_url(*parsed, keep_query);
}

// URL path segments that look like credentials become pathSecret, pathSecret2 …
void replace_path_secrets(Tail& t) {
  const std::size_t cut = t.url.find_first_of("?#");
  const std::string front = t.url.substr(0, cut);
  const std::string rest = cut == std::string::npos ? std::string() : t.url.substr(cut);
  std::string origin;
  std::string path = front;
  if (const std::size_t scheme = front.find("://"); scheme != std::string::npos) {
    const std::size_t slash = front.find('/', scheme + 3);
    origin = front.substr(0, slash);
    path = slash == std::string::npos ? std::string() : front.substr(slash);
  }
  std::size_t replaced = 0;
  std::string joined;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string segment = path.substr(start, end == std::string::npos ? end : end - start);
    if (looks_like_secret_value(decode_path_segment(segment))) {
      ++replaced;
      const std::string name =
          replaced == 1 ? std::string("pathSecret") : fmt::format("pathSecret{}", replaced);
      add_variable_to_define(
          t.variables, name,
          fmt::format("define {} in Variables (a URL path segment that looked like a credential)",
                      name));
      joined += reference(name);
    } else {
      joined += segment;
    }
    if (end == std::string::npos) break;
    joined += '/';
    start = end + 1;
  }
  if (replaced == 0) return;
  t.notes.push_back(fmt::format(
      "{} URL path segment(s) looked like a credential and became variables", replaced));
  t.url = origin + joined + rest;
}

bool is_query_credential(const std::string& name, const std::string& value) {
  if (value.empty() || only_var_references(value)) return false;
  return redact::is_sensitive_name(name) || looks_like_secret_value(value);
}

std::string header_value(Tail& t, const std::string& name, const std::string& value) {
  // A credential header is kept only when it holds nothing but references (after a scheme
  // word): a literal beside a reference would still be saved in the file.
  if (is_credential_placeholder(value)) return value;
  const bool blank = util::trim_white_space(value).empty();
  const bool credential =
      (!blank && (redact::is_sensitive_header(name) || is_credential_name(name))) ||
      is_redaction_placeholder(value);
  if (!credential) return value;
  if (name != "authorization" && name != "proxy-authorization")
    return credential_variable_for(t.variables, name);
  const std::string variable = name == "authorization" ? "authToken" : "proxyAuth";
  const auto add_own = [&] {
    add_variable_to_define(
        t.variables, variable,
        fmt::format("define {} in Variables (the credential of the pasted {} header)", variable,
                    name));
  };
  const std::size_t space = value.find(' ');
  if (space == std::string::npos) {
    add_own();
    return reference(variable);
  }
  const std::string scheme = value.substr(0, space);
  if (util::ascii_lower(scheme) == "basic") {
    add_variable_to_define(t.variables, "basicAuth", std::string(kBasicAuthDescription));
    return "Basic {{basicAuth}}";
  }
  add_own();
  if (std::all_of(scheme.begin(), scheme.end(), is_latin_letter))
    return scheme + " " + reference(variable);
  return reference(variable);
}

void read_headers(Tail& t, const std::vector<NameValue>& pasted) {
  for (const auto& [raw_name, value] : pasted) {
    const std::string name = util::ascii_lower(raw_name);
    if (is_forbidden_request_header(name)) {
      if (name == "cookie" || name == "cookie2") {
        t.notes.emplace_back(
            "the cookie was dropped: saved requests never send cookies (use an Authorization "
            "header with a variable)");
      } else if (name.size() >= 6 && name.starts_with("proxy-")) {
        t.notes.push_back(
            fmt::format("header {} was dropped: saved requests never go through a proxy", name));
      } else {
        t.notes.push_back(fmt::format("header {} was dropped: the transport sets it", name));
      }
      continue;
    }
    t.headers.insert_or_assign(name, header_value(t, name, value));
  }
}

// A content type with its media type in lower case and its parameters as written: a multipart
// boundary is matched byte for byte, so lower-casing it would break the body it delimits.
std::string lower_media_type(std::string_view content_type) {
  const std::size_t semicolon = std::min(content_type.find(';'), content_type.size());
  return util::ascii_lower(content_type.substr(0, semicolon)) +
         std::string(content_type.substr(semicolon));
}

model::Body read_text_body(Tail& t, const std::string& text) {
  const auto type_header = t.headers.find("content-type");
  const std::optional<std::string> type =
      type_header == t.headers.end() ? std::nullopt
                                     : std::optional(util::ascii_lower(type_header->second));
  auto doc = json::parse(text);
  if (type && type->find("json") != std::string::npos) {
    if (doc) return model::JsonBody{replace_json_credentials(*doc, t.variables)};
    return model::TextBody{text, std::nullopt};
  }
  if (!type && doc && doc->is_structured()) {
    t.headers["content-type"] = "application/json";
    t.notes.emplace_back("assumed content-type application/json (the body is JSON)");
    return model::JsonBody{replace_json_credentials(*doc, t.variables)};
  }
  const bool form_like = text.find('=') != std::string::npos &&
                         text.find('{') == std::string::npos &&
                         text.find('\n') == std::string::npos;
  if ((type && type->find("x-www-form-urlencoded") != std::string::npos) || (!type && form_like)) {
    model::FormBody form;
    for (auto& [name, value] : util::form_decode(text)) {
      const bool credential = (is_credential_name(name) && !only_var_references(value)) ||
                              is_redaction_placeholder(value);
      if (credential) value = credential_variable_for(t.variables, name);
      form.form.insert_or_assign(std::move(name), std::move(value));
    }
    return form;
  }
  if (redact::redact_values(text) != text)
    t.notes.emplace_back("the text body may hold a credential: review it and use a {{variable}}");
  std::optional<std::string> kept = take_content_type_header(t.headers);
  if (kept) kept = lower_media_type(*kept);
  return model::TextBody{text, std::move(kept)};
}

// The part of the URL the request's name shows.
std::string name_path(const std::string& url) {
  std::string path;
  if (url.starts_with("{{baseUrl}}")) {
    path = url.substr(11);
  } else if (auto parsed = util::parse_url(url)) {
    path = parsed->path;
  } else {
    path = url;
  }
  path = path.substr(0, path.find_first_of("?#"));
  return path.empty() ? "/" : path;
}

}  // namespace

void add_variable_to_define(std::vector<VariableToDefine>& variables, std::string name,
                            std::string description) {
  for (const auto& v : variables)
    if (v.name == name) return;
  variables.push_back({std::move(name), std::move(description)});
}

std::string credential_variable_for(std::vector<VariableToDefine>& variables,
                                    std::string_view field) {
  std::string name = variable_name_for(field);
  std::string description = fmt::format(
      "define {} in Variables (a secret: it was {} in the pasted request)", name, field);
  std::string ref = reference(name);
  add_variable_to_define(variables, std::move(name), std::move(description));
  return ref;
}

bool is_redaction_placeholder(std::string_view value) {
  const std::string lower = util::ascii_lower(value);
  if (lower.find("[redacted]") != std::string::npos || lower == "redacted") return true;
  if (value.empty()) return false;
  for (std::size_t pos = 0; pos < value.size();) {
    const char32_t c = util::next_scalar(value, pos);
    if (c != U'*' && c != U'\u2022') return false;
  }
  return true;
}

json::Value replace_json_credentials(const json::Value& value,
                                     std::vector<VariableToDefine>& variables) {
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& item : value) out.push_back(replace_json_credentials(item, variables));
    return out;
  }
  if (!value.is_object()) return value;
  json::Value out = json::Value::object();
  for (const auto& [key, member] : value.items()) {
    if (member.is_string()) {
      const auto& text = member.get_ref<const std::string&>();
      const bool credential =
          (is_credential_name(key) && !text.empty() && !only_var_references(text)) ||
          is_redaction_placeholder(text);
      if (credential) {
        out[key] = credential_variable_for(variables, key);
        continue;
      }
    }
    out[key] = replace_json_credentials(member, variables);
  }
  return out;
}

std::optional<std::string> take_content_type_header(std::map<std::string, std::string>& headers) {
  const auto it = headers.find("content-type");
  if (it == headers.end()) return std::nullopt;
  std::string value = std::move(it->second);
  headers.erase(it);
  return value;
}

Result<ImportedRequest> import_request_parts(PastedRequest pasted,
                                             const std::optional<std::string>& base_url) {
  Tail t;
  t.notes = std::move(pasted.notes);
  t.url = pasted.url.value_or("");
  read_url(t);
  replace_path_secrets(t);
  for (auto& [name, value] : pasted.query)
    t.query.insert_or_assign(std::move(name), std::move(value));
  for (auto& [name, value] : t.query) {
    if (is_query_credential(name, value) || is_redaction_placeholder(value))
      value = credential_variable_for(t.variables, name);
  }
  if (t.raw_query) {
    const auto pairs = util::form_decode(*t.raw_query);
    const bool credential = std::any_of(pairs.begin(), pairs.end(), [](const auto& pair) {
      return is_query_credential(pair.first, pair.second);
    });
    if (credential) {
      t.notes.emplace_back(
          "the URL's query holds a credential: split it into query parameters so it can become "
          "a variable");
      t.url = t.url.substr(0, t.url.find('?'));
    }
  }
  if (base_url) {
    std::string_view base = *base_url;
    while (base.ends_with('/')) base.remove_suffix(1);
    if (!base.empty() && t.url.starts_with(base)) {
      const std::string_view next = std::string_view(t.url).substr(base.size());
      if (next.empty() || next.front() == '/' || next.front() == '?')
        t.url = "{{baseUrl}}" + std::string(next);
    }
  }
  read_headers(t, pasted.headers);
  if ((t.user_info || pasted.basic_auth) && !t.headers.contains("authorization")) {
    add_variable_to_define(t.variables, "basicAuth", std::string(kBasicAuthDescription));
    t.headers["authorization"] = "Basic {{basicAuth}}";
  }

  model::Body body;
  if (auto* doc = std::get_if<PastedJson>(&pasted.body)) {
    body = model::JsonBody{replace_json_credentials(doc->json, t.variables)};
  } else if (auto* text = std::get_if<PastedText>(&pasted.body)) {
    body = read_text_body(t, text->text);
  }
  const bool has_body = !std::holds_alternative<model::NoBody>(body);
  std::string method = pasted.method.value_or(has_body ? "POST" : "GET");
  if (!pasted.url && std::find(t.missing.begin(), t.missing.end(), "url") == t.missing.end())
    t.missing.emplace_back("url");

  model::SavedRequest request;
  request.version = 1;
  request.name = std::string(util::first_scalars(method + " " + name_path(t.url), 120));
  request.method = std::move(method);
  request.url = std::move(t.url);
  request.query = std::move(t.query);
  request.headers = std::move(t.headers);
  request.body = std::move(body);
  if (auto checked = check_saved_request(request); !checked) return fail(checked.error());
  return ImportedRequest{std::move(request), std::move(t.variables), std::move(t.missing),
                         std::move(t.notes)};
}

}  // namespace velkor::requests
