#!/usr/bin/env bash
# Fails each memory request of a program's step in turn (ZYL_FAIL_ALLOC=1, 2, ... until a run no
# longer reaches the refused request) and checks every run: an ERROR line, return code 1016, no
# crash, nothing left unreleased and no data set or temporary file written.
#   fail_alloc_sweep.sh [--every K] STATHOST DATA_DIR... -- PROGRAM...
# --every K tries every K-th request only (1, 1 + K, ...), for a quick run.
set -u
every=1
if [ "${1:-}" = --every ]; then every="$2"; shift 2; fi
stathost="$(realpath "$1")"; shift
data=()
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do data+=("$1"); shift; done
shift
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
for program in "$@"; do
  name="$(basename "$program")"
  mkdir -p "$tmp/clean"
  for d in "${data[@]}"; do cp "$d"/*.csv "$tmp/clean/"; done
  cp "$program" "$tmp/clean/"
  (cd "$tmp/clean" && "$stathost" --work . "$name" >"$tmp/base.out" 2>"$tmp/base.err")
  ls -a "$tmp/clean" | sort >"$tmp/base.files"
  n=1 tried=0 bad=0
  while :; do
    rm -rf "$tmp/run"
    cp -r "$tmp/clean" "$tmp/run"
    (cd "$tmp/run" && ZYL_FAIL_ALLOC=$n timeout 120 "$stathost" --work . "$name" >"$tmp/out" 2>"$tmp/err")
    rc=$?
    cmp -s "$tmp/err" "$tmp/base.err" && break  # the step no longer reaches request n
    tried=$((tried + 1))
    why=""
    [ "$rc" -ge 124 ] && why="$why exit status $rc;"
    grep -q "return code 1016\.$" "$tmp/err" || why="$why $(grep -o 'return code [0-9]*' "$tmp/err" | tail -1);"
    grep -q "^ERROR: " "$tmp/err" || why="$why no ERROR line;"
    grep -Eq "unreleased|not freed|though .* was refused" "$tmp/err" && why="$why $(grep -E 'unreleased|not freed|refused' "$tmp/err" | head -1);"
    ls -a "$tmp/run" | sort | cmp -s - "$tmp/base.files" || why="$why files left: $(ls -a "$tmp/run" | sort | comm -13 "$tmp/base.files" - | tr '\n' ' ');"
    if [ -n "$why" ]; then
      echo "FAIL: $name ZYL_FAIL_ALLOC=$n:$why $(tail -1 "$tmp/err")"
      bad=$((bad + 1))
    fi
    n=$((n + every))
    [ "$n" -le 100000 ] || { echo "FAIL: $name: no end"; bad=$((bad + 1)); break; }
  done
  echo "$name: $tried failing request(s) tried, $bad bad"
  failures=$((failures + bad))
done
[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
