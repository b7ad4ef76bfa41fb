#!/usr/bin/env bash
# Cross-builds the compiled libraries of the Windows agent from Debian's source packages, the same
# versions the Linux build links, into a cache outside the clone:
#   ${QUILLORA_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillora-win}/<package>-<version>/{include,lib}
# A folder that exists is reused (it is written aside and renamed when complete), so a second run
# only checks versions. Also writes <cache>/headers: links to the header-only libraries (Boost,
# nlohmann-json, fmt, spdlog) of the Linux -dev packages, so the cross compiler never sees the
# whole of /usr/include (glibc's headers live there).
#
# Prints the cache folder on its last line; `./scripts/build windows` passes it to CMake.
set -euo pipefail

cache="${QUILLORA_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillora-win}"
jobs="${QUILLORA_JOBS:-$(nproc)}"
host=x86_64-w64-mingw32
cc="$host-gcc-posix"
cxx="$host-g++-posix"
ar="$host-ar"
opt=(-O2 -DNDEBUG)
mkdir -p "$cache"

# A private deb-src list derived from the machine's own Debian entry: the machine's apt
# configuration stays as it is.
apt_dir="$cache/apt"
apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o Dir::Etc::sourceparts=-
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::archives=$apt_dir/archives" -o APT::Sandbox::User=root)
apt_ready=0
apt_prepare() {
  ((apt_ready)) && return 0
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial"
  rm -f "$apt_dir/sources.list.new"
  # Each "deb" stanza of the machine (URIs, Suites, Components) becomes a deb-src line, so point
  # and security releases are found as well.
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk 'BEGIN { RS = ""; FS = "\n" }
      { t = ""; u = ""; s = ""; c = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/) t = $i; else if ($i ~ /^URIs:/) u = $i
          else if ($i ~ /^Suites:/) s = $i; else if ($i ~ /^Components:/) c = $i }
        if (t !~ /deb( |$)/) next
        sub(/^URIs:[ \t]*/, "", u); sub(/^Suites:[ \t]*/, "", s); sub(/^Components:[ \t]*/, "", c)
        split(u, us, " "); n = split(s, ss, " ")
        for (j = 1; j <= n; j++) print "deb-src " us[1] " " ss[j] " " c }' \
      /etc/apt/sources.list.d/debian.sources >"$apt_dir/sources.list.new"
  fi
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >>"$apt_dir/sources.list.new"
  fi
  if [ ! -s "$apt_dir/sources.list.new" ]; then
    echo "nenhuma entrada Debian do tipo deb encontrada em /etc/apt" >&2
    return 1
  fi
  if ! cmp -s "$apt_dir/sources.list.new" "$apt_dir/sources.list" 2>/dev/null ||
    ! ls "$apt_dir/lists/"*Sources* >/dev/null 2>&1; then
    mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
    apt-get "${apt_opts[@]}" update -qq
  fi
  rm -f "$apt_dir/sources.list.new"
  apt_ready=1
}

# The version of a source package: the one the installed Linux -dev package was built from, so
# both builds link the same code.
src_version() { # binary-package
  dpkg-query -W -f='${source:Version}' "$1"
}

