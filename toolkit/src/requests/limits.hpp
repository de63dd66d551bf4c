#pragma once
// What a rendered request must be before it goes anywhere: an absolute http(s) URL of bounded
// length with its query merged in, a bounded set of one-line headers the transport does not
// own, a body within the send limit, and the facts the transports' own gates need (is it a
// write, which env and which protected env it belongs to, how often it may be repeated).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/request_run_record.hpp"
#include "model/saved_request.hpp"
#include "util/result.hpp"
#include "util/urls.hpp"

namespace velkor::requests {

struct KnownProjects;
struct RenderedRequest;

/// The limits a request is held to; the series budget and the per-send limit of the tab
/// transport live beside them so that one place says how far a run may go.
inline constexpr std::uint32_t max_repeat = 50;
inline constexpr std::size_t max_url_bytes = 8192;
inline constexpr std::size_t max_request_headers = 64;
inline constexpr std::size_t max_header_value_bytes = 8192;
inline constexpr std::size_t max_request_body_bytes = 262144;

/// The request as it is sent, checked.
struct ValidatedRequest {
  ValidatedRequest() = default;
  std::string method;
  util::Url url;
  std::vector<model::HeaderPair> headers;
  std::vector<std::string> mask_list;
  std::optional<std::string> body;
  std::uint32_t repeat = 1;
  bool env_target = false;  ///< false for loopback
  bool insecure_tls = false;
  std::vector<std::string> notes;
  std::optional<std::string> protected_env;
  std::optional<std::string> env;
  std::optional<std::string> override_header;
  bool write = false;
};

/// An encoded body and the content type it goes with unless the request names one.
struct EncodedBody {
  std::string bytes;
  std::string content_type;
};

/// The URL text with the query map appended (form-encoded, after any query it has).
Result<std::string> build_request_url(const RenderedRequest& request);
/// Nothing for no body; else the bytes and their default content type.
Result<std::optional<EncodedBody>> encode_request_body(const model::Body& body);
/// At most 64 headers, none the transport owns, values of one line and at most 8192 bytes.
Result<void> check_request_headers(const std::map<std::string, std::string>& headers);
/// GET, HEAD and OPTIONS (trimmed, any case).
bool is_read_method(std::string_view method);
/// A method, a method-override header, a _method query pair or a top-level _method body field
/// that is not a read.
bool is_write_request(std::string_view method, const std::map<std::string, std::string>& headers,
                      const std::vector<util::FormPair>& query, const model::Body& body);

struct CappedRepeat {
  std::uint32_t repeat = 1;
  std::vector<std::string> notes;
};
/// Writes are sent once unless repeatWrites asks otherwise, and never repeated on a protected
/// env.
CappedRepeat cap_repeat(bool write, bool is_protected, std::uint32_t repeat, bool repeat_writes);

/// The first method-override header in name order, its name as written.
std::optional<std::string> method_override_header(
    const std::map<std::string, std::string>& headers);
/// The decoded pairs of the URL's query, in order.
std::vector<util::FormPair> url_query_pairs(const util::Url& url);

/// Every rule a request sent by the program itself must pass, in a fixed order.
Result<ValidatedRequest> check_request_limits(const RenderedRequest& request,
                                              const KnownProjects& projects, std::uint32_t repeat,
                                              bool repeat_writes, bool insecure_tls,
                                              std::vector<std::string> mask_list);

/// True when no header of that name exists, ASCII case ignored.
bool lacks_header(const std::map<std::string, std::string>& headers, std::string_view name);

}  // namespace velkor::requests
