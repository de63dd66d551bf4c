#pragma once
// The pretty reporter: the run as lines for people, painted when its stream is a terminal that
// takes colours.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "run/reporters.hpp"

namespace velkor::run {

/// With `terminal`, a line also shows each test as it starts and each step as it ends.
std::unique_ptr<Reporter> make_pretty_reporter(std::ostream& out, bool colour, bool terminal);

/// Whether a pretty reporter paints its stream: a terminal, NO_COLOR unset or empty, and TERM
/// other than "dumb".
bool use_colour(bool terminal);

/// "{} ms" below a second, else whole seconds and the tenths digit cut off ("1.9 s").
std::string format_duration(std::uint64_t ms);

}  // namespace velkor::run
