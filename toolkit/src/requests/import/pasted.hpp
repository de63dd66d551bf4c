#pragma once
// What every reader of a pasted request (curl command, HAR entry, request object, bare JSON body)
// hands over, and the one tail all imports end in: the pasted request becomes a checked saved
// request that holds no credential, every credential of the paste becoming a {{variable}} the
// user is told to define.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/saved_request.hpp"
#include "util/result.hpp"

namespace velkor::requests {

using NameValue = std::pair<std::string, std::string>;

struct NoPastedBody {};
struct PastedText {
  std::string text;
};
struct PastedJson {
  json::Value json;
};
/// The body as the reader found it: none, text as pasted, or a JSON value it already holds.
using PastedBody = std::variant<NoPastedBody, PastedText, PastedJson>;

struct PastedRequest {
  std::vector<NameValue> headers;  ///< in paste order, names as pasted
  std::vector<NameValue> query;    ///< pairs given apart from the URL
  std::vector<std::string> notes;  ///< what the reader already has to say
  std::optional<std::string> method;
  std::optional<std::string> url;
  PastedBody body;
  bool basic_auth = false;  ///< the paste authenticated with a user name and password
};

/// A variable the imported request refers to in place of a credential.
struct VariableToDefine {
  std::string name;
  std::string description;
  friend bool operator==(const VariableToDefine&, const VariableToDefine&) = default;
};

struct ImportedRequest {
  model::SavedRequest request;
  std::vector<VariableToDefine> variables_to_define;  ///< in the order made, each name once
  std::vector<std::string> missing;                   ///< "url" (and "method" for a bare body)
  std::vector<std::string> notes;
};

/// The tail of every import: URL (webhook, credentials, query, fragment, path secrets, base URL),
/// headers (dropped or turned into variables), basic authentication, body kind, method, name,
/// then `check_saved_request`, whose message is the only failure.
Result<ImportedRequest> import_request_parts(PastedRequest pasted,
                                             const std::optional<std::string>& base_url);

/// Appends the variable unless its name is listed (the first description stays).
void add_variable_to_define(std::vector<VariableToDefine>& variables, std::string name,
                            std::string description);
/// The variable named after a field ("x-api-key" gives apiKey, "2fa code" var2faCode), listed
/// with where it came from; returns its reference "{{name}}".
std::string credential_variable_for(std::vector<VariableToDefine>& variables,
                                    std::string_view field);
/// A value the paste already hid: holding "[redacted]", "redacted", or only "*" and bullets.
bool is_redaction_placeholder(std::string_view value);
/// The JSON value with each credential text (under a credential-named key, or a redaction
/// placeholder) replaced by a reference to a new variable; same shape.
json::Value replace_json_credentials(const json::Value& value,
                                     std::vector<VariableToDefine>& variables);
/// Removes the header "content-type" from a map of lower-cased names and gives its value.
std::optional<std::string> take_content_type_header(std::map<std::string, std::string>& headers);

}  // namespace velkor::requests
