# velkor_embed_assets(<target> <namespace-ident> FILES <file>...)
# Turns each file into a C++ constant at build time; the generated header
# <target>_assets.hpp declares `std::string_view velkor::assets::<ident>()` per file,
# the ident being the file name with every non-alphanumeric character made "_".
set(VELKOR_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(velkor_asset_ident out file)
  get_filename_component(name ${file} NAME)
  string(MAKE_C_IDENTIFIER ${name} ident)
  set(${out} ${ident} PARENT_SCOPE)
endfunction()

function(velkor_embed_assets target)
  cmake_parse_arguments(ARG "" "HEADER" "FILES" ${ARGN})
  set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/assets_gen)
  set(header ${gen_dir}/${ARG_HEADER})
  set(decls "")
  set(sources "")
  foreach(file ${ARG_FILES})
    velkor_asset_ident(ident ${file})
    set(out ${gen_dir}/asset_${ident}.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DIDENT=${ident} -P ${VELKOR_EMBED_SCRIPT}
      DEPENDS ${file} ${VELKOR_EMBED_SCRIPT}
      COMMENT "Embedding ${ident}" VERBATIM)
    # A table of bytes needs none of the precompiled headers, and joined with other files in a
    # unity build it would share nothing with them.
    set_source_files_properties(${out} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
      SKIP_UNITY_BUILD_INCLUSION ON)
    list(APPEND sources ${out})
    string(APPEND decls "std::string_view ${ident}();\n")
  endforeach()
  file(MAKE_DIRECTORY ${gen_dir})
  file(CONFIGURE OUTPUT ${header} CONTENT "// Generated: the texts this program carries.\n#pragma once\n#include <string_view>\nnamespace velkor::assets {\n${decls}}  // namespace velkor::assets\n")
  target_sources(${target} PRIVATE ${sources})
  target_include_directories(${target} PUBLIC ${gen_dir})
endfunction()
