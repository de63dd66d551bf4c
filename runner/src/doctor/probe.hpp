#pragma once
// The engine probe behind `doctor --probe`: starts the engine that run would use, serves a
// small login page of its own on loopback (doctor/probe_server), opens it in a tab exactly as
// a test's tab is opened, and tries one after the other every DevTools capability a replay
// relies on, through the same page-host operations a replay calls. One row per check, then
// the total time. Everything it started (engine, browser context, tab, page server, session
// folder) is closed before it returns.
#include <string>
#include <vector>

#include "doctor/rows.hpp"
#include "engine/choice.hpp"
#include "host/page_host.hpp"

namespace velkor::doctor {

/// The e-mail address the probe types: 17 ASCII characters.
inline constexpr std::string_view kProbeEmail = "probe@example.com";

/// The rows of the probe, in order. Never fails as a whole: every problem is a row. An engine
/// that does not start, a page that cannot be served or a tab that cannot be opened end it
/// early; every other check runs whatever the checks before it gave.
Async<std::vector<DoctorCheck>> probe_engine(engine::EnginePlan plan, engine::EnvLookup env);

}  // namespace velkor::doctor
