// The Emulation parameters of a viewport and a language, and reading the page's measurement.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "cdp/emulation.hpp"
#include "json/value_fwd.hpp"
#include "layout/viewport.hpp"

namespace velkor::cdp {
namespace {

TEST(CdpEmulation, DeviceMetricsAndTouch) {
  model::ViewportSpec phone{"p", 390, 844, 3.0, true, std::nullopt};
  // The screen gets the same size as the viewport, so the page doesn't see a phone's view on a
  // larger screen.
  EXPECT_EQ(device_metrics_params(phone),
            json::Value::parse(R"({"width":390,"height":844,"deviceScaleFactor":3.0,"mobile":true,)"
                               R"("screenWidth":390,"screenHeight":844})"));
  EXPECT_EQ(touch_emulation_params(true),
            json::Value::parse(R"({"enabled":true,"maxTouchPoints":5})"));
  // Switching touch off sends no maxTouchPoints at all, rather than a count of zero.
  EXPECT_EQ(touch_emulation_params(false), json::Value::parse(R"({"enabled":false})"));

  auto desktop = project::viewport_preset("desktop").value();
  EXPECT_EQ(device_metrics_params(desktop)["mobile"], false);
  // JSON has no infinity, so a ratio that isn't finite must appear as null in the parameters.
  desktop.dpr = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(device_metrics_params(desktop)["deviceScaleFactor"].is_null());
}

TEST(CdpEmulation, PageMeasurements) {
  struct Case {
    const char* answer;
    std::optional<model::Measured> measured;
  };
  // Sizes are rounded to whole pixels: 390.4 gives 390, 843.6 gives 844 and 0.5 gives 1. A side of
  // 100000 still passes and 100001 doesn't. A bad side voids the whole measurement, whereas a
  // ratio that is missing, zero, too large or not a number only falls back to 1.
  const Case cases[] = {
      {R"({"width":390.4,"height":843.6,"dpr":3})", model::Measured{390, 844, 3}},
      {R"({"width":0.5,"height":100000,"dpr":1.5})", model::Measured{1, 100000, 1.5}},
      {R"({"width":390,"height":844,"dpr":0})", model::Measured{390, 844, 1}},
      {R"({"width":390,"height":844,"dpr":12})", model::Measured{390, 844, 1}},
      {R"({"width":390,"height":844})", model::Measured{390, 844, 1}},
      {R"({"width":390,"height":844,"dpr":"3"})", model::Measured{390, 844, 1}},
      {R"({"width":-1,"height":844,"dpr":1})", std::nullopt},
      {R"({"width":100001,"height":844})", std::nullopt},
      {R"({"width":"390","height":844})", std::nullopt},
      {R"({"height":844})", std::nullopt},
      {R"([390,844,1])", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_viewport_size(json::Value::parse(c.answer)), c.measured) << c.answer;
}

TEST(CdpEmulation, LocaleParameters) {
  // English is added as a second choice unless the language is already plain "en"; a regional
  // "en-GB" still gets it.
  EXPECT_EQ(accept_language_for("en"), "en");
  EXPECT_EQ(accept_language_for("es"), "es,en");
  EXPECT_EQ(accept_language_for("en-GB"), "en-GB,en");
  // Without a language the header value is empty and the override has no locale key, rather than
  // one set to null.
  EXPECT_EQ(accept_language_for(std::nullopt), "");
  EXPECT_EQ(locale_override_params("pl"), json::Value({{"locale", "pl"}}));
  EXPECT_EQ(locale_override_params(std::nullopt), json::Value::object());
}

}  // namespace
}  // namespace velkor::cdp
