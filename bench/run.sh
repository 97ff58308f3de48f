#!/usr/bin/env bash
# Performance figures of ZARVO Desktop next to their references, in one run.
#
#   bench/run.sh            the full run (about five minutes)
#   bench/run.sh --quick    a smoke run: 5 starts, 10 s of worker and of memory watch
#
# Builds the release program and the helpers of bench/ in build/bench-release
# (ZARVO_BENCH_BUILD_DIR overrides), then measures:
#   (a) exec -> first answered /api/state, median of headless starts, each with a fresh HOME
#   (b) RSS and CPU time after a minute of the local-metrics worker at the defaults
#   (c) CPU time of one host sample without the processor window, next to a direct read
#   (d) /api/state requests per second with ab -c 1 and -c 8, and CPU time per request
#   (e) RSS growth over two minutes of sampling at 9 Hz with an API key
#   (f) CPU time of one serial sample from a socat line, next to the host sample's
# and prints a table with the targets. Everything talks to 127.0.0.1 only, every
# wait is bounded, and every process started here is stopped on the way out.
# The machine's other work shows in the figures: run it when `uptime` is low.
set -uo pipefail

QUICK=0
for arg in "$@"; do
  case "$arg" in
    --quick) QUICK=1 ;;
    -h | --help)
      sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "bench/run.sh: unknown argument '$arg' (try --help)" >&2
      exit 2
      ;;
  esac
done

if ((QUICK)); then
  START_RUNS=5 WORKER_SECONDS=10 GROWTH_SECONDS=10
else
  START_RUNS=30 WORKER_SECONDS=60 GROWTH_SECONDS=120
fi
GROWTH_FIRST_SECONDS=5
AB_REQUESTS=20000
HOST_SAMPLES=1000
SERIAL_SAMPLES=200

SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${ZARVO_BENCH_BUILD_DIR:-$SOURCE_DIR/build/bench-release}
AGENT=$BUILD_DIR/bin/zarvo-desktop
REFERENCE=$BUILD_DIR/bench/zarvo_bench_reference_server
PROBE=$BUILD_DIR/bench/zarvo_bench_probe
INSTRUMENT=$BUILD_DIR/bench/zarvo_bench_instrument
SAMPLE_COST=$BUILD_DIR/bench/zarvo_bench_sample_cost

say() { printf '%s\n' "$*" >&2; }

# ---------------------------------------------------------------- processes

STARTED=()
WORK=""

stop_pid() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

cleanup() {
  local pid
  for pid in "${STARTED[@]}"; do
    stop_pid "$pid"
  done
  STARTED=()
  [[ -n $WORK && -d $WORK ]] && rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---------------------------------------------------------------- build

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zarvo-bench.XXXXXX")

say "== building (release) in $BUILD_DIR"
cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZARVO_BUILD_TESTS=OFF -DZARVO_BUILD_BENCH=ON >"$WORK/configure.log" 2>&1 ||
  { cat "$WORK/configure.log" >&2; say "bench: configure failed"; exit 1; }
cmake --build "$BUILD_DIR" --target zarvo_bench -j 2 >&2 || { say "bench: build failed"; exit 1; }
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
say "== load average before: $LOAD_BEFORE"

# ---------------------------------------------------------------- helpers

declare -A R  # results by name; a missing name prints as "error"

now() { printf '%s' "$EPOCHREALTIME"; }

# Sleeps until the epoch time $1 (fractional); never longer than $2 seconds.
sleep_until() {
  local left
  left=$(awk -v t="$1" -v n="$EPOCHREALTIME" -v m="$2" \
    'BEGIN { d = t - n; if (d > m) d = m; if (d < 0) d = 0; printf "%.3f", d }')
  sleep "$left"
}

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }

