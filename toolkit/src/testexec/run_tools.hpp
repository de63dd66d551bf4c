#pragma once
// The tools on stored test runs: test_runs_list (the newest runs, one line each), test_run_get
// (one run in detail, optionally with one of its screenshots) and test_run_export (a run's
// shareable evidence copied into an exports folder).
#include "tools/dispatch.hpp"

namespace velkor::testexec {

void register_test_run_tools(tools::ToolRegistry& registry);

}  // namespace velkor::testexec
