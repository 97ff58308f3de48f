#!/usr/bin/env bash
# Sets everything up, then builds and tests three times: the release build
# with every test, the AddressSanitizer build with every test, and the
# ThreadSanitizer build with the unit tests and the worker restart and stop
# tests. Then the clang build with -Werror=thread-safety, which checks the
# use of every lock and runs nothing. Then the settings library and its
# tests built without the YAML reader (the line reader). Then the Windows
# build (MinGW-w64) with its unit tests and a black-box run under Wine, the
# macOS build for both architectures (Zig; compiled and linked, not run), and every fuzz target
# for a minute (scripts/fuzz.sh). Last, the Debian packages are built,
# installed, run and removed (scripts/package-test.sh).
set -euo pipefail

cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
for preset in release asan tsan; do
  echo "=== ${preset} ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "=== thread-safety ==="
cmake --preset thread-safety >/dev/null
cmake --build --preset thread-safety -j "$jobs"

echo "=== line-reader ==="
cmake --preset line-reader >/dev/null
cmake --build --preset line-reader -j "$jobs"
ctest --test-dir build/line-reader/settings -j "$jobs"

echo "=== windows ==="
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
# The tests' Wine prefix, made once before the tests start in parallel.
WINEPREFIX="$PWD/build/windows/wine" WINEDEBUG=-all wineboot -i
# A Wine process that fails to start at all (seen once in 352, after 0.01 s with no output)
# is tried once more; a test that fails for itself fails both times.
ctest --preset windows -j "$jobs" --repeat until-pass:2

scripts/macos-build.sh

echo "=== fuzz ==="
scripts/fuzz.sh all 60

echo "=== package ==="
scripts/package-test.sh
