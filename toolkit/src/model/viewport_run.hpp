#pragma once
// The viewport a run was replayed in and how the engine applied it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"
#include "model/report_enums.hpp"

namespace velkor::model {

/// The page's own measurement of its viewport.
struct Measured {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double dpr = 0;

  bool operator==(const Measured&) const = default;
};
VELKOR_JSON_RECORD(Measured);

struct Emulation {
  EmulationState size = EmulationState::emulated;
  EmulationState dpr = EmulationState::emulated;
  EmulationState touch = EmulationState::emulated;
  std::optional<EmulationState> userAgent;
  std::optional<Measured> measured;
  std::vector<std::string> notes;

  bool operator==(const Emulation&) const = default;
};
VELKOR_JSON_RECORD(Emulation);

/// The viewport a run asked for: a preset or the width, height, ratio and touch given.
struct ViewportSpec {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double dpr = 1;
  bool touch = false;
  std::optional<std::string> userAgent;

  bool operator==(const ViewportSpec&) const = default;
};
VELKOR_JSON_RECORD(ViewportSpec);

/// The report's "viewport": the viewport's fields at the record's own level, then "emulation".
/// Read from an object only.
struct ViewportRun {
  ViewportSpec spec;
  Emulation emulation;

  bool operator==(const ViewportRun&) const = default;
};
VELKOR_JSON_RECORD(ViewportRun);

/// "{name} {w}x{h} @{ratio}x" and " touch" when touch is on; a whole ratio has no decimals.
std::string viewport_label(const ViewportSpec& viewport);

/// "size {}, dpr {}, touch {}" [", userAgent {}"] [" (page: {w}x{h} @{dpr}x)"].
std::string emulation_label(const Emulation& emulation);

}  // namespace velkor::model
