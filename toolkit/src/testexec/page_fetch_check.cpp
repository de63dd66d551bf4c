/*
 * Reads the method, the absolute URL and the presence of a body out of a fetch call's JSON
 * arguments, and gives no value as soon as one of them cannot be read.
 */
#include "testexec/page_fetch_check.hpp"

#include <ada.h>

#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::testexec {

std::optional<PageFetchTarget> read_page_fetch_target(const json::Value& args,
                                                      std::string_view tab_url) {
  if (!args.is_object()) return std::nullopt;
  PageFetchTarget out;
  out.method = "GET";
  if (const auto it = args.find("method"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    out.method = util::ascii_upper(util::trim_white_space(it->get_ref<const std::string&>()));
  }
  const auto url = args.find("url");
  if (url == args.end() || !url->is_string()) return std::nullopt;
  // The tab's URL must parse even when url is absolute. A relative "/api/items" takes its scheme
  // and host from it.
  auto base = ada::parse<ada::url_aggregator>(tab_url);
  if (!base) return std::nullopt;
  auto resolved = ada::parse<ada::url_aggregator>(url->get_ref<const std::string&>(), &*base);
  if (!resolved) return std::nullopt;
  out.url = std::string(resolved->get_href());
  const auto body = args.find("body");
  // An empty string still counts as a body.
  out.has_body = body != args.end() && !body->is_null();
  return out;
}

}  // namespace velkor::testexec
