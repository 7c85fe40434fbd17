#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them: the micro benchmarks, then the end-to-end run
# (local service on loopback, the plug-in against the raw transport floor). Prints one table,
# writes it as JSON to bench/results.json and keeps a copy in bench/README.md.
# Then the download comparison: orvex_cli download --jobs 1, 8, 32, 64, 128 against fetch --threads 4
# on a service that adds 20 ms, then 50 ms, to every answer, and the client's CPU per record;
# its table goes to bench/README.md too. Last the Python module's (python/bench/bench_python.py),
# when it is built.
# Usage: scripts/bench.sh [extra orvex_bench_e2e arguments, e.g. --rounds 15 --only range]
# Environment: BENCH_BUILD_DIR (default ./build-bench), BENCH_MIN_TIME (micro, default 0.2 s),
# BENCH_ONLY=download or python (only that comparison).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
min_time=${BENCH_MIN_TIME:-0.2}

"$root/scripts/bootstrap.sh"
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVEX_BUILD_BENCHMARKS=ON \
  -DORVEX_BUILD_TESTS=OFF -DORVEX_BUILD_CLI=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target orvex_bench_micro orvex_bench_e2e orvex_cli \
  orvex_hqserver_bin >/dev/null

# Replaces what lies between <!-- NAME:begin --> and <!-- NAME:end --> in bench/README.md with
# the file $2 as a code block.
update_readme() {
  local readme="$root/bench/README.md" tmp
  grep -q "<!-- $1:begin -->" "$readme" 2>/dev/null || return 0
  tmp=$(mktemp)
  awk -v table="$2" -v begin="<!-- $1:begin -->" -v end="<!-- $1:end -->" '
    $0 == begin { print; print "```"; while ((getline line < table) > 0) print line;
                  print "```"; skip = 1; next }
    $0 == end   { skip = 0 }
    !skip       { print }' "$readme" >"$tmp"
  mv "$tmp" "$readme"
}

# Starts the local service with enough request threads that it never limits a download; sets
# server_pid and address. $1: the delay added to every answer, in ms (0: none).
start_service() {
  local work=$1 delay=$2 fault=()
  [ "$delay" -gt 0 ] && fault=(--fault "kind=delay,ms=$delay")
  : >"$work/requests.log"
  "$build/server/orvex_hqserver" "${fault[@]}" --threads 128 --request-log "$work/requests.log" \
    >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  address=""
  for _ in $(seq 100); do
    address=$(sed -n 's/^listening on //p' "$work/server.out" 2>/dev/null || true)
    [ -n "$address" ] && break
    sleep 0.1
  done
}

# timed OUT ERR COMMAND...: runs COMMAND with its outputs to OUT and ERR; prints its wall seconds,
# its CPU seconds (user + system) and the range requests the service answered meanwhile.
timed() {
  local out=$1 err=$2 before
  shift 2
  before=$(grep -c QryCodeType "$work/requests.log" || true)
  /usr/bin/time -f "%e %U %S" -o "$err.time" "$@" >"$out" 2>"$err"
  awk -v n="$(($(grep -c QryCodeType "$work/requests.log" || true) - before))" \
    '{ printf "%.2f %.2f %d\n", $1, $2 + $3, n }' "$err.time"
}

