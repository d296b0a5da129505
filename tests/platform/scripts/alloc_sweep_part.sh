#!/usr/bin/env bash
# Every memory request of a step fails in turn: each run must end the step with 1016 and leave no
# pool or host object behind, until a run makes fewer requests than the one refused and succeeds.
# The requests OFFSET, OFFSET + STRIDE, ... are one part of the sweep, so that STRIDE parts with
# offsets 1..STRIDE run side by side and together try every request. One stathost run repeats the
# step, each copy refusing the next request of the part (ZYL_FAIL_ALLOC=N+STRIDE): starting a
# process costs more than most of the steps it runs.
#   alloc_sweep_part.sh STATHOST WORK_DIR PROGRAM OFFSET STRIDE
set -u
here="$(cd "$(dirname "$0")" && pwd)"
stathost="$1" work="$2" program="$3" offset="$4" stride="$5"
copies=40
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for _ in $(seq "$copies"); do cat "$program"; echo; done >"$tmp/steps.zv"
cd "$work"
n="$offset" tried=0
while :; do
  ZYL_FAIL_ALLOC=$n+$stride "$stathost" "$tmp/steps.zv" >/dev/null 2>"$tmp/err"
  verdicts="$(awk -v n="$n" -v stride="$stride" -f "$here/step_verdicts.awk" "$tmp/err")"
  bad="$(printf '%s\n' "$verdicts" | grep -v ": ok$" | grep -v "^ran through$" | head -1)"
  [ -z "$bad" ] || { echo "FAIL: $bad"; exit 1; }
  steps="$(printf '%s\n' "$verdicts" | grep -c "^request")"
  tried=$((tried + steps)) n=$((n + steps * stride))
  printf '%s\n' "$verdicts" | grep -q "^ran through$" && break
  [ "$steps" -eq "$copies" ] || { echo "FAIL: the run ended after $steps of $copies steps: $(tail -1 "$tmp/err")"; exit 1; }
  [ "$n" -le 5000 ] || { echo "FAIL: the step never ran through"; exit 1; }
done
[ $((tried * stride)) -gt 20 ] || { echo "FAIL: the step ran through after $n requests"; exit 1; }
echo "sweep part $offset of $stride: $tried requests failed in turn, all passed"
