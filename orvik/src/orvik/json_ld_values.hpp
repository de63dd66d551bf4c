#pragma once
// Readers of schema.org values: a person, an offer's price, an availability, a tag list cut to
// its distinct first twenty, and the paragraph texts of an HTML fragment.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "orvik/dom.hpp"
#include "orvik/page_structure.hpp"

namespace velkor::orvik {

/// At most this many tags stay in a record.
inline constexpr std::size_t kMaxTags = 20;

/// A person or organisation from a name, an object with "name", or the first array element
/// that is one. With `with_handles`, an object's "alternateName" or "identifier" is its handle.
std::optional<Person> read_person(const nlohmann::json* value, bool with_handles);

/// The offer's amount and currency ("price", else "lowPrice", else the "priceSpecification"
/// object's); absent without both. The currency comes out upper-cased.
std::optional<Price> read_offer_price(const nlohmann::json& offer);

/// In stock (true), not in stock (false), or not stated, from a schema.org availability.
std::optional<bool> read_availability(const nlohmann::json* value);

/// The first 20 tags whose lower-case forms differ, in order of first appearance.
std::vector<std::string> dedupe_tags(const std::vector<std::string>& tags);

/// The non-empty `element_text` of every element below `root` that matches, in document order.
std::vector<std::string> paragraph_texts(const Document& document, Node* root, Selector selector);

}  // namespace velkor::orvik
