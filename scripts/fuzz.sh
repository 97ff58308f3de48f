#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset) and runs them.
#
#   scripts/fuzz.sh [TARGET|all] [SECONDS]      defaults: all, 60
#
# Each target runs for SECONDS in one process on a copy of its seed corpus
# (fuzz/corpus/TARGET/), so the committed corpus never grows by accident; the
# targets run side by side, as many as there are cores. Prints
# per target the inputs run and the result; fails when any target finds a
# crash, a leak, a time-out or runs out of memory. The run's corpus, its log
# and any crashing input stay in build/fuzz/runs/TARGET/.
set -euo pipefail

cd "$(dirname "$0")/.."

target=${1:-all}
seconds=${2:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [TARGET|all] [SECONDS]" >&2
  exit 2
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin_dir=build/fuzz/bin/fuzz
if [ "$target" = all ]; then
  targets=()
  for exe in "$bin_dir"/*; do
    targets+=("$(basename "$exe")")
  done
elif [ -x "$bin_dir/$target" ]; then
  targets=("$target")
else
  echo "no fuzz target '$target'; there are: $(ls "$bin_dir" | tr '\n' ' ')" >&2
  exit 2
fi

# The targets run side by side, each in one process, as many at once as there are cores.
run_target() {
  local name=$1 run=build/fuzz/runs/$1
  rm -rf "$run"
  mkdir -p "$run/corpus"
  if [ -d "fuzz/corpus/$name" ]; then
    cp fuzz/corpus/"$name"/* "$run/corpus/"
  fi
  # -timeout: one input that takes this long counts as a hang.
  local status=0
  "$bin_dir/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$run/" "$run/corpus" >"$run/log" 2>&1 || status=$?
  echo "$status" >"$run/status"
}
slots=$(nproc)
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do
    wait -n || true
  done
  run_target "$name" &
done
wait

failed=()
printf '%-16s %14s  %s\n' target inputs result
for name in "${targets[@]}"; do
  run=build/fuzz/runs/$name
  status=$(cat "$run/status")
  inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log")
  if [ "$status" -eq 0 ]; then
    result=ok
  else
    finding=$(ls "$run" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | head -n 1 || true)
    result="FAILED (status $status${finding:+, input $run/$finding}; log $run/log)"
    failed+=("$name")
  fi
  printf '%-16s %14s  %s\n' "$name" "${inputs:-?}" "$result"
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  for name in "${failed[@]}"; do
    echo "--- build/fuzz/runs/$name/log (end)" >&2
    tail -n 40 "build/fuzz/runs/$name/log" >&2
  done
  exit 1
fi
