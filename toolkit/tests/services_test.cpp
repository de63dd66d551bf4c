// The local services listing: its argument checks, the projects' health paths, and the query
// the page host receives (the command line's host refuses it).
#include "tools/services.hpp"

#include <gtest/gtest.h>

#include "json/value_fwd.hpp"
#include "tool_layer_support.hpp"

namespace velkor::services {
namespace {

using testing::js;
using testing::ToolLayerFixture;

// A host that lists services by showing the query it got.
class ListingHost : public testing::TableHost, public ServicesHost {
 public:
  Async<Result<tools::ToolOutput>> list_local_services(ServicesQuery query) override {
    json::Value paths = json::Value::object();
    // JSON object keys are strings, so the numeric ports are turned into text here.
    for (const auto& [port, path] : query.health_paths) paths[std::to_string(port)] = path;
    co_return tools::Plain{
        json::Value{{"health", paths},
                    {"port", query.port ? json::Value(*query.port) : json::Value(nullptr)},
                    {"probe", query.probe},
                    {"includeStopped", query.include_stopped},
                    {"includeAll", query.include_all}}};
  }
};

struct ServicesFixture : ToolLayerFixture {
  // Replaces the state built by the base fixture with one over the listing host, sharing the
  // session and the audit log. The new state must be given the executors itself, and the host has
  // to exist before the state that takes it.
  ServicesFixture() {
    listing = std::make_shared<ListingHost>();
    state = std::make_shared<server::ServerState>(listing, session, audit_log);
    state->set_runtime(rt.executor(), rt.executor());
  }
  json::Value query(json::Value args, std::uint64_t session_id = 1) {
    return testing::seen(call("services_list", std::move(args), session_id));
  }
  std::shared_ptr<ListingHost> listing;
};

TEST(ServicesList, PortArgument) {
  ToolLayerFixture cli;
  // The value must be a JSON integer, so 8080.0 and 8e3 are refused even though they are whole
  // numbers. 0 and 65536 lie just outside the range.
  for (std::string_view bad :
       {R"({"port":0})", R"({"port":65536})", R"({"port":-1})", R"({"port":80.5})",
        R"({"port":8080.0})", R"({"port":8e3})", R"({"port":"8080"})", R"({"port":true})"}) {
    EXPECT_EQ(cli.call("services_list", js(bad)).error().text(),
              "port must be an integer from 1 to 65535")
        << bad;
  }
  // These pass the argument check, and the proof is that a different refusal comes back: the one
  // from a host that lists no services. A null port counts as no port.
  for (std::string_view good :
       {R"({"port":8080})", R"({"port":null})", "{}", R"({"probe":true})"}) {
    EXPECT_EQ(cli.call("services_list", js(good)).error().text(),
              "local services are not available on this host")
        << good;
  }
}

TEST(ServicesList, FlagsReachTheHost) {
  ServicesFixture f;
  // A given port switches includeAll on, even against an explicit false. The string "true" is not
  // a boolean, so probe stays false.
  EXPECT_EQ(
      f.query(js(R"({"port":8080,"includeAll":false,"probe":"true"})")),
      js(R"({"health":{},"port":8080,"probe":false,"includeStopped":false,"includeAll":true})"));
  EXPECT_EQ(
      f.query(js(R"({"probe":true,"includeStopped":true})")),
      js(R"({"health":{},"port":null,"probe":true,"includeStopped":true,"includeAll":false})"));
}

TEST(ServicesList, HealthPathsFromTheClientsProjects) {
  ServicesFixture f;
  testing::TempDir projects;
  projects.write("a/.velkor/config.json",
                 R"({"services":{"3000":{"health":"/a-health"},"4000":{}}})");
  projects.write("b/.velkor/config.json",
                 R"({"services":{"3000":{"health":"/b-health"},"5000":{"health":"/b5"}}})");
  // A config that cannot be parsed is skipped, and the roots after it in the same session are
  // still read.
  projects.write("broken/.velkor/config.json", "{");
  server::ClientSession low;
  low.client_name = "low";
  low.roots = std::vector<std::filesystem::path>{projects.path() / "broken", projects.path() / "a"};
  server::ClientSession high;
  high.fallback_name = "high";
  high.roots = std::vector<std::filesystem::path>{projects.path() / "b"};
  server::ClientSession nameless;
  nameless.roots = std::vector<std::filesystem::path>{projects.path() / "b"};
  // Added out of order on purpose: the sessions' ids decide, not the order of insertion.
  f.state->add_session(9, high);
  f.state->add_session(2, low);
  f.state->add_session(3, nameless);
  // Port 3000 is named by both projects and goes to "a", whose session 2 has the lowest id. Port
  // 5000 is found only in "b", and 4000 is left out because it gives no health path.
  EXPECT_EQ(f.query(js("{}"))["health"], js(R"({"3000":"/a-health","5000":"/b5"})"));
  EXPECT_EQ(list_project_services({}), (std::map<std::uint16_t, std::string>{}));
}

}  // namespace
}  // namespace velkor::services
