#pragma once
// `velkor-test run`: from its parsed options to its exit code. It checks the options, finds
// the project, selects and plans the test runs, starts or reaches the engine, runs every test
// run in a browser context of its own, feeds the reporters and closes the engine.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "cli.hpp"
#include "run/reporters.hpp"

namespace velkor::run {

/// Runs the command; every outcome, a failure before the first test included, ends with
/// exactly one run_end event. `blocking` runs file work off the runtime's threads.
boost::asio::awaitable<std::uint8_t> run_command(cli::RunArgs args, ReporterStreams streams,
                                                 boost::asio::any_io_executor blocking);

}  // namespace velkor::run
