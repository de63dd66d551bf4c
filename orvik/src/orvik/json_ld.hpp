#pragma once
// JSON-LD entities of a page: reading a block with a nesting cap, flattening blocks, graphs and
// main entities into one list of typed entities, classifying their types, choosing the one the
// page is about, and the readers that pull texts, URLs, names, objects and keywords out of a
// JSON-LD value.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velkor::orvik {

/// A JSON-LD block may nest arrays and objects this deep; a deeper block does not read.
inline constexpr std::size_t kMaxJsonLdDepth = 127;

/// The block as one strict JSON value, or absent when it is not JSON or nests too deep.
std::optional<nlohmann::json> parse_json_ld(std::string_view text);

/// One collected entity.
struct JsonLdItem {
  std::vector<std::string> types;  ///< bare schema.org names, in the order given
  nlohmann::json object;           ///< the entity's own object, without "@graph"
};

/// The content kinds the deriver maps, in the order the main-entity choice prefers them.
enum class EntityKind { article = 0, product = 1, media_item = 2, post = 3 };

/// The bare schema.org name of one "@type" text, or absent when nothing is left.
std::optional<std::string> schema_type_name(std::string_view type);

/// Appends the entities of a value: itself when it is a non-empty object, then its "@graph" at
/// any depth, then its "mainEntity" object (followed from depths 0 and 1 only).
void walk_json_ld(nlohmann::json value, std::vector<JsonLdItem>& items, unsigned depth);

/// The kind of a list of type names: the first family, in kind order, that holds any of them.
std::optional<EntityKind> entity_kind(const std::vector<std::string>& types);

/// A URL as two are compared for sameness: no fragment, trimmed, no trailing "/", ASCII lower.
std::string comparable_url(std::string_view url);

/// The chosen entity and its kind.
struct MainEntity {
  const JsonLdItem* item;
  EntityKind kind;
};
/// No entity of a known kind, but the first type name of an item that is not site furniture.
struct FallbackType {
  std::string name;
};
using MainEntityChoice = std::variant<std::monostate, MainEntity, FallbackType>;

/// The entity the page is about: the first of a known kind that names the page URL, else the
/// first by kind order then collection order; without one, a fallback type name, or nothing.
MainEntityChoice select_main_entity(const std::vector<JsonLdItem>& items,
                                    std::string_view page_url);

/// Readers of a value that may be missing (null pointer).
std::optional<std::string> json_text(const nlohmann::json* value);
std::optional<std::string> json_url(const nlohmann::json* value);
std::optional<std::string> json_name(const nlohmann::json* value);
std::vector<const nlohmann::json*> json_objects(const nlohmann::json* value);
std::vector<std::string> json_keywords(const nlohmann::json* value);

/// `json_number` of a value that may be missing.
std::optional<double> json_number_of(const nlohmann::json* value);

/// The value under `key` of an object, or null when it is no object or has no such key.
const nlohmann::json* json_get(const nlohmann::json* object, std::string_view key);

/// The non-empty lines of a text, each cleaned, with a blank line between them.
std::string paragraph_text(std::string_view text);

}  // namespace velkor::orvik
