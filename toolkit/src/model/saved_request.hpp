#pragma once
// A saved HTTP request as a project keeps it in `.velkor/requests/`: its transport, its body, the
// expectations its answer must meet, and the JSON forms of all of them.
//
// The readers check form only (JSON types, number ranges, the set of keys); what the values must
// look like is the store's check (`requests::check_saved_request`). The request, its expectations
// and their header and JSON path checks refuse keys they do not know; a body skips them.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record_fwd.hpp"
#include "util/result.hpp"

namespace velkor::model {

/// How a request is sent. JSON texts "auto", "direct", "tab"; read also from an object whose
/// single member is one of them with the value null.
enum class Transport {
  automatic,  ///< "auto": request execution decides
  direct,     ///< sent by the program itself
  tab,        ///< sent from a tab shared with agents, with its session
};
VELKOR_JSON_ENUM(Transport);

// --- the body, tagged by "type" ----------------------------------------------------------------

/// "none": no body.
struct NoBody {
  friend bool operator==(const NoBody&, const NoBody&) = default;
};
/// "json": a JSON document of any kind (null included), numbers keeping their kind.
struct JsonBody {
  json::Value json;
  friend bool operator==(const JsonBody&, const JsonBody&) = default;
};
/// "text": a text and its content type (an empty content type is a present one).
struct TextBody {
  std::string text;
  std::optional<std::string> contentType;
  friend bool operator==(const TextBody&, const TextBody&) = default;
};
/// "form": field name to value, in byte order of the names.
struct FormBody {
  std::map<std::string, std::string> form;
  friend bool operator==(const FormBody&, const FormBody&) = default;
};
VELKOR_JSON_RECORD(NoBody);
VELKOR_JSON_RECORD(JsonBody);
VELKOR_JSON_RECORD(TextBody);
VELKOR_JSON_RECORD(FormBody);

/// Written as an object whose first member is "type"; read from an object with "type" anywhere
/// (members the variant does not know are ignored) or from ["tag", fields…].
using Body = std::variant<NoBody, JsonBody, TextBody, FormBody>;

// --- expectations --------------------------------------------------------------------------------

/// A status code (any u16 as far as reading goes) or a text such as "2xx", kept as written.
using StatusItem = std::variant<std::uint16_t, std::string>;
/// One status item, or a list of them (possibly empty).
using StatusSpec = std::variant<StatusItem, std::vector<StatusItem>>;

/// One check of a value in the JSON body of the answer.
struct JsonPathCheck {
  std::string path;
  std::optional<bool> exists;  ///< null reads as absent
  /// Present when the key is given, also as null (which then asserts null).
  std::optional<json::Value> equals;
  std::optional<json::Value> notEquals;
  friend bool operator==(const JsonPathCheck&, const JsonPathCheck&) = default;
};
VELKOR_JSON_RECORD(JsonPathCheck);

/// The check of one response header; both parts may be absent as far as reading goes.
struct HeaderCheck {
  std::optional<std::string> contains;
  std::optional<std::string> equals;
  friend bool operator==(const HeaderCheck&, const HeaderCheck&) = default;
};
VELKOR_JSON_RECORD(HeaderCheck);

/// What the answer must meet. The default (everything absent or empty) expects nothing.
struct Expect {
  std::optional<StatusSpec> status;
  std::optional<std::uint64_t> maxMs;
  std::optional<std::string> contains;
  std::vector<JsonPathCheck> jsonPath;
  std::map<std::string, HeaderCheck> headers;  ///< names exactly as written, byte order
  friend bool operator==(const Expect&, const Expect&) = default;
};
VELKOR_JSON_RECORD(Expect);

// --- the request -------------------------------------------------------------------------------

/// One saved request. Its id is the file's path below `.velkor/requests/`, not a field.
struct SavedRequest {
  std::uint32_t version = 1;
  std::string name;
  std::optional<std::string> ticket;
  std::string method;
  std::string url;  ///< may hold {{variable}} references
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;
  Body body;
  Transport transport = Transport::automatic;
  Expect expect;
  std::optional<std::string> notes;
  friend bool operator==(const SavedRequest&, const SavedRequest&) = default;
};
VELKOR_JSON_RECORD(SavedRequest);

/// The request at the cursor (the saved-request file, the "request" of a remembered call).
/// Unknown keys, a key twice, a missing version, name, method or url and wrong types fail with
/// the JSON reader's errors, positioned.
json::Expected<SavedRequest> read_saved_request_from_json(json::Reader& reader);
/// The same from a JSON value (the request-save tool's object); errors carry no position.
Result<SavedRequest> read_saved_request_from_value(const json::Value& value);
/// A JSON object of string values as a map; "invalid type: …, expected a map" or "… a string".
Result<std::map<std::string, std::string>> read_string_map_from_value(const json::Value& value);

json::Expected<Body> read_body_from_json(json::Reader& reader);
Result<Body> read_body_from_value(const json::Value& value);
json::Expected<Transport> read_transport_from_json(json::Reader& reader);
Result<Transport> read_transport_from_value(const json::Value& value);
json::Expected<Expect> read_expect_from_json(json::Reader& reader);
Result<Expect> read_expect_from_value(const json::Value& value);
json::Expected<std::vector<JsonPathCheck>> read_json_path_checks_from_json(json::Reader& reader);
Result<std::vector<JsonPathCheck>> read_json_path_checks_from_value(const json::Value& value);

/// The text of a saved-request file: the record pretty-printed (two-space indent, declared key
/// order; "ticket", "query", "headers", "expect" and "notes" only when they hold something;
/// "body" and "transport" always) and one line feed.
std::string saved_request_file_text(const SavedRequest& request);
/// The request as a JSON value (keys sorted at every level), as the listing shows it.
json::Value saved_request_to_value(const SavedRequest& request);

/// Writes the member "expect" into the object `writer` has open.
void write_expect_json(json::Writer& writer, const Expect& expect);
json::Value transport_to_value(Transport transport);
/// The expectations as an object value; empty for the default.
json::Value expect_to_value(const Expect& expect);
json::Value body_to_value(const Body& body);

}  // namespace velkor::model
