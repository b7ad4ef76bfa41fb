# quillora_windows_resources(<target> DESCRIPTION <text> [ICON] [MANIFEST <file.manifest.in>])
#
# Compiles into a Windows program (with windres, CMake's RC language) its version block: the product
# "Quillora Totem" of the publisher the list of installed programs names, this build's version
# (QUILLORA_VERSION) and the given description; optionally the programs' icon (drawn by
# cmake/make_icon.py into the build folder; resource 1, the one Explorer shows) and the program's
# application manifest (resource 1 of type 24, RT_MANIFEST), configured with CMake's @VAR@ values.
enable_language(RC)
set(QUILLORA_RC_PRODUCT "Quillora Totem")
set(QUILLORA_RC_COMPANY "Marovellian")

function(quillora_windows_resources target)
  cmake_parse_arguments(R "ICON" "DESCRIPTION;MANIFEST" "" ${ARGN})
  # A version block holds four numbers; a version such as 1.4.45 is 1.4.45.0.
  if(NOT QUILLORA_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
    message(FATAL_ERROR "QUILLORA_VERSION (${QUILLORA_VERSION}) não começa por três números")
  endif()
  set(QUILLORA_RC_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  set(QUILLORA_RC_VERSION_DOTS "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
  set(QUILLORA_RC_NAME ${target})
  set(QUILLORA_RC_FILE ${target}.exe)
  set(QUILLORA_RC_DESCRIPTION "${R_DESCRIPTION}")
  set(what "its version block")
  set(QUILLORA_RC_EXTRA "")
  set(deps "")
  if(R_ICON)
    quillora_icon(ico)
    add_dependencies(${target} quillora_icon)
    string(APPEND what ", its icon")
    string(APPEND QUILLORA_RC_EXTRA "1 ICON \"${ico}\"\n")
    list(APPEND deps ${ico})
  endif()
  if(R_MANIFEST)
    set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${R_MANIFEST} ${manifest} @ONLY)
    string(APPEND what ", its manifest")
    string(APPEND QUILLORA_RC_EXTRA "1 24 \"${manifest}\"\n")
    list(APPEND deps ${manifest})
  endif()
  # "a, b, c" reads "a, b and c".
  string(REGEX REPLACE ", ([^,]*)$" " and \\1" QUILLORA_RC_WHAT "${what}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows_resources.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  if(deps)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${deps}")
  endif()
endfunction()

# The programs' icon, once per build.
function(quillora_icon out)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(ico ${CMAKE_BINARY_DIR}/generated/quillora.ico)
  if(NOT TARGET quillora_icon)
    add_custom_command(OUTPUT ${ico}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/make_icon.py ${ico}
      DEPENDS ${CMAKE_SOURCE_DIR}/cmake/make_icon.py
      COMMENT "Desenhando o ícone" VERBATIM)
    add_custom_target(quillora_icon DEPENDS ${ico})
  endif()
  set(${out} ${ico} PARENT_SCOPE)
endfunction()
