// libFuzzer target for pasted curl commands: any text after "curl " gives a request or one
// message, never a crash, and every request it gives holds what an import must (import_check.hpp).
#include <cstddef>
#include <cstdint>
#include <string>

#include "import_check.hpp"
#include "requests/import/curl.hpp"
#include "requests/import/import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is copied so that a read past its end lands outside the heap block.
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (auto words = velkor::requests::split_curl_words(input)) {
    // Words come from the text with quotes and escapes taken out: every escape is at least as
    // long as the character it stands for, so the words together are never longer.
    std::size_t total = 0;
    for (const auto& w : *words) total += w.size();
    if (total > input.size()) __builtin_trap();
  }
  const std::string paste = input.starts_with("curl") ? input : "curl " + input;
  if (auto imported = velkor::requests::import_request(paste, std::nullopt))
    fuzz::check_imported(*imported);
  if (auto imported = velkor::requests::import_request(paste, std::string("https://a.test/")))
    fuzz::check_imported(*imported);
  return 0;
}
