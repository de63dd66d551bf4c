# Precompiled headers and unity builds.
#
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

# Unity build: a target's files compiled several to a unit (six unless BATCH says otherwise,
# twice as many in a sanitizer tree). Files of one folder sit next to each other in a target's
# source list, so a unit mostly holds files that include the same headers.
#
#   velkor_unity(<target> [BATCH <files per unit>])
function(velkor_unity target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BATCH" "")
  if(NOT arg_BATCH)
    set(arg_BATCH 6)
  endif()
  # A sanitizer tree is compiled without the optimiser, so its units' time goes even more to
  # the templates their files share; it is built beside the main suite, where no one waits for
  # one unit, so fewer and longer units only save its CPU.
  if(VELKOR_SANITIZE)
    math(EXPR arg_BATCH "${arg_BATCH} * 2")
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${arg_BATCH})
  # GCC takes a file joined into a unit for a header, and warns that a coroutine frame holds a
  # type of that file's anonymous namespace, which only matters for a header included twice.
  target_compile_options(${target} PRIVATE
    $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()
