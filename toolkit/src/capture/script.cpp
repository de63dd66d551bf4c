#include "capture/script.hpp"

#include <fmt/format.h>

#include "toolkit_assets.hpp"
#include "util/text.hpp"

namespace velkor::capture {

namespace {

void replace_first(std::string& text, std::string_view needle, std::string_view with) {
  const std::size_t at = text.find(needle);
  if (at != std::string::npos) text.replace(at, needle.size(), with);
}

}  // namespace

std::string_view capture_script_text() {
  return assets::capture_js();
}

std::string capture_script_source(std::string_view key, const CaptureConfig& config) {
  std::string script(capture_script_text());
  // A key that is not valid UTF-8 cannot be written as a JavaScript string faithfully.
  const std::string key_json =
      util::is_valid_utf8(key) ? util::json_quote_string(key) : std::string("\"__velkor_vadidu\"");
  const std::string settings =
      fmt::format(R"({{"bodies":{},"full":{},"slowApiMs":{},"streamIdleMs":{}}})",
                  config.bodies ? "true" : "false", config.full ? "true" : "false",
                  config.slowApiMs, config.streamIdleMs);
  replace_first(script, "const KEY = __VELKOR_VADIDU_KEY__;", "const KEY = " + key_json + ";");
  replace_first(script, "const CFG = __VELKOR_VADIDU_CFG__;", "const CFG = " + settings + ";");
  return script;
}

}  // namespace velkor::capture
