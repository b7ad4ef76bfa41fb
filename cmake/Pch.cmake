# Precompiled headers: most of a unit's compile time goes into the same few large headers (the
# standard library, the JSON library, GoogleTest/GoogleMock), so they are parsed once instead of in
# every unit. quillora_precompile_headers() runs after every target is defined and picks each one's
# kind by what it links, so a new file or a new target needs nothing:
#   - a program that links GoogleTest reuses one header set shared by every test program;
#   - a library that compiles four units or more gets its own header set (it is built with its own
#     flags): building the set costs about as much as parsing its headers in four units, so a smaller
#     library, or one whose unity batches are fewer, parses them itself.
# Programs of one unit outside the tests gain nothing and are left alone. A header set that does not
# fit a unit's flags is ignored by the compiler (-Winvalid-pch says so), so a unit never builds wrong.
# The same pass makes every target of several units a unity build (see quillora_unity_build).

set(quillora_pch_std
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem> <fstream> <functional> <map>
  <memory> <mutex> <optional> <string> <string_view> <thread> <vector>)

# The header set of the test programs, built once in its own object library with the flags every
# test program has (GoogleTest's definitions).
function(quillora_test_pch_target)
  set(src ${CMAKE_BINARY_DIR}/generated/pch/test_pch.cpp)
  file(WRITE ${src}.in "// Builds the test programs' precompiled headers.\n")
  configure_file(${src}.in ${src} COPYONLY)
  add_library(quillora_test_pch OBJECT ${src})
  target_link_libraries(quillora_test_pch PRIVATE GTest::gmock GTest::gtest nlohmann_json::nlohmann_json)
  target_precompile_headers(quillora_test_pch PRIVATE
    ${quillora_pch_std} <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp>)
  quillora_test_code_flags(quillora_test_pch)
  # Some test programs get -pthread from their libraries (it defines _REENTRANT, which the compiler checks
  # before it uses the headers), so every test program and the header set build with it.
  target_compile_options(quillora_test_pch PRIVATE -pthread)
endfunction()

# The tests' own code (test programs, fakes, rigs) builds at -O1 in Release: it checks the product's
# code, which keeps its -O2, and most of its compile time is spent optimising test bodies.
function(quillora_test_code_flags t)
  target_compile_options(${t} PRIVATE $<$<CONFIG:Release>:-O1>)
endfunction()

# Unity builds: a target's units are compiled a few at a time as one, so the headers that the
# precompiled set leaves out (the project's own, Boost, cpp-httplib) are parsed, and the inline code
# and templates that every unit uses are instantiated and optimised, once per batch instead of once per
# unit. Names of internal linkage must therefore differ between the files of one target. A file that
# cannot share its unit sets SKIP_UNITY_BUILD_INCLUSION. QUILLORA_UNITY=OFF compiles each file alone
# (quicker rebuilds while working on one file).
# In the cross build the files that include the Windows headers themselves (the platform's *_windows
# files and the Windows-only test programs) compile alone: <windows.h> would bring winsock.h into
# every file batched after it, and Boost.Asio refuses to follow winsock.h. The other files only ever
# see the Windows headers through Asio, which includes them in the order it needs.
option(QUILLORA_UNITY "Compile each target's files in batches (unity build)" ON)
set(QUILLORA_UNITY_BATCH 8 CACHE STRING "Files per unity batch")
# Sets `out` to the number of units the compiler then sees.
function(quillora_unity_build t units out)
  if(QUILLORA_UNITY AND units GREATER 1)
    set(alone 0)
    if(WIN32)
      get_target_property(dir ${t} SOURCE_DIR)
      get_target_property(srcs ${t} SOURCES)
      list(FILTER srcs INCLUDE REGEX "\\.cpp$")
      foreach(src ${srcs})
        get_filename_component(path ${src} ABSOLUTE BASE_DIR ${dir})
        if(path MATCHES "_windows(_test)?\\.cpp$" OR path MATCHES "/tests/windows/")
          set_source_files_properties(${src} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
          math(EXPR alone "${alone} + 1")
        endif()
      endforeach()
    endif()
    set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUILLORA_UNITY_BATCH})
    if(WIN32)
      # Some library headers (curl's) include <windows.h> whole, and its macros would rename calls of
      # the same name in every file after them (winspool's GetJob, say): the batches take only its
      # core, and no min/max macros.
      set_target_properties(${t} PROPERTIES UNITY_BUILD_CODE_BEFORE_INCLUDE
        "#ifndef WIN32_LEAN_AND_MEAN\n#define WIN32_LEAN_AND_MEAN\n#endif\n#ifndef NOMINMAX\n#define NOMINMAX\n#endif")
    endif()
    math(EXPR units "(${units} - ${alone} + ${QUILLORA_UNITY_BATCH} - 1) / ${QUILLORA_UNITY_BATCH} + ${alone}")
  endif()
  set(${out} ${units} PARENT_SCOPE)
endfunction()

function(quillora_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    quillora_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(quillora_precompile_headers)
  if(QUILLORA_TESTS)
    quillora_test_pch_target()
  endif()
  quillora_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    if(t STREQUAL "quillora_test_pch")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(srcs ${t} SOURCES)
    list(FILTER srcs INCLUDE REGEX "\\.cpp$")
    list(LENGTH srcs units)
    if(units EQUAL 0)
      continue()
    endif()
    quillora_unity_build(${t} ${units} compiled)
    get_target_property(libs ${t} LINK_LIBRARIES)
    get_target_property(dir ${t} SOURCE_DIR)
    string(FIND "${dir}/" "${CMAKE_SOURCE_DIR}/tests/" in_tests)
    if(in_tests EQUAL 0 OR libs MATCHES "GTest::")
      quillora_test_code_flags(${t})
    endif()
    if(QUILLORA_TESTS AND type STREQUAL "EXECUTABLE" AND libs MATCHES "GTest::")
      target_precompile_headers(${t} REUSE_FROM quillora_test_pch)
      target_compile_options(${t} PRIVATE -pthread)
    elseif(NOT type STREQUAL "EXECUTABLE" AND compiled GREATER 3)
      # The cross build finds the JSON and fmt headers only through the targets that link them, so its
      # libraries share the standard headers alone.
      if(CMAKE_CROSSCOMPILING)
        target_precompile_headers(${t} PRIVATE ${quillora_pch_std})
      else()
        target_precompile_headers(${t} PRIVATE ${quillora_pch_std} <nlohmann/json.hpp> <fmt/format.h>)
      endif()
    endif()
  endforeach()
endfunction()
