// libFuzzer target for the JSON text reader: any bytes must give a value or an error, never a
// crash or a read past the input, and whatever reads must write back to text that reads the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "model/git_state.hpp"
#include "model/point.hpp"

namespace fuzz {

enum class Kind { first, second, third };
VELKOR_JSON_ENUM(Kind);
VELKOR_JSON_ENUM_DEFINE(Kind, "first", "second", "third")

struct Part {
  std::string name;
  std::uint32_t width = 0;
  friend bool operator==(const Part&, const Part&) = default;
};
VELKOR_JSON_RECORD(Part);

struct Doc {
  Part part;
  std::vector<velkor::model::Point> points;
  std::optional<velkor::model::GitState> git;
  std::optional<Kind> kind;
  std::int64_t ts = 0;
  std::uint64_t ms = 0;
  double ratio = 0;
  bool ok = false;
  velkor::json::Value extra;
  std::map<std::string, std::string> vars;
  friend bool operator==(const Doc&, const Doc&) = default;
};
VELKOR_JSON_RECORD(Doc);

namespace json = velkor::json;

namespace {
constexpr auto part_json = json::record<Part>("Part", json::field("name", &Part::name),
                                              json::field("width", &Part::width).defaulted());
constexpr auto doc_json = json::record<Doc>(
    "Doc", json::flatten(&Doc::part), json::field("points", &Doc::points).defaulted(),
    json::field("git", &Doc::git).defaulted(), json::field("kind", &Doc::kind).defaulted(),
    json::field("ts", &Doc::ts).defaulted(), json::field("ms", &Doc::ms).defaulted(),
    json::field("ratio", &Doc::ratio).defaulted(), json::field("ok", &Doc::ok),
    json::field("extra", &Doc::extra).defaulted(), json::field("vars", &Doc::vars).defaulted());
}  // namespace

VELKOR_JSON_RECORD_DEFINE(Part, part_json)
VELKOR_JSON_RECORD_DEFINE(Doc, doc_json)

// Reading what was written must give the same thing; anything else is a fault in one of them.
template <class T>
void check_round_trip(std::string_view text) {
  auto first = json::from_text<T>(text);
  // Without a key given twice, the text reader and the value reader accept the same documents.
  if (auto strict = json::parse(text, json::DuplicateKeys::refuse)) {
    if (first.has_value() != json::from_value<T>(*strict).has_value()) __builtin_trap();
  }
  if (!first) return;
  for (auto style : {json::Style::compact, json::Style::pretty}) {
    const std::string written = json::to_text(*first, style);
    auto again = json::from_text<T>(written);
    if (!again || json::to_text(*again, style) != written) __builtin_trap();
  }
  auto from_value = json::from_value<T>(json::to_value(*first));
  if (!from_value) __builtin_trap();
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is copied so that a read past its end lands outside the heap block.
  const std::string input(reinterpret_cast<const char*>(data), size);
  namespace json = velkor::json;

  for (auto duplicates : {json::DuplicateKeys::last_wins, json::DuplicateKeys::refuse}) {
    auto value = json::parse(input, duplicates);
    if (!value) continue;
    const std::string compact = json::dump(*value);
    auto again = json::parse(compact);
    if (!again || json::dump(*again) != compact) __builtin_trap();
    if (json::dump(json::parse(json::dump(*value, json::Style::pretty)).value()) != compact) {
      __builtin_trap();
    }
  }
  {
    json::Reader reader(input);
    if (reader.skip_value()) (void)reader.end();
  }
  fuzz::check_round_trip<fuzz::Doc>(input);
  fuzz::check_round_trip<std::vector<velkor::model::GitState>>(input);
  fuzz::check_round_trip<std::optional<velkor::model::Point>>(input);
  fuzz::check_round_trip<fuzz::Kind>(input);
  return 0;
}
