/*
 * Turns whichever shape a tool returned into the one JSON value a script gets. Three shapes are
 * rebuilt by hand; the others give up their `value` member, and labels are dropped. The output is
 * taken by value, so its strings and JSON can be moved out.
 */
#include "tools/output.hpp"

#include "json/value.hpp"

namespace velkor::tools {
namespace {

constexpr std::string_view kImageNote =
    "images cannot pass through a script: call the screenshot tool directly to see it";

json::Value labelled_text_to_json(LabelledText& text) {
  auto parsed = json::parse(text.body);
  if (parsed && parsed->is_object()) {
    if (!text.note.empty()) (*parsed)["note"] = std::move(text.note);
    return std::move(*parsed);
  }
  // This tests that the parse succeeded, not the value: a body of `null` returns JSON null here.
  if (parsed) return std::move(*parsed);
  json::Value out = json::Value::object();
  out["text"] = std::move(text.body);
  if (!text.note.empty()) out["note"] = std::move(text.note);
  return out;
}

}  // namespace

json::Value tool_output_to_json(ToolOutput output) {
  return std::visit(
      [](auto& shape) -> json::Value {
        using Shape = std::decay_t<decltype(shape)>;
        if constexpr (std::is_same_v<Shape, LabelledText>) {
          return labelled_text_to_json(shape);
        } else if constexpr (std::is_same_v<Shape, Failure>) {
          return json::Value{{"error", std::move(shape.message)}};
        } else if constexpr (std::is_same_v<Shape, Image>) {
          json::Value out{{"bytes", shape.png.size()}, {"note", kImageNote}, {"taken", true}};
          if (!shape.cut.empty()) out["cut"] = std::move(shape.cut);
          return out;
        } else {
          // A new shape needs a `value` member or a branch of its own.
          return std::move(shape.value);
        }
      },
      output.shape);
}

}  // namespace velkor::tools
