# quillora_web_page(<area> ENTRY <entry.html> HTML <out.html> INC <out.inc> TARGET <custom target>
#                   CACHE <variable> COMMENT <text>)
#
# Joins a page's sources (the entry and everything under its folder) with the ui-bundle program into
# ${CMAKE_BINARY_DIR}/generated/<area>/<out.html> and .../<area>/<out.inc>, compiles
# the byte array into the area's library and puts the HTML file's path in the cache variable (where
# the browser tests find the page).
function(quillora_web_page area)
  cmake_parse_arguments(P "" "ENTRY;HTML;INC;TARGET;CACHE;COMMENT" "" ${ARGN})
  get_filename_component(web_dir ${P_ENTRY} DIRECTORY)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${web_dir}/*)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/${area})
  set(html ${out_dir}/${P_HTML})
  set(inc ${out_dir}/${P_INC})
  # The bundler program and the target that makes it (see src/ui).
  list(GET QUILLORA_BUNDLER 0 bundler)
  list(GET QUILLORA_BUNDLER 1 bundler_dep)
  add_custom_command(
    OUTPUT ${html} ${inc}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${bundler} ${P_ENTRY} ${html} ${inc}
    DEPENDS ${bundler_dep} ${sources}
    COMMENT "${P_COMMENT}"
    VERBATIM)
  add_custom_target(${P_TARGET} DEPENDS ${html} ${inc})
  target_sources(quillora_${area} PRIVATE ${inc})
  add_dependencies(quillora_${area} ${P_TARGET})
  set(${P_CACHE} ${html} CACHE INTERNAL "${P_COMMENT}")
endfunction()

# quillora_node_tests(<prefix> <folder>): every <folder>/*.test.mjs runs under `node --test` as the
# CTest test <prefix>_<name>, labelled unit (pure page helpers, no browser).
function(quillora_node_tests prefix folder)
  find_program(NODE_EXECUTABLE node)
  if(NOT NODE_EXECUTABLE)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${folder}/*.test.mjs)
  foreach(t ${tests})
    get_filename_component(tname ${t} NAME_WE)
    add_test(NAME ${prefix}_${tname} COMMAND ${NODE_EXECUTABLE} --test ${t})
    set_tests_properties(${prefix}_${tname} PROPERTIES LABELS unit TIMEOUT 60)
  endforeach()
endfunction()
