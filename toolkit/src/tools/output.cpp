#include "tools/output.hpp"

#include "json/value.hpp"

namespace velkor::tools {
namespace {

constexpr std::string_view kImageNote =
    "images cannot pass through a script: call the screenshot tool directly to see it";

nlohmann::json labelled_text_to_json(LabelledText& text) {
  auto parsed = json::parse(text.body);
  if (parsed && parsed->is_object()) {
    if (!text.note.empty()) (*parsed)["note"] = std::move(text.note);
    return std::move(*parsed);
  }
  if (parsed) return std::move(*parsed);
  nlohmann::json out = nlohmann::json::object();
  out["text"] = std::move(text.body);
  if (!text.note.empty()) out["note"] = std::move(text.note);
  return out;
}

}  // namespace

nlohmann::json tool_output_to_json(ToolOutput output) {
  return std::visit(
      [](auto& shape) -> nlohmann::json {
        using Shape = std::decay_t<decltype(shape)>;
        if constexpr (std::is_same_v<Shape, LabelledText>) {
          return labelled_text_to_json(shape);
        } else if constexpr (std::is_same_v<Shape, Failure>) {
          return nlohmann::json{{"error", std::move(shape.message)}};
        } else if constexpr (std::is_same_v<Shape, Image>) {
          nlohmann::json out{{"bytes", shape.png.size()}, {"note", kImageNote}, {"taken", true}};
          if (!shape.cut.empty()) out["cut"] = std::move(shape.cut);
          return out;
        } else {
          return std::move(shape.value);
        }
      },
      output.shape);
}

}  // namespace velkor::tools