# utime + stime of /proc/PID/stat, in clock ticks.
stat_ticks() {
  local line rest fields
  line=$(<"/proc/$1/stat") || return 1
  rest=${line##*) }  # fields from 3 on; the name in parentheses may hold spaces
  read -r -a fields <<<"$rest"
  echo $((fields[11] + fields[12]))
}

# The same CPU time from the process CPU clock, in nanoseconds.
cpu_ns() { "$PROBE" cpu "$1"; }

TICK_MS=$(awk -v hz="$(getconf CLK_TCK)" 'BEGIN { print 1000 / hz }')

# A fresh HOME with the settings file $2 (none: the first-run defaults).
make_home() {
  local home=$WORK/$1
  mkdir -p "$home"
  if [[ -n ${2:-} ]]; then
    mkdir -p "$home/.zarvo"
    printf '%s' "$2" >"$home/.zarvo/config.yaml"
  fi
  printf '%s' "$home"
}

# Starts the agent headless with HOME $1 on port $2 and sets SERVER_PID once
# the dashboard line is logged (at most 20 s). Not in a subshell: the pid must
# reach STARTED.
SERVER_PID=""
start_agent() {
  local home=$1 port=$2 log=$1/output.log pid
  SERVER_PID=""
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME HOME="$home" \
    "$AGENT" --no-window --port "$port" </dev/null >"$log" 2>&1 &
  pid=$!
  STARTED+=("$pid")
  for _ in $(seq 1 2000); do
    if grep -q "Dashboard: http://127.0.0.1:$port" "$log" 2>/dev/null; then
      SERVER_PID=$pid
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  say "bench: the agent did not come up; its output:"
  tail -n 20 "$log" >&2
  return 1
}

start_reference() {
  local port=$1 pid
  SERVER_PID=""
  "$REFERENCE" "$port" </dev/null >"$WORK/reference-$port.log" 2>&1 &
  pid=$!
  STARTED+=("$pid")
  for _ in $(seq 1 500); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      SERVER_PID=$pid
      return 0
    fi
    sleep 0.01
  done
  say "bench: the reference server did not come up"
  return 1
}

# GET /api/state through bash's own socket; prints the body.
get_state() {
  local port=$1 answer
  answer=$(
    exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 1
    printf 'GET /api/state HTTP/1.0\r\nHost: 127.0.0.1:%s\r\n\r\n' "$port" >&3
    timeout 5 cat <&3
  ) || return 1
  printf '%s' "${answer#*$'\r\n\r\n'}"
}

# ---------------------------------------------------------------- (a) start-up

measure_startup() {
  say "== (a) start-up: $START_RUNS starts of each"
  local out
  mkdir -p "$WORK/starts-agent" "$WORK/starts-reference"
  if out=$("$PROBE" startup "$START_RUNS" "$WORK/starts-agent" "$AGENT" --no-window --port '{port}'); then
    R[a_agent]=$(awk '/^median_ms/ { print $2 }' <<<"$out")
    R[a_agent_range]=$(awk '/^min_ms/ { a = $2 } /^max_ms/ { b = $2 } END { print a "-" b }' <<<"$out")
  fi
  say "   agent:     $(head -n 1 <<<"$out")"
  if out=$("$PROBE" startup "$START_RUNS" "$WORK/starts-reference" "$REFERENCE" '{port}'); then
    R[a_reference]=$(awk '/^median_ms/ { print $2 }' <<<"$out")
    R[a_reference_range]=$(awk '/^min_ms/ { a = $2 } /^max_ms/ { b = $2 } END { print a "-" b }' <<<"$out")
  fi
  say "   reference: $(head -n 1 <<<"$out")"
}

# ---------------------------------------------------------------- (b) worker at rest

measure_worker() {
  say "== (b) local-metrics worker at the defaults for $WORKER_SECONDS s"
  local home port pid t_up ticks_up ns_up
  home=$(make_home worker) && port=$("$PROBE" free-port) || return
  start_agent "$home" "$port" || return
  pid=$SERVER_PID
  t_up=$(now)
  ticks_up=$(stat_ticks "$pid") && ns_up=$(cpu_ns "$pid") || return
  sleep_until "$(awk -v t="$t_up" -v s="$WORKER_SECONDS" 'BEGIN { printf "%.6f", t + s }')" \
    "$((WORKER_SECONDS + 1))"
  kill -0 "$pid" 2>/dev/null || { say "bench: the agent ended early"; return; }
  local rss ticks ns window
  rss=$(rss_kib "$pid") && ticks=$(stat_ticks "$pid") && ns=$(cpu_ns "$pid") || return
  window=$(awk -v t="$t_up" -v n="$EPOCHREALTIME" 'BEGIN { printf "%.3f", n - t }')
  if ! get_state "$port" | grep -q '"backend": *"psutil"'; then
    say "bench: (b) the state does not show the local-metrics worker"
  fi
  stop_pid "$pid"
  R[b_rss_kib]=$rss
  R[b_cpu_total_ms]=$(awk -v t="$ticks" -v k="$TICK_MS" 'BEGIN { printf "%.0f", t * k }')
  R[b_cpu_start_ms]=$(awk -v t="$ticks_up" -v k="$TICK_MS" 'BEGIN { printf "%.0f", t * k }')
  R[b_cpu_window_ms]=$(awk -v a="$ticks_up" -v b="$ticks" -v k="$TICK_MS" \
    'BEGIN { printf "%.0f", (b - a) * k }')
  R[b_cpu_window_pct]=$(awk -v a="$ticks_up" -v b="$ticks" -v k="$TICK_MS" -v w="$window" \
    'BEGIN { printf "%.4f", (b - a) * k / 1000 / w * 100 }')
  R[b_cpu_precise_ms]=$(awk -v a="$ns_up" -v b="$ns" 'BEGIN { printf "%.2f", (b - a) / 1e6 }')
  R[b_cpu_precise_pct]=$(awk -v a="$ns_up" -v b="$ns" -v w="$window" \
    'BEGIN { printf "%.4f", (b - a) / 1e9 / w * 100 }')
  R[b_window_s]=$window
}

# ---------------------------------------------------------------- (c) one host sample

measure_host_sample() {
  say "== (c) one host sample, $HOST_SAMPLES times"
  local list=- out
  # The files one sample opens, in its order, as the kernel saw them.
  if command -v strace >/dev/null &&
    strace -qq -e trace=openat,write -o "$WORK/host-once.trace" "$SAMPLE_COST" host-once 2>/dev/null; then
    sed -n '/^write(2, "BEGIN/,/^write(2, "END/p' "$WORK/host-once.trace" |
      grep '^openat(' | grep -v 'O_DIRECTORY' | grep -v '= -1' |
      sed -E 's/^openat\([^"]*"([^"]*)".*/\1/' >"$WORK/host-files.txt"
    [[ -s $WORK/host-files.txt ]] && list=$WORK/host-files.txt
  fi
  [[ $list == - ]] && say "   (no strace: the direct read uses the core /proc files)"
  out=$("$SAMPLE_COST" host "$list" "$HOST_SAMPLES") || return
  R[c_agent_us]=$(awk '$1 == "host_collect_us" { print $2 }' <<<"$out")
  R[c_direct_us]=$(awk '$1 == "direct_read_us" { print $2 }' <<<"$out")
  R[c_files]=$(awk '$1 == "direct_read_files" { print $2 }' <<<"$out")
  [[ $list != - ]] && say "   files read: $(tr '\n' ' ' <"$list")+ statvfs(/)"
}

# ---------------------------------------------------------------- (d) request rate

# ab against port $2 of process $3 with concurrency $4; results under prefix $1.
run_ab() {
  local prefix=$1 port=$2 pid=$3 concurrency=$4 out ns0 ns1
  timeout 60 ab -q -r -s 10 -n 200 -c "$concurrency" "http://127.0.0.1:$port/api/state" \
    >/dev/null 2>&1  # warm-up
  ns0=$(cpu_ns "$pid") || return
  out=$(timeout 600 ab -q -r -s 10 -n "$AB_REQUESTS" -c "$concurrency" \
    "http://127.0.0.1:$port/api/state" 2>&1)
  ns1=$(cpu_ns "$pid") || return
  printf '%s\n' "$out" >"$WORK/ab-$prefix.txt"
  local rate complete errors non2xx
  rate=$(awk '/^Requests per second:/ { print $4 }' <<<"$out")
  complete=$(awk '/^Complete requests:/ { print $3 }' <<<"$out")
  # A length that differs from the first answer is no error: the state changes.
  errors=$(sed -nE 's/.*Connect: ([0-9]+), Receive: ([0-9]+), Length: [0-9]+, Exceptions: ([0-9]+).*/\1 \2 \3/p' <<<"$out" |
    awk '{ print $1 + $2 + $3 }')
  non2xx=$(awk '/^Non-2xx responses:/ { print $3 }' <<<"$out")
  if [[ -z $rate || -z $complete ]]; then
    say "bench: ab failed against port $port:"
    tail -n 5 <<<"$out" >&2
    return
  fi
  R[${prefix}_rate]=$rate
  R[${prefix}_errors]=$((${errors:-0} + ${non2xx:-0}))
  R[${prefix}_cpu_us]=$(awk -v a="$ns0" -v b="$ns1" -v n="$complete" \
    'BEGIN { printf "%.1f", (b - a) / 1000 / n }')
  say "   $prefix: $rate req/s, ${R[${prefix}_cpu_us]} us CPU/request, errors ${R[${prefix}_errors]}"
}

measure_request_rate() {
  say "== (d) /api/state with ab, $AB_REQUESTS requests at -c 1 and -c 8"
  local home port pid
  home=$(make_home requests) && port=$("$PROBE" free-port) || return
  if start_agent "$home" "$port"; then
    pid=$SERVER_PID
    run_ab d_agent_c1 "$port" "$pid" 1
    run_ab d_agent_c8 "$port" "$pid" 8
    stop_pid "$pid"
  fi
  port=$("$PROBE" free-port) || return
  if start_reference "$port"; then
    pid=$SERVER_PID
    run_ab d_reference_c1 "$port" "$pid" 1
    run_ab d_reference_c8 "$port" "$pid" 8
    stop_pid "$pid"
  fi
}

# ---------------------------------------------------------------- (e) memory growth

measure_growth() {
  say "== (e) memory growth at sample_hz 9 for $GROWTH_SECONDS s"
  local unused port home pid t0 series="" first="" last="" t
  unused=$("$PROBE" free-port) && port=$("$PROBE" free-port) || return
  # The key makes it the sampling worker; the service address leads nowhere, and
  # the first inference is due only after an hour.
  home=$(make_home growth "api_key: \"bench-key-not-a-real-one\"
api_url: \"http://127.0.0.1:$unused\"
backend: \"psutil\"
service: \"voltmere\"
sample_hz: 9
infer_interval: 3600
") || return
  t0=$(now)  # the start, near enough: the dashboard line comes a few ms after exec
  start_agent "$home" "$port" || return
  pid=$SERVER_PID
  for ((t = GROWTH_FIRST_SECONDS; t <= GROWTH_SECONDS; t += 5)); do
    sleep_until "$(awk -v a="$t0" -v s="$t" 'BEGIN { printf "%.6f", a + s }')" 6
    kill -0 "$pid" 2>/dev/null || { say "bench: the agent ended early"; return; }
    last=$(rss_kib "$pid")
    [[ -z $first ]] && first=$last
    series+="$last "
  done
  local state samples
  state=$(get_state "$port")
  samples=$(sed -nE 's/.*"buffer_size": *([0-9]+).*/\1/p' <<<"$state")
  stop_pid "$pid"
  say "   RSS every 5 s from ${GROWTH_FIRST_SECONDS} s, KiB: $series"
  R[e_first_kib]=$first
  R[e_last_kib]=$last
  R[e_growth_kib]=$((last - first))
  R[e_samples]=${samples:-?}
}

# ---------------------------------------------------------------- (f) serial sample

measure_serial_sample() {
  say "== (f) one serial sample from a socat line, $SERIAL_SAMPLES times"
  local pid_socat pid_instrument out
  command -v socat >/dev/null || { say "bench: socat is missing"; return; }
  socat pty,raw,echo=0,link="$WORK/ttyA" pty,raw,echo=0,link="$WORK/ttyB" \
    </dev/null >"$WORK/socat.log" 2>&1 &
  pid_socat=$!
  STARTED+=("$pid_socat")
  for _ in $(seq 1 500); do
    [[ -e $WORK/ttyA && -e $WORK/ttyB ]] && break
    sleep 0.01
  done
  [[ -e $WORK/ttyA && -e $WORK/ttyB ]] || { say "bench: socat made no line"; return; }
  "$INSTRUMENT" "$WORK/ttyB" answer 600 </dev/null >"$WORK/instrument.log" 2>&1 &
  pid_instrument=$!
  STARTED+=("$pid_instrument")
  sleep 0.1
  out=$(timeout 600 "$SAMPLE_COST" serial "$WORK/ttyA" "$SERIAL_SAMPLES")
  stop_pid "$pid_instrument"
  stop_pid "$pid_socat"
  R[f_agent_us]=$(awk '$1 == "serial_collect_us" { print $2 }' <<<"$out")
  R[f_wall_us]=$(awk '$1 == "serial_wall_us" { print $2 }' <<<"$out")
  R[f_failures]=$(awk '$1 == "serial_failures" { print $2 }' <<<"$out")
  local failure
  failure=$(sed -n 's/^serial_first_failure //p' <<<"$out")
  [[ -n $failure ]] && say "   first failure: $failure"
}

measure_startup
measure_worker
measure_host_sample
measure_request_rate
measure_growth
measure_serial_sample

LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)

# ---------------------------------------------------------------- table

v() { printf '%s' "${R[$1]:-error}"; }

# ratio A B: A / B with two decimals, or "-".
ratio() {
  [[ -n ${R[$1]:-} && -n ${R[$2]:-} ]] || { printf -- '-'; return; }
  awk -v a="${R[$1]}" -v b="${R[$2]}" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else printf "-" }'
}

