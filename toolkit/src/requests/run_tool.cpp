// request_run: sends a saved or pasted request, keeps the run and answers what happened.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>

#include "json/value_fwd.hpp"
#include "requests/exec.hpp"
#include "requests/history.hpp"
#include "requests/import/import.hpp"
#include "requests/store.hpp"
#include "requests/tools.hpp"
#include "requests/vars.hpp"
#include "tools/args.hpp"
#include "tools/projects.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace velkor::requests {
namespace fs = std::filesystem;
namespace {

// The same number as max_repeat in limits.hpp, which check_request_limits applies; raising one
// alone leaves the lower of the two in force on a path that passes both.
constexpr std::uint32_t kMaxRepeat = 50;
constexpr std::uint64_t kDefaultBodyChars = 4000;
constexpr std::uint64_t kMaxBodyChars = 12000;
constexpr std::uint64_t kMinKept = 10;
constexpr std::uint64_t kMaxKept = 2000;

// The repeat argument: absent or null is none; anything but an integer from 1 to 50 (a text,
// a fraction, 5.0) is refused.
Result<std::optional<std::uint32_t>> repeat_arg(const json::Value& args) {
  const auto it = args.is_object() ? args.find("repeat") : args.end();
  if (!args.is_object() || it == args.end() || it->is_null()) return std::nullopt;
  // A non-negative integer counts whatever its JSON kind: arguments built in code hold small
  // integers as signed.
  const std::uint64_t n = tools::arg_u64(args, "repeat").value_or(0);
  auto checked = check_repeat_arg(n);
  if (!checked) return std::unexpected(checked.error());
  return *checked;
}

// Absent and null both mean that the call brings no expectations of its own, which differs from an
// expect that is present but malformed: that one ends the call.
Result<std::optional<model::Expect>> expect_arg(const json::Value& args) {
  const auto it = args.is_object() ? args.find("expect") : args.end();
  if (!args.is_object() || it == args.end() || it->is_null()) return std::nullopt;
  auto expect = model::read_expect_from_value(*it);
  if (!expect) return fail("expect is not valid: " + expect.error().text());
  return *expect;
}

}  // namespace

// No argument gives an empty optional and not automatic, so that the caller can fall back to the
// transport stored in the request. The words are matched exactly, in lower case.
Result<std::optional<model::Transport>> parse_transport_arg(const json::Value& args) {
  const auto text = tools::arg_str(args, "transport");
  if (!text) return std::nullopt;
  if (*text == "auto") return model::Transport::automatic;
  if (*text == "direct") return model::Transport::direct;
  if (*text == "tab") return model::Transport::tab;
  return fail("transport must be auto, direct or tab");
}

// The range is tested on the 64-bit number before the cast; narrowed first, 4294967297 would turn
// into 1 and pass.
Result<std::uint32_t> check_repeat_arg(std::uint64_t repeat) {
  if (repeat < 1 || repeat > kMaxRepeat)
    return fail(fmt::format("repeat must be 1 to {}", kMaxRepeat));
  return static_cast<std::uint32_t>(repeat);
}

// With a chosen project only that one is searched. Otherwise the known roots are tried in order
// and the first that loads the id wins, so an id present in two projects resolves to the earlier
// root. The root is returned too, because the run needs to know its project.
Result<std::pair<model::SavedRequest, fs::path>> find_saved_request(
    std::string_view id, const std::optional<fs::path>& chosen,
    const std::vector<fs::path>& known) {
  const std::vector<fs::path> roots = chosen ? std::vector<fs::path>{*chosen} : known;
  if (roots.empty()) {
    return fail(
        "no project: the client advertised no roots with .velkor/ or a git repo and the user "
        "added none in Velkor");
  }
  std::optional<std::string> first_failure;
  for (const fs::path& root : roots) {
    auto loaded = load_saved_request(root, id);
    if (loaded) return std::pair{std::move(*loaded), root};
    // Only the first root's message is kept. The list is not empty at this point, so a loop that
    // ends without a result has set it and the dereference below holds a value.
    if (!first_failure) first_failure = loaded.error().text();
  }
  return fail(*first_failure);
}

