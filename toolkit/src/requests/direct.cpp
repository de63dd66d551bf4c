/*
 * Applies the rules for sending a request from the program itself and then hands the validated
 * request to the host. Control runs through the limit check, the local-port rule for targets
 * outside an env, the protected-write rule and the send, and the first refusal ends the run before
 * the send. Questions to a person and the send itself go through RequestHost, whose defaults
 * decline or fail, so a host without that side yields an error and no request.
 */
#include "requests/direct.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/asio/awaitable.hpp>

#include "requests/target.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::requests {

Async<Result<model::RequestRunRecord>> RequestHost::send_direct_request(ValidatedRequest,
                                                                        std::string) {
  co_return fail(kNoDirectRequests);
}

Async<bool> RequestHost::confirm_local_port(ConfirmPrompt) {
  co_return false;
}

Async<bool> RequestHost::confirm_protected_write(ConfirmPrompt) {
  co_return false;
}

RequestHost& request_host_of(host::PageHost& host) {
  // Holds nothing, so one answers for every host that has no request side.
  static RequestHost without_requests;
  auto* requests = dynamic_cast<RequestHost*>(&host);
  return requests ? *requests : without_requests;
}

std::optional<std::string> request_project_text(
    const std::optional<std::filesystem::path>& project_folder) {
  if (!project_folder) return std::nullopt;
  std::filesystem::path folder = *project_folder;
  // A path with a trailing separator has an empty last component: "/work/app/" becomes "/work/app"
  // here, so the text is "app" and not empty.
  if (!folder.has_filename()) folder = folder.parent_path();
  return util::clip_text(util::utf8_lossy(folder.filename().string()), 80, false);
}

// The loopback test matters: an env at a remote host on port 3000 does not declare port 3000 of
// this computer.
bool is_declared_local_port(const KnownProjects& projects, std::uint16_t port) {
  for (const auto& config : projects.added) {
    if (config.services.contains(port)) return true;
    for (const auto& [name, env] : config.envs) {
      if (is_loopback_url(env.base_url) && util::url_port(env.base_url) == port) return true;
    }
  }
  return false;
}

ConfirmPrompt confirm_prompt_base(const ValidatedRequest& request) {
  ConfirmPrompt prompt;
  prompt.method = request.method;
  prompt.override_header = request.override_header;
  prompt.target =
      util::url_origin(request.url) + std::string(util::first_scalars(request.url.path, 200));
  if (request.body) prompt.body_size = request.body->size();
  return prompt;
}

ConfirmPrompt local_port_prompt(const ValidatedRequest& request, std::uint16_t port) {
  ConfirmPrompt prompt = confirm_prompt_base(request);
  prompt.kind = ConfirmPrompt::Kind::local_port;
  prompt.port = port;
  return prompt;
}

ConfirmPrompt protected_write_prompt(const ValidatedRequest& request) {
  ConfirmPrompt prompt = confirm_prompt_base(request);
  prompt.kind = ConfirmPrompt::Kind::protected_write;
  prompt.env = request.protected_env;
  return prompt;
}

std::string direct_target_text(const ValidatedRequest& request) {
  if (!request.env_target) return "local";
  return request.env ? *request.env : util::url_origin(request.url);
}

// The parameters are references held across suspensions, so the caller must keep the prepared
// request, the arguments and the host alive until the result arrives.
Async<Result<model::RequestRunRecord>> send_request_direct(const PreparedRequest& prepared,
                                                           const RequestRunArgs& args,
                                                           host::PageHost& host) {
  auto validated =
      check_request_limits(prepared.request, prepared.projects, args.repeat.value_or(1),
                           args.repeatWrites, args.insecureTls, prepared.mask);
  if (!validated) co_return fail(std::move(validated.error()));
  const auto project = request_project_text(args.project_folder);

  if (!validated->env_target) {
    const auto port = util::url_port(validated->url);
    if (!port) co_return fail("the URL has no port");
    // A declared port needs no question. For the others the order counts: a script is refused
    // before a prompt can appear, and secret variables are refused before a person is asked, since
    // a yes would not cover them.
    if (!is_declared_local_port(prepared.projects, *port)) {
      if (args.from_script) {
        co_return fail(fmt::format(
            "refused: port {} on this computer is not the baseUrl of an env or a services port "
            "in a project added in Velkor, and no service of such a project listens on it; a "
            "script or saved test never asks. Add it to .velkor/config.json (envs or services), "
            "or run the request from the request tool once to allow it",
            *port));
      }
      if (!prepared.secret_names.empty()) {
        co_return fail(fmt::format(
            "refused: secret variables ({}) are not sent to local port {}: only a confirmation "
            "allows it, and a confirmation never covers a credential. Declare the port as an env "
            "baseUrl (or under services) in a project added in Velkor",
            fmt::join(prepared.secret_names, ", "), *port));
      }
      // The prompt is built from the validated request, so the person sees the method and target
      // that would be sent.
      ConfirmPrompt prompt = local_port_prompt(*validated, *port);
      prompt.project = project;
      if (!co_await request_host_of(host).confirm_local_port(std::move(prompt))) {
        co_return fail(fmt::format(
            "refused: requests to local port {} need a person's confirmation, and it was not "
            "given (declined, closed, no answer in 60 s, or this host cannot ask)",
            *port));
      }
    }
  }
  bool confirmed = false;
  // This is separate from the port rule: the protected env comes from the validated request, and
  // reads skip the question.
  if (validated->write && validated->protected_env) {
    if (args.from_script) {
      co_return fail(
          "refused: this is a write (POST, PUT, PATCH, DELETE or a method-override header) on a "
          "protected env, and a script or saved test never sends one. Run it from the request "
          "tool, where a person confirms it, or use another env");
    }
    ConfirmPrompt prompt = protected_write_prompt(*validated);
    prompt.project = project;
    if (!co_await request_host_of(host).confirm_protected_write(std::move(prompt))) {
      co_return fail(
          "refused: a write on a protected env needs a person's confirmation, and it was not "
          "given (declined, closed, no answer in 60 s, or this host cannot ask)");
    }
    // Reached only after a yes to the protected write. Approval of a local port does not set it,
    // so the record's flag speaks of the write alone.
    confirmed = true;
  }
  // Computed in its own statement because the next one moves the request away; as an argument
  // beside that move it could read a moved-from request.
  std::string target = direct_target_text(*validated);
  auto record =
      co_await request_host_of(host).send_direct_request(std::move(*validated), std::move(target));
  if (!record) co_return fail(std::move(record.error()));
  // The host fills the record; whether a person allowed the write is this transport's to say.
  record->confirmed = record->confirmed || confirmed;
  co_return std::move(*record);
}

}  // namespace velkor::requests
