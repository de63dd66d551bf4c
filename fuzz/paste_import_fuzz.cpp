// libFuzzer target for pasted JSON (HAR logs and entries, request objects, bare bodies): any text
// gives a request or one message, never a crash; a HAR log read in one pass gives the same answer
// as the whole parsed value; every request holds what an import must (import_check.hpp).
#include <cstddef>
#include <cstdint>
#include <string>

#include "import_check.hpp"
#include "json/value.hpp"
#include "requests/import/import.hpp"
#include "requests/import/json_paste.hpp"
#include "util/text.hpp"

namespace {

std::string answer(const velkor::Result<velkor::requests::ImportedRequest>& r) {
  if (!r) return "error: " + r.error().text();
  return velkor::model::saved_request_file_text(r->request) +
         std::to_string(r->variables_to_define.size()) + std::to_string(r->notes.size()) +
         std::to_string(r->missing.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (!velkor::util::is_valid_utf8(input)) return 0;
  auto streamed = velkor::requests::import_json_text(input, std::nullopt);
  if (streamed) fuzz::check_imported(*streamed);
  auto whole = velkor::json::parse(input);
  if (!whole) {
    if (streamed || streamed.error().text() != "not a curl command and not valid JSON")
      __builtin_trap();
  } else if (answer(streamed) !=
             answer(velkor::requests::import_json_value(*whole, std::nullopt))) {
    __builtin_trap();
  }
  if (auto imported = velkor::requests::import_request(input, std::string("http://127.0.0.1:8080")))
    fuzz::check_imported(*imported);
  return 0;
}
