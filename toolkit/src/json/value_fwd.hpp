#pragma once
// The JSON value type by name only, for headers that pass values around without touching them.
#include <nlohmann/json_fwd.hpp>

namespace velkor::json {
/// A parsed JSON document: objects keep their keys sorted by byte order (one value per key),
/// numbers stay unsigned 64-bit, signed 64-bit or floating point as they were written.
using Value = nlohmann::json;
}  // namespace velkor::json