# download --jobs 1, 8, 32, 64, 128 against fetch --threads 4: four targets over five days of
# ticks (20 partitions) from a service that delays every answer by 20 ms, then 50 ms, as a distant
# one would; first the client's CPU per record without the delay (the download also with answers
# not gzip, which the runtime then does not inflate).
bench_download() {
  local work="$build/bench/download" out="$build/bench/download.txt" server_pid address
  local targets=(CFFEX.IF2409 DCE.m2409 SHFE.cu2409 SHFE.rb2410) records=1152000
  local range=(--begin 2024-06-03 --end 2024-06-07T23:59:59.999999999Z)
  rm -rf "$work" && mkdir -p "$work"
  trap 'kill $server_pid 2>/dev/null || true' RETURN
  {
    echo "download against fetch: 4 targets x 5 days of ticks (1,152,000 records, 20 partitions);"
    echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "bound: bare-walk requests x delay / requests in flight"
    start_service "$work" 0
    local cli=("$build/cli/orvex_cli" --server "$address") runs="" fruns="" pruns="" i
    local plain=(--set http_gzip=false)
    for i in 1 2 3 4 5; do
      rm -rf "$work/d0" "$work/p0"
      runs+="$(timed /dev/null "$work/d0.err" "${cli[@]}" download tick "${targets[@]}" \
        "${range[@]}" --out "$work/d0" --jobs 4 | cut -d' ' -f2)"$'\n'
      fruns+="$(timed "$work/f0.csv" "$work/f0.err" "${cli[@]}" fetch tick "${targets[@]}" \
        "${range[@]}" --max 1000000 --threads 4 | cut -d' ' -f2)"$'\n'
      pruns+="$(timed /dev/null "$work/p0.err" "${cli[@]}" "${plain[@]}" download tick \
        "${targets[@]}" "${range[@]}" --out "$work/p0" --jobs 4 | cut -d' ' -f2)"$'\n'
    done
    kill "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    echo "without delay, client CPU (user + system, median of 5):"
    local name runs_of median
    for name in "download --jobs 4" "fetch --threads 4" "download, answers not gzip"; do
      case $name in
        download\ --*) runs_of=$runs ;;
        fetch*) runs_of=$fruns ;;
        *) runs_of=$pruns ;;
      esac
      median=$(sort -n <<<"$runs_of" | sed -n 4p)
      printf '  %-26s %5.2f s  %.3f us a record\n' "$name" "$median" \
        "$(echo "$median * 1000000 / $records" | bc -l)"
    done
    local delay
    for delay in 20 50; do
      start_service "$work" "$delay"
      local cli=("$build/cli/orvex_cli" --server "$address")
      local fetch bare
      fetch=$(timed "$work/fetch.csv" "$work/fetch.err" "${cli[@]}" fetch tick "${targets[@]}" \
        "${range[@]}" --max 1000000 --threads 4)
      # The bare walk: steps of 1000 records, one request more for each day's last, short step.
      bare=$(awk -F'[:,]' '/"records"/ { n += int($2 / 1000) + 1 } END { print n }' \
        "$work"/d0/*/*/*.meta.json)
      echo "every answer delayed by $delay ms; the bare walk: $bare requests"
      printf '  %-22s %7s s  %8s requests  bound %5.2f s\n' "fetch --threads 4" \
        "$(cut -d' ' -f1 <<<"$fetch")" "$(cut -d' ' -f3 <<<"$fetch")" \
        "$(echo "$bare * $delay / 1000 / 4" | bc -l)"
      local jobs
      for jobs in 1 8 32 64 128; do
        local result seconds requests
        rm -rf "$work/d$delay-$jobs"
        result=$(timed /dev/null "$work/d$jobs.err" "${cli[@]}" download tick "${targets[@]}" \
          "${range[@]}" --out "$work/d$delay-$jobs" --jobs "$jobs")
        seconds=$(cut -d' ' -f1 <<<"$result")
        requests=$(cut -d' ' -f3 <<<"$result")
        printf '  %-22s %7s s  %8s requests  bound %5.2f s  %5.1fx fetch  %.3fx bare requests\n' \
          "download --jobs $jobs" "$seconds" "$requests" \
          "$(echo "$bare * $delay / 1000 / $jobs" | bc -l)" \
          "$(echo "$(cut -d' ' -f1 <<<"$fetch") / $seconds" | bc -l)" \
          "$(echo "$requests / $bare" | bc -l)"
      done
      kill "$server_pid"
      wait "$server_pid" 2>/dev/null || true
    done
    local same=identical dir
    for dir in "$work"/d20-* "$work"/d50-* "$work/p0"; do
      diff -r "$work/d0" "$dir" >/dev/null || same=DIFFERENT
    done
    echo "  files of every job count and delay against those without delay: $same"
  } >"$out"
  cat "$out"
  update_readme download "$out"
}

# The Python module: fetch into a DataFrame against orvex_cli fetch, the Dask download against
# orvex_cli download --jobs 8.
bench_python() {
  grep -q '^ORVEX_BUILD_PYTHON:BOOL=ON' "$build/CMakeCache.txt" || return 0
  cmake --build "$build" -j "$(nproc)" --target orvex_python >/dev/null
  PYTHONPATH=$build/python /usr/bin/python3 "$root/python/bench/bench_python.py" "$build" \
    2> >(grep -v -E '^(INFO|WARNING|distributed|  )' >&2)
}

if [ "${BENCH_ONLY:-}" = python ]; then
  bench_python
  exit 0
fi
if [ "${BENCH_ONLY:-}" = download ]; then
  bench_download
  exit 0
fi

echo "bench: micro benchmarks" >&2
micro_json="$build/bench/micro.json"
"$build/bench/orvex_bench_micro" --benchmark_min_time="$min_time" \
  --benchmark_out="$micro_json" --benchmark_out_format=json >"$build/bench/micro.txt"

# A throw-away self-signed certificate for the https figures (never committed).
tls="$build/bench/tls"
mkdir -p "$tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$tls/key.pem" -out "$tls/cert.pem" 2>/dev/null

table="$build/bench/table.txt"
status=0
"$build/bench/orvex_bench_e2e" --rounds 15 --micro-json "$micro_json" \
  --json "$root/bench/results.json" --command "scripts/bench.sh $*" \
  --tls-cert "$tls/cert.pem" --tls-key "$tls/key.pem" "$@" >"$table" || status=$?
cat "$table"
if [ "$status" -eq 1 ]; then
  echo "bench: a run failed or lost records; see the table" >&2
  exit 1
fi

# The copy in bench/README.md: everything between the two markers is replaced.
update_readme results "$table"
bench_download
bench_python
[ "$status" -eq 2 ] && echo "bench: some speed goals were missed (marked NO)" >&2
exit 0