// Works in stages that each end the call on failure: arguments are parsed before projects are
// looked up, the request is loaded or imported, a tab transport is gated, and only then is
// anything sent. After the send, trouble reported by the run store becomes a note beside the
// result.
Async<tools::ToolResult> request_run_tool(const tools::ToolCall& call, bool from_script) {
  const json::Value& args = call.args;
  server::ServerState& state = call.state();
  const std::optional<std::string> id = tools::arg_str(args, "id");
  const std::optional<std::string> from = tools::arg_str(args, "from");
  // Equal presence means both or neither was given, and either case is refused.
  if (id.has_value() == from.has_value()) {
    co_return fail(
        "give exactly one of id (a saved request, see request_list) or from (a curl command, HAR "
        "entry or request object to run without saving)");
  }
  auto vars = parse_run_vars(args);
  if (!vars) co_return fail(vars.error());
  auto transport = parse_transport_arg(args);
  if (!transport) co_return fail(transport.error());
  const std::optional<std::string> env = tools::arg_str(args, "env");
  auto repeat = repeat_arg(args);
  if (!repeat) co_return fail(repeat.error());
  auto expect = expect_arg(args);
  if (!expect) co_return fail(expect.error());
  // Too large a value is lowered without an error: 20000 becomes 12000, and no argument gives
  // 4000.
  const std::uint64_t body_chars =
      std::min(tools::arg_u64(args, "bodyChars").value_or(kDefaultBodyChars), kMaxBodyChars);

  // Not a conditional expression: g++ 12 destroys the awaited vector of one of its branches
  // before the copy is made, and a client with roots then hands over freed paths.
  std::vector<fs::path> client_roots;
  if (call.context.session_id == 0)
    client_roots = state.list_sessions();
  else
    client_roots = co_await state.request_client_roots(call.context.session_id);
  std::vector<fs::path> added_roots;
  if (auto folder = state.host_session().project_folder()) added_roots.push_back(*folder);

  const std::optional<std::string> project = tools::arg_str(args, "project");
  model::SavedRequest request;
  std::optional<fs::path> project_root;
  std::vector<std::string> credential_vars;
  if (id) {
    std::vector<fs::path> known;
    for (const auto& p : co_await tools::known_projects(call.context)) known.push_back(p.path);
    std::optional<fs::path> chosen;
    // Without a project argument chosen stays empty, and the lookup goes through the known
    // projects instead.
    if (project) {
      auto resolved = co_await tools::resolve_project(call.context, project);
      if (!resolved) co_return fail(resolved.error());
      if (*resolved) chosen = (*resolved)->path;
    }
    // The starting failure is only a placeholder that the blocking task overwrites. The task's own
    // result is tested first, so the placeholder is not reported when the task itself failed.
    Result<std::pair<model::SavedRequest, fs::path>> found = fail("the lookup did not run");
    auto ran = co_await state.run_blocking([&] { found = find_saved_request(*id, chosen, known); });
    if (!ran) co_return fail(ran.error());
    if (!found) co_return fail(found.error());
    request = std::move(found->first);
    project_root = std::move(found->second);
  } else {
    auto resolved = co_await tools::resolve_project(call.context, project);
    if (!resolved) co_return fail(resolved.error());
    if (*resolved) project_root = (*resolved)->path;
    // Starts as a success holding no base URL, which is what the import gets when there is no
    // project.
    Result<std::optional<std::string>> base_url = std::optional<std::string>();
    Result<ImportedRequest> imported = fail("the import did not run");
    auto ran = co_await state.run_blocking([&] {
      // If the env's base URL cannot be determined, the import is skipped and its placeholder
      // failure stays. The base URL error must therefore be tested before the import's below, or
      // the user would read "the import did not run".
      if (project_root) base_url = selected_env_base_url(*project_root, env);
      if (base_url) imported = import_request(*from, *base_url);
    });
    if (!ran) co_return fail(ran.error());
    if (!base_url) co_return fail(base_url.error());
    if (!imported) co_return fail(imported.error());
    if (!imported->missing.empty()) {
      co_return fail(fmt::format(
          "the pasted text does not say the {}: paste a curl command or a {{method, url, "
          "headers, body}} object",
          fmt::join(imported->missing, " or ")));
    }
    request = std::move(imported->request);
    // Only the names are kept; they serve the failure message after the send.
    for (const auto& v : imported->variables_to_define) credential_vars.push_back(v.name);
  }

  // The call's argument wins over the request's own setting. This value only decides the tab check
  // below; the run gets the argument as it was given, along with the request.
  const model::Transport effective = transport->value_or(request.transport);
  const std::optional<std::string> tab_id = tools::arg_str(args, "tabId");
  if (effective == model::Transport::tab) {
    if (!tab_id) {
      co_return fail(
          "transport tab needs a tabId: a tab shared with agents on the site the request goes to");
    }
    const auto tabs = co_await state.host().enumerate_tabs();
    const auto tab = tools::find_tab_info(tabs, *tab_id);
    // Sending through a tab is judged as a page_fetch call on that tab, so the same switches, tab
    // presence and sharing apply. The claim check that follows is separate, and a refusal from
    // either ends the call before anything is sent.
    const tools::ToolGate verdict =
        tools::gate_tool_call(call.switches, "page_fetch", std::string_view(*tab_id),
                              tools::tab_presence_of(tab), tab && tab->shared);
    if (!tools::allowed_spec(verdict)) {
      co_return fail("transport tab: " + tools::tool_gate_message(verdict).text());
    }
    if (auto refusal = state.check_tab_claim(call.context.session_id, "page_fetch", *tab_id)) {
      co_return fail(std::move(*refusal));
    }
  }

  RequestRunArgs run_args;
  // Copied and not moved, because the run store below records the request again.
  run_args.request = request;
  run_args.project_folder = project_root;
  run_args.added_roots = std::move(added_roots);
  run_args.client_roots = std::move(client_roots);
  run_args.env = env;
  run_args.vars = std::move(*vars);
  run_args.expect = std::move(*expect);
  run_args.transport = *transport;
  run_args.tab_id = tab_id;
  run_args.repeat = *repeat;
  run_args.repeatWrites = tools::arg_bool(args, "repeatWrites");
  run_args.insecureTls = tools::arg_bool(args, "insecureTls");
  run_args.from_script = from_script;
  // Taken before the send, so the stored time is when the run began and does not include how long
  // it took.
  const std::int64_t started = util::now_unix_ms();
  auto record = co_await execute_request(std::move(run_args), state.host());
  if (!record) {
    // Names the variables made from a paste, since an undefined one may be why the run failed: a
    // pasted x-api-key header, for example, becomes apiKey, which the user has to define first.
    if (credential_vars.empty()) co_return fail(record.error());
    co_return fail(fmt::format(
        "{} (the pasted request held credentials; they became the variables {} and were not "
        "sent: define them in the project's .velkor/config.json `vars`)",
        record.error().text(), fmt::join(credential_vars, ", ")));
  }

  std::optional<std::string> run_id;
  std::optional<std::string> note;
  const auto data_dir = request_data_dir(state);
  // There are three outcomes: no directory at all, a directory that could not be obtained, and a
  // usable path. The first two only set a note. From here on exactly one of run_id and note is
  // filled when the answer is built.
  if (!data_dir) {
    note = "note: this host keeps no run history";
  } else if (!*data_dir) {
    note = fmt::format("note: the run was not recorded ({})",
                       util::clip_text(data_dir->error().text(), 200, false));
  } else {
    RunStoreInput input;
    input.runs_root = request_runs_dir(**data_dir);
    // A pasted request has no id, so its run is stored without one.
    if (id) input.request_id = *id;
    input.project_root = project_root;
    input.request = request;
    input.at = started;
    input.record = *record;
    // The setting is held between 10 and 2000: 3 keeps 10 runs and 5000 keeps 2000.
    input.keep = std::clamp<std::uint64_t>(call.switches.request_runs_keep, kMinKept, kMaxKept);
    Result<model::StoredRun> stored = fail("the store did not run");
    auto ran = co_await state.run_blocking([&] { stored = run_request_blocking(input); });
    if (!ran) co_return fail(ran.error());
    // A store that reports failure does not fail the call: the request has already been sent, so
    // its result is still returned, with the reason cut to 200 characters.
    if (stored) {
      run_id = stored->runId;
    } else {
      note = fmt::format("note: the run was not recorded ({})",
                         util::clip_text(stored.error().text(), 200, false));
    }
  }

  std::string text = request_run_text(*record, body_chars);
  if (run_id) {
    // The index 0 uses the one argument twice, and doubled braces print as single ones, giving
    // request_evidence({runId: "..."}).
    text += fmt::format(
        "\nrun {0} \xC2\xB7 request_evidence({{runId: \"{0}\"}}) writes the markdown for a ticket",
        *run_id);
  }
  if (note) text += "\n" + *note;
  co_return tools::TextValue{std::move(text), request_run_data(*record, run_id)};
}

// Takes the script flag from the call itself, while request_run_tool has it as a parameter that
// another caller can set.
Async<tools::ToolResult> request_run_entry(const tools::ToolCall& call) {
  co_return co_await request_run_tool(call, call.from_script);
}

}  // namespace velkor::requests
