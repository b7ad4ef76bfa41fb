# quillora_system_dlls_only(<target>)
#
# A Windows program that looks for the DLLs it imports in the system folder only: the image's
# load configuration (cmake/load_config.c) carries the dependent-load flag LOAD_LIBRARY_SEARCH_SYSTEM32,
# which GNU ld cannot set, so cmake/pe_load_config.py points the image's load-configuration entry
# at it once the program is linked. What the program loads later follows SetDefaultDllDirectories
# in its wmain (platform/dll_search_windows.h).
function(quillora_system_dlls_only target)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/load_config.c)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/pe_load_config.py $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
