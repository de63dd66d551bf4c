#include "capture/script.hpp"

#include <fmt/format.h>

#include "toolkit_assets.hpp"
#include "util/text.hpp"

namespace velkor::capture {

std::string_view capture_script_text() {
  return assets::capture_js();
}

std::string capture_script_source(std::string_view key, const CaptureConfig& config) {
  // A key that is not valid UTF-8 cannot be written as a JavaScript string faithfully.
  const std::string key_json =
      util::is_valid_utf8(key) ? util::json_quote_string(key) : std::string("\"__velkor_vadidu\"");
  const std::string settings =
      fmt::format(R"({{"bodies":{},"full":{},"slowApiMs":{},"streamIdleMs":{}}})",
                  config.bodies ? "true" : "false", config.full ? "true" : "false",
                  config.slowApiMs, config.streamIdleMs);
  // The carried script is the function of the key and the settings that the build joined; the
  // call handed to the page is what runs it, so the two always reach it.
  return fmt::format("{}({}, {});\n", capture_script_text(), key_json, settings);
}

}  // namespace velkor::capture
