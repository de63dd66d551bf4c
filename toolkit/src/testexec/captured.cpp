#include "testexec/captured.hpp"

#include <boost/asio/awaitable.hpp>

namespace velkor::testexec {

// The page capture is not part of this build yet: the tabs have recorded nothing.

Async<void> drain_page_capture(tools::ToolContext, std::string) {
  co_return;
}

std::uint64_t network_position(const tools::ToolContext&, const std::string&) {
  return 0;
}

std::uint64_t error_position(const tools::ToolContext&, const std::string&) {
  return 0;
}

Result<std::vector<CapturedRequest>> query_requests(const tools::ToolContext&, const std::string&,
                                                    const nlohmann::json&,
                                                    const std::optional<std::string>&) {
  return std::vector<CapturedRequest>{};
}

std::vector<CapturedConsole> console_problems_after(const tools::ToolContext&, const std::string&,
                                                    std::uint64_t, std::uint32_t) {
  return {};
}

bool is_error_kind(std::string_view text) {
  for (std::string_view kind :
       {"console", "exception", "rejection", "http", "network", "slow", "resource"}) {
    if (text == kind) return true;
  }
  return false;
}

nlohmann::json list_error_groups(const tools::ToolContext&, const std::string&,
                                 const tools::ToolSwitches&, std::uint64_t,
                                 const std::optional<std::vector<std::string>>&) {
  return nlohmann::json{{"groups", nlohmann::json::array()}};
}

std::optional<nlohmann::json> error_detail_entry(const tools::ToolContext&, const std::string&,
                                                 std::string_view, const tools::ToolSwitches&) {
  return std::nullopt;
}

std::vector<model::PerfRecord> perf_records_of_tab(const tools::ToolContext&, const std::string&) {
  return {};
}

}  // namespace velkor::testexec
