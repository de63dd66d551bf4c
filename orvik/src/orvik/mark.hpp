#pragma once
// The provenance of a page record: which side made it, from which address, how, when, and
// from which signals; and which fields the deriver filled in itself.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace velkor::orvik {

/// How a record's fields were obtained.
enum class DeriveMethod : std::uint8_t {
  declared = 0,   ///< from the page's declared data (JSON-LD, OpenGraph)
  structure = 1,  ///< from the page's HTML structure
  model = 2,
};

/// Which side made a record.
enum class DerivedBy : std::uint8_t { client, gateway };

struct Derivation {
  std::string from;                      ///< the page address that was read
  std::vector<std::string> signals;      ///< lead signal first
  std::vector<std::string> synthesized;  ///< JSON paths the deriver filled in itself
  std::int64_t ts = 0;                   ///< time of the reading, Unix seconds
  DerivedBy by = DerivedBy::client;
  DeriveMethod method = DeriveMethod::declared;
};

/// "orvik/" and the program's version.
const std::string& engine_name();

/// The `derived` object of a record (keys sorted); `synthesized` only when not empty.
nlohmann::json source_tag(const Derivation& derivation);

}  // namespace velkor::orvik
