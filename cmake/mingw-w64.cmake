# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 compilers (the POSIX-threads variant:
# std::jthread, std::mutex and std::stop_token need it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILLORA_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLORA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLORA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLORA_MINGW}-windres)

# Only the cross tree and the library cache are searched, never the host's /usr/include or /usr/lib.
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLORA_MINGW} ${QUILLORA_WIN_CACHE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: no libstdc++, libgcc or winpthread DLLs to ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
