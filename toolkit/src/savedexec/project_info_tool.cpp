/*
 * Answers a call in one pass: resolve the project, gather its facts on the blocking pool, then
 * return them as text and as JSON, with a note. The handler is reached through the registration at
 * the end.
 */
#include "savedexec/project_info_tool.hpp"

#include <boost/asio/awaitable.hpp>

#include "json/value_fwd.hpp"
#include "project/secrets.hpp"
#include "saved/project_info.hpp"
#include "tools/projects.hpp"
#include "util/fs.hpp"

namespace velkor::savedexec {
namespace {

Async<tools::ToolResult> velkor_project_info_tool(const tools::ToolCall& call) {
  auto resolved = co_await tools::resolve_project(call.context, tools::project_arg(call.args));
  if (!resolved) co_return fail(resolved.error());
  // An empty optional is not an error: the call succeeds with a null project and a hint.
  if (!*resolved)
    co_return tools::Plain{json::Value{
        {"project", nullptr},
        {"note",
         "No project. Velkor uses your MCP client's roots (folders with .velkor/ or a git repo) "
         "and "
         "folders the user added in Velkor → Settings → Developer → Projects. Temporary tests "
         "(test_save with temporary: true) work without one."}}};
  const saved::ProjectRoot root = **resolved;
  saved::ProjectInfo info;
  // The lambda fills `info` in this coroutine's frame by reference, so read it only after the
  // await has returned and `ran` has been checked.
  auto ran = co_await call.state().run_blocking(
      [&] { info = saved::project_info(root.path, root.origin, project::keychain_unavailable); });
  if (!ran) co_return fail(ran.error());
  std::string others;
  // With /a resolved and /a, /b and /c known, `others` becomes "/b, /c"; if only /a is known it
  // stays empty and the note gains no sentence.
  for (const auto& known : co_await tools::known_projects(call.context))
    if (!util::same_path(known.path, root.path))
      others += (others.empty() ? "" : ", ") + known.path.string();
  std::string note =
      "Credentials are used by name: velkor.fill({locator, credential: 'name', field: "
      "'password'|'username'|'otp'|'<field>'}). Values are never shown to you; ask the user to set "
      "missing ones in Velkor.";
  if (!others.empty()) note += " Other projects: " + others + ".";
  co_return tools::LabelledTextValue{
      "the project's .velkor configuration (written by people and agents in the repo)",
      saved::project_info_text(info), std::move(note), saved::project_info_json(info)};
}

}  // namespace

void register_project_info_tool(tools::ToolRegistry& registry) {
  registry.add("velkor_project_info", velkor_project_info_tool);
}

}  // namespace velkor::savedexec
