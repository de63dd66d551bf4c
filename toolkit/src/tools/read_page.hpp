#pragma once
// read_page: a tab's page read as content rather than as controls. The deriver's record of the
// page comes first (article, product, media item, post or web page); the reader library's
// article and the page's readable text, headings and links join it.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "json/value_fwd.hpp"
#include "tools/dispatch.hpp"
#include "util/result.hpp"

namespace velkor::tools {

/// The page structure of `html` served at `url`, as the deriver's JSON record stamped with
/// `now_s` (Unix seconds). Fails with "not an absolute http(s) URL: {url}" unless `url` is an
/// http or https address with a host. CPU work: run it on the blocking pool.
[[nodiscard]] Result<json::Value> read_page_structure(std::string_view url, std::string html,
                                                      std::int64_t now_s);
/// The same, stamped with the wall clock's whole seconds (0 before the epoch).
[[nodiscard]] Result<json::Value> read_page_structure(std::string_view url, std::string html);

void register_read_page_tool(ToolRegistry& registry);

}  // namespace velkor::tools
