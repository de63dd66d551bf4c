#include "tools/protected_env.hpp"

#include <boost/asio/awaitable.hpp>

#include "project/config.hpp"
#include "project/roots.hpp"
#include "server/state.hpp"

namespace velkor::tools {

// The context is taken by value: the coroutine outlives the caller's expression that made it.
Async<ProtectedEnvCheck> protected_env_of_url(ToolContext context, std::string url) {
  server::ServerState& state = context.server();
  std::vector<project::FolderRoot> client = state.session_folder_roots();
  if (context.session_id != 0) {
    for (std::filesystem::path& root : co_await state.request_client_roots(context.session_id))
      client.push_back({std::move(root), false});
  }
  std::vector<project::FolderRoot> user;
  if (auto folder = state.host_session().project_folder())
    user.push_back({std::move(*folder), false});

  ProtectedEnvCheck check;
  auto done = co_await state.run_blocking([&check, &client, &user, &url] {
    for (const project::ProjectRoot& root : project::merge_project_roots(client, user)) {
      auto config = project::load_project_config(root.root);
      if (!config) {
        check.unreadable = true;
        continue;
      }
      if (*config && project::is_protected_url(**config, url)) check.is_protected = true;
    }
  });
  if (!done) co_return ProtectedEnvCheck{true, true};
  co_return check;
}

}  // namespace velkor::tools
