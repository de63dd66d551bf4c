/*
 * Types text into a page for a script, either from a project credential or from an expression
 * evaluated in the page. Both routes first settle the arguments and the tab, then pass the
 * switches, the gate and the tab's claim, and then hand over to the tool layer. The credential
 * route also compares the page's origin with the env's before it reads a secret, and masks the
 * typed text in whatever comes back. An audit entry is written from the final outcome, after that
 * masking, so the order of these last steps matters.
 */
#include "testexec/typing.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>

#include "json/value_fwd.hpp"
#include "project/masking.hpp"
#include "project/otp.hpp"
#include "testexec/credentials.hpp"
#include "tools/gate.hpp"
#include "tools/output.hpp"
#include "tools/typing.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/urls.hpp"

namespace velkor::testexec {

namespace {

constexpr const char* kScriptsOff =
    "run_script was turned off by the user (Velkor → Settings → Developer)";
constexpr const char* kNoTab = "no tab: pass tabId to run_script or to the call";

struct Prepared {
  json::Value args;
  std::optional<std::string> tab;
};

// Arguments that are an object, with the default tab filled in.
Result<Prepared> prepare(json::Value args, const std::optional<std::string>& default_tab) {
  if (!args.is_object()) return fail("arguments must be an object");
  // A `tabId` in the call wins over the default, even one that is not a string. Such a value
  // leaves `tab` empty, and the call is later refused for having no tab instead of quietly typing
  // into the default one.
  if (!args.contains("tabId") && default_tab) args["tabId"] = *default_tab;
  std::optional<std::string> tab;
  if (const auto it = args.find("tabId"); it != args.end() && it->is_string()) {
    tab = it->get<std::string>();
  }
  return Prepared{std::move(args), std::move(tab)};
}

// Developer mode and the script group both have to be on. The switches are read again for each
// typing call, so turning either off also stops a script that is already running.
bool scripts_allowed(const catalog::ToolSwitches& switches) {
  return catalog::developer_mode_on(switches) &&
         catalog::group_is_on(switches, catalog::ToolGroup::script);
}

// The gate and the claim for the type tool on the tab.
Async<Result<host::TabInfo>> admit_type(const tools::ToolContext& session, const std::string& tab) {
  std::vector<host::TabInfo> tabs = co_await session.host().enumerate_tabs();
  auto entry = tools::find_tab_info(tabs, tab);
  const tools::ToolGate verdict =
      tools::gate_tool_call(session.server().switches(), "type", tab, tools::tab_presence_of(entry),
                            entry && entry->shared);
  if (!tools::allowed_spec(verdict)) co_return fail(tools::tool_gate_message(verdict));
  if (auto claimed = session.server().check_tab_claim(session.session_id, "type", tab)) {
    co_return fail(std::move(*claimed));
  }
  co_return std::move(*entry);
}

// A URL that does not parse has no origin, and the caller treats that as a mismatch: an unknown
// page is refused, not given the benefit of the doubt.
std::optional<std::string> typed_page_origin(std::string_view url) {
  auto parsed = util::parse_url(url);
  if (!parsed) return std::nullopt;
  return util::url_origin(*parsed);
}

// Records the error text of a failed outcome as it is given, so the caller has to mask it first. A
// successful outcome leaves no text, and neither case records the arguments.
void audit(const tools::ToolContext& session, const std::optional<std::string>& tab,
           const Result<json::Value>& outcome, const std::string& script_run_id) {
  session.server().record_audit_entry(
      session.session_id, "run_script:type", tab,
      outcome ? std::nullopt : std::optional<std::string>(outcome.error().text()),
      "run_script:" + script_run_id, std::nullopt);
}

// `secret` is false for a plain field such as a user name. It decides whether the password switch
// is lifted, whether the answer is marked masked and whether the value is returned to the caller
// as a secret.
struct TypedValue {
  std::string text;
  bool secret = false;
  std::string origin;  ///< the env origin the value may be typed on
};

// The value to type, or the first refusal. Every check that can refuse the call comes before
// `resolve_secret` reads the secret: a refused call never takes the value out of the
// environment, the local secrets file or the keychain, so no refusal can hold it or differ by
// it. Only a one-time code is made after the read, from the seed it gave.
Async<Result<TypedValue>> credential_value(const tools::ToolContext& session, json::Value& args,
                                           const ProjectContext& project,
                                           const std::optional<std::string>& tab, std::string& name,
                                           std::string& field) {
  // The call has to hold `credential`: the iterator is used without a look for its absence.
  const auto credential = args.find("credential");
  if (!credential->is_string()) co_return fail("credential must be a credential name (a string)");
  name = credential->get<std::string>();
  // Without a `field` the password is meant.
  field = "password";
  if (const auto it = args.find("field"); it != args.end()) {
    if (!it->is_string()) {
      co_return fail(
          "field must be a string: username, password, otp or a field of the credential");
    }
    field = it->get<std::string>();
  }
  if (args.contains("text")) co_return fail("pass either text or credential, not both");
  if (!scripts_allowed(session.server().switches())) co_return fail(kScriptsOff);
  if (!project.config) {
    co_return fail(
        "no project: credentials are declared in <project>/.velkor/config.json. Replay a saved "
        "test (test_run) or pass project (and env) to run_script; velkor_project_info() shows what "
        "is configured");
  }
  auto found = find_credential(project.config->credentials, name);
  if (!found) co_return fail(found.error());
  if (!project.env) {
    co_return fail("no env: add envs to .velkor/config.json, or pass env to run_script / test_run");
  }
  auto value = credential_field(**found, field);
  if (!value) co_return fail(value.error());
  if (!tab) co_return fail(kNoTab);
  auto entry = co_await admit_type(session, *tab);
  if (!entry) co_return fail(entry.error());
  const std::string env_origin = util::url_origin(project.env->base_url);
  // The page's own state is preferred to the listed URL, which may lag behind a navigation; the
  // list serves when there is no state or its URL is empty.
  auto state = co_await session.host().page_state(*tab);
  const std::string tab_url = state && !state->url.empty() ? state->url : entry->url;
  const auto tab_origin = typed_page_origin(tab_url);
  // Origins are compared, not whole URLs, so any path on the env's site will do, while another
  // scheme, host or port is refused.
  if (!tab_origin || *tab_origin != env_origin) {
    co_return fail(fmt::format(
        "refused: credential «{}» is only typed on {} (env {}), and tab {} is on {}", name,
        env_origin, project.env->name, *tab, tab_origin.value_or("an unknown page")));
  }
  // A plain field leaves before the checks below, so it can be typed on an env that the project's
  // config does not declare. Secrets need more.
  if (const auto* plain = std::get_if<PlainField>(&*value))
    co_return TypedValue{plain->text, false, env_origin};
  // The name alone is not enough: the declared env has to have the same full base URL. An env
  // called "staging" that was given another address, or another path on the same host, is refused
  // for secrets.
  const auto declared = project.config->envs.find(project.env->name);
  if (declared == project.config->envs.end() ||
      declared->second.base_url.href != project.env->base_url.href) {
    co_return fail(fmt::format(
        "refused: secrets are only typed on the envs of .velkor/config.json, and {} is not one of "
        "them",
        env_origin));
  }
  if (!project.root) co_return fail("this test has no project folder for its secrets");
  // The plain case has returned, so what is not a `SecretField` is taken as an `OtpField`;
  // `std::get` throws on anything else.
  const project::SecretRef& ref = std::holds_alternative<SecretField>(*value)
                                      ? std::get<SecretField>(*value).ref
                                      : std::get<OtpField>(*value).seed;
  auto resolved = project::resolve_secret(*project.root, ref, env_origin, project.keychain);
  if (!resolved) co_return fail(resolved.error());
  if (std::holds_alternative<OtpField>(*value)) {
    // The time is read after the seed, so that a slow read does not yield a code for a moment
    // already past. Whole seconds go in: 61999 ms becomes 61.
    const std::int64_t now_ms = util::now_unix_ms();
    auto code = project::totp_code(*resolved, static_cast<std::uint64_t>(now_ms / 1000));
    if (!code) co_return fail(code.error());
    co_return TypedValue{std::move(*code), true, env_origin};
  }
  co_return TypedValue{std::move(*resolved), true, env_origin};
}

// A typing's answer as the script is given it.
Result<json::Value> script_answer(tools::ToolResult output) {
  if (!output) return fail(std::move(output.error()));
  return tools::tool_output_to_json(std::move(*output));
}

// Types a credential's field into the target of the call while the tab is on the origin the
// value may be typed on, from the page library's isolated world only; a secret only into a field
// the page can never read back, and the answer then says `typed` true instead of the length.
Async<Result<json::Value>> type_credential_field(const tools::ToolContext& session,
                                                 json::Value args, std::string tab,
                                                 const TypedValue& value) {
  // The switches may keep password fields closed to plain typing.
  catalog::ToolSwitches switches = session.server().switches();
  // `switches` is this call's own copy, so opening password fields here changes neither the user's
  // settings nor other calls.
  if (value.secret) switches.set(catalog::Switch::password, true);
  tools::TypingRequest request(std::move(tab), std::move(args), switches);
  // The origin travels with the request because the page can navigate between the comparison in
  // `credential_value` and the typing.
  request.expected_origin = value.origin;
  request.secret = value.secret;
  request.masked = value.secret;
  co_return script_answer(co_await tools::type_into_target(session, std::move(request)));
}

// Types the value of the call's `fromEval`, evaluated in the tab's page, into the target.
Async<Result<json::Value>> type_evaluated_value(const tools::ToolContext& session, json::Value args,
                                                std::string tab) {
  co_return script_answer(co_await tools::type_from_eval(session, std::move(tab), std::move(args),
                                                         session.server().switches()));
}

}  // namespace

Async<Typed> type_credential_in_script(tools::ToolContext session, json::Value args,
                                       const ProjectContext& project,
                                       std::optional<std::string> tab, std::string script_run_id) {
  auto prepared = prepare(std::move(args), tab);
  if (!prepared) co_return Typed{fail(prepared.error()), std::nullopt};
  json::Value& call = prepared->args;
  std::string name;
  std::string field;
  std::optional<TypedValue> typed;
  Result<json::Value> outcome = json::Value(nullptr);
  auto value = co_await credential_value(session, call, project, prepared->tab, name, field);
  if (!value) {
    outcome = fail(value.error());
  } else {
    typed = std::move(*value);
    // Added only now, since `credential_value` refuses a call that already has `text`. From here
    // `call` holds the value and must not reach the audit or the answer.
    call["text"] = typed->text;
    outcome = co_await type_credential_field(session, call, *prepared->tab, *typed);
    if (outcome && outcome->is_object()) {
      (*outcome)["credential"] = name;
      (*outcome)["field"] = field;
      if (typed->secret) (*outcome)["masked"] = true;
    }
  }
  // Plain values are masked as well as secrets, in a success and in a failure alike, because the
  // tool layer's answer may quote what it typed. It runs after the credential's name and field
  // were added, so they are covered too. The error keeps its kind, and empty text has nothing to
  // mask.
  if (typed && !typed->text.empty()) {
    if (outcome) {
      project::mask_secret_in_json(*outcome, typed->text);
    } else {
      outcome = fail(Error(outcome.error().kind,
                           project::mask_secret_value(outcome.error().text(), typed->text)));
    }
  }
  audit(session, prepared->tab, outcome, script_run_id);
  std::optional<std::string> secret;
  // Handed back for secrets alone, and only when one was resolved, even if the typing itself then
  // failed.
  if (typed && typed->secret) secret = typed->text;
  co_return Typed{std::move(outcome), std::move(secret)};
}

Async<Result<json::Value>> type_text_in_script(tools::ToolContext session, json::Value args,
                                               std::optional<std::string> tab,
                                               std::string script_run_id) {
  auto prepared = prepare(std::move(args), tab);
  if (!prepared) co_return fail(prepared.error());
  Result<json::Value> outcome = json::Value(nullptr);
  // The refusals go from the broadest to the narrowest: scripts off, no tab, then the tab's own
  // gate. Each sets `outcome` instead of returning, so that a refused call reaches the audit below
  // like one that typed.
  if (!scripts_allowed(session.server().switches())) {
    outcome = fail(kScriptsOff);
  } else if (!prepared->tab) {
    outcome = fail(kNoTab);
  } else if (auto entry = co_await admit_type(session, *prepared->tab); !entry) {
    outcome = fail(entry.error());
  } else {
    outcome = co_await type_evaluated_value(session, prepared->args, *prepared->tab);
    // Set on each successful answer, since the value is not known here and so cannot be judged
    // secret or plain.
    if (outcome && outcome->is_object()) (*outcome)["masked"] = true;
  }
  audit(session, prepared->tab, outcome, script_run_id);
  co_return outcome;
}

}  // namespace velkor::testexec
