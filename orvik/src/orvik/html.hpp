#pragma once
// Reading one web page's HTML as structured data: an article, product, media item, post or
// web page, from its JSON-LD, its OpenGraph and meta tags and its visible structure, with a
// record of how the reading was made. The entry point of the deriver.
#include <ada.h>

#include <cstdint>
#include <string>

#include "orvik/page_structure.hpp"

namespace velkor::orvik {

/// What the caller hands in.
struct PageInput {
  ada::url_aggregator page_url;  ///< absolute http or https with a host (the caller refuses others)
  std::string html;              ///< the page's HTML as the browser serialised it
  std::int64_t now_s = 0;        ///< time of the reading, Unix seconds
};

struct DeriveOptions {
  bool by_gateway = false;  ///< which side makes the record; false for the client
};

/// Reads the page. Never fails: every page, also an empty or broken text, yields a record.
/// Reads its input only and keeps nothing; safe to run on any thread, one page per call.
PageStructure derive_page(const DeriveOptions& options, const PageInput& input);

}  // namespace velkor::orvik
