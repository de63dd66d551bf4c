#pragma once
// What the deriver knows about one page: its kind with that kind's fields, identity, label,
// language, time, canonical address and provenance; and the record's JSON form.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvik/mark.hpp"

namespace velkor::orvik {

/// An author or creator.
struct Person {
  std::string id;  ///< a profile address, or `name_id` of the name
  std::string display_name;
  std::optional<std::string> handle;
  std::optional<std::string> avatar_url;
};

/// The site an article comes from.
struct SourceSite {
  std::string id;
  std::string name;
  std::optional<std::string> domain;
};

struct Price {
  double value = 0;
  std::string currency;
};

struct Seller {
  std::string id;
  std::string name;
};

struct ProductVariant {
  std::optional<std::string> name;
  std::optional<std::string> sku;
  std::optional<Price> price;
  std::optional<bool> in_stock;
};

struct ArticleFields {
  std::string title;
  std::optional<std::string> summary;
  std::optional<std::string> body_md;
  std::optional<Person> author;
  std::optional<std::int64_t> published_ts;
  std::optional<std::int64_t> updated_ts;
  std::optional<std::string> section;
  std::vector<std::string> tags;
  std::optional<std::uint64_t> read_time_s;
  std::optional<std::string> image_url;
  std::optional<SourceSite> source;
};

struct ProductFields {
  std::string title;
  std::optional<std::string> description;
  std::optional<Price> price;
  std::optional<Seller> seller;
  std::vector<std::string> images;
  std::optional<double> rating;
  std::optional<std::uint64_t> review_count;
  std::optional<bool> in_stock;
  std::vector<ProductVariant> variants;
  std::vector<std::string> tags;
};

struct MediaItemFields {
  std::string title;
  std::optional<std::string> description;
  std::optional<Person> creator;
  std::optional<std::uint64_t> duration_s;
  std::optional<std::string> thumbnail_url;
  std::optional<std::int64_t> release_ts;
  std::optional<std::string> embed_url;
  std::optional<double> rating;
};

struct PostFields {
  std::string body;
  std::optional<Person> author;
  std::optional<std::uint64_t> likes;
  std::optional<std::uint64_t> reposts;
  std::optional<std::uint64_t> replies_count;
  std::vector<std::string> tags;
  std::optional<std::string> image_url;
};

struct WebPageFields {
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> site_name;
  std::optional<std::string> domain;
  std::optional<std::string> image_url;
};

/// The kind of a page with the fields of that kind.
using PageKind =
    std::variant<ArticleFields, ProductFields, MediaItemFields, PostFields, WebPageFields>;

struct PageStructure {
  PageKind kind = WebPageFields{};
  std::string id;  ///< the canonical address, as `canonical_url`
  std::int64_t ts = 0;
  std::string label;  ///< at most 120 characters
  std::optional<std::string> lang;
  std::string canonical_url;
  Derivation derived;
};

/// The record as one JSON object whose keys sort at every level; optional fields and empty
/// lists are left out, a number that is not finite is null. Never fails.
nlohmann::json page_structure_to_json(const PageStructure& page);

}  // namespace velkor::orvik