# Unpacks the source package into $3 (downloaded once, into the apt folder). When the archive no
# longer carries that exact Debian revision, the newest one of the same upstream version is taken
# and named in <lib>/source-version.
fetch_source() { # source-package version dest
  local pkg=$1 ver=$2 dest=$3
  local dl="$apt_dir/src/$pkg-$ver"
  if [ ! -f "$dl/.done" ]; then
    apt_prepare
    # The exact revision first, then the others of the same upstream version, newest first.
    local pick="" cand
    for cand in "$ver" $(apt-cache "${apt_opts[@]}" showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' |
      grep "^${ver%-*}-" | sort -rV); do
      rm -rf "$dl" && mkdir -p "$dl"
      if (cd "$dl" && apt-get "${apt_opts[@]}" source -qq --download-only "$pkg=$cand" >/dev/null 2>&1); then
        pick=$cand
        break
      fi
    done
    if [ -z "$pick" ]; then
      # Some mirrors keep the upstream tarball but not Debian's part: build the upstream source.
      rm -rf "$dl" && mkdir -p "$dl"
      (cd "$dl" && apt-get "${apt_opts[@]}" source -qq --download-only "$pkg=$ver" >/dev/null 2>&1) || true
      ls "$dl"/*.orig.tar.* >/dev/null 2>&1 || { echo "fonte $pkg $ver não encontrada" >&2; return 1; }
      rm -f "$dl"/*.dsc
      pick="$ver (upstream)"
    fi
    [ "$pick" = "$ver" ] || echo "$pkg: revisão $ver indisponível; usando $pick" >&2
    echo "$pick" >"$dl/.done"
  fi
  cp "$dl/.done" "$out/source-version"
  # Debian's patches applied, as in the Linux package (apt checked the signatures).
  rm -rf "$dest"
  if ls "$dl"/*.dsc >/dev/null 2>&1; then
    dpkg-source --no-check -x "$(ls "$dl"/*.dsc | head -1)" "$dest" >/dev/null
  else
    mkdir -p "$dest" && tar xf "$(ls "$dl"/*.orig.tar.* | head -1)" -C "$dest" --strip-components=1
  fi
}

# Compiles sources in parallel into one static library.
compile_lib() { # out.a flags-var sources...
  local out=$1 flagsvar=$2
  shift 2
  local -n cflags_=$flagsvar
  local objdir="$out.o"
  mkdir -p "$objdir"
  local i=0 s
  for s in "$@"; do
    i=$((i + 1))
    local comp="$cc"
    case "$s" in *.cc | *.cpp) comp="$cxx" ;; esac
    printf '%s\0' "$comp ${cflags_[*]} -c $s -o $objdir/$i.o"
  done | xargs -0 -P "$jobs" -n 1 sh -c 'eval "$0"'
  rm -f "$out"
  "$ar" rcs "$out" "$objdir"/*.o
  rm -rf "$objdir"
}

# Builds one library unless its versioned folder exists. The build function gets the unpacked
# sources as $src and fills $out/include and $out/lib.
build() { # name source-package binary-package-for-version build-function
  local name=$1 pkg=$2 bin=$3 fn=$4 ver
  ver=$(src_version "$bin")
  local dir="$cache/$name-$ver"
  if [ -d "$dir" ]; then
    echo "$dir" >>"$cache/.list.new"
    return 0
  fi
  local start=$SECONDS
  local work="$cache/.work-$name"
  src="$work/src"
  out="$work/out"
  rm -rf "$work" && mkdir -p "$out/include" "$out/lib"
  fetch_source "$pkg" "${ver}" "$src"
  (cd "$src" && "$fn")
  rm -rf "$dir.tmp" && mv "$out" "$dir.tmp" && mv "$dir.tmp" "$dir"
  rm -rf "$work"
  echo "$name $ver: $((SECONDS - start)) s" >&2
  echo "$dir" >>"$cache/.list.new"
}

build_sqlite3() {
  # The amalgamation is generated from the sources by a host build (needs tclsh).
  mkdir bld && (cd bld && ../configure -q --disable-shared --disable-tcl --disable-readline \
    --disable-load-extension >/dev/null && make -s sqlite3.c sqlite3.h >/dev/null)
  local flags=("${opt[@]}" -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0)
  compile_lib "$out/lib/libsqlite3.a" flags bld/sqlite3.c
  cp bld/sqlite3.h "$out/include/"
}

build_curl() {
  # Only HTTP(S) over the Windows TLS; nothing but the library.
  cmake -S . -B bld -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_RC_COMPILER="$host-windres" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBPSL=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_ALTSVC=ON \
    -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_NETRC=ON \
    -DENABLE_THREADED_RESOLVER=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none >/dev/null
  ninja -C bld -j "$jobs" libcurl >/dev/null
  cp -r include/curl "$out/include/"
  find bld -name 'libcurl*.a' -exec cp {} "$out/lib/libcurl.a" \;
}

build_re2() {
  # Debian's source leaves out the generated Unicode tables; its patched generators read them
  # from the unicode-data package, as Debian's own build does.
  [ -f re2/perl_groups.cc ] || perl re2/make_perl_groups.pl >re2/perl_groups.cc
  [ -f re2/unicode_groups.cc ] || python3 re2/make_unicode_groups.py >re2/unicode_groups.cc
  [ -f re2/unicode_casefold.cc ] || python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc
  local flags=("${opt[@]}" -std=c++17 -I. -DNOMINMAX)
  local srcs=()
  local f
  for f in re2/*.cc util/*.cc; do
    case "$f" in *test* | *benchmark* | *fuzz* | util/pcre.cc) continue ;; esac
    srcs+=("$f")
  done
  compile_lib "$out/lib/libre2.a" flags "${srcs[@]}"
  mkdir -p "$out/include/re2"
  cp re2/re2.h re2/set.h re2/stringpiece.h re2/filtered_re2.h "$out/include/re2/"
}

build_utf8proc() {
  local flags=("${opt[@]}" -DUTF8PROC_STATIC)
  compile_lib "$out/lib/libutf8proc.a" flags utf8proc.c
  cp utf8proc.h "$out/include/"
}

build_libpng() {
  cp scripts/pnglibconf.h.prebuilt pnglibconf.h
  local flags=("${opt[@]}" -I. -I/usr/$host/include)
  compile_lib "$out/lib/libpng.a" flags png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c \
    pngrio.c pngrtran.c pngrutil.c pngset.c pngtrans.c pngwio.c pngwrite.c pngwtran.c pngwutil.c
  cp png.h pngconf.h pnglibconf.h "$out/include/"
}

build_simdjson() {
  local flags=("${opt[@]}" -std=c++17 -Isingleheader)
  compile_lib "$out/lib/libsimdjson.a" flags singleheader/simdjson.cpp
  cp singleheader/simdjson.h "$out/include/"
}

build_qrcodegen() {
  local flags=("${opt[@]}" -std=c++17)
  compile_lib "$out/lib/libqrcodegencpp.a" flags cpp/qrcodegen.cpp
  mkdir -p "$out/include/qrcodegen"
  cp cpp/qrcodegen.hpp "$out/include/qrcodegen/"
}

build_googletest() {
  local flags=("${opt[@]}" -std=c++17 -Igoogletest/include -Igoogletest -Igooglemock/include -Igooglemock)
  compile_lib "$out/lib/libgtest.a" flags googletest/src/gtest-all.cc
  compile_lib "$out/lib/libgtest_main.a" flags googletest/src/gtest_main.cc
  compile_lib "$out/lib/libgmock.a" flags googlemock/src/gmock-all.cc
  cp -r googletest/include/gtest googlemock/include/gmock "$out/include/"
}

build_cpphttplib() {
  # The fake cloud of the tests: the upstream single header (Debian's -dev package ships it split
  # into a header and a Linux library).
  cp httplib.h "$out/include/"
}

rm -f "$cache/.list.new"
build sqlite3 sqlite3 libsqlite3-dev build_sqlite3
build curl curl libcurl4-openssl-dev build_curl
build re2 re2 libre2-dev build_re2
build utf8proc utf8proc libutf8proc-dev build_utf8proc
build libpng libpng1.6 libpng-dev build_libpng
build simdjson simdjson libsimdjson-dev build_simdjson
build qrcodegen qr-code-generator libqrcodegencpp-dev build_qrcodegen
build googletest googletest libgtest-dev build_googletest
build cpp-httplib cpp-httplib libcpp-httplib-dev build_cpphttplib
mv "$cache/.list.new" "$cache/libs.list"

# Header-only libraries: only their own folders.
hdr="$cache/headers"
mkdir -p "$hdr"
for d in boost nlohmann fmt spdlog; do
  ln -sfn "/usr/include/$d" "$hdr/$d"
done

echo "$cache"
