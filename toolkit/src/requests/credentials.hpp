#pragma once
// Finding literals that look like credentials in a saved request. Saved requests are committed
// with a project, so a credential belongs in a {{variable}} whose value is a secret reference;
// the save guard refuses a request this scanner finds anything in, and the import uses the
// same heuristics to decide which pasted values become variables.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value_fwd.hpp"
#include "model/saved_request.hpp"
#include "util/urls.hpp"

namespace velkor::requests {

/// The places of a request that hold a credential-looking literal, in a fixed order: the url
/// (a webhook address, path segments, its own query), headers, query entries, the body, the
/// notes. Places read like "header authorization", "url path segment 3", "body.user.password",
/// "notes (text)". Empty when the request is clean.
std::vector<std::string> find_credential_literals(const model::SavedRequest& request);

/// A text body or the notes: JSON inside it, name=value pairs, then its words.
void scan_text_credentials(std::string_view text, std::string_view place,
                           std::vector<std::string>& places);
/// A JSON document: a string under a credential-named key (not only references) adds its path.
void scan_json_body_credentials(const json::Value& value, const std::string& path,
                                std::vector<std::string>& places);

/// An address that is itself the credential: the incoming-webhook hosts of Discord, Slack,
/// Zapier and Microsoft's Office connectors, each with its path rule.
bool is_webhook_url(const util::Url& url);

/// Looks like a secret and is not an id: not blank, no {{placeholder}}, not a UUID, not 24
/// hexadecimal digits, and the redaction rules call it secret.
bool looks_like_secret_value(std::string_view value);

/// A value that may stand under a credential name: {{variable}} references alone, or an auth
/// scheme word of ASCII letters followed by references alone ("Bearer {{token}}").
bool is_credential_placeholder(std::string_view value);

/// The name's redaction rule hides any value or any string under it (password, token, apiKey…).
bool is_credential_name(std::string_view name);

/// A URL text without the user name and password written before its host.
struct UrlWithoutUserInfo {
  std::string url;        ///< the text with the credentials taken out
  std::string user_info;  ///< what was taken out, as written (user, ":" and password)
};
/// The credentials before a URL's host, whatever the scheme and also without one: curl reads
/// "user:pass@host/path" as an address with a user name and password. Nothing when there are
/// none.
std::optional<UrlWithoutUserInfo> split_url_user_info(std::string_view url);

/// A URL path segment as the credential tests see it: percent escapes decoded (invalid UTF-8
/// replaced), a "+" kept as a plus.
std::string decode_path_segment(std::string_view segment);

}  // namespace velkor::requests
