#include "savedexec/script_tool.hpp"

#include <boost/asio/awaitable.hpp>

#include "json/value_fwd.hpp"
#include "project/config.hpp"
#include "saved/project_info.hpp"
#include "script/run.hpp"
#include "testexec/ops.hpp"
#include "tools/args.hpp"
#include "tools/projects.hpp"
#include "util/digest.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::savedexec {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxTabIdChars = 200;

// The first `n` characters of a text.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) util::next_scalar(text, pos);
  return text.substr(0, pos);
}

// The project a script works against: none, or a configuration with its root and env.
struct ScriptProjectChoice {
  std::optional<testexec::ProjectContext> project;
};

Async<Result<ScriptProjectChoice>> choose_script_project(tools::ToolContext context,
                                                         std::optional<std::string> project,
                                                         std::optional<std::string> env) {
  const bool explicit_call = project.has_value() || env.has_value();
  auto resolved = co_await tools::resolve_project(context, project);
  std::optional<saved::ProjectRoot> root;
  if (!resolved) {
    if (explicit_call) co_return fail(resolved.error());
  } else if (*resolved) {
    root = **resolved;
  }
  if (!root) {
    if (env) {
      if (auto from_url = project::env_from_url(*env)) {
        testexec::ProjectContext ctx;
        ctx.config = project::ProjectConfig{};
        ctx.env = std::move(*from_url);
        co_return ScriptProjectChoice{std::move(ctx)};
      }
    }
    if (explicit_call)
      co_return fail(
          "no project: the client advertised no roots with .velkor/ or a git repo and the user "
          "added none in Velkor");
    co_return ScriptProjectChoice{};
  }
  const fs::path path = root->path;
  Result<std::optional<project::ProjectConfig>> loaded = std::optional<project::ProjectConfig>{};
  auto ran =
      co_await context.server().run_blocking([&] { loaded = project::load_project_config(path); });
  if (!ran) co_return fail(ran.error());
  if (!loaded) {
    if (explicit_call) co_return fail(loaded.error());
    co_return ScriptProjectChoice{};
  }
  if (!*loaded && !explicit_call) co_return ScriptProjectChoice{};
  testexec::ProjectContext ctx;
  ctx.config = *loaded ? std::move(**loaded) : project::ProjectConfig{};
  ctx.root = path;
  if (env) {
    if (auto from_url = project::env_from_url(*env)) {
      ctx.env = std::move(*from_url);
    } else {
      auto selected = project::select_env(*ctx.config, env);
      if (!selected) co_return fail(selected.error());
      ctx.env = std::move(*selected);
    }
  } else {
    auto selected = project::select_env(*ctx.config, std::nullopt);
    if (selected) ctx.env = std::move(*selected);
  }
  co_return ScriptProjectChoice{std::move(ctx)};
}

Async<tools::ToolResult> run_script_tool(const tools::ToolCall& call) {
  const json::Value& args = call.args;
  auto code = tools::arg_str(args, "code");
  if (!code) co_return fail("missing string argument `code`");
  if (util::scalar_count(*code) > kMaxScriptChars)
    co_return fail("code longer than " + std::to_string(kMaxScriptChars) + " characters");
  sandbox::TimeLimit time_limit =
      sandbox::time_limit_in(sandbox::kScriptTimeouts, tools::arg_u64(args, "timeoutMs"));
  std::optional<std::string> tab;
  if (auto given = tools::arg_str(args, "tabId")) tab = first_chars(*given, kMaxTabIdChars);
  std::string source = *code;
  if (const auto test = args.find("test"); test != args.end() && !test->is_null()) {
    if (!test->is_object() || !test->contains("name") || !(*test)["name"].is_string())
      co_return fail(
          "test must be an object with a name, e.g. {name: \"Login\", continueOnFailure: true, "
          "record: \"actions\"}");
    source = "const __velkorTestOptions = " + test->dump() +
             "; let __velkorValue; await velkor.test(__velkorTestOptions.name, async () => { "
             "__velkorValue = await (async () => {" +
             *code + "\n})(); }, __velkorTestOptions); return __velkorValue;";
  }
  auto chosen = co_await choose_script_project(call.context, tools::project_arg(args),
                                               tools::arg_str(args, "env"));
  if (!chosen) co_return fail(chosen.error());

  auto state = std::make_shared<testexec::ScriptRunState>();
  state->script_run_id = util::hex_lower(util::random_bytes(4));
  state->default_tab = tab;
  if (chosen->project) state->project = std::move(*chosen->project);
  script::ScriptRunRequest request;
  request.source = std::move(source);
  request.run_id = state->script_run_id;
  request.time_limit = std::move(time_limit);
  request.stop_flag = std::make_shared<sandbox::StopFlag>();
  request.run_context = state->project.config ? saved::credential_summaries(*state->project.config,
                                                                            state->project.env)
                                              : json::Value();
  request.switches = call.switches;
  request.services = testexec::test_executor_services(call.context, state);
  auto out = co_await script::run_script_in_sandbox(std::move(request));
  if (!out) co_return fail(out.error());
  co_return script_output_to_tool(std::move(*out));
}

}  // namespace

tools::ToolOutput script_output_to_tool(script::ScriptRunOutput out) {
  if (out.failure_text)
    return tools::TextPairValue{std::move(out.label), std::move(*out.failure_text),
                                std::move(out.result)};
  return tools::LabelledValue{std::move(out.label), std::move(out.result)};
}

void register_script_tool(tools::ToolRegistry& registry) {
  registry.add("run_script", run_script_tool);
}

}  // namespace velkor::savedexec
