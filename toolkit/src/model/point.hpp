#pragma once
// Where an action's target stood on the page when the test executor marked it.
#include <optional>

#include "json/record_fwd.hpp"
#include "util/result.hpp"

namespace velkor::model {

/// The centre of the target element's box, the viewport's size and the box itself, in CSS
/// pixels. All numbers are floating point, also where the page gave whole numbers.
struct Point {
  double x = 0;              ///< centre, from the viewport's left edge
  double y = 0;              ///< centre, from the viewport's top edge
  double vw = 0;             ///< viewport width
  double vh = 0;             ///< viewport height
  std::optional<double> bw;  ///< box width
  std::optional<double> bh;  ///< box height
  std::optional<double> bx;  ///< box left edge
  std::optional<double> by;  ///< box top edge

  friend bool operator==(const Point&, const Point&) = default;
};

/// JSON record "Point": keys "x", "y", "vw", "vh" (required numbers), then "bw", "bh", "bx",
/// "by" (absent or null: none; left out when none). Array form [x, y, vw, vh, bw, bh, bx, by].
VELKOR_JSON_RECORD(Point);

/// Reads an optional point at the cursor: null gives none; an object or array gives the point.
json::Expected<std::optional<Point>> read_point_from_json(json::Reader& reader);
/// The same from a JSON value.
Result<std::optional<Point>> read_point_from_value(const json::Value& value);

}  // namespace velkor::model
