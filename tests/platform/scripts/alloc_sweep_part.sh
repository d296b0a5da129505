#!/usr/bin/env bash
# Every memory request of a step fails in turn: each run must end the step with 1016 and leave no
# pool or host object behind, until a run makes fewer requests than the one refused and succeeds.
# The requests OFFSET, OFFSET + STRIDE, ... are one part of the sweep, so that STRIDE parts with
# offsets 1..STRIDE run side by side and together try every request.
#   alloc_sweep_part.sh STATHOST WORK_DIR PROGRAM OFFSET STRIDE
set -u
stathost="$1" work="$2" program="$3" offset="$4" stride="$5"
err="$(mktemp)"
trap 'rm -f "$err"' EXIT
cd "$work"
n="$offset" tried=0
while :; do
  ZYL_FAIL_ALLOC=$n "$stathost" "$program" >/dev/null 2>"$err"
  if grep -q "return code 0\." "$err"; then break; fi
  grep -q "return code 1016\." "$err" || { echo "FAIL: request $n: $(grep 'return code' "$err")"; exit 1; }
  ! grep -q "unreleased" "$err" || { echo "FAIL: request $n left memory pools unreleased"; exit 1; }
  ! grep -q "host object" "$err" || { echo "FAIL: request $n: $(grep 'host object' "$err")"; exit 1; }
  tried=$((tried + 1)) n=$((n + stride))
  [ "$n" -le 5000 ] || { echo "FAIL: the step never ran through"; exit 1; }
done
[ $((tried * stride)) -gt 20 ] || { echo "FAIL: the step ran through after $n requests"; exit 1; }
echo "sweep part $offset of $stride: $tried requests failed in turn, all passed"
