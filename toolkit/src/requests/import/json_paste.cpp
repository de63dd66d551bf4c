#include "requests/import/json_paste.hpp"

#include <algorithm>

#include "json/record.hpp"
#include "json/value.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::requests {
namespace {

// A member of the given kind, or null when it is missing or of another kind.
const json::Value* pasted_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const json::Value& object, const char* key) {
  const auto* v = pasted_member(object, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// A header or query value of a request object: a string as written, anything else as JSON.
std::string value_text(const json::Value& value) {
  return value.is_string() ? value.get<std::string>() : json::dump(value);
}

// The name and value of one HAR form parameter (no value: empty), or nothing for an element
// without a text name.
std::optional<util::FormPair> har_param_pair(const json::Value& param) {
  const auto* name = text_member(param, "name");
  if (!name) return std::nullopt;
  const auto* value = text_member(param, "value");
  return util::FormPair{*name, value ? *value : std::string()};
}

bool is_request_object(const json::Value& value) {
  if (!value.is_object() || !text_member(value, "url")) return false;
  static constexpr std::string_view keys[] = {"url", "body", "query", "method", "headers"};
  for (const auto& [key, _] : value.items())
    if (std::find(std::begin(keys), std::end(keys), key) == std::end(keys)) return false;
  return true;
}

Result<ImportedRequest> read_request_object(const json::Value& value,
                                            const std::optional<std::string>& base_url) {
  PastedRequest pasted;
  pasted.url = *text_member(value, "url");
  if (const auto* method = text_member(value, "method")) pasted.method = util::ascii_upper(*method);
  if (const auto* headers = pasted_member(value, "headers")) {
    if (headers->is_array()) {
      for (const auto& h : *headers) {
        const auto* name = text_member(h, "name");
        const auto* text = text_member(h, "value");
        if (name && text) pasted.headers.emplace_back(*name, *text);
      }
    } else if (headers->is_object()) {
      for (const auto& [name, v] : headers->items())
        pasted.headers.emplace_back(name, value_text(v));
    }
  }
  if (const auto* query = pasted_member(value, "query"); query && query->is_object()) {
    for (const auto& [name, v] : query->items()) pasted.query.emplace_back(name, value_text(v));
  }
  if (const auto* body = pasted_member(value, "body"); body && !body->is_null()) {
    if (body->is_string()) {
      pasted.body = PastedText{body->get<std::string>()};
    } else {
      pasted.body = PastedJson{*body};
    }
  }
  return import_request_parts(std::move(pasted), base_url);
}

constexpr std::string_view kNotJson = "not a curl command and not valid JSON";

// What a pass over a top-level object found: whether it has "log", and the first element of
// that log's "entries" (the later of keys given twice, as a parsed value would hold it).
struct HarScan {
  bool has_log = false;
  std::optional<json::Value> first_entry;
};

json::Status skip_member(json::Reader& r) {
  if (auto s = r.read_colon(); !s) return s;
  return r.check_value();
}

json::Status scan_entries(json::Reader& r, HarScan& scan) {
  if (auto s = r.read_colon(); !s) return s;
  scan.first_entry.reset();
  if (r.skip_whitespace() != '[') return r.check_value();
  bool first = true;
  return json::read_array(r, "a sequence", [&]() -> json::Status {
    if (!first) return r.check_value();
    first = false;
    json::Value entry;
    if (auto s = json::read_value(r, entry); !s) return s;
    scan.first_entry = std::move(entry);
    return {};
  });
}

json::Status scan_log(json::Reader& r, HarScan& scan) {
  if (auto s = r.read_colon(); !s) return s;
  scan.has_log = true;
  scan.first_entry.reset();
  if (r.skip_whitespace() != '{') return r.check_value();
  return json::read_object(r, "a map", [&](std::string_view key) -> json::Status {
    return key == "entries" ? scan_entries(r, scan) : skip_member(r);
  });
}

// A HAR log passed over in one read: nothing but its first entry is built.
Result<HarScan> scan_har(std::string_view text) {
  json::Reader r(text);
  HarScan scan;
  if (r.skip_whitespace() != '{') return scan;
  auto s = json::read_object(r, "a map", [&](std::string_view key) -> json::Status {
    return key == "log" ? scan_log(r, scan) : skip_member(r);
  });
  if (s) s = r.end();
  if (!s) return fail(std::string(kNotJson));
  return scan;
}

}  // namespace

Result<ImportedRequest> import_json_text(std::string_view text,
                                         const std::optional<std::string>& base_url) {
  auto scan = scan_har(text);
  if (!scan) return fail(scan.error());
  if (scan->has_log) {
    if (!scan->first_entry) return fail("the HAR has no entries");
    return read_har_entry(*scan->first_entry, base_url);
  }
  auto value = json::parse(text);
  if (!value) return fail(std::string(kNotJson));
  return import_json_value(*value, base_url);
}

Result<ImportedRequest> read_har_entry(const json::Value& entry,
                                       const std::optional<std::string>& base_url) {
  const auto* request = pasted_member(entry, "request");
  if (!request || !request->is_object()) return fail("the HAR entry has no request");
  PastedRequest pasted;
  if (const auto* method = text_member(*request, "method"))
    pasted.method = util::ascii_upper(*method);
  if (const auto* url = text_member(*request, "url")) pasted.url = *url;
  if (const auto* headers = pasted_member(*request, "headers"); headers && headers->is_array()) {
    for (const auto& h : *headers) {
      const auto* name = text_member(h, "name");
      const auto* value = text_member(h, "value");
      if (!name || !value) continue;
      const std::string lower = util::ascii_lower(*name);
      // HTTP/2 pseudo-headers and what the transport sets are not the request's own.
      if (name->starts_with(':') || lower == "host" || lower == "connection" ||
          lower == "content-length")
        continue;
      pasted.headers.emplace_back(*name, *value);
    }
  }
  if (const auto* post = pasted_member(*request, "postData"); post && post->is_object()) {
    const auto* mime_text = text_member(*post, "mimeType");
    const std::string mime = mime_text ? *mime_text : std::string();
    const auto* text = text_member(*post, "text");
    if (text && !text->empty()) {
      pasted.body = PastedText{*text};
    } else if (const auto* params = pasted_member(*post, "params"); params && params->is_array()) {
      std::vector<util::FormPair> pairs;
      for (const auto& param : *params)
        if (auto pair = har_param_pair(param)) pairs.push_back(std::move(*pair));
      if (!pairs.empty()) pasted.body = PastedText{util::form_encode(pairs)};
      if (mime.starts_with("multipart/"))
        return fail(
            "multipart forms are not supported in v1: send the fields as a JSON or url-encoded "
            "body");
    }
    const bool has_type =
        std::any_of(pasted.headers.begin(), pasted.headers.end(),
                    [](const auto& h) { return util::ascii_lower(h.first) == "content-type"; });
    if (!std::holds_alternative<NoPastedBody>(pasted.body) && !mime.empty() && !has_type) {
      pasted.headers.emplace_back(
          "content-type", std::string(util::trim_white_space(mime.substr(0, mime.find(';')))));
    }
  }
  return import_request_parts(std::move(pasted), base_url);
}

Result<ImportedRequest> import_json_value(const json::Value& value,
                                          const std::optional<std::string>& base_url) {
  if (const auto* log = pasted_member(value, "log")) {
    const auto* entries = pasted_member(*log, "entries");
    if (!entries || !entries->is_array() || entries->empty()) return fail("the HAR has no entries");
    return read_har_entry(entries->front(), base_url);
  }
  if (const auto* request = pasted_member(value, "request");
      request && pasted_member(*request, "url"))
    return read_har_entry(value, base_url);
  if (is_request_object(value)) return read_request_object(value, base_url);

  PastedRequest pasted;
  pasted.body = PastedJson{value};
  auto imported = import_request_parts(std::move(pasted), base_url);
  if (!imported) return imported;
  imported->notes.emplace_back("a bare JSON body: choose the method and the URL");
  imported->missing = {"method", "url"};
  return imported;
}

}  // namespace velkor::requests
