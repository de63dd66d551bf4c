#pragma once
// The variables of one run: where their values come from (project, env, run, built-ins), which
// of them are secrets, where a secret may stand and to which origin it may go, how secrets are
// read, and which texts must be masked once they are known.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/saved_request.hpp"
#include "project/config.hpp"
#include "requests/vars.hpp"
#include "util/result.hpp"

namespace velkor::requests {

/// $uuid, $timestamp and $randomInt of one run, made once so every use sees the same value.
struct BuiltinValues {
  std::string uuid;  ///< version 4, lower-case 8-4-4-4-12
  std::uint64_t timestamp = 0;
  std::uint32_t random_int = 0;  ///< 0 to 1000
};
BuiltinValues make_builtin_values();

struct VarScope {
  std::map<std::string, project::ConfigValue> vars;
  std::map<std::string, std::string> builtins;
};

/// Project vars, then the env's, then the run's (always plain); built-ins beside them
/// ($uuid, $timestamp, $randomInt, and with an env baseUrl and env).
VarScope build_var_scope(const project::ProjectConfig& config,
                         const std::optional<project::EnvConfig>& env,
                         const std::map<std::string, std::string>& run_vars,
                         const BuiltinValues& builtins);

/// Reads one secret variable's value, or says why it cannot.
using SecretResolver =
    std::function<Result<std::string>(const std::string& name, const project::SecretRef& ref)>;

/// The values of the referenced names: unresolved names first fail all together, then the first
/// secret that cannot be read or is empty. Secrets not referenced are never read.
Result<ResolvedVars> resolve_request_vars(const VarScope& scope, const std::set<std::string>& names,
                                          const SecretResolver& resolver);

/// The places of a request where a secret variable stands but may not: anywhere but header
/// values and strings under credential-named body fields, and any expectation.
std::vector<std::string> secret_spots(const model::SavedRequest& request,
                                      const std::function<bool(std::string_view)>& is_secret);

/// Refuses secret variables out of place, without an env, or on a url that does not go to the
/// env's origin. Reads no secret.
Result<void> check_secret_placement(const VarScope& scope, const model::SavedRequest& request,
                                    const std::optional<project::EnvConfig>& env,
                                    const std::vector<std::string>& secret_names);

/// Refuses secret variables on the tab transport, then resolves the referenced names.
Result<ResolvedVars> check_tab_transport_vars(const VarScope& scope,
                                              const model::SavedRequest& request,
                                              const SecretResolver& resolver);

std::vector<std::string> secret_var_names(const ResolvedVars& vars);
std::vector<std::string> secret_var_values(const ResolvedVars& vars);

/// Every secret value with its form-encoded and JSON-escaped forms, longest first, each once.
std::vector<std::string> secret_mask_list(const ResolvedVars& vars);

/// The entries of a mask list worth registering process-wide: trimmed, 8 characters or more.
std::vector<std::string> registrable_secrets(const std::vector<std::string>& mask_list);

}  // namespace velkor::requests
