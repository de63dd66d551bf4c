#pragma once
// The page's main JSON-LD entity made into a draft of its kind: what the entity states wins,
// the meta tags and the page text fill what it leaves open, field by field.
#include <cstdint>
#include <optional>
#include <string>

#include "orvik/html_records.hpp"

namespace velkor::orvik {

/// The draft, or absent when the entity lacks what its kind cannot do without (an article's
/// title, a product's name, a media item's title, a post's body).
std::optional<PageDraft> map_json_ld_record(const JsonLdItem& entity, EntityKind kind,
                                            const DeriveContext& context);

/// The product's fields, or absent without a name.
std::optional<ProductFields> map_json_ld_product(const JsonLdItem& entity,
                                                 const DeriveContext& context);

/// A product's label: the title, and with a price " — ", the amount and the currency.
std::string product_label(const std::string& title, const std::optional<Price>& price);

/// A whole number of 0 or more as a count (capped at the largest); absent otherwise.
std::optional<std::uint64_t> json_count(const nlohmann::json* value);

}  // namespace velkor::orvik
