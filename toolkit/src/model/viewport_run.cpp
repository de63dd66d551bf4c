/*
 * Maps a run's viewport and its emulation to JSON and renders both as one-line labels. The
 * report's record is built from the smaller ones: ViewportRun lifts the fields of ViewportSpec to
 * its own level and nests Emulation, which in turn nests Measured. The label functions read the
 * structs directly, without the JSON.
 */
#include "model/viewport_run.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "json/record.hpp"

namespace velkor::model {
namespace {

constexpr auto measured_json = json::record<Measured>(
    "Measured", json::field("width", &Measured::width), json::field("height", &Measured::height),
    json::field("dpr", &Measured::dpr));

constexpr auto emulation_json = json::record<Emulation>(
    "Emulation", json::field("size", &Emulation::size), json::field("dpr", &Emulation::dpr),
    json::field("touch", &Emulation::touch),
    json::field("userAgent", &Emulation::userAgent).defaulted(),
    json::field("measured", &Emulation::measured).defaulted(),
    json::field("notes", &Emulation::notes).defaulted().omit_empty());

// Flattened into ViewportRun, so these keys share one object with "emulation" and none may take
// that name. dpr and touch recur in Emulation without a clash because that record is nested.
constexpr auto viewport_spec_json = json::record<ViewportSpec>(
    "ViewportSpec", json::field("name", &ViewportSpec::name),
    json::field("width", &ViewportSpec::width), json::field("height", &ViewportSpec::height),
    json::field("dpr", &ViewportSpec::dpr), json::field("touch", &ViewportSpec::touch),
    json::field("userAgent", &ViewportSpec::userAgent).defaulted());

// The viewport's fields are read after the object, from the members `emulation` left, so a missing
// `emulation` is reported before a fault in them.
constexpr auto viewport_run_json =
    json::record<ViewportRun>("ViewportRun", json::flatten(&ViewportRun::spec),
                              json::field("emulation", &ViewportRun::emulation));

}  // namespace

VELKOR_JSON_RECORD_DEFINE(Measured, measured_json)
VELKOR_JSON_RECORD_DEFINE(Emulation, emulation_json)
VELKOR_JSON_RECORD_DEFINE(ViewportSpec, viewport_spec_json)
VELKOR_JSON_RECORD_DEFINE(ViewportRun, viewport_run_json)

std::string viewport_label(const ViewportSpec& viewport) {
  double rounded = std::round(viewport.dpr);
  // Within epsilon of a whole number the rounded value is printed, otherwise two decimals: 2.0
  // gives "@2x", 1.5 gives "@1.50x". A NaN or infinite ratio fails the comparison and takes the
  // second form.
  std::string ratio = std::abs(viewport.dpr - rounded) < std::numeric_limits<double>::epsilon()
                          ? fmt::format("{}", rounded)
                          : fmt::format("{:.2f}", viewport.dpr);
  return fmt::format("{} {}x{} @{}x{}", viewport.name, viewport.width, viewport.height, ratio,
                     viewport.touch ? " touch" : "");
}

std::string emulation_label(const Emulation& emulation) {
  std::string text =
      fmt::format("size {}, dpr {}, touch {}", emulation_state_name(emulation.size),
                  emulation_state_name(emulation.dpr), emulation_state_name(emulation.touch));
  if (emulation.userAgent) {
    text += fmt::format(", userAgent {}", emulation_state_name(*emulation.userAgent));
  }
  if (emulation.measured) {
    // The measured ratio is printed in its shortest form, so 1.5 reads "@1.5x" here but "@1.50x"
    // in viewport_label.
    text += fmt::format(" (page: {}x{} @{}x)", emulation.measured->width,
                        emulation.measured->height, emulation.measured->dpr);
  }
  return text;
}

}  // namespace velkor::model
