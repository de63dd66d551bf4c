#pragma once
// Small readers of a parsed page: selector queries, meta values, title, canonical link,
// language, description, source site, signal texts, and the web-page reading of a page.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/html_records.hpp"

namespace velkor::orvik {

/// Every element of the document that matches, in document order.
std::vector<Node*> select_all(const ParsedPage& page, Selector selector);

/// The texts stored under the meta key; empty when the key is unknown.
const std::vector<std::string>& meta_values(const ParsedPage& page, std::string_view key);

/// The first text under the meta key.
std::optional<std::string> meta_value(const ParsedPage& page, std::string_view key);

std::optional<std::string> head_title(const ParsedPage& page);

/// The first canonical link's address, only when absolute http or https.
std::optional<std::string> canonical_link(const ParsedPage& page);

/// The document element's language, normalised.
std::optional<std::string> html_lang(const ParsedPage& page);

/// The meta description, else og:description.
std::optional<std::string> page_description(const ParsedPage& page, const MetaTags& meta);

/// The declared language (a JSON value), else the document's, else og:locale.
std::optional<std::string> record_lang(const ParsedPage& page, const MetaTags& meta,
                                       const nlohmann::json* declared);

/// The source site of an article: the domain, named by the publisher, og:site_name or domain.
SourceSite source_site(const DeriveContext& context, const nlohmann::json* publisher);

/// "prefix:slug", the slug the detail's letters, digits, "-", "." and "_", at most 48 in all.
std::string signal_text(std::string_view prefix, std::string_view detail);

/// The page read as a plain web page.
PageDraft web_page_draft(const DeriveContext& context, std::string lead_signal);

}  // namespace velkor::orvik
