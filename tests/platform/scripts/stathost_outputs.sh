#!/usr/bin/env bash
# stathost's output files, write errors and fault knobs, end to end.
#   stathost_outputs.sh STATHOST EXAMPLES_DIR PROGRAMS_DIR
set -u
stathost="$1"
examples="$2"
programs="$3"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cd "$examples"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# run NAME EXPECTED_STATUS [env...] -- stathost arguments; output in $tmp/out, log in $tmp/err
run() {
  local name="$1" want="$2"
  shift 2
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  env "${envs[@]}" "$stathost" "$@" >"$tmp/out" 2>"$tmp/err"
  local got=$?
  if [ "$want" = nonzero ]; then
    [ "$got" -ne 0 ] || fail "$name: exit status 0"
  elif [ "$got" -ne "$want" ]; then
    fail "$name: exit status $got, expected $want"
  fi
}
has() { grep -q -- "$2" "$tmp/$1" || fail "$3: '$2' not in $1"; }
lacks() { ! grep -q -- "$2" "$tmp/$1" || fail "$3: '$2' in $1"; }

# Most runs below look at output files and knobs, not at the chain: the example with a short one.
sed 's/nbi=2000 nmc=200000 thin=40/nbi=20 nmc=400 thin=2/' quickstart.zv >"$tmp/quick.zv"
grep -q "nmc=400" "$tmp/quick.zv" || fail "the short example: quickstart.zv's chain options changed"

# A full device loses the output: an error and a non-zero exit, whichever output it is.
run "html on a full disk" nonzero -- --html /dev/full "$tmp/quick.zv"
has err "ERROR: The HTML report /dev/full could not be written." "html on a full disk"
run "trace on a full disk" nonzero -- --rdv-trace /dev/full "$tmp/quick.zv"
has err "ERROR: The trace file /dev/full could not be written." "trace on a full disk"
run "log on a full disk" nonzero -- --log /dev/full "$tmp/quick.zv"
has err "the log could not be written" "log on a full disk"
"$stathost" "$tmp/quick.zv" >/dev/full 2>"$tmp/err"
[ $? -ne 0 ] || fail "standard output on a full disk: exit status 0"
has err "ERROR: The listing could not be written to standard output." "standard output on a full disk"

# Output paths are checked before the program runs.
run "html in a missing folder" 1 -- --html "$tmp/missing/r.html" "$tmp/quick.zv"
lacks err "ZORVEL step" "html in a missing folder"
has err "cannot write the HTML report" "html in a missing folder"
run "trace in a missing folder" 1 -- --rdv-trace "$tmp/missing/t.json" "$tmp/quick.zv"
lacks err "ZORVEL step" "trace in a missing folder"
echo keep >"$tmp/same.txt"
for pair in "--log --html" "--html --rdv-trace" "--log --rdv-trace"; do
  set -- $pair
  run "same file for $pair" 1 -- "$1" "$tmp/same.txt" "$2" "$tmp/./same.txt" "$tmp/quick.zv"
  has err "name the same file" "same file for $pair"
  [ "$(cat "$tmp/same.txt")" = keep ] || fail "same file for $pair: the file was overwritten"
done
cp quickstart.zv "$tmp/prog.zv"
run "log over the program" 1 -- --log "$tmp/prog.zv" "$tmp/prog.zv"
cmp -s quickstart.zv "$tmp/prog.zv" || fail "log over the program: the program was overwritten"

# Nor may an output file be a data set the program reads or writes, by any spelling of its file:
# the check runs before anything is opened, so the data set is left as it was.
mkdir -p "$tmp/lib" "$tmp/work"
cp sleep.csv "$tmp/lib/sleep.csv"
ln "$tmp/lib/sleep.csv" "$tmp/work/linked.csv"
ln -s "$tmp/lib/sleep.csv" "$tmp/work/alias.csv"
echo 'old draws' >"$tmp/work/po.csv"
printf 'libname mine "%s";\nproc zorvel data=mine.sleep nbi=20 nmc=40 outpost=po seed=1;\n  model reaction = days;\nrun;\n' \
  "$tmp/lib" >"$tmp/io.zv"
