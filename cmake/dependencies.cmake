# Every third-party library, found once. Debian 12 packages through their CMake or
# pkg-config files; what bookworm lacks is built from the sources in .deps/.
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CLI11 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(date REQUIRED)

find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
# libzip through pkg-config: Debian's CMake file names tools the -dev package does not ship.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

# QuickJS-ng: the interpreter only. Its libc module (files, processes, timers) is never
# compiled in, so a script has no way to reach the host except through our own functions.
set(QJS_DIR ${VELKOR_DEPS_DIR}/qjs)
add_library(quickjs STATIC
  ${QJS_DIR}/quickjs.c ${QJS_DIR}/libregexp.c ${QJS_DIR}/libunicode.c ${QJS_DIR}/dtoa.c)
target_include_directories(quickjs SYSTEM PUBLIC ${QJS_DIR})
target_compile_definitions(quickjs PRIVATE _GNU_SOURCE)
target_compile_options(quickjs PRIVATE -w -funsigned-char)
set_target_properties(quickjs PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
target_link_libraries(quickjs PUBLIC m Threads::Threads)

# lexbor: the static archive of Debian's package.
add_library(lexbor STATIC IMPORTED GLOBAL)
set_target_properties(lexbor PROPERTIES
  IMPORTED_LOCATION ${VELKOR_DEPS_DIR}/lexbor/lib/liblexbor_static.a
  INTERFACE_INCLUDE_DIRECTORIES ${VELKOR_DEPS_DIR}/lexbor/include
  INTERFACE_COMPILE_DEFINITIONS LEXBOR_STATIC)

# ada: built from its source package.
set(ADA_TESTING OFF CACHE BOOL "" FORCE)
set(ADA_BENCHMARKS OFF CACHE BOOL "" FORCE)
set(ADA_TOOLS OFF CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF)
set(_velkor_build_testing ${BUILD_TESTING})
add_subdirectory(${VELKOR_DEPS_DIR}/ada ${CMAKE_BINARY_DIR}/_deps/ada EXCLUDE_FROM_ALL SYSTEM)
set(BUILD_TESTING ${_velkor_build_testing})

set(VELKOR_READABILITY_JS ${VELKOR_DEPS_DIR}/readability/Readability.js)
