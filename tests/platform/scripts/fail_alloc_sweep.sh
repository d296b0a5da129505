#!/usr/bin/env bash
# Fails each memory request of a program's step in turn (request 1, 2, ... until a step no longer
# reaches the refused request) and checks every step: an ERROR line, return code 1016, no crash,
# nothing left unreleased and no data set or temporary file written; the output data sets of a
# failed step are the files that were there before, all of them (none replaced while another is
# not). One stathost run repeats the step, each copy refusing the next request (ZYL_FAIL_ALLOC=N+K).
#   fail_alloc_sweep.sh [--every K] STATHOST DATA_DIR... -- PROGRAM...
# --every K tries every K-th request only (1, 1 + K, ...), for a quick run.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
every=1
if [ "${1:-}" = --every ]; then every="$2"; shift 2; fi
stathost="$(realpath "$1")"; shift
data=()
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do data+=("$1"); shift; done
shift
copies=25
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
for program in "$@"; do
  name="$(basename "$program")"
  rm -rf "$tmp/clean"
  mkdir -p "$tmp/clean"
  for d in "${data[@]}"; do cp "$d"/*.csv "$tmp/clean/"; done
  cp "$program" "$tmp/clean/"
  for _ in $(seq "$copies"); do cat "$program"; echo; done >"$tmp/clean/steps.zv"
  ls -a "$tmp/clean" | sort >"$tmp/input.files"
  (cd "$tmp/clean" && "$stathost" --work . "$name" >"$tmp/base.out" 2>"$tmp/base.err")
  grep -q "return code 0\.$" "$tmp/base.err" || { echo "FAIL: $name does not run through unfaulted"; failures=$((failures + 1)); continue; }
  ls -a "$tmp/clean" | sort >"$tmp/base.files"
  # The program's output data sets start as marked old files in every faulted run.
  outputs="$(comm -13 "$tmp/input.files" "$tmp/base.files" | tr '\n' ' ')"
  for o in $outputs; do echo old >"$tmp/clean/$o"; done
  n=1 tried=0 bad=0
  while :; do
    rm -rf "$tmp/run"
    cp -r "$tmp/clean" "$tmp/run"
    (cd "$tmp/run" && ZYL_FAIL_ALLOC=$n+$every timeout 900 "$stathost" --work . steps.zv >"$tmp/out" 2>"$tmp/err")
    rc=$?
    verdicts="$(awk -v n="$n" -v stride="$every" -f "$here/step_verdicts.awk" "$tmp/err")"
    steps="$(printf '%s\n' "$verdicts" | grep -c "^request")"
    tried=$((tried + steps))
    while IFS= read -r v; do
      echo "FAIL: $name ZYL_FAIL_ALLOC=$v"
      bad=$((bad + 1))
    done < <(printf '%s\n' "$verdicts" | grep -v ": ok$" | grep -v "^ran through$" | grep .)
    ended=0
    printf '%s\n' "$verdicts" | grep -q "^ran through" && ended=1
    why=""
    [ "$rc" -ge 124 ] && why="$why exit status $rc;"
    ((ended || steps == copies)) || why="$why the run ended after $steps of $copies steps;"
    ls -a "$tmp/run" | sort | cmp -s - "$tmp/base.files" || why="$why files left: $(ls -a "$tmp/run" | sort | comm -13 "$tmp/base.files" - | tr '\n' ' ');"
    # Until a step ran through, every step failed: none may have replaced an output data set.
    if ((!ended)); then
      for o in $outputs; do
        [ "$(cat "$tmp/run/$o")" = old ] || why="$why $o replaced by a failed step;"
      done
    fi
    if [ -n "$why" ]; then
      echo "FAIL: $name, the run refusing requests $n, $((n + every)), ...:$why $(tail -1 "$tmp/err")"
      bad=$((bad + 1))
    fi
    ((ended || bad)) && break
    n=$((n + steps * every))
    [ "$n" -le 100000 ] || { echo "FAIL: $name: no end"; bad=$((bad + 1)); break; }
  done
  echo "$name: $tried failing request(s) tried, $bad bad"
  failures=$((failures + bad))
done
[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
