#!/usr/bin/env bash
# The wide-vector and the generic processor path give the same draws: every OUTPOST= data set of
# processor_paths.zv (one model per sampler) is byte for byte the same with ZYL_GENERIC_CPU=1.
#   processor_paths.sh STATHOST PROGRAM DATA_DIR...
set -u
stathost="$(realpath "$1")" program="$(realpath "$2")"
shift 2
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for path in wide generic; do
  mkdir -p "$tmp/$path"
  for d in "$@"; do cp "$d"/*.csv "$tmp/$path/"; done
  ls "$tmp/$path" >"$tmp/inputs"
  knob=()
  [ "$path" = generic ] && knob=(ZYL_GENERIC_CPU=1)
  (cd "$tmp/$path" && env "${knob[@]}" "$stathost" --work . "$program" >/dev/null 2>"$tmp/$path.log")
  grep -E "^(ERROR|WARNING)" "$tmp/$path.log" && { echo "FAIL: the $path run logged the lines above"; exit 1; }
done
failures=0 compared=0
for f in ar1 lmm nuts pois mnl prb nlg; do
  if [ ! -s "$tmp/wide/$f.csv" ]; then
    echo "FAIL: $f.csv was not written"
    failures=$((failures + 1))
  elif ! cmp -s "$tmp/wide/$f.csv" "$tmp/generic/$f.csv"; then
    echo "FAIL: $f.csv differs between the processor paths: $(cmp "$tmp/wide/$f.csv" "$tmp/generic/$f.csv")"
    failures=$((failures + 1))
  fi
  compared=$((compared + 1))
done
[ "$failures" -eq 0 ] || exit 1
echo "$compared OUTPOST= data sets identical on both processor paths, all passed"
