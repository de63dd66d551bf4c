#pragma once
// The in-page fetch: a request sent from inside a tab with the page's own session, only to the
// tab's own origin, never with a credential the caller chose. The caller's arguments are
// checked here against the tab's address, the request is handed to the page as JSON, and the
// page's answer is read back and redacted again. The page side (the capture script's fetch)
// repeats the origin checks in the task that sends.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::pagefetch {

/// A checked same-origin request.
struct PageFetchSpec {
  std::string method;  ///< GET, HEAD, POST, PUT, PATCH or DELETE
  std::string url;     ///< absolute, resolved against the tab's address, on the tab's origin
  std::vector<std::pair<std::string, std::string>> headers;  ///< names in lower case, at most 32
  std::optional<std::string> body;  ///< at most 262144 bytes; never for GET or HEAD
  std::string expect_origin;        ///< the tab's origin as the page writes it
};

/// Checks `method`, `url`, `headers` and `body` of the arguments against the tab's address and
/// answers the request, or the refusal text of the first rule broken.
[[nodiscard]] Result<PageFetchSpec> parse_page_fetch_args(const json::Value& args,
                                                          std::string_view tab_address);

/// None when a header of this name may be sent; else why not (credential headers, proxy
/// headers, and the headers the browser owns).
std::optional<std::string> check_fetch_header_name(std::string_view name);

/// The request as the page receives it: compact JSON with sorted keys (body, expectOrigin,
/// headers, method, url).
std::string page_fetch_spec_json(const PageFetchSpec& spec);

/// The page's answer read back as the response record (status, ok, headers, body or bodyNote,
/// redacted again), naming the request's own method and URL; "the page returned a malformed
/// fetch result" for text that is not JSON.
[[nodiscard]] Result<json::Value> parse_page_fetch_result(std::string_view answer,
                                                          const PageFetchSpec& spec);

}  // namespace velkor::pagefetch
