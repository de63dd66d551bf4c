// libFuzzer target for the page deriver: any bytes, read as a page's HTML under one of a few
// page addresses, must give a record whose JSON form writes out (so every text in it is valid
// UTF-8), never a crash, a hang or a deep stack.
#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "orvik/html.hpp"

namespace {

// The first byte picks the page address, so the video and canonical rules see varied hosts.
const std::array<ada::url_aggregator, 4>& addresses() {
  static const std::array<ada::url_aggregator, 4> list = {
      *ada::parse<ada::url_aggregator>("https://news.example/a/b?c=1#d"),
      *ada::parse<ada::url_aggregator>("https://www.youtube.com/watch?v=dQw4w9WgXcQ"),
      *ada::parse<ada::url_aggregator>("http://www.www.shop.example/p/1"),
      *ada::parse<ada::url_aggregator>("https://tube.example.org/w/2ZTnbZHhqo9gW8ppvsjDHg"),
  };
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using namespace velkor::orvik;
  const PageInput input{addresses()[data[0] % 4],
                        std::string(reinterpret_cast<const char*>(data + 1), size - 1), 1700000000};
  const PageStructure record = derive_page(DeriveOptions{}, input);
  // dump() throws on invalid UTF-8; an escaping exception ends the run as a finding.
  const std::string text = page_structure_to_json(record).dump();
  if (text.empty()) __builtin_trap();
  return 0;
}
