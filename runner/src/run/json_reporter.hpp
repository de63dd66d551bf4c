#pragma once
// The JSON reporter: every event as one line on its stream, for programs that read the run.
#include <iosfwd>
#include <memory>

#include "run/reporters.hpp"

namespace velkor::run {

std::unique_ptr<Reporter> make_json_reporter(std::ostream& out);

}  // namespace velkor::run
