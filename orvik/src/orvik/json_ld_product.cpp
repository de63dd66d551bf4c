/*
 * Builds product fields from a JSON-LD entity, together with the label and count helpers declared
 * for the mapping. One offer is picked at the start and supplies price, availability and seller,
 * while the variants are read first so that they can fill in price and stock. Ratings may come
 * from another item of the page, and image and description fall back to the meta tags. Only a
 * missing name makes the product absent; other gaps leave their field empty.
 */
#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "orvik/json_ld_map.hpp"
#include "orvik/json_ld_values.hpp"
#include "orvik/text.hpp"

namespace velkor::orvik {
namespace {

using nlohmann::json;

// Both caps bound what one page can add to a record; entries past them are dropped in document
// order.
constexpr std::size_t kMaxVariants = 50;
constexpr std::size_t kMaxImages = 10;

// An object's offer: "offers" itself when it is an object, else its first object element.
const json* offer_of(const json* object) {
  const json* offers = json_get(object, "offers");
  if (!offers) return nullptr;
  if (offers->is_object()) return offers;
  if (offers->is_array()) {
    for (const auto& element : *offers)
      if (element.is_object()) return &element;
  }
  return nullptr;
}

// Three outcomes: in stock, out of stock, or not stated. A missing offer counts as not stated.
std::optional<bool> offer_availability(const json* offer) {
  return offer ? read_availability(json_get(offer, "availability")) : std::nullopt;
}

ProductVariant read_variant(const json* object) {
  ProductVariant v;
  v.name = json_text(json_get(object, "name"));
  v.sku = json_text(json_get(object, "sku"));
  const json* offer = offer_of(object);
  if (offer) v.price = read_offer_price(*offer);
  v.in_stock = offer_availability(offer);
  return v;
}

// The entity's own rating comes first, then the first item in collection order that has one as an
// object. The pointer leads into the entity or the context.
const json* rating_source(const JsonLdItem& entity, const DeriveContext& context) {
  const json* own = json_get(&entity.object, "aggregateRating");
  if (own && own->is_object()) return own;
  for (const auto& item : context.json_ld.items) {
    const json* rating = json_get(&item.object, "aggregateRating");
    if (rating && rating->is_object()) return rating;
  }
  return nullptr;
}

std::vector<std::string> read_images(const json* image) {
  std::vector<std::string> images;
  if (image && image->is_array()) {
    for (const auto& element : *image) {
      // The cap counts URLs taken, so elements that yield none do not use up a place.
      if (images.size() == kMaxImages) break;
      if (auto url = json_url(&element)) images.push_back(std::move(*url));
    }
  } else if (auto url = json_url(image)) {
    images.push_back(std::move(*url));
  }
  return images;
}

}  // namespace

std::optional<std::uint64_t> json_count(const json* value) {
  if (!value) return std::nullopt;
  const auto number = json_number(*value);
  // NaN and the infinities are ruled out before the value is truncated and compared. 12.5 and -1
  // are no counts, while 12.0 is 12.
  if (!number || std::isnan(*number) || std::isinf(*number) || *number < 0 ||
      std::trunc(*number) != *number)
    return std::nullopt;
  // The constant is 2^64, one more than the largest result. Converting a double that large to the
  // integer type is undefined, so the cap has to come before the cast.
  if (*number >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(*number);
}

std::string product_label(const std::string& title, const std::optional<Price>& price) {
  if (!price) return title;
  const double v = price->value;
  // Whole amounts without decimals; anything with a fraction (also inf and NaN) with two.
  const bool fractional = !(v - std::trunc(v) == 0);
  // 20 becomes "20" and 19.5 becomes "19.50".
  const std::string amount = fractional ? fmt::format("{:.2f}", v) : fmt::format("{:.0f}", v);
  return fmt::format("{} \xE2\x80\x94 {} {}", title, amount, price->currency);
}

std::optional<ProductFields> map_json_ld_product(const JsonLdItem& entity,
                                                 const DeriveContext& context) {
  const json* object = &entity.object;
  auto name = json_text(json_get(object, "name"));
  if (!name) return std::nullopt;
  ProductFields f;
  const json* offer = offer_of(object);

  const auto variants = json_objects(json_get(object, "hasVariant"));
  f.variants.reserve(std::min(variants.size(), kMaxVariants));
  for (const json* v : variants) {
    if (f.variants.size() == kMaxVariants) break;
    f.variants.push_back(read_variant(v));
  }

  if (offer) f.price = read_offer_price(*offer);
  // The first variant with a price supplies it, and the loop ends at once when the offer already
  // gave one.
  for (const auto& v : f.variants) {
    if (f.price) break;
    f.price = v.price;
  }
  if (!f.price) f.price = context.meta.price;

  f.in_stock = offer_availability(offer);
  if (!f.in_stock) {
    for (const auto& v : f.variants) {
      // Variants that state nothing are skipped, so silence is not read as sold out. One variant
      // in stock is enough: not stated, false, true gives true, while a list without any statement
      // leaves the field absent.
      if (!v.in_stock) continue;
      f.in_stock = f.in_stock.value_or(false) || *v.in_stock;
    }
  }

  if (const json* rating = rating_source(entity, context)) {
    f.rating = json_number_of(json_get(rating, "ratingValue"));
    // The presence of "reviewCount" decides which key is read; "ratingCount" serves only when the
    // other key is missing.
    f.review_count = json_get(rating, "reviewCount") ? json_count(json_get(rating, "reviewCount"))
                                                     : json_count(json_get(rating, "ratingCount"));
  }

  f.images = read_images(json_get(object, "image"));
  if (f.images.empty() && context.meta.image) f.images.push_back(*context.meta.image);

  std::vector<std::string> tags = json_keywords(json_get(object, "keywords"));
  if (auto category = json_text(json_get(object, "category"))) tags.push_back(std::move(*category));
  f.tags = dedupe_tags(tags);

  f.title = std::move(*name);
  f.description = json_text(json_get(object, "description"));
  if (!f.description) f.description = context.meta.description;

  if (const json* seller = offer ? json_get(offer, "seller") : nullptr) {
    if (auto seller_name = json_name(seller)) {
      auto id = json_url(seller);
      // Braces evaluate their items from left to right, so name_id reads the seller's name before
      // the second item moves it away. Parentheses would not promise that order.
      f.seller = Seller{id ? std::move(*id) : name_id(*seller_name), std::move(*seller_name)};
    }
  }
  return f;
}

}  // namespace velkor::orvik
