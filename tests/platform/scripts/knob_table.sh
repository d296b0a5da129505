#!/usr/bin/env bash
# The fault knobs against programs of both procedures, each run in a fresh folder whose output data
# sets start as marked old files. Every run must: end with the expected exit status and ERROR text;
# print an ERROR line for every step code above 4; leave no pool, heap or host object unreleased;
# and, when it fails, leave every old output file as it was.
#   knob_table.sh STATHOST DATA_DIR... -- FAULT_PROGRAMS_DIR
set -u
stathost="$(realpath "$1")"; shift
data=()
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do data+=("$1"); shift; done
shift
programs="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Programs written here: a KESTRAN BY step whose only output is OUTPRED=, and a ZORVEL BY step
# without outputs.
printf 'proc kestran data=msets seed=3 nbi=5 nmc=30;\n  by grp;\n  class set;\n  model choice = x1 x2 / choiceset=(set);\n  preddist outpred=kpred;\nrun;\n' >"$tmp/kby_outpred.zv"
printf 'proc zorvel data=sleep seed=3 nbi=5 nmc=30;\n  by subject;\n  model reaction = days;\nrun;\n' >"$tmp/zby.zv"
program_path() { [ -f "$programs/$1" ] && echo "$programs/$1" || echo "$tmp/$1"; }
# The output data sets each program writes (OUTPOST=, OUTSUBCOEFF=, OUTPRED=).
outputs_of() { grep -oiE '(outpost|outsubcoeff|outpred)=[a-z_0-9]+' "$(program_path "$1")" | sed 's/.*=//' | tr 'A-Z' 'a-z'; }

# case KNOB PROGRAM EXIT TEXT (TEXT: an ERROR line the log must hold, - for none in particular, or
# code4 for a step that must end with code 4)
case_() {
  local knob="$1" program="$2" want="$3" text="$4" what="$1 on $2"
  rm -rf "$tmp/run"
  mkdir "$tmp/run"
  for d in "${data[@]}"; do cp "$d"/*.csv "$tmp/run/"; done
  cp "$(program_path "$program")" "$tmp/run/"
  for o in $(outputs_of "$program"); do echo old >"$tmp/run/$o.csv"; done
  (cd "$tmp/run" && env "$knob" "$stathost" --work . --html r.html "$program" >/dev/null 2>err.txt)
  local got=$?
  local log="$tmp/run/err.txt"
  [ "$got" -eq "$want" ] || fail "$what: exit status $got, expected $want: $(grep -E '^(ERROR|WARNING)' "$log" | head -3)"
  [ "$text" = - ] || [ "$text" = code4 ] || grep -qF -- "$text" "$log" || fail "$what: '$text' not in the log"
  local codes
  codes="$(grep -o 'step ended with return code [0-9]*' "$log" | awk '{print $NF}')"
  [ -n "$codes" ] || fail "$what: no step ended"
  for c in $codes; do
    [ "$c" -le 4 ] || grep -q '^ERROR: ' "$log" || fail "$what: code $c without an ERROR line"
  done
  # A step ends itself: the host cannot read a module's code from its context.
  ! grep -q 'returned without ending' "$log" || fail "$what: the step returned without ending"
  [ "$text" != code4 ] || [ "$codes" = 4 ] || fail "$what: code $codes, expected 4"
  ! grep -qE 'unreleased|not freed|host object' "$log" || fail "$what: $(grep -E 'unreleased|not freed|host object' "$log" | head -1)"
  if [ "$got" -ne 0 ]; then
    for o in $(outputs_of "$program"); do
      [ "$(cat "$tmp/run/$o.csv")" = old ] || fail "$what: the failed run replaced $o"
    done
  fi
}

all="fault_lmm.zv fault_ar1.zv fault_kby.zv fault_mnl.zv fault_mixed.zv fault_restrict.zv kby_outpred.zv zby.zv"
for p in $all; do
  case_ ZYL_BRIDGE_FAILS=1 "$p" 2 "ERROR: Failed to load supervisor bridge for Quillon tasks."
  case_ ZYL_BRIDGE_NO_ENTRY=1 "$p" 2 "ERROR: Failed to load supervisor bridge for Quillon tasks."
  case_ ZYL_RDV_STATUS=147=-1 "$p" 2 "ERROR: The output manager could not be opened (status 0xFFFFFFFF)."
done
case_ ZYL_PDATA_FAIL_PARTITION=0 fault_ar1.zv 2 "ERROR: The observations could not be indexed by subject"
# Without the posterior sample table no group has results, with OUTPOST= or without.
for p in fault_kby.zv fault_mnl.zv fault_nlg.zv fault_restrict.zv fault_lmm.zv; do
  case_ ZYL_TABLE_CREATE_FAILS=1 "$p" 2 "failed to generate samples from the posterior distribution."
done
# A refused output request (tables 298, 299, 316, 329, 338, 422, 428; graphs 300, 708, 2826) ends
# the step with 120 and gives back the group's pools and the plot heap.
for m in 298 299 316 329 338 422 428 300 708 2826; do
  for p in fault_kby.zv fault_lmm.zv; do
    case_ "ZYL_RDV_STATUS=$m=0x80004005" "$p" 2 \
      "ERROR: The output could not be delivered: an output request failed with status 0x80004005."
  done
done
# An input that cannot be read back from the host's spool: no results, no output replaced.
for p in fault_kby.zv fault_lmm.zv; do
  case_ ZYL_SPOOL_READS_FAIL=1 "$p" 2 "input data back from the host's temporary file (Input/output error)"
done
# Every BY group failing: the step has no results; with OUTPOST= its writer says so.
case_ ZYL_FAIL_STAGE=mdl_setup_group:0:3000 kby_outpred.zv 2 "ERROR: Every BY group failed, so the step has no results."
case_ ZYL_MISSING_EXTENSIONS=vxznlo kby_outpred.zv 2 "ERROR: Every BY group failed, so the step has no results."
case_ ZYL_FAIL_STAGE=par_setup_group:0:3000 zby.zv 2 "ERROR: Every BY group failed, so the step has no results."
case_ ZYL_FAIL_STAGE=par_setup_group:0:3000 fault_kby.zv 2 \
  "ERROR: No BY group has posterior samples, so the OUTPOST= data set is not written."
# One of the outputs failing after another was written: none of them replaces its file.
# An output stage that fails with a warning leaves the step at 4.
case_ ZYL_FAIL_STAGE=pso_write_subject_output:0:4 fault_mixed.zv 0 code4
case_ ZYL_FAIL_STAGE=out_pred_output_record:0:4 fault_mixed.zv 0 code4
case_ ZYL_FAIL_STAGE=pso_write_subject_output:0:1012 fault_mixed.zv 2 "ERROR: The pso_write_subject_output stage failed"
case_ ZYL_FAIL_STAGE=out_pred_output_record:0:1012 fault_mixed.zv 2 "ERROR: The out_pred_output_record stage failed"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
