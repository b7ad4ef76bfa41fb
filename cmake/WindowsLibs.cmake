# The libraries of the Windows build, under the same target names the Linux build gets from
# find_package and pkg-config, so the areas' CMakeLists name one set of targets.
#
# Compiled libraries come from the cache that scripts/windows-libs.sh fills (QUILLORA_WIN_CACHE);
# header-only ones from <cache>/headers, which holds only links to their folders.

if(NOT QUILLORA_WIN_CACHE OR NOT EXISTS ${QUILLORA_WIN_CACHE}/libs.list)
  message(FATAL_ERROR "QUILLORA_WIN_CACHE não aponta para as bibliotecas do Windows; rode ./scripts/build windows")
endif()
file(STRINGS ${QUILLORA_WIN_CACHE}/libs.list quillora_win_dirs)

# Finds the cache folder of library `name` (<name>-<version>).
function(quillora_win_dir name out)
  foreach(d ${quillora_win_dirs})
    get_filename_component(base ${d} NAME)
    if(base MATCHES "^${name}-")
      set(${out} ${d} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "biblioteca ${name} ausente em ${QUILLORA_WIN_CACHE}")
endfunction()

# quillora_win_lib(<target> <cache-name> <archive> [DEFS defs...] [LIBS libs...])
function(quillora_win_lib target name archive)
  cmake_parse_arguments(L "" "" "DEFS;LIBS" ${ARGN})
  quillora_win_dir(${name} dir)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${dir}/lib/${archive}
    INTERFACE_INCLUDE_DIRECTORIES ${dir}/include
    INTERFACE_COMPILE_DEFINITIONS "${L_DEFS}" INTERFACE_LINK_LIBRARIES "${L_LIBS}")
endfunction()

function(quillora_win_headers target)
  cmake_parse_arguments(H "" "" "DEFS;LIBS" ${ARGN})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${QUILLORA_WIN_CACHE}/headers
    INTERFACE_COMPILE_DEFINITIONS "${H_DEFS}" INTERFACE_LINK_LIBRARIES "${H_LIBS}")
endfunction()

find_package(Threads REQUIRED)

# Windows 10 (1703) and later: the kiosks' system, and the first with the TCP statistics the
# printer's delivery check reads. No min/max macros from windows.h.
add_compile_definitions(_WIN32_WINNT=0x0A00 NTDDI_VERSION=0x0A000003 NOMINMAX)

quillora_win_lib(SQLite::SQLite3 sqlite3 libsqlite3.a)
quillora_win_lib(CURL::libcurl curl libcurl.a DEFS CURL_STATICLIB
  LIBS ws2_32 crypt32 bcrypt secur32 iphlpapi advapi32)
quillora_win_lib(simdjson::simdjson simdjson libsimdjson.a)
find_library(QUILLORA_WIN_ZLIB NAMES libz.a z REQUIRED)
quillora_win_lib(PNG::PNG libpng libpng.a LIBS ${QUILLORA_WIN_ZLIB})
quillora_win_lib(PkgConfig::RE2 re2 libre2.a LIBS Threads::Threads)
quillora_win_lib(PkgConfig::UTF8PROC utf8proc libutf8proc.a DEFS UTF8PROC_STATIC)
quillora_win_lib(PkgConfig::QRCODEGEN qrcodegen libqrcodegencpp.a)

quillora_win_headers(Boost::headers LIBS ws2_32 mswsock)
quillora_win_headers(nlohmann_json::nlohmann_json)
quillora_win_headers(fmt::fmt DEFS FMT_HEADER_ONLY)
# Log lines end in a line feed as on Linux (spdlog would write CR LF on Windows), so the log files
# read the same whatever system wrote them.
quillora_win_headers(spdlog::spdlog DEFS SPDLOG_HEADER_ONLY FMT_HEADER_ONLY [[SPDLOG_EOL="\n"]])

find_library(QUILLORA_WIN_GCRYPT NAMES libgcrypt.a REQUIRED)
find_library(QUILLORA_WIN_GPG_ERROR NAMES libgpg-error.a REQUIRED)
add_library(Gcrypt::Gcrypt INTERFACE IMPORTED GLOBAL)
set_target_properties(Gcrypt::Gcrypt PROPERTIES INTERFACE_LINK_LIBRARIES "${QUILLORA_WIN_GCRYPT};${QUILLORA_WIN_GPG_ERROR};ws2_32")

# The system libraries behind src/platform's Windows files: the spooler, sockets, the shell
# (known folders, opening a URL) and COM's allocator.
set(QUILLORA_PLATFORM_LIBS winspool ws2_32 shell32 ole32)

if(QUILLORA_TESTS)
  quillora_win_lib(GTest::gtest googletest libgtest.a LIBS Threads::Threads)
  quillora_win_lib(GTest::gmock googletest libgmock.a LIBS GTest::gtest)
  quillora_win_lib(GTest::gtest_main googletest libgtest_main.a LIBS GTest::gtest)
  # The fake cloud's HTTP server: header-only here.
  quillora_win_dir(cpp-httplib httplib_dir)
  add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
  set_target_properties(PkgConfig::HTTPLIB PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${httplib_dir}/include
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")
  enable_testing()
  # Every Windows test program runs under wine, in a prefix of this build folder's own.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run;${CMAKE_BINARY_DIR}/wineprefix)
endif()
