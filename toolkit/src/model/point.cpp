/*
 * Maps Point to its JSON record and reads an optional one from a reader or from a parsed value.
 * Both readers use the same table.
 */
#include "model/point.hpp"

#include "json/record.hpp"

namespace velkor::model {

namespace {

// The order matters twice: it is the written key order, and the array form assigns numbers by
// position.
constexpr auto point_json = json::record<Point>(
    "Point",  //
    json::field("x", &Point::x), json::field("y", &Point::y), json::field("vw", &Point::vw),
    json::field("vh", &Point::vh), json::field("bw", &Point::bw).defaulted(),
    json::field("bh", &Point::bh).defaulted(), json::field("bx", &Point::bx).defaulted(),
    json::field("by", &Point::by).defaulted());

}  // namespace

VELKOR_JSON_RECORD_DEFINE(Point, point_json)

json::Expected<std::optional<Point>> read_point_from_json(json::Reader& reader) {
  return json::read<std::optional<Point>>(reader);
}

Result<std::optional<Point>> read_point_from_value(const json::Value& value) {
  return json::from_value<std::optional<Point>>(value);
}

}  // namespace velkor::model
