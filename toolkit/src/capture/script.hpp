#pragma once
// The capture script as it is installed in a page: the carried script called with the page key
// under which it publishes its object and its settings.
#include <cstdint>
#include <string>
#include <string_view>

namespace velkor::capture {

/// The settings of the capture script.
struct CaptureConfig {
  bool bodies = false;  ///< keep request and response bodies
  bool full = true;     ///< keep the logs and pending requests; false keeps errors and navigations
  std::uint32_t slowApiMs = 1500;  ///< a request slower than this is a "slow" error
  /// How long a streamed fetch body the page does not read is kept open for the stream
  /// recorder; 0 is the script's own 30 s.
  std::uint32_t streamIdleMs = 0;
};

/// The capture script as the program carries it (opens with "/*velkor-vadidu:capture*/"): a
/// function of the page key and the settings, which runs nothing until it is called.
std::string_view capture_script_text();

/// The text to install: the carried function called with the key's JSON string and the
/// settings' compact JSON.
std::string capture_script_source(std::string_view key, const CaptureConfig& config);

}  // namespace velkor::capture
