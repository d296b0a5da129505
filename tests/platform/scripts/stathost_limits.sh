#!/usr/bin/env bash
# stathost at the limits of memory and time: kept draws that cannot fit, an address-space limit,
# a CSV line of millions of fields, temporaries a killed run left behind.
#   stathost_limits.sh STATHOST EXAMPLES_DIR
set -u
stathost="$1"
examples="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
has() { grep -q -- "$2" "$tmp/$1" || fail "$3: '$2' not in $1"; }
lacks() { ! grep -q -- "$2" "$tmp/$1" || fail "$3: '$2' in $1"; }
cp "$examples"/sleep.csv "$examples"/snacks.csv "$tmp/"
cd "$tmp"

# Under an address-space limit a sanitizer build cannot even start: those cases need a plain one.
limited=yes
{ (ulimit -v 2000000 && exec "$stathost" --help) >/dev/null 2>&1; } 2>/dev/null || limited=no
[ "$limited" = yes ] || echo "NOTE: stathost cannot run under ulimit -v (a sanitizer build): those cases are skipped"

# Kept draws that cannot fit in the memory the run can have: an ERROR naming the size and THIN=,
# code 1016 before the chain starts, for either procedure; a thinned chain of the same length runs.
zv() { printf 'proc zorvel data=sleep seed=1 nbi=10 nmc=%s %s;\n  model reaction = days;\nrun;\n' "$1" "$2"; }
kv() { sed "s/nmc=[0-9]* thin=[0-9]*/nmc=$1 $2/" "$examples/choice.zv"; }
grep -q "nmc=[0-9]* thin=[0-9]*" "$examples/choice.zv" || fail "choice.zv: no NMC= and THIN= to change"
while IFS='|' read -r name limit program; do
  [ "$limit" = none ] || [ "$limited" = yes ] || continue
  eval "$program" >"$tmp/big.zv"
  if [ "$limit" = none ]; then
    timeout 300 "$stathost" big.zv >/dev/null 2>"$tmp/err"
  else
    (ulimit -v "$limit" && exec timeout 300 "$stathost" big.zv >/dev/null 2>"$tmp/err")
  fi
  got=$?
  [ "$got" -eq 2 ] || fail "$name: exit status $got"
  has err "kept draws of .* columns need .* MB of memory" "$name"
  has err "Keep fewer draws with THIN=" "$name"
  has err "step ended with return code 1016." "$name"
  lacks err "Beginning sample generation" "$name"
  # The procedure's own ERROR says why: the host adds no second, vaguer one.
  lacks err "step ran out of memory" "$name"
done <<'CASES'
ZORVEL, a billion kept draws|none|zv 1000000000 ""
ZORVEL, a billion kept draws with OUTPOST=|none|zv 1000000000 outpost=po
KESTRAN, a billion kept draws|none|kv 1000000000 ""
ZORVEL under an address-space limit|3000000|zv 100000000 ""
KESTRAN under an address-space limit|3000000|kv 100000000 outpost=kpo
CASES
if [ "$limited" = yes ]; then
  zv 1000000 thin=1000 >"$tmp/thin.zv"
  (ulimit -v 3000000 && exec "$stathost" thin.zv >/dev/null 2>"$tmp/err") || fail "thinned chain under a limit: exit status"
  lacks err "kept draws of" "thinned chain under a limit"
fi

# The serial BLAS starts no threads of its own: under an address-space limit the choice example ends
# (it hung at exit while the threaded OpenBLAS's pool was there).
if [ "$limited" = yes ]; then
  (cd "$examples" && ulimit -v 1000000 && exec timeout 300 "$stathost" choice.zv >/dev/null 2>"$tmp/err")
  got=$?
  [ "$got" -eq 0 ] || fail "choice example under ulimit -v 1000000: exit status $got (124: it hung)"
  has err "The KESTRAN step ended with return code 0." "choice example under a limit"
fi

# A line of millions of empty fields is refused by its count without being split into fields first:
# the run needs little more memory than one with a short ragged line.
printf 'proc zorvel data=wide nbi=5 nmc=10;\n  model a = b;\nrun;\n' >"$tmp/wide.zv"
maxrss() {  # KB of the largest resident set of the command
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=open("err", "w"))
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
}
printf 'a,b\n1,2\n3,4,\n' >"$tmp/wide.csv"
small="$(maxrss "$stathost" wide.zv)"
has err "Line 3 of .* has 3 fields; the header has 2." "a short ragged line"
{
  printf 'a,b\n1,2\n'
  head -c 8000000 /dev/zero | tr '\0' ','
  printf '\n'
} >"$tmp/wide.csv"
wide="$(maxrss "$stathost" wide.zv)"
has err "Line 3 of .* has 8000001 fields; the header has 2." "a line of 8,000,001 fields"
[ $((wide - small)) -lt 98304 ] || fail "a line of 8,000,001 fields: $((wide - small)) KB more than a short ragged line"

# Temporaries of stathost's own naming that a killed run left are removed when the same file is next
# written; those of a process still running, and other files, stay.
true &
dead=$!
wait "$dead"
touch ".po.csv.tmp${dead}_3" "r.html.tmp-${dead}-Ab12Cd" ".po.csv.tmp$$_0" "r.html.tmp-$$-xyzxyz" \
  ".po.csv.tmpnotours" "r.html.tmp-keep" ".other.csv.tmp${dead}_1"
zv 40 outpost=po >"$tmp/small.zv"
"$stathost" --html r.html small.zv >/dev/null 2>"$tmp/err" || fail "stale temporaries: exit status"
for gone in ".po.csv.tmp${dead}_3" "r.html.tmp-${dead}-Ab12Cd"; do
  [ ! -e "$gone" ] || fail "stale temporaries: $gone was left"
done
for kept in ".po.csv.tmp$$_0" "r.html.tmp-$$-xyzxyz" ".po.csv.tmpnotours" "r.html.tmp-keep" ".other.csv.tmp${dead}_1"; do
  [ -e "$kept" ] || fail "stale temporaries: $kept was removed"
done
rm -f .po.csv.tmp* r.html.tmp-* .other.csv.tmp*
# The same after a real SIGKILL while the report is open.
zv 20000000 "" >"$tmp/long.zv"
"$stathost" --html r.html long.zv >/dev/null 2>&1 &
pid=$!
for _ in $(seq 1 3000); do
  compgen -G "r.html.tmp-*" >/dev/null && break
  sleep 0.01
done
kill -KILL "$pid"
wait "$pid" 2>/dev/null
compgen -G "r.html.tmp-${pid}-*" >/dev/null || fail "SIGKILL: no temporary report was left to clean up"
"$stathost" --html r.html small.zv >/dev/null 2>"$tmp/err" || fail "after SIGKILL: exit status"
[ -z "$(ls -a | grep '\.tmp')" ] || fail "after SIGKILL: temporaries left: $(ls -a | grep '\.tmp')"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