# verdict EXPRESSION: "yes" / "NO (by ...)" from an awk condition over the results.
verdict() {
  local ok=$1 by=$2
  shift 2
  local args=() name
  for name in "$@"; do
    [[ -n ${R[$name]:-} ]] || { printf 'n/a'; return; }
    args+=(-v "$name=${R[$name]}")
  done
  awk "${args[@]}" "BEGIN { if ($ok) print \"yes\"; else printf \"NO (%s)\\n\", $by }"
}

row() { printf '%-4s %-38s %16s %16s %8s %-16s %s\n' "$@"; }

MODE="full"
((QUICK)) && MODE="quick (smoke run, shortened)"
MIB=$(awk -v k="${R[b_rss_kib]:-0}" 'BEGIN { printf "%.2f", k / 1024 }')

echo
echo "ZARVO Desktop performance, $MODE run, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "load average before: $LOAD_BEFORE   after: $LOAD_AFTER   ($(nproc) cores)"
echo
row "" "figure" "agent" "reference" "ratio" "target" "met"
row "" "------" "-----" "---------" "-----" "------" "---"
row "(a)" "exec -> first /api/state, median of $START_RUNS" \
  "$(v a_agent) ms" "$(v a_reference) ms" "$(ratio a_agent a_reference)" "<= 1.5x ref" \
  "$(verdict 'a_agent <= 1.5 * a_reference' 'sprintf("%.2fx", a_agent / a_reference)' a_agent a_reference)"
