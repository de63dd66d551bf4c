#pragma once
// The local services listing: the services_list tool gathers the project folders that the
// connected clients reported, reads each project's declared health paths, and hands the query
// to the page host, which owns the discovery of listening programs and the probing. The
// command-line host does not offer discovery, so there every valid call ends with "local
// services are not available on this host".
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkor::tools {
class ToolRegistry;
}

namespace velkor::services {

/// One project folder a client session reported.
struct ClientRoot {
  std::string client;  ///< the session's name
  std::filesystem::path root;
};

/// What the page host is asked to list.
struct ServicesQuery {
  ServicesQuery() = default;
  std::map<std::uint16_t, std::string> health_paths;  ///< ascending by port
  std::optional<std::uint16_t> port;
  bool probe = false;
  bool include_stopped = false;
  bool include_all = false;
};

/// The health path of every port the projects declare, the first project in the list that
/// declares a port deciding it. Projects without a readable configuration are skipped. Reads
/// files: runs on the blocking pool.
std::map<std::uint16_t, std::string> list_project_services(const std::vector<ClientRoot>& roots);

void register_service_tools(tools::ToolRegistry& registry);

}  // namespace velkor::services
