#!/usr/bin/env bash
# Sets everything up, builds the release and starts ZARVO Desktop.
# Arguments are passed to the program, e.g. scripts/run.sh --no-window
set -euo pipefail

cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target zarvo-desktop
exec build/release/bin/zarvo-desktop "$@"
