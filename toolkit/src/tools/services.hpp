#pragma once
// The local services listing: the services_list tool gathers the project folders that the
// connected clients reported, reads each project's declared health paths, and hands the query
// to a host that owns the discovery of listening programs and the probing (ServicesHost). The
// command-line host does not offer discovery, so there every valid call ends with "local
// services are not available on this host".
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/async.hpp"
#include "util/result.hpp"

namespace velkor::tools {
class ToolRegistry;
struct ToolOutput;
}  // namespace velkor::tools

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

/// The refusal of a host that discovers no services.
inline constexpr const char* kNoLocalServices = "local services are not available on this host";

/// What a page host that discovers the development services listening on this computer offers
/// beside the page host: such a host derives from both.
class ServicesHost {
 public:
  virtual ~ServicesHost() = default;
  /// The services, as the services_list tool answers them.
  virtual Async<Result<tools::ToolOutput>> list_local_services(ServicesQuery query) = 0;
};

/// The health path of every port the projects declare, the first project in the list that
/// declares a port deciding it. Projects without a readable configuration are skipped. Reads
/// files: runs on the blocking pool.
std::map<std::uint16_t, std::string> list_project_services(const std::vector<ClientRoot>& roots);

void register_service_tools(tools::ToolRegistry& registry);

}  // namespace velkor::services
