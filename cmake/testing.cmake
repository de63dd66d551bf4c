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
#                         [HEAVY_TESTS <gtest filter>])
#
# The filters select cases as --gtest_filter positive patterns ("HostCaptureTest.*:PageLib.X");
# a case both select is heavy. Every case whose full name holds "Chromium" is a browser test
# without being listed. A new test joins by that name, by matching one of its target's
# patterns, or by adding its suite to them. TIMEOUT defaults to 300 s.
set(CTEST_RESOURCE_SPEC_FILE ${CMAKE_CURRENT_LIST_DIR}/test_resources.json)

function(velkor_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;BROWSER_TESTS;HEAVY_TESTS" "")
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
  gtest_discover_tests(${target} ${common} TEST_FILTER "-${special}"
    PROPERTIES TIMEOUT ${arg_TIMEOUT})
  # Until a build folder has timed a run, CTest starts the tests in the order of their COST:
  # the long ones first, so that the short ones fill the cores beside them instead of a long
  # one starting last and running alone.
  gtest_discover_tests(${target} ${common} TEST_FILTER "${browser}"
    PROPERTIES TIMEOUT ${arg_TIMEOUT} RESOURCE_GROUPS "browser:1" LABELS browser COST 10)
  if(arg_HEAVY_TESTS)
    gtest_discover_tests(${target} ${common} TEST_FILTER "${arg_HEAVY_TESTS}"
      PROPERTIES TIMEOUT ${arg_TIMEOUT} RESOURCE_GROUPS "browser:2" RESOURCE_LOCK heavy
      LABELS heavy COST 30)
  endif()
endfunction()
