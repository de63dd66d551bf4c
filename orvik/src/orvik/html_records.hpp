#pragma once
// The records of one reading of a page, shared by the main pass, the head readers, the
// JSON-LD mapping and the finishing step. All live for one call of derive_page.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvik/dom.hpp"
#include "orvik/html.hpp"
#include "orvik/json_ld.hpp"
#include "orvik/page_structure.hpp"

namespace velkor::orvik {

/// Meta key (byte for byte) to its content texts in document order.
using MetaIndex = std::unordered_map<std::string, std::vector<std::string>>;

/// The parsed document with its meta index.
struct ParsedPage {
  Document document;
  MetaIndex meta;
};

/// What the meta tags declare.
struct MetaTags {
  std::optional<std::uint64_t> duration_s;
  std::vector<std::string> tags;
  std::optional<std::string> og_type;  ///< ASCII lower-cased
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> og_url;  ///< only an absolute http or https address
  std::optional<std::string> site_name;
  std::optional<std::string> image;
  std::optional<std::string> lang;  ///< normalised
  std::optional<std::string> published;
  std::optional<std::string> modified;
  std::optional<std::string> author;
  std::optional<std::string> section;
  std::optional<std::string> video;
  std::optional<Price> price;
};

/// What the visible structure shows.
struct PageText {
  std::optional<std::string> h1;
  std::optional<std::string> body;  ///< Markdown of the chosen content element
  std::uint64_t paragraphs = 0;
  std::uint64_t paragraph_chars = 0;
  std::optional<std::string> time;
  std::optional<std::string> author;
  std::optional<std::string> body_source;  ///< "article" or "main"
  bool has_article = false;
  bool has_main = false;
  bool has_h1 = false;
  bool has_time = false;
};

/// The collected JSON-LD entities and how many blocks did not read.
struct JsonLdItems {
  std::vector<JsonLdItem> items;
  std::uint64_t unparseable = 0;
};

/// What the mapping and the readers are given; borrows the records of the reading.
struct DeriveContext {
  std::string domain;  ///< host without leading "www.", ASCII lower-cased; may be empty
  const ParsedPage& page;
  const MetaTags& meta;
  const PageText& text;
  const JsonLdItems& json_ld;
  const PageInput& input;
};

/// What one route of the main pass makes of the page.
struct PageDraft {
  std::optional<std::int64_t> ts;  ///< the page's own time
  PageKind fields;
  std::string label;
  std::string lead_signal;
  std::optional<std::string> lang;
};

}  // namespace velkor::orvik
