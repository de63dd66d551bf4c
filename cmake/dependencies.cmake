# Every third-party library, found once. Debian 12 packages through their CMake or
# pkg-config files; what bookworm lacks is built from the sources in .deps/.
#
# Start-up time is one of the program's goals, and every shared library costs each start its
# loading and its symbol lookups (libcrypto and the shared C++ runtime above all). So the
# libraries Debian also ships as archives are linked from those; fmt, shipped shared only, is
# compiled here; spdlog is used as headers on that fmt; and velkor-test links the C++ runtime
# statically (runner/CMakeLists.txt). A shared library that needs the C++ runtime or libcrypto
# brings that cost back to the programs that link it (libzip loads libcrypto).
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CLI11 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(date REQUIRED)

add_library(velkor_fmt STATIC ${CMAKE_CURRENT_LIST_DIR}/fmt_compiled.cpp)
get_target_property(_fmt_includes fmt::fmt INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(velkor_fmt SYSTEM PUBLIC ${_fmt_includes})
target_compile_options(velkor_fmt PRIVATE -w)
set_target_properties(velkor_fmt PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(velkor::fmt ALIAS velkor_fmt)

add_library(velkor_spdlog INTERFACE)
target_compile_definitions(velkor_spdlog INTERFACE SPDLOG_FMT_EXTERNAL)
target_link_libraries(velkor_spdlog INTERFACE velkor::fmt Threads::Threads)
add_library(velkor::spdlog ALIAS velkor_spdlog)

# Asio and Beast in their separate-compilation mode: their non-template code is compiled once,
# here, rather than in every file that includes them. The mode must be the same in every file
# of a program, so it is set for the whole build, and every target that uses Boost's headers
# links the compiled part.
add_compile_definitions(BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION
                        BOOST_ASIO_NO_DEPRECATED)
add_library(velkor_asio STATIC ${CMAKE_CURRENT_LIST_DIR}/asio_compiled.cpp)
target_compile_options(velkor_asio PRIVATE -w)
target_link_libraries(velkor_asio PUBLIC Threads::Threads)
set_property(TARGET Boost::headers APPEND PROPERTY INTERFACE_LINK_LIBRARIES velkor_asio)

find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED re2)
pkg_check_modules(UTF8PROC REQUIRED libutf8proc)
# The copy linked in stays private to the program (--exclude-libs): a shared library that
# brings its own copy (libzip brings libcrypto) then keeps to that one, and the two never mix.
foreach(_archive re2 utf8proc crypto z)
  find_library(VELKOR_${_archive}_ARCHIVE lib${_archive}.a REQUIRED)
  add_library(velkor::${_archive} STATIC IMPORTED GLOBAL)
  set_target_properties(velkor::${_archive} PROPERTIES
    IMPORTED_LOCATION ${VELKOR_${_archive}_ARCHIVE}
    INTERFACE_LINK_LIBRARIES "Threads::Threads;${CMAKE_DL_LIBS}"
    INTERFACE_LINK_OPTIONS "LINKER:--exclude-libs,lib${_archive}.a")
endforeach()
# libpng is linked in the same way, on the copy of zlib linked in: as a shared library it and
# its libz were loaded by every start of the program, --version's included, though only a run
# stores pictures.
find_library(VELKOR_png_ARCHIVE libpng16.a REQUIRED)
add_library(velkor::png STATIC IMPORTED GLOBAL)
set_target_properties(velkor::png PROPERTIES
  IMPORTED_LOCATION ${VELKOR_png_ARCHIVE}
  INTERFACE_INCLUDE_DIRECTORIES "${PNG_INCLUDE_DIRS}"
  INTERFACE_LINK_LIBRARIES "velkor::z;m"
  INTERFACE_LINK_OPTIONS "LINKER:--exclude-libs,libpng16.a")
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
# The engine hands its allocator to its Unicode tables through a pointer of another function
# type (String.prototype.normalize), which the undefined-behaviour check of function types
# reports on every call; that check is off for the engine's own calls only.
if(VELKOR_SANITIZE STREQUAL "address")
  target_compile_options(quickjs PRIVATE $<$<C_COMPILER_ID:Clang>:-fno-sanitize=function>)
endif()
set_target_properties(quickjs PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
target_link_libraries(quickjs PUBLIC m Threads::Threads)
# The engine holds a script to a budget of stack bytes; unoptimised, as the address sanitizer's
# build compiles the rest, its frames grow several times over and scripts run out of stack at a
# fraction of the depth the program allows them. -O1 keeps them small (-O3 would take four
# times as long to compile under the sanitizer).
if(VELKOR_SANITIZE)
  target_compile_options(quickjs PRIVATE -O1)
endif()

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
# ada marks functions it passes by pointer always-inline, which GCC can honour only with its
# optimiser: at a GCC sanitizer build's lower level they fail to compile.
if(VELKOR_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(ada PRIVATE -O3)
endif()
set(BUILD_TESTING ${_velkor_build_testing})

# The reader library and its readerable check, both carried as page scripts.
set(VELKOR_READABILITY_JS ${VELKOR_DEPS_DIR}/readability/Readability.js
    ${VELKOR_DEPS_DIR}/readability/Readability-readerable.js)
