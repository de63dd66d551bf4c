# Registering GoogleTest cases with CTest.
#
# Tests that start a browser or another heavy program (ffmpeg, LibreOffice) take slots of the
# CTest resource "browser" while they run (4 slots, cmake/test_resources.json; scripts/test
# gives more on a larger machine): a browser test one, a heavy test two, and heavy tests also
# hold the lock "heavy", so that two never run at once. CTest starts no test whose slots are
# taken, whatever -j says, so these programs never crowd each other (and the time limits they
# are held to) off a small machine, while the rest of the suite runs beside them.
#
#   velkor_discover_tests(<target> [TIMEOUT <seconds>] [BROWSER_TESTS <gtest filter>]
#                         [HEAVY_TESTS <gtest filter>] [SHARED_BROWSER engine|plain])
#
# With SHARED_BROWSER the browser tests run in one browser that CTest starts before the first
# of them and ends after the last (the fixture shared_browser_<mode>, runner/CMakeLists.txt):
# the test fixtures that find its address in VELKOR_TEST_BROWSER open a browser context of
# their own there instead of a browser. Tests about launching a browser still launch their own.
#
# The filters select cases as --gtest_filter positive patterns ("HostCaptureTest.*:PageLib.X");
# a case both select is heavy. Every case whose full name holds "Chromium" is a browser test
# without being listed. A new test joins by that name, by matching one of its target's
# patterns, or by adding its suite to them. TIMEOUT defaults to 300 s.
set(CTEST_RESOURCE_SPEC_FILE ${CMAKE_CURRENT_LIST_DIR}/test_resources.json)

function(velkor_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;BROWSER_TESTS;HEAVY_TESTS;SHARED_BROWSER" "")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set(common DISCOVERY_TIMEOUT 60)
  set(browser "*Chromium*")
  if(arg_BROWSER_TESTS)
    string(APPEND browser ":${arg_BROWSER_TESTS}")
  endif()
  set(special "${browser}")
  if(arg_HEAVY_TESTS)
    string(APPEND special ":${arg_HEAVY_TESTS}")
    string(APPEND browser "-${arg_HEAVY_TESTS}")
  endif()
  # The other cases carry their program's name as their label (`ctest -L '^runner_tests$'`), so
  # that a build of some programs only (scripts/sanitize) can run their tests alone.
  gtest_discover_tests(${target} ${common} TEST_FILTER "-${special}"
    PROPERTIES TIMEOUT ${arg_TIMEOUT} LABELS ${target})
  # Until a build folder has timed a run, CTest starts the tests in the order of their COST:
  # the long ones first, so that the short ones fill the cores beside them instead of a long
  # one starting last and running alone.
  set(shared)
  if(arg_SHARED_BROWSER)
    set(shared FIXTURES_REQUIRED shared_browser_${arg_SHARED_BROWSER}
      ENVIRONMENT "VELKOR_TEST_BROWSER=${CMAKE_BINARY_DIR}/shared-browser-${arg_SHARED_BROWSER}.txt")
  endif()
  gtest_discover_tests(${target} ${common} TEST_FILTER "${browser}"
    PROPERTIES TIMEOUT ${arg_TIMEOUT} RESOURCE_GROUPS "browser:1" LABELS browser COST 10 ${shared})
  if(arg_HEAVY_TESTS)
    gtest_discover_tests(${target} ${common} TEST_FILTER "${arg_HEAVY_TESTS}"
      PROPERTIES TIMEOUT ${arg_TIMEOUT} RESOURCE_GROUPS "browser:2" RESOURCE_LOCK heavy
      LABELS heavy COST 30)
  endif()
endfunction()

# The fixture shared_browser_<mode>: a test that starts the shared browser (one slot of the
# resource "browser", like any browser test) and one that ends it after the last test that
# requires it, whatever their results.
function(velkor_shared_browser_fixture mode)
  set(file ${CMAKE_BINARY_DIR}/shared-browser-${mode}.txt)
  add_test(NAME SharedBrowser.Start_${mode} COMMAND shared_browser start ${mode} ${file})
  set_tests_properties(SharedBrowser.Start_${mode} PROPERTIES
    FIXTURES_SETUP shared_browser_${mode} RESOURCE_GROUPS "browser:1" LABELS browser COST 40)
  add_test(NAME SharedBrowser.Stop_${mode} COMMAND shared_browser stop ${file})
  set_tests_properties(SharedBrowser.Stop_${mode} PROPERTIES
    FIXTURES_CLEANUP shared_browser_${mode} LABELS browser)
endfunction()
