#include "tools/projects.hpp"

#include <boost/asio/awaitable.hpp>

#include "json/value_fwd.hpp"
#include "tools/args.hpp"

namespace velkor::tools {
namespace fs = std::filesystem;

Async<std::vector<saved::ProjectRoot>> known_projects(tools::ToolContext context) {
  server::ServerState& state = context.server();
  // No co_await inside a conditional expression: g++ 12 mishandles the awaited vector there and
  // crashes once a client has roots.
  std::vector<fs::path> client_roots;
  if (context.session_id == 0) {
    client_roots = state.list_sessions();
  } else {
    client_roots = co_await state.request_client_roots(context.session_id);
  }
  std::vector<fs::path> user_folders;
  if (auto folder = state.host_session().project_folder()) user_folders.push_back(*folder);
  co_return saved::merge_project_roots(client_roots, user_folders);
}

Async<Result<std::optional<saved::ProjectRoot>>> resolve_project(
    tools::ToolContext context, std::optional<std::string> project) {
  const auto known = co_await known_projects(context);
  co_return saved::match_project(known, project.value_or(std::string()));
}

std::optional<std::string> project_arg(const json::Value& args) {
  return tools::arg_str(args, "project");
}

Async<Result<saved::FoundTest>> find_saved_test_async(tools::ToolContext context,
                                                      json::Value args) {
  const auto id = args.is_object() ? args.find("id") : args.end();
  if (!args.is_object() || id == args.end() || !id->is_string())
    co_return fail("missing string argument `id`");
  std::optional<fs::path> root;
  if (auto text = project_arg(args)) {
    auto resolved = co_await resolve_project(context, std::move(text));
    if (!resolved) co_return fail(resolved.error());
    if (*resolved) root = (*resolved)->path;
  }
  const auto known = co_await known_projects(context);
  const std::string wanted = id->get<std::string>();
  Result<saved::FoundTest> found = fail("the saved-test lookup did not run");
  auto ran = co_await context.server().run_blocking(
      [&] { found = saved::find_saved_test(wanted, root, known); });
  if (!ran) co_return fail(ran.error());
  co_return found;
}

}  // namespace velkor::tools
