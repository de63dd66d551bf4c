#include "model/saved_request.hpp"

#include "json/record.hpp"

namespace velkor::model {
namespace {

// An equals or notEquals value: present whenever the key is given, null included, so that a
// check can assert that a member is null.
struct PresentValue {
  static std::string expected() { return "any valid JSON value"; }
  static json::Status read(json::Reader& r, std::optional<json::Value>& out) {
    json::Value v;
    if (auto s = json::read_value(r, v); !s) return s;
    out = std::move(v);
    return {};
  }
  static json::Status from_value(const json::Value& v, std::optional<json::Value>& out) {
    out = v;
    return {};
  }
  static void write(json::Writer& w, const std::optional<json::Value>& value) {
    json::write_value(w, value ? *value : json::Value());
  }
  static json::Value to_value(const std::optional<json::Value>& value) {
    return value ? *value : json::Value();
  }
};

struct BodyTagging {
  static constexpr std::string_view name = "Body";
  static constexpr std::string_view tag_key = "type";
  static constexpr std::string_view tags[] = {"none", "json", "text", "form"};
};
using BodyCodec = json::InternallyTagged<BodyTagging>;

constexpr std::string_view kStatusItem = "StatusItem";
constexpr std::string_view kStatusSpec = "StatusSpec";
using StatusItemCodec =
    json::Untagged<kStatusItem, json::Codec<std::uint16_t>, json::Codec<std::string>>;
using StatusSpecCodec =
    json::Untagged<kStatusSpec, StatusItemCodec, json::VectorOf<StatusItemCodec>>;

constexpr auto no_body_json = json::record<NoBody>("Body::None").as_variant();
constexpr auto json_body_json =
    json::record<JsonBody>("Body::Json", json::field("json", &JsonBody::json)).as_variant();
constexpr auto text_body_json =
    json::record<TextBody>("Body::Text", json::field("text", &TextBody::text),
                           json::field("contentType", &TextBody::contentType).defaulted())
        .as_variant();
constexpr auto form_body_json =
    json::record<FormBody>("Body::Form", json::field("form", &FormBody::form)).as_variant();

constexpr auto json_path_check_json =
    json::record<JsonPathCheck>(
        "JsonPathCheck", json::field("path", &JsonPathCheck::path),
        json::field("exists", &JsonPathCheck::exists).defaulted(),
        json::field<PresentValue>("equals", &JsonPathCheck::equals).defaulted(),
        json::field<PresentValue>("notEquals", &JsonPathCheck::notEquals).defaulted())
        .deny_unknown();

constexpr auto header_check_json =
    json::record<HeaderCheck>("HeaderCheck",
                              json::field("contains", &HeaderCheck::contains).defaulted(),
                              json::field("equals", &HeaderCheck::equals).defaulted())
        .deny_unknown();

constexpr auto expect_json =
    json::record<Expect>(
        "Expect",
        json::field<json::OptionalOf<StatusSpecCodec>>("status", &Expect::status).defaulted(),
        json::field("maxMs", &Expect::maxMs).defaulted(),
        json::field("contains", &Expect::contains).defaulted(),
        json::field("jsonPath", &Expect::jsonPath).defaulted().omit_empty(),
        json::field("headers", &Expect::headers).defaulted().omit_empty())
        .deny_unknown();

// "ticket" may be null but not left off the array form: an array must reach "url".
constexpr auto saved_request_json =
    json::record<SavedRequest>(
        "SavedRequest", json::field("version", &SavedRequest::version),
        json::field("name", &SavedRequest::name), json::field("ticket", &SavedRequest::ticket),
        json::field("method", &SavedRequest::method), json::field("url", &SavedRequest::url),
        json::field("query", &SavedRequest::query).defaulted().omit_empty(),
        json::field("headers", &SavedRequest::headers).defaulted().omit_empty(),
        json::field<BodyCodec>("body", &SavedRequest::body).defaulted(),
        json::field("transport", &SavedRequest::transport).defaulted(),
        json::field("expect", &SavedRequest::expect).defaulted().omit_default(),
        json::field("notes", &SavedRequest::notes).defaulted())
        .deny_unknown();

template <class T, class C = json::Codec<T>>
json::Expected<T> read_at(json::Reader& reader) {
  T out{};
  if (auto s = C::read(reader, out); !s) return std::unexpected(s.error());
  return out;
}

template <class T, class C = json::Codec<T>>
Result<T> read_value_as(const json::Value& value) {
  T out{};
  if (auto s = C::from_value(value, out); !s) return fail(s.error().message);
  return out;
}

}  // namespace

VELKOR_JSON_ENUM_DEFINE(Transport, "auto", "direct", "tab")
VELKOR_JSON_RECORD_DEFINE(NoBody, no_body_json)
VELKOR_JSON_RECORD_DEFINE(JsonBody, json_body_json)
VELKOR_JSON_RECORD_DEFINE(TextBody, text_body_json)
VELKOR_JSON_RECORD_DEFINE(FormBody, form_body_json)
VELKOR_JSON_RECORD_DEFINE(JsonPathCheck, json_path_check_json)
VELKOR_JSON_RECORD_DEFINE(HeaderCheck, header_check_json)
VELKOR_JSON_RECORD_DEFINE(Expect, expect_json)
VELKOR_JSON_RECORD_DEFINE(SavedRequest, saved_request_json)

json::Expected<SavedRequest> read_saved_request_from_json(json::Reader& reader) {
  return read_at<SavedRequest>(reader);
}
Result<SavedRequest> read_saved_request_from_value(const json::Value& value) {
  return read_value_as<SavedRequest>(value);
}
Result<std::map<std::string, std::string>> read_string_map_from_value(const json::Value& value) {
  return read_value_as<std::map<std::string, std::string>>(value);
}

json::Expected<Body> read_body_from_json(json::Reader& reader) {
  return read_at<Body, BodyCodec>(reader);
}
Result<Body> read_body_from_value(const json::Value& value) {
  return read_value_as<Body, BodyCodec>(value);
}
json::Expected<Transport> read_transport_from_json(json::Reader& reader) {
  return read_at<Transport>(reader);
}
Result<Transport> read_transport_from_value(const json::Value& value) {
  return read_value_as<Transport>(value);
}
json::Expected<Expect> read_expect_from_json(json::Reader& reader) {
  return read_at<Expect>(reader);
}
Result<Expect> read_expect_from_value(const json::Value& value) {
  return read_value_as<Expect>(value);
}
json::Expected<std::vector<JsonPathCheck>> read_json_path_checks_from_json(json::Reader& reader) {
  return read_at<std::vector<JsonPathCheck>>(reader);
}
Result<std::vector<JsonPathCheck>> read_json_path_checks_from_value(const json::Value& value) {
  return read_value_as<std::vector<JsonPathCheck>>(value);
}

std::string saved_request_file_text(const SavedRequest& request) {
  std::string text = json::to_text(request, json::Style::pretty);
  text += '\n';
  return text;
}

json::Value saved_request_to_value(const SavedRequest& request) {
  return json::to_value(request);
}

void write_expect_json(json::Writer& writer, const Expect& expect) {
  writer.key("expect");
  json::write(writer, expect);
}

json::Value transport_to_value(Transport transport) {
  return json::to_value(transport);
}

json::Value expect_to_value(const Expect& expect) {
  return json::to_value(expect);
}

json::Value body_to_value(const Body& body) {
  return BodyCodec::to_value(body);
}

}  // namespace velkor::model
