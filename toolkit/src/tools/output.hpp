#pragma once
// What a tool hands back when it succeeds, and the one JSON value a script receives for it.
//
// A tool says what it has to say in one of ten shapes: a JSON value for a program, a
// page-controlled text with the label that names it, a note for the reader, images. The label
// reads as a noun phrase with the tab id in it ("the list of Velkor tabs (titles and URLs are
// page-controlled)") and never reaches a script; it is still built as each tool specifies,
// since the shape is the tool's contract with other readers.
//
//   co_return tools::LabelledValue{fmt::format("a check of tab {}", tab), std::move(value)};
//   co_return tools::Plain{json::Value{{"tabId", id}}};
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::tools {

/// A JSON value whose content the page controls, under the label that says so.
struct LabelledValue {
  std::string label;
  json::Value value;
};
/// A text (as a rule JSON text the tool wrote) with its label and a note (empty: none).
struct LabelledText {
  std::string label;
  std::string body;
  std::string note;
};
/// A text for a reader and the value a program reads.
struct LabelledTextValue {
  std::string label;
  std::string body;
  std::string note;
  json::Value value;
};
/// A label, a second short text ("script timeout") and a value.
struct TextPairValue {
  std::string label;
  std::string second;
  json::Value value;
};
/// A value that carries no page-controlled text.
struct Plain {
  json::Value value;
};
/// A one-line summary and a value.
struct TextValue {
  std::string summary;
  json::Value value;
};
/// A tool that ran but reports an unsuccessful outcome (the call itself succeeded).
struct Failure {
  std::string message;
  json::Value value;
};
/// One PNG image, and what it leaves out (empty: nothing).
struct Image {
  std::string png;
  std::string cut;
};
/// A labelled value with one PNG image.
struct LabelledValueImage {
  std::string label;
  std::string png;
  json::Value value;
};
/// Several PNG images and a value.
struct Images {
  std::vector<std::string> pngs;
  json::Value value;
};

/// What a successful tool gives: one of the ten shapes above (in this declaration order). Any
/// shape converts to it, so a handler can `co_return Plain{value};`.
struct ToolOutput {
  using Shape = std::variant<LabelledValue, LabelledText, LabelledTextValue, TextPairValue, Plain,
                             TextValue, Failure, Image, LabelledValueImage, Images>;

  ToolOutput() = default;
  // Shapes convert implicitly, so a handler's co_return names the shape alone.
  template <class S, class = std::enable_if_t<std::is_constructible_v<Shape, S&&> &&
                                              !std::is_same_v<std::decay_t<S>, ToolOutput>>>
  ToolOutput(S&& shape) : shape(std::forward<S>(shape)) {}

  Shape shape;
};

/// What every tool call gives: its output, or its error text (passed on unchanged by the
/// dispatcher and its callers: never wrapped, never clipped).
using ToolResult = Result<ToolOutput>;

/// The value a script receives for the output. Values pass unchanged; a LabelledText's body
/// is parsed as JSON (an object gets the note as "note", replacing one it had; any other
/// value drops the note; a body that is not JSON becomes {"text": body} with "note" when
/// there is one); a Failure becomes {"error": message}; an Image becomes {"bytes": n,
/// "note": …, "taken": true}, with "cut" when the picture leaves part out. Never fails.
json::Value tool_output_to_json(ToolOutput output);

}  // namespace velkor::tools