row "" "  range (min-max)" "$(v a_agent_range)" "$(v a_reference_range)" "" "" ""
row "(b)" "RSS ${WORKER_SECONDS} s after the dashboard line" "$MIB MiB" "-" "" "<= 16 MiB" \
  "$(verdict 'b_rss_kib <= 16384' 'sprintf("%.2f MiB over", (b_rss_kib - 16384) / 1024)' b_rss_kib)"
row "" "CPU in the ${R[b_window_s]:-?} s after (stat)" \
  "$(v b_cpu_window_ms) ms" "-" "" "" ""
row "" "  = share of one core (stat)" "$(v b_cpu_window_pct) %" "-" "" "<= 0.03 %" \
  "$(verdict 'b_cpu_window_pct <= 0.03' 'sprintf("%.1fx the target", b_cpu_window_pct / 0.03)' b_cpu_window_pct)"
row "" "  same, process CPU clock (ns)" "$(v b_cpu_precise_ms) ms" "-" "" "" ""
row "" "  = share of one core (clock)" "$(v b_cpu_precise_pct) %" "-" "" "<= 0.03 %" \
  "$(verdict 'b_cpu_precise_pct <= 0.03' 'sprintf("%.1fx the target", b_cpu_precise_pct / 0.03)' b_cpu_precise_pct)"
