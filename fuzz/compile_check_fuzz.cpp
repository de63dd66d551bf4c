// Feeds arbitrary bytes to the compile check: it must answer (compiles, or a reason) for every
// text, within its own limits, without crashing or leaking.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sandbox/compile_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  (void)velkor::sandbox::check_script_compiles(script);
  return 0;
}
