#include "tools/protected_env.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <system_error>
#include <vector>

#include "server/state.hpp"
#include "urls.hpp"

namespace velkor::tools {

bool is_protected_url(const project::ProjectConfig& config, std::string_view url) {
  auto parsed = urls::parse_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->has_host())
    return false;
  for (const auto& [_, env] : config.envs) {
    if (env.is_protected && env.base_url.has_host() &&
        urls::same_host(env.base_url.host, parsed->host))
      return true;
  }
  return false;
}

namespace {

// Existing folders that are not links, canonical, each once, in the order given.
std::vector<std::filesystem::path> merge_roots(const std::vector<std::filesystem::path>& given) {
  std::vector<std::filesystem::path> roots;
  for (const auto& path : given) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)) ||
        !std::filesystem::is_directory(path, ec))
      continue;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) continue;
    if (std::find(roots.begin(), roots.end(), canonical) == roots.end())
      roots.push_back(std::move(canonical));
  }
  return roots;
}

}  // namespace

Async<ProtectedEnvCheck> protected_env_of_url(ToolContext context, std::string url) {
  server::ServerState& state = context.server();
  std::vector<std::filesystem::path> given = state.list_sessions();
  for (auto& root : co_await state.request_client_roots(context.session_id))
    given.push_back(std::move(root));
  if (auto folder = state.host_session().project_folder()) given.push_back(std::move(*folder));

  ProtectedEnvCheck check;
  auto done = co_await state.run_blocking([&] {
    for (const auto& root : merge_roots(given)) {
      auto config = project::load_project_config(root);
      if (!config) {
        check.unreadable = true;
      } else if (*config && is_protected_url(**config, url)) {
        check.is_protected = true;
      }
    }
  });
  if (!done) co_return ProtectedEnvCheck{true, true};
  co_return check;
}

}  // namespace velkor::tools
