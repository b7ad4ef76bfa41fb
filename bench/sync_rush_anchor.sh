#!/usr/bin/env bash
# The rush benchmark beside its anchor, in one session: builds the benchmark here (build/bench) and
# on the sources of an older commit with this benchmark and today's fakes copied over them
# (build/anchor-src), then runs it with --anchor pointing at the older build.
#   bench/sync_rush_anchor.sh <commit> [benchmark arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
commit="${1:?commit the anchor is built from}"
shift
rm -rf build/anchor-src
mkdir -p build/anchor-src
git archive "$commit" | tar -x -C build/anchor-src
cp bench/sync_rush_bench.cpp bench/CMakeLists.txt build/anchor-src/bench/
cp tests/fakes/* build/anchor-src/tests/fakes/
./scripts/build bench sync_rush_bench
(cd build/anchor-src && ./scripts/build bench sync_rush_bench)
build/bench/bench/sync_rush_bench --anchor="$PWD/build/anchor-src/build/bench/bench/sync_rush_bench" "$@"
