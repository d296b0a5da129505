#!/bin/bash
# DIC of REPEATED models against R: Dbar printed = -2 x mean(LogLike) of the OUTPOST= draws, and
# D(theta-bar) = Dbar - pD printed = -2 x the sum of mvtnorm::dmvnorm per subject at the posterior
# means (data/rside_dic.R), each to the printed precision (half a unit of the last digit). Exits 77 (skipped) without R and mvtnorm.
# Usage: rside_dic_r.sh STATHOST DATA_DIR
set -u
stathost=$1
data=$2
command -v Rscript > /dev/null && Rscript -e 'library(mvtnorm)' > /dev/null 2>&1 || { echo "no R with mvtnorm"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
to_csv() { { echo "s,t,x,y"; grep -v '^#' "$1" | tr ' ' ','; } > "$2"; }
to_csv "$data/rside_chain_D.txt" "$work/d.csv"
to_csv "$data/cov_chains_B.txt" "$work/b.csv"
fail=0
check() {  # data set, TYPE=, the RANDOM statement or nothing
  local name=$1 type=$2 random=$3
  cat > "$work/p.zv" <<PROGRAM
proc zorvel data=$name seed=11 nbi=200 nmc=2000 nthreads=2 dic logpost outpost=post;
class s t;
model y = x;
$random
repeated t / subject=s type=$type;
run;
PROGRAM
  local log
  log=$("$stathost" --work "$work" "$work/p.zv" 2>&1)
  local dbar pd
  dbar=$(printf '%s\n' "$log" | sed -n 's/^Dbar (Posterior Mean of Deviance) *//p')
  pd=$(printf '%s\n' "$log" | sed -n 's/^pD (Effective Number of Parameters) *//p')
  local r
  r=$(Rscript "$data/rside_dic.R" "$work/$name.csv" "$work/post.csv" "$([ "$type" = "ar(1)" ] && echo ar1 || echo un)" 2>&1)
  local rdbar rdmean
  rdbar=$(printf '%s\n' "$r" | sed -n 's/^Dbar //p')
  rdmean=$(printf '%s\n' "$r" | sed -n 's/^Dmean //p')
  if python3 -c "
import sys
def half_unit(text):  # half a unit of the last printed digit
    return 0.5 * 10.0 ** -(len(text.split('.')[1]) if '.' in text else 0)
dbar, pd, rdbar, rdmean = map(float, sys.argv[1:])
tb, tp = half_unit(sys.argv[1]), half_unit(sys.argv[2])
ok = abs(dbar - rdbar) <= tb * 1.000001 and abs((dbar - pd) - rdmean) <= (tb + tp) * 1.000001
sys.exit(0 if ok else 1)" "$dbar" "$pd" "$rdbar" "$rdmean"; then
    echo "$type: Dbar $dbar = $rdbar, D(mean) $(python3 -c "print($dbar - $pd)") = $rdmean"
  else
    echo "MISMATCH $type: printed Dbar '$dbar' pD '$pd'; R: $r"
    fail=1
  fi
}
check d "ar(1)" "random intercept / subject=s;"
check b un ""
[ $fail = 0 ] && echo "DIC identities hold"
exit $fail
