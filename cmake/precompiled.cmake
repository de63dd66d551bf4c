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

# Unity build of a test program: its files compiled six to a unit, but for the files named.
#
#   velkor_unity(<target> [EXCLUDE <file, from the target's source folder>...])
function(velkor_unity target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXCLUDE")
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
  get_target_property(dir ${target} SOURCE_DIR)
  list(TRANSFORM arg_EXCLUDE PREPEND ${dir}/)
  if(arg_EXCLUDE)
    set_source_files_properties(${arg_EXCLUDE} DIRECTORY ${dir} PROPERTIES
      SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
