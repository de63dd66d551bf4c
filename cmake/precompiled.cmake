# Precompiled headers: each target parses the heavy third-party headers once instead of once
# per file. GCC only accepts a precompiled header built with the same flags, so every target
# builds its own.
#
#   velkor_precompile(<target> [TESTS])
set(VELKOR_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)
function(velkor_precompile target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TESTS" "" "")
  if(arg_TESTS)
    target_precompile_headers(${target} PRIVATE ${VELKOR_PCH_DIR}/tests.hpp)
  else()
    target_precompile_headers(${target} PRIVATE ${VELKOR_PCH_DIR}/common.hpp)
  endif()
endfunction()
