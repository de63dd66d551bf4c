#pragma once
// Sending a saved request from the program itself. This program has no HTTP client of its own:
// the direct transport is its rules (target, limits, local ports, protected writes) and then the
// send of a host that offers one (RequestHost), which the command line's host does not.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "host/page_host.hpp"
#include "model/request_run_record.hpp"
#include "requests/exec.hpp"
#include "requests/limits.hpp"
#include "util/result.hpp"

namespace velkor::requests {

/// What a person would be asked before a request goes to an undeclared local port or writes to
/// a protected env.
struct ConfirmPrompt {
  enum class Kind { local_port, protected_write };
  ConfirmPrompt() = default;
  Kind kind = Kind::local_port;
  std::string method;
  std::optional<std::string> override_header;
  std::string target;  ///< the origin and the first 200 characters of the path
  std::optional<std::uint64_t> body_size;
  std::optional<std::string> env;
  std::optional<std::string> project;
  std::optional<std::uint16_t> port;
};

/// The refusal of a host that sends no requests itself.
inline constexpr const char* kNoDirectRequests =
    "direct HTTP requests are not available on this host";

/// What a page host that sends requests itself and can ask a person offers beside the page
/// host: such a host derives from both. Each operation keeps the answer of a host without it
/// unless overridden.
class RequestHost {
 public:
  virtual ~RequestHost() = default;
  /// Sends a checked request from the program itself (with its repeats) and answers the run
  /// record; `target` names the env or "local". Default: fails with kNoDirectRequests.
  virtual Async<Result<model::RequestRunRecord>> send_direct_request(ValidatedRequest request,
                                                                     std::string target);
  /// Asks a person to allow a request to an undeclared port on this computer. Default: no.
  virtual Async<bool> confirm_local_port(ConfirmPrompt prompt);
  /// Asks a person to allow a write on a protected env. Default: no.
  virtual Async<bool> confirm_protected_write(ConfirmPrompt prompt);
};

/// The host's request side; for a page host that is no RequestHost, one that keeps every
/// default (sends nothing, and nobody confirms).
RequestHost& request_host_of(host::PageHost& host);

/// The project folder's last component, cut to 80 characters; none without a folder.
std::optional<std::string> request_project_text(
    const std::optional<std::filesystem::path>& project_folder);

/// A port that an added project declares: under services, or as the port of a loopback env.
bool is_declared_local_port(const KnownProjects& projects, std::uint16_t port);

ConfirmPrompt confirm_prompt_base(const ValidatedRequest& request);
ConfirmPrompt local_port_prompt(const ValidatedRequest& request, std::uint16_t port);
ConfirmPrompt protected_write_prompt(const ValidatedRequest& request);

/// The env the request belongs to (or its origin) for an env target, "local" otherwise.
std::string direct_target_text(const ValidatedRequest& request);

/// The rules of a direct send, then the host's send.
Async<Result<model::RequestRunRecord>> send_request_direct(const PreparedRequest& prepared,
                                                           const RequestRunArgs& args,
                                                           host::PageHost& host);

}  // namespace velkor::requests
