#!/usr/bin/env bash
# Cross-builds the macOS program (Zig from npm, scripts/setup.sh installs it)
# for the architectures named, both when none is, and checks each result: a
# Mach-O executable of that architecture with its resource folder beside it.
# Nothing here runs the program: no Mac is at hand.
#
#   scripts/macos-build.sh [x86_64|arm64]...
set -euo pipefail

cd "$(dirname "$0")/.."
architectures=("$@")
if [ "${#architectures[@]}" -eq 0 ]; then
  architectures=(x86_64 arm64)
fi
jobs=${ZARVO_JOBS:-$(nproc)}

for architecture in "${architectures[@]}"; do
  case "$architecture" in
    x86_64 | arm64) ;;
    *) echo "unknown macOS architecture: $architecture (x86_64 or arm64)" >&2; exit 2 ;;
  esac
  preset="macos-$architecture"
  echo "=== ${preset} ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"

  bin="build/$preset/bin"
  description=$(file -b "$bin/zarvo-desktop")
  if [[ "$description" != "Mach-O 64-bit $architecture executable"* ]]; then
    echo "$bin/zarvo-desktop is not a Mach-O $architecture executable: $description" >&2
    exit 1
  fi
  for resource in dashboard.html js vendor/uPlot.iife.min.js; do
    if [ ! -e "$bin/resources/$resource" ]; then
      echo "$bin/resources/$resource is missing beside the executable" >&2
      exit 1
    fi
  done
  echo "$bin/zarvo-desktop: $description, resources beside it"
done
