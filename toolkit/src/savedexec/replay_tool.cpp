/*
 * Handles a test_run call: the arguments become one base request, which is copied for each guide
 * language, or once with no language. Each copy is prepared, listed as running, run and taken off
 * the list before the next one starts. Guide texts that are not ready end the call before the
 * first run. A single run answers with its own result or error, while several runs answer with a
 * JSON list holding one entry per language.
 */
#include "savedexec/replay_tool.hpp"

#include <boost/asio/awaitable.hpp>

#include "guide/loading.hpp"
#include "json/value_fwd.hpp"
#include "layout/viewport.hpp"
#include "saved/lookup.hpp"
#include "savedexec/replay.hpp"
#include "savedexec/script_tool.hpp"
#include "tools/args.hpp"
#include "tools/projects.hpp"

namespace velkor::savedexec {
namespace fs = std::filesystem;
namespace {

// Every test about to replay in guide languages has its texts; otherwise nothing runs.
Async<Result<Done>> check_guide_texts_ready(tools::ToolContext context, std::string id,
                                            std::optional<fs::path> project,
                                            std::vector<guide::Lang> langs) {
  // Fetched before the blocking task, because the plain lambda below cannot co_await.
  const auto known = co_await tools::known_projects(context);
  // Two outcomes are kept apart: `ran` tells whether the pool ran the task, `ready` what the check
  // itself found.
  Result<Done> ready = Done{};
  auto ran = co_await context.server().run_blocking([&] {
    auto found = saved::find_saved_test(id, project, known);
    if (!found) {
      ready = fail(found.error());
      return;
    }
    const std::vector<guide::GuideTestSource> tests{{found->test.path, found->test.source}};
    if (auto refusal = guide::guide_texts_not_ready(tests, langs)) ready = fail(*refusal);
  });
  if (!ran) co_return fail(ran.error());
  co_return ready;
}

Async<tools::ToolResult> test_run_tool(const tools::ToolCall& call) {
  const json::Value& args = call.args;
  auto langs = guide::parse_lang_arg(args);
  if (!langs) co_return fail(langs.error());
  auto id = tools::arg_str(args, "id");
  if (!id) co_return fail("missing string argument `id`");
  std::optional<fs::path> project;
  if (auto text = tools::project_arg(args)) {
    auto resolved = co_await tools::resolve_project(call.context, std::move(text));
    if (!resolved) co_return fail(resolved.error());
    if (*resolved) project = (*resolved)->path;
  }
  ReplayRequest base;
  base.id = *id;
  base.project = project;
  base.env = tools::arg_str(args, "env");
  base.record = tools::arg_str(args, "record");
  base.tab_id = tools::arg_str(args, "tabId");
  const std::uint64_t slow_mo = tools::arg_u64(args, "slowMoMs").value_or(0);
  // A null viewport counts as absent, while a malformed one ends the call before anything is
  // prepared.
  if (const auto it = args.find("viewport"); it != args.end() && !it->is_null()) {
    auto viewport = project::parse_viewport_spec(*it, "viewport");
    if (!viewport) co_return fail(viewport.error());
    base.viewport = std::move(*viewport);
  }
  const sandbox::TimeLimit time_limit = replay_time_limit(tools::arg_u64(args, "timeoutMs"));
  if (!langs->empty()) {
    auto ready = co_await check_guide_texts_ready(call.context, *id, project, *langs);
    if (!ready) co_return fail(ready.error());
  }

  std::vector<std::optional<guide::Lang>> runs;
  for (const auto lang : *langs) runs.emplace_back(lang);
  // A plain replay is one run without a language, so the loop serves both cases: two languages
  // give two rounds, an empty list gives one.
  if (runs.empty()) runs.emplace_back(std::nullopt);
  json::Value per_language = json::Value::array();
  for (const auto& lang : runs) {
    // Each round gets its own replay id, since the running list drops a control by that id.
    auto control = new_replay_control(new_replay_id(), *id, slow_mo);
    ReplayRequest request = base;
    request.lang = lang;
    auto prepared =
        co_await prepare_saved_test_run(time_limit, call.context, std::move(request), control);
    const std::string code = lang ? std::string(guide::lang_code(*lang)) : std::string();
    if (!prepared) {
      // For a single run the refusal is the whole answer. Among several it becomes that language's
      // entry and the next language still runs, so the call itself succeeds even if each entry
      // holds an error.
      if (runs.size() < 2) co_return fail(prepared.error());
      per_language.push_back({{"lang", code}, {"error", prepared.error().text()}});
      continue;
    }
    // Listed only after preparation succeeded, and removed before the outcome is examined, so a
    // run that returns an error leaves the list as well.
    call.state().running_tests_insert(control);
    auto out = co_await run_prepared_test(std::move(*prepared), call.context, {});
    call.state().running_tests_remove(control->replay_id);
    if (runs.size() < 2) {
      if (!out) co_return fail(out.error());
      co_return script_output_to_tool(std::move(*out));
    }
    if (!out)
      per_language.push_back({{"lang", code}, {"error", out.error().text()}});
    else
      per_language.push_back(
          {{"lang", code},
           {"result", tools::tool_output_to_json(script_output_to_tool(std::move(*out)))}});
  }
  // The note tells a reader what the list is; the same words name it as its label.
  std::string note =
      "the result of test_run, one run per language (test names and errors come from scripts and "
      "pages)";
  const json::Value answer{{"languages", std::move(per_language)}};
  std::string label = note;
  // The replace handler swaps invalid UTF-8 for a substitute character; the default strict one
  // would throw on it.
  co_return tools::LabelledText{std::move(label),
                                answer.dump(2, ' ', false, json::Value::error_handler_t::replace),
                                std::move(note)};
}

}  // namespace

void register_replay_tool(tools::ToolRegistry& registry) {
  registry.add("test_run", test_run_tool);
}

}  // namespace velkor::savedexec
