#include "testexec/describe.hpp"

#include <ada.h>
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "guide/strings.hpp"
#include "json/value_fwd.hpp"
#include "project/masking.hpp"
#include "redact/redact.hpp"
#include "testexec/credentials.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::testexec {

namespace {

// Relative fetch URLs are resolved on a base that never resolves (a reserved top-level domain)
// and shown without it.
constexpr std::string_view kRelativeBase = "https://relative.invalid/";
constexpr std::string_view kRelativePrefix = "https://relative.invalid";
constexpr std::string_view kUnreadableUrl = "[unreadable url]";

std::string shortened(std::string_view text, std::size_t chars) {
  return util::clip_text(text, chars, false);
}

const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_at(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool true_member(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

std::optional<std::uint64_t> whole_number(const json::Value& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::string fetch_method(const json::Value& args) {
  const std::string* method = string_at(args, "method");
  if (!method) return "GET";
  return shortened(util::ascii_upper(*method), 10);
}

// Whether the locator names its field by a label that names a secret ("PIN", "Password").
// Only the name counts: the role, the selector and the text of a locator are no label of the
// field, and "spinbutton" or "#shipping" merely hold "pin".
bool sensitive_label(const json::Value& args) {
  const json::Value* locator = member(args, "locator");
  const std::string* name = locator ? string_at(*locator, "name") : nullptr;
  return name && project::is_sensitive_field_name(*name);
}

// The cuts `target_label` makes, in characters.
constexpr std::size_t kLabelRefChars = 20;
constexpr std::size_t kLabelRoleChars = 40;
constexpr std::size_t kLabelTextChars = 80;

// The parts of a locator label after the role, in the order `target_label` writes them: a
// quoted name, text "…", css "…", nth n, then exact.
struct LabelPart {
  std::string_view prefix;
  std::string_view key;
};
constexpr LabelPart kLabelParts[] = {
    {"\"", "name"}, {"text \"", "text"}, {"css \"", "css"}, {"nth ", "nth"}, {"exact", "exact"}};

// Reads `rest` as the label's parts from the `from`th on into `locator`. A quoted value may hold
// quotes of its own, so each closing quote that a later part (or the end) could follow is tried.
bool read_label_parts(std::string_view rest, std::size_t from, json::Value& locator) {
  if (rest.empty()) return true;
  for (std::size_t part = from; part < std::size(kLabelParts); ++part) {
    const auto [prefix, key] = kLabelParts[part];
    if (!rest.starts_with(prefix)) continue;
    const std::string_view body = rest.substr(prefix.size());
    if (key == "exact") {
      if (!body.empty()) return false;
      locator["exact"] = true;
      return true;
    }
    if (key == "nth") {
      const std::string_view digits = body.substr(0, body.find(' '));
      if (digits.empty() || digits.size() > 19 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
      std::string_view after = body.substr(digits.size());
      if (!after.empty()) after.remove_prefix(1);
      if (!read_label_parts(after, part + 1, locator)) return false;
      locator["nth"] = std::stoull(std::string(digits));
      return true;
    }
    for (std::size_t close = body.find('"'); close != std::string_view::npos;
         close = body.find('"', close + 1)) {
      std::string_view after = body.substr(close + 1);
      if (!after.empty()) {
        if (!after.starts_with(' ')) continue;
        after.remove_prefix(1);
      }
      json::Value tried = locator;
      tried[std::string(key)] = std::string(body.substr(0, close));
      if (read_label_parts(after, part + 1, tried)) {
        locator = std::move(tried);
        return true;
      }
    }
    return false;
  }
  return false;
}

// Whether `target_label` cut the value: it keeps `chars` characters and adds "…".
bool label_value_cut(std::string_view value, std::size_t chars) {
  return value.ends_with("\xE2\x80\xA6") && util::scalar_count(value) == chars + 1;
}

}  // namespace

std::optional<json::Value> target_label_args(std::string_view label) {
  if (label.starts_with("ref ")) {
    const std::string_view ref = label.substr(4);
    if (ref.empty() || label_value_cut(ref, kLabelRefChars)) return std::nullopt;
    return json::Value{{"ref", std::string(ref)}};
  }
  json::Value locator = json::Value::object();
  std::string_view rest = label;
  // A role is the first word, unless that word begins a later part.
  const bool later_part =
      std::any_of(std::begin(kLabelParts), std::end(kLabelParts),
                  [&](const LabelPart& p) { return rest.starts_with(p.prefix); });
  if (!later_part) {
    const std::size_t space = rest.find(' ');
    const std::string_view role = rest.substr(0, space);
    // Roles are words; a URL, a key or a request id is another tool's target.
    const auto role_char = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    };
    if (role.empty() || !std::all_of(role.begin(), role.end(), role_char)) return std::nullopt;
    locator["role"] = std::string(role);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    if (space != std::string_view::npos && rest.empty()) return std::nullopt;
  }
  if (!read_label_parts(rest, 0, locator) || locator.empty()) return std::nullopt;
  json::Value args{{"locator", locator}};
  // Only a text this function reads back whole is one `target_label` wrote.
  if (target_label(args) != label) return std::nullopt;
  for (const auto& [key, chars] :
       {std::pair<std::string_view, std::size_t>{"role", kLabelRoleChars},
        {"css", kLabelTextChars}}) {
    const std::string* value = string_at(locator, key);
    if (value && label_value_cut(*value, chars)) return std::nullopt;
  }
  for (std::string_view key : {"name", "text"}) {
    auto it = args["locator"].find(key);
    if (it == args["locator"].end()) continue;
    std::string value = it->get<std::string>();
    if (label_value_cut(value, kLabelTextChars)) {
      value.resize(value.size() - 3);
      // The part kept names the element only by containment.
      args["locator"].erase("exact");
    }
    *it = std::move(value);
  }
  return args;
}

std::optional<std::string> target_label(const json::Value& args) {
  if (!args.is_object()) return std::nullopt;
  if (const std::string* ref = string_at(args, "ref"))
    return "ref " + shortened(*ref, kLabelRefChars);
  const json::Value* locator = member(args, "locator");
  if (!locator || !locator->is_object()) return std::nullopt;
  std::vector<std::string> parts;
  if (const std::string* role = string_at(*locator, "role"))
    parts.push_back(shortened(*role, kLabelRoleChars));
  if (const std::string* name = string_at(*locator, "name")) {
    parts.push_back("\"" + shortened(*name, kLabelTextChars) + "\"");
  }
  if (const std::string* text = string_at(*locator, "text")) {
    parts.push_back("text \"" + shortened(*text, kLabelTextChars) + "\"");
  }
  if (const std::string* css = string_at(*locator, "css")) {
    parts.push_back("css \"" + shortened(*css, kLabelTextChars) + "\"");
  }
  if (const json::Value* nth = member(*locator, "nth")) {
    if (auto n = whole_number(*nth)) parts.push_back(fmt::format("nth {}", *n));
  }
  // Exactness is part of which element a name or text names: the lookup of a failure's target
  // reads it back from here.
  if (!parts.empty() && true_member(*locator, "exact") &&
      (string_at(*locator, "name") || string_at(*locator, "text")))
    parts.push_back("exact");
  if (parts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(parts, " "));
}

std::optional<std::string> action_target(std::string_view tool, const json::Value& args) {
  if (auto label = target_label(args)) return label;
  if (tool == "navigate" || tool == "open_tab") {
    const std::string* url = string_at(args, "url");
    if (!url) return std::nullopt;
    return shortened(redact::redact_url(*url), 200);
  }
  if (tool == "press_key") {
    const std::string* key = string_at(args, "key");
    if (!key) return std::nullopt;
    return "key " + shortened(*key, 30);
  }
  if (tool == "page_fetch") {
    const std::string* url = string_at(args, "url");
    if (!url) return std::nullopt;
    return shortened(fetch_method(args) + " " + display_url(*url), 200);
  }
  if (tool == "stream_send") {
    const std::string* stream = string_at(args, "streamId");
    if (!stream) return std::nullopt;
    return shortened("stream " + *stream, 80);
  }
  if (tool == "request_run") {
    const std::string* id = string_at(args, "id");
    return id ? shortened(*id, 100) : std::string("pasted request");
  }
  return std::nullopt;
}

std::string display_url(std::string_view text) {
  const std::string_view trimmed = util::trim_white_space(text);
  if (util::parse_url(trimmed)) return redact::redact_url(trimmed);
  auto base = ada::parse<ada::url_aggregator>(kRelativeBase);
  auto resolved = ada::parse<ada::url_aggregator>(trimmed, &*base);
  if (!resolved) return std::string(kUnreadableUrl);
  std::string redacted = redact::redact_url(resolved->get_href());
  if (redacted.starts_with(kRelativePrefix)) return redacted.substr(kRelativePrefix.size());
  return redacted;
}

std::optional<std::string> locator_caption_name(const json::Value& args) {
  const json::Value* locator = member(args, "locator");
  if (!locator || !locator->is_object()) return std::nullopt;
  const json::Value* name = member(*locator, "name");
  if (name && name->is_string()) return shortened(name->get_ref<const std::string&>(), 60);
  if (!name) {
    if (const std::string* text = string_at(*locator, "text")) return shortened(*text, 60);
  }
  return std::nullopt;
}

std::string caption_name(const json::Value& args, const json::Value* result) {
  if (auto named = locator_caption_name(args)) return std::move(*named);
  if (result && result->is_object()) {
    const json::Value* target = member(*result, "target");
    if (target) {
      const std::string* name = string_at(*target, "name");
      if (name && !name->empty()) return shortened(*name, 60);
    }
  }
  if (const std::string* ref = string_at(args, "ref")) return shortened(*ref, 60);
  return {};
}

std::vector<std::string> cut_text_values(const json::Value& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const json::Value& element : array) {
    if (element.is_string()) out.push_back(shortened(element.get_ref<const std::string&>(), 30));
  }
  return out;
}

std::string action_caption(std::string_view tool, const json::Value& args, guide::Lang lang,
                           const json::Value* result) {
  const guide::GuideStrings& texts = guide::guide_strings(lang);
  const std::string name = caption_name(args, result);
  using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;
  if (tool == "click") {
    return guide::fill_placeholders(
        true_member(args, "doubleClick") ? texts.double_click : texts.click, Pairs{{"name", name}});
  }
  if (tool == "type") return guide::fill_placeholders(texts.type_text, Pairs{{"name", name}});
  if (tool == "select") {
    const json::Value* values = member(args, "values");
    const std::string joined =
        values ? fmt::format("{}", fmt::join(cut_text_values(*values), ", ")) : std::string();
    return guide::fill_placeholders(texts.select_values, Pairs{{"values", joined}, {"name", name}});
  }
  if (tool == "press_key") {
    const std::string* key_member = string_at(args, "key");
    const std::string key = key_member ? shortened(*key_member, 30) : std::string();
    if (!name.empty()) {
      return guide::fill_placeholders(texts.press_key_in, Pairs{{"key", key}, {"name", name}});
    }
    return guide::fill_placeholders(texts.press_key, Pairs{{"key", key}});
  }
  if (tool == "navigate") {
    const std::string* url = string_at(args, "url");
    const std::string shown = url ? shortened(redact::redact_url(*url), 100) : std::string();
    return guide::fill_placeholders(texts.go_to, Pairs{{"url", shown}});
  }
  if (tool == "back") return std::string(texts.back);
  if (tool == "forward") return std::string(texts.forward);
  if (tool == "reload" || tool == "hard_reload") return std::string(texts.reload);
  if (tool == "upload") {
    const json::Value* paths = member(args, "paths");
    const std::size_t n = paths && paths->is_array() ? paths->size() : 0;
    return fmt::format("upload {} file{}", n, n == 1 ? "" : "s");
  }
  if (tool == "page_fetch") {
    const std::string* url = string_at(args, "url");
    return "fetch " + fetch_method(args) + " " +
           (url ? shortened(display_url(*url), 100) : std::string());
  }
  if (tool == "stream_send") {
    return fmt::format("send a {} message on a WebSocket",
                       true_member(args, "binary") ? "binary" : "text");
  }
  return std::string(tool);
}

ShownValue credential_shown_value(const std::optional<project::ProjectConfig>& config,
                                  const json::Value& args) {
  const std::string* name = string_at(args, "credential");
  const std::string* field_member = string_at(args, "field");
  const std::string field = field_member ? *field_member : "password";
  if (!config) return {};
  const auto it = config->credentials.find(name ? *name : std::string());
  if (it == config->credentials.end()) return {};
  auto field_value = credential_field(it->second, field);
  if (!field_value) return {};
  if (const auto* plain = std::get_if<PlainField>(&*field_value)) return {false, plain->text};
  return {};
}

bool sensitive_before_call(const json::Value& args, const json::Value& written_args,
                           bool credential, bool from_eval, const ShownValue& shown) {
  if (from_eval) return true;
  if ((credential || from_eval) && shown.masked) return true;
  if (true_member(args, "secret")) return true;
  return sensitive_label(args) || sensitive_label(written_args);
}

bool typed_text_is_secret(const json::Value& args, const json::Value& written_args,
                          const json::Value* result, bool page_sensitive) {
  if (page_sensitive || true_member(args, "secret")) return true;
  if (result) {
    // The typing judged the field by its own type, autocomplete, name and label; the label is
    // read here too, from the field the answer names, never from its role or its whole record.
    if (true_member(*result, "sensitive")) return true;
    const json::Value* target = member(*result, "target");
    const std::string* name = target ? string_at(*target, "name") : nullptr;
    if (name && project::is_sensitive_field_name(*name)) return true;
  }
  return sensitive_label(args) || sensitive_label(written_args);
}

bool typed_text_is_sensitive(const json::Value& args, const json::Value& written_args,
                             const json::Value* result, bool page_sensitive) {
  // An unchecked value is never shown.
  return !result || typed_text_is_secret(args, written_args, result, page_sensitive);
}

bool is_password_name(std::string_view name) {
  const std::string lower = util::lowercase_full(name);
  for (guide::Lang lang : {guide::Lang::en, guide::Lang::es, guide::Lang::pl}) {
    for (std::string_view word : guide::guide_strings(lang).password_words) {
      if (lower.find(word) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace velkor::testexec
