# Keeps in the list only the files of the system being built for.
macro(quillora_this_system var)
  if(WIN32)
    list(FILTER ${var} EXCLUDE REGEX "_(linux|cups)(_test)?\\.cpp$")
  else()
    list(FILTER ${var} EXCLUDE REGEX "_windows(_test)?\\.cpp$")
  endif()
endmacro()

# Registers a GoogleTest program with CTest under the label "unit". Under wine each start costs
# far more than a test, so the Windows build runs each program once, whole.

function(quillora_gtest target)
  if(WIN32)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS "unit;windows" TIMEOUT 600)
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# quillora_area(<name> [DEPS targets...] [TEST_DEPS targets...] [LINUX_SUITE])
#
# One static library per area from the area's *.cpp files (tests excluded), include root src/,
# and one GoogleTest program from its *_test.cpp files, registered with CTest under the label "unit".
# Files named *_windows.cpp belong to the Windows build only; *_linux.cpp and *_cups.cpp to the
# Linux build only. LINUX_SUITE: the area's suite drives the Linux stand-ins, so the Windows build
# compiles the library only.
function(quillora_area name)
  cmake_parse_arguments(A "LINUX_SUITE" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  quillora_this_system(srcs)
  quillora_this_system(tests)
  set(lib quillora_${name})
  if(srcs)
    add_library(${lib} STATIC ${srcs})
    target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${lib} PUBLIC ${A_DEPS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${lib} INTERFACE ${A_DEPS})
  endif()
  if(A_LINUX_SUITE AND WIN32)
    set(tests)
  endif()
  if(QUILLORA_TESTS AND tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${lib} ${A_TEST_DEPS} GTest::gmock GTest::gtest_main)
    quillora_gtest(${name}_test)
    set_property(GLOBAL APPEND PROPERTY QUILLORA_UNIT_TESTS ${name}_test)
  endif()
endfunction()