while IFS='|' read -r option file what; do
  run "$option on $what" 1 -- --work "$tmp/work" "$option" "$file" "$tmp/io.zv"
  has err "ERROR: $option $file is the file of data set" "$option on $what"
  lacks err "ZORVEL step" "$option on $what"
  cmp -s sleep.csv "$tmp/lib/sleep.csv" || fail "$option on $what: the input changed"
  [ "$(cat "$tmp/work/po.csv")" = 'old draws' ] || fail "$option on $what: the output data set changed"
done <<CASES
--log|$tmp/lib/sleep.csv|the input
--html|$tmp/work/po.csv|the output
--rdv-trace|$tmp/lib/../lib/SLEEP.csv|the input spelled otherwise
--log|$tmp/work/alias.csv|a symbolic link to the input
--html|$tmp/work/linked.csv|a hard link to the input
--rdv-trace|$tmp/work/PO.CSV|the output in capitals
CASES
ls "$tmp/work" | grep -qi '^po.csv$' || fail "output checks: po.csv went away"
[ ! -e "$tmp/work/PO.CSV" ] || fail "output checks: PO.CSV was made"
run "an output file beside the data sets" 0 -- --work "$tmp/work" --log "$tmp/work/io.log" "$tmp/io.zv"
grep -q Iteration "$tmp/work/po.csv" || fail "an output file beside the data sets: OUTPOST= not written"

# The report: a section per step; written under a temporary name and renamed.
printf 'old report\n' >"$tmp/r.html"
run "two steps" 0 -- --html "$tmp/r.html" --rdv-trace "$tmp/t.json" "$programs/two_steps.zv"
[ "$(grep -c '<section>' "$tmp/r.html")" -eq 2 ] || fail "two steps: not two sections"
[ "$(grep -c '<h1>The ZORVEL Procedure</h1>' "$tmp/r.html")" -eq 2 ] || fail "two steps: not two headings"
lacks out "old report" "two steps"
[ -s "$tmp/t.json" ] || fail "two steps: empty trace"
[ -z "$(ls "$tmp" | grep '\.tmp-')" ] || fail "two steps: temporary files left"

# Knobs are read strictly.
for knob in ZYL_FAIL_ALLOC=abc ZYL_FAIL_ALLOC=99999999999999999999 ZYL_FAIL_ALLOC=-1 ZYL_NO_RDRAND=maybe \
  ZYL_FAIL_STAGE=par_setup_group:99999999999:3000 ZYL_FAIL_STAGE=par_setup_group:1 \
  ZYL_FAIL_STAGE=par_setup_group:1:0 ZYL_RDV_STATUS=147 ZYL_RDV_STATUS=147=0x1FFFFFFFF \
  ZYL_LEV_FAIL=prepare:0 ZYL_LEV_FAIL=no_such_op:1 ZYL_TEAM_REFUSE_FROM=2x ZYL_MAX_ITERATIONS=-1 \
  ZYL_MAX_ITERATIONS=2147483648; do
  run "knob $knob" 1 "$knob" -- "$tmp/quick.zv"
  has err "cannot be read" "knob $knob"
  lacks err "ZORVEL step" "knob $knob"
done
for knob in ZYL_BRIDGE_FAILS=off ZYL_BRIDGE_FAILS=no ZYL_BRIDGE_FAILS=false ZYL_BRIDGE_FAILS=0; do
  run "knob $knob" 0 "$knob" -- "$tmp/quick.zv"
done
run "knob ZYL_BRIDGE_FAILS=on" 2 ZYL_BRIDGE_FAILS=on -- "$tmp/quick.zv"
# A long ZYL_FAIL_STAGE is read to its end.
long="$(printf 'out_print_dic:5:3000,%.0s' $(seq 1 20))par_setup_group:0:3000"
run "long stage list" 2 "ZYL_FAIL_STAGE=$long" -- "$tmp/quick.zv"
has err "return code 3000" "long stage list"

# A failed output request ends the step with 120, an ERROR line, and the group's pools given back.
run "failed output request" 2 ZYL_RDV_STATUS=329=0x80004005 -- "$tmp/quick.zv"
has err "ERROR: The output could not be delivered: an output request failed with status 0x80004005." \
  "failed output request"
has err "return code 120." "failed output request"
lacks err "unreleased" "failed output request"

# Every BY group failing leaves nothing for OUTPOST=: an ERROR line says so, and no data set appears
# (KESTRAN's side is in the choice unit tests).
mkdir -p "$tmp/allfail"
cp sleep.csv "$tmp/allfail/"
printf 'proc zorvel data=sleep seed=3 nbi=5 nmc=30 outpost=zpost;\n  by subject;\n  model reaction = days;\nrun;\n' \
  >"$tmp/allfail/zby.zv"
