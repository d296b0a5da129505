#!/usr/bin/env bash
# Runs each fuzz target for a given time over a copy of its seed corpus, with the grammar's
# dictionary, and prints its executions per second. A crash, leak or abort fails the script and
# leaves the input that caused it (crash-*, leak-*, timeout-*) in the work folder it names.
#   bash fuzz/run_fuzzers.sh BUILD_DIR SECONDS [TARGET...]     (targets: csv program statements choice)
# A long run by hand:  bash fuzz/run_fuzzers.sh build-fuzz 3600 csv
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
seconds="$2"
shift 2
targets=("$@")
((${#targets[@]})) || targets=(csv program statements choice)
work="$(mktemp -d "${TMPDIR:-/tmp}/zyl-fuzz.XXXXXX")"
status=0
for t in "${targets[@]}"; do
  exe="$build/fuzz/fuzz_$t"
  [ -x "$exe" ] || { echo "fuzz_$t: not built in $build" >&2; status=1; continue; }
  mkdir -p "$work/$t/corpus"
  extra=()
  dict=zorvel.dict
  [ "$t" = choice ] && dict=kestran.dict
  # The host keeps state across steps (data sets, macro variables, the log), so a per-input leak
  # scan would report it and cost most of the time; the step targets check the host's own
  # accounting of what a step leaves instead.
  # A small quarantine and a short fill of new blocks keep the steps' many small allocations cheap:
  # with ASan's defaults most of a step's time went to faulting in fresh pages.
  case "$t" in statements | choice) extra+=(-detect_leaks=0) ;; esac
  cp "$here/corpus/$t/"* "$work/$t/corpus/"
  (cd "$work/$t" &&
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:quarantine_size_mb=16:max_malloc_fill_size=256 UBSAN_OPTIONS=print_stacktrace=1 OPENBLAS_NUM_THREADS=1 \
      "$exe" -max_total_time="$seconds" -dict="$here/$dict" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "${extra[@]}" corpus >"$work/$t/log.txt" 2>&1)
  rc=$?
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t/log.txt" | grep -o '[0-9]*$')"
  rate="$(grep -o 'exec/s: *[0-9]*' "$work/$t/log.txt" | tail -1 | grep -o '[0-9]*$')"
  echo "fuzz_$t: ${runs:-0} executions in ${seconds} s, ${rate:-0} exec/s, exit $rc"
  if [ "$rc" -ne 0 ]; then
    tail -40 "$work/$t/log.txt"
    echo "fuzz_$t failed; its log and the failing input are in $work/$t"
    status=1
  fi
done
[ "$status" -eq 0 ] && rm -rf "$work"
exit "$status"
