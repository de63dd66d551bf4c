/*
 * Turns a Derivation into the JSON object that page_structure_to_json stores under "derived", and
 * builds the engine name written there.
 */
#include "orvik/mark.hpp"

#include <nlohmann/json.hpp>

namespace velkor::orvik {

const std::string& engine_name() {
  // Built once, on the first call; the reference handed out stays valid because the string lives
  // until the program ends.
  static const std::string name = std::string("orvik/") + VELKOR_VERSION;
  return name;
}

nlohmann::json source_tag(const Derivation& d) {
  nlohmann::json out = nlohmann::json::object();
  out["by"] = d.by == DerivedBy::gateway ? "gateway" : "client";
  out["from"] = d.from;
  switch (d.method) {
    case DeriveMethod::declared:
      out["method"] = "declared";
      break;
    case DeriveMethod::structure:
      out["method"] = "structure";
      break;
    case DeriveMethod::model:
      out["method"] = "model";
      break;
  }
  out["engine"] = engine_name();
  out["ts"] = d.ts;
  out["signals"] = d.signals;
  if (!d.synthesized.empty()) out["synthesized"] = d.synthesized;
  return out;
}

}  // namespace velkor::orvik
