/*
 * Reads the compound values that the mappers share: persons, offer prices, availability, tag lists
 * and paragraph texts. Each reader accepts the several shapes a page may use and reports an absent
 * value when the needed part is missing, so a caller can go on to its next source.
 */
#include "orvik/json_ld_values.hpp"

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "orvik/json_ld.hpp"
#include "orvik/text.hpp"
#include "orvik/unicode.hpp"

namespace velkor::orvik {

using nlohmann::json;

std::optional<Person> read_person(const json* value, bool with_handles) {
  if (!value) return std::nullopt;
  if (value->is_string()) {
    std::string name = collapse_whitespace(value->get_ref<const std::string&>());
    if (name.empty()) return std::nullopt;
    return person_from_name(std::move(name));
  }
  if (value->is_array()) {
    // Of several authors the first readable one is taken, and the rest are ignored.
    for (const auto& element : *value)
      if (auto person = read_person(&element, with_handles)) return person;
    return std::nullopt;
  }
  if (!value->is_object()) return std::nullopt;
  auto name = json_text(json_get(value, "name"));
  if (!name) return std::nullopt;
  Person person;
  auto id = json_url(json_get(value, "url"));
  if (!id) id = json_url(json_get(value, "@id"));
  // The id must be settled before the name is moved on the next line, because name_id needs the
  // text. json_url refuses an "@id" like "#me", so such a person gets an id made from the name.
  person.id = id ? std::move(*id) : name_id(*name);
  person.display_name = std::move(*name);
  if (with_handles) {
    person.handle = json_text(json_get(value, "alternateName"));
    if (!person.handle) person.handle = json_text(json_get(value, "identifier"));
  }
  person.avatar_url = json_url(json_get(value, "image"));
  return person;
}

std::optional<Price> read_offer_price(const json& offer) {
  const json* specification = json_get(&offer, "priceSpecification");
  // A specification of another shape is treated as missing, which spares the later steps a second
  // check.
  if (specification && !specification->is_object()) specification = nullptr;
  std::optional<double> amount;
  if (const json* price = json_get(&offer, "price")) {
    // An existing "price" key hides "lowPrice" even if its value is no number; then only the
    // specification can still supply the amount.
    amount = json_number(*price);
  } else if (const json* low = json_get(&offer, "lowPrice")) {
    amount = json_number(*low);
  }
  if (!amount && specification) {
    if (const json* price = json_get(specification, "price")) amount = json_number(*price);
  }
  if (!amount) return std::nullopt;
  // Amount and currency are looked up separately, so they may come from different levels. An
  // amount without a currency is no price.
  auto currency = json_text(json_get(&offer, "priceCurrency"));
  if (!currency && specification) currency = json_text(json_get(specification, "priceCurrency"));
  if (!currency) return std::nullopt;
  return Price{*amount, ascii_upper(*currency)};
}

std::optional<bool> read_availability(const json* value) {
  const auto text = json_text(value);
  if (!text) return std::nullopt;
  // Only the part after the last slash is compared, so the full schema URL and the bare "InStock"
  // read alike. Without a slash the whole text is used.
  const std::size_t slash = text->rfind('/');
  const std::string_view last = slash == std::string::npos
                                    ? std::string_view(*text)
                                    : std::string_view(*text).substr(slash + 1);
  for (std::string_view word : {"InStock", "PreSale", "PreOrder", "BackOrder", "OnlineOnly",
                                "InStoreOnly", "LimitedAvailability"})
    if (last == word) return true;
  for (std::string_view word : {"SoldOut", "OutOfStock", "Discontinued"})
    if (last == word) return false;
  // An unknown word means not stated, which keeps it apart from out of stock.
  return std::nullopt;
}

std::vector<std::string> dedupe_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& tag : tags) {
    if (out.size() == kMaxTags) break;
    // Lowercase forms are compared but the original is kept: "News", "news" leaves "News". Since
    // the cap looks at the output, repeated tags do not use it up.
    if (seen.insert(lowercase_full(tag)).second) out.push_back(tag);
  }
  return out;
}

std::vector<std::string> paragraph_texts(const Document& document, Node* root, Selector selector) {
  std::vector<std::string> out;
  for (Node* element : document.select_all(root, selector)) {
    std::string text = element_text(element);
    // Elements without text are dropped, so joining the results makes no empty paragraphs.
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

}  // namespace velkor::orvik