row "" "  CPU up to the dashboard line (stat)" "$(v b_cpu_start_ms) ms" "-" "" "" ""
row "" "  total CPU since exec (stat)" "$(v b_cpu_total_ms) ms" "-" "" "" ""
row "(c)" "host sample CPU, no window, median" "$(v c_agent_us) us" "$(v c_direct_us) us" \
  "$(ratio c_agent_us c_direct_us)" "<= 2x direct" \
  "$(verdict 'c_agent_us <= 2 * c_direct_us' 'sprintf("%.2fx", c_agent_us / c_direct_us)' c_agent_us c_direct_us)"
row "" "  (direct: $(v c_files) file reads + statvfs)" "" "" "" "" ""
row "(d)" "/api/state req/s, ab -c 1" "$(v d_agent_c1_rate)" "$(v d_reference_c1_rate)" \
  "$(ratio d_agent_c1_rate d_reference_c1_rate)" ">= 0.8x ref" \
  "$(verdict 'd_agent_c1_rate >= 0.8 * d_reference_c1_rate' 'sprintf("%.2fx", d_agent_c1_rate / d_reference_c1_rate)' d_agent_c1_rate d_reference_c1_rate)"
row "" "/api/state req/s, ab -c 8" "$(v d_agent_c8_rate)" "$(v d_reference_c8_rate)" \
  "$(ratio d_agent_c8_rate d_reference_c8_rate)" ">= 0.8x ref" \
  "$(verdict 'd_agent_c8_rate >= 0.8 * d_reference_c8_rate' 'sprintf("%.2fx", d_agent_c8_rate / d_reference_c8_rate)' d_agent_c8_rate d_reference_c8_rate)"