(cd "$tmp/allfail" && ZYL_FAIL_STAGE=par_setup_group:0:3000 "$stathost" --work . zby.zv >/dev/null 2>"$tmp/err")
[ $? -eq 2 ] || fail "every group failed: exit status"
has err "ERROR: No BY group has posterior samples, so the OUTPOST= data set is not written." "every group failed"
has err "step ended with return code 1012." "every group failed"
[ -z "$(ls -a "$tmp/allfail" | grep -i post)" ] || fail "every group failed: a data set was left"

# Requests are counted per step: the catalogue read before the step is not the first.
run "allocation count per step" 2 ZYL_FAIL_ALLOC=1 -- --locale zh "$tmp/quick.zv"
has err "The ZORVEL step ended with return code 1016." "allocation count per step"

# Every memory request of a step with BY groups, CLASS and RANDOM failing in turn: alloc_sweep_part.sh.

# A stopping signal while OUTPOST= and the report are written: the temporary files go, the earlier
# files stay as they were, the exit is the signal's and the log says why.
mkdir -p "$tmp/sig"
cp sleep.csv "$tmp/sig/"
# The data set is large, so that its write is still going when the signal comes.
printf 'proc zorvel data=sleep seed=1 nbi=10 nmc=1500000 outpost=post;\n  model reaction = days;\nrun;\n' >"$tmp/sig/big.zv"
for sig in TERM HUP; do
  echo old >"$tmp/sig/post.csv"
  echo old >"$tmp/sig/r.html"
  (cd "$tmp/sig" && exec "$stathost" --html r.html big.zv >/dev/null 2>"$tmp/err") &
  pid=$!
  for _ in $(seq 1 6000); do
    compgen -G "$tmp/sig/.post.csv.tmp*" >/dev/null && break
    sleep 0.01
  done
  kill -"$sig" "$pid"
  wait "$pid"
  got=$?
  [ "$got" -gt 128 ] || fail "SIG$sig: exit status $got"
  has err "stopped by signal" "SIG$sig"
  [ -z "$(ls -a "$tmp/sig" | grep tmp)" ] || fail "SIG$sig: temporary files left: $(ls -a "$tmp/sig" | grep tmp)"
  [ "$(cat "$tmp/sig/post.csv")$(cat "$tmp/sig/r.html")" = oldold ] || fail "SIG$sig: an earlier file changed"
done

# The OUTPOST= example writes post.csv into the folder it runs in: 1,000 kept draws, Iteration first.
mkdir -p "$tmp/ex"
cp outpost.zv sleep.csv "$tmp/ex/"
(cd "$tmp/ex" && "$stathost" outpost.zv >/dev/null 2>"$tmp/err") || fail "outpost example: exit status"
has err "The data set WORK.POST has 1000 observations and 4 variables." "outpost example"
[ "$(head -1 "$tmp/ex/post.csv")" = "Iteration,Intercept,days,Scale" ] || fail "outpost example: header"
[ "$(wc -l <"$tmp/ex/post.csv")" -eq 1001 ] || fail "outpost example: not 1,000 rows"
[ -z "$(ls "$tmp/ex" | grep '\.tmp-')" ] || fail "outpost example: temporary files left"
if command -v Rscript >/dev/null; then
  got="$(cd "$tmp/ex" && Rscript -e 'x <- read.csv("post.csv"); cat(dim(x), x$Iteration[1:2], "\n")' 2>&1)"
  [ "$got" = "1000 4 1001 1006 " ] || fail "outpost example in R: $got"
  # R reads every value as the same double as a correctly rounded reading of the text.
  if [ -x /usr/bin/python3 ]; then
    (cd "$tmp/ex" && Rscript -e 'x <- as.matrix(read.csv("post.csv")); writeLines(sprintf("%a", t(x)), "r.txt")') 2>/dev/null
    same="$(cd "$tmp/ex" && /usr/bin/python3 -c '
import csv
rows = list(csv.reader(open("post.csv")))[1:]
mine = [float(v) for r in rows for v in r]
r = [float.fromhex(l.strip()) for l in open("r.txt")]
print("same" if len(r) == len(mine) == 4000 and r == mine else "different")')"
    [ "$same" = same ] || fail "outpost example in R: values read differently"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