row "" "  server CPU per request, -c 1" "$(v d_agent_c1_cpu_us) us" "$(v d_reference_c1_cpu_us) us" \
  "$(ratio d_agent_c1_cpu_us d_reference_c1_cpu_us)" "" ""
row "" "  server CPU per request, -c 8" "$(v d_agent_c8_cpu_us) us" "$(v d_reference_c8_cpu_us) us" \
  "$(ratio d_agent_c8_cpu_us d_reference_c8_cpu_us)" "" ""
row "" "  failed requests (-c 1 / -c 8)" "$(v d_agent_c1_errors) / $(v d_agent_c8_errors)" \
  "$(v d_reference_c1_errors) / $(v d_reference_c8_errors)" "" "" ""
row "(e)" "RSS growth ${GROWTH_FIRST_SECONDS} s -> ${GROWTH_SECONDS} s at 9 Hz" \
  "$(v e_growth_kib) KiB" "-" "" "<= 64 KiB" \
  "$(verdict 'e_growth_kib <= 64' 'sprintf("%d KiB over", e_growth_kib - 64)' e_growth_kib)"
row "" "  RSS at ${GROWTH_FIRST_SECONDS} s / ${GROWTH_SECONDS} s" "$(v e_first_kib) / $(v e_last_kib) KiB" "" "" "" ""
row "" "  samples taken (buffer_size)" "$(v e_samples)" "" "" "" ""
row "(f)" "serial sample CPU, median" "$(v f_agent_us) us" "$(v c_agent_us) us" \
  "$(ratio f_agent_us c_agent_us)" "(vs host sample)" "-"
row "" "  wall time / failures of $SERIAL_SAMPLES" "$(v f_wall_us) us / $(v f_failures)" "" "" "" ""
echo
echo "(a) wall time, polled every 1 ms, fresh HOME each; reference: bench/reference_server.c (1 KB JSON, HTTP/1.0)."
echo "(b) CPU over the window from the dashboard line to +${WORKER_SECONDS} s; /proc/PID/stat counts in $TICK_MS ms ticks, the clock line is the same counter unrounded."
echo "(c)(f) CPU time of the calling thread (CLOCK_THREAD_CPUTIME_ID); (f) reference column is the host sample of (c)."
echo "(d) CPU per request = server process CPU time delta / requests; answers of changing length are not counted as failures."

# A measurement that could not be taken is a failed run; a missed target is not.
for key in a_agent a_reference b_rss_kib b_cpu_window_pct c_agent_us c_direct_us d_agent_c1_rate \
  d_agent_c8_rate d_reference_c1_rate d_reference_c8_rate e_growth_kib f_agent_us; do
  [[ -n ${R[$key]:-} ]] || exit 1
done
exit 0
