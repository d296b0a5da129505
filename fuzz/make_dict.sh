#!/usr/bin/env bash
# Writes zorvel.dict and kestran.dict: the keywords of each procedure's grammar, the punctuation of
# statements, programs and CSV files. Run after a change of shell/grammar/zorvel.grammar or
# choice/grammar/kestran.grammar:  bash fuzz/make_dict.sh
set -euo pipefail
cd "$(dirname "$0")"
make_dict() {  # GRAMMAR PROC
  echo "# Made by make_dict.sh from $1."
  awk '/^%terminals/{f=1;next} /^%/{f=0} f' "../$1" | sed 's/#.*//' | tr ' ' '\n' | grep -v '^$' |
    grep -v "^'" | sed 's/\$$//' | sort -u | while read -r w; do
    lower="$(echo "$w" | tr 'A-Z' 'a-z')"
    echo "kw_$lower=\"$lower\""
  done
  n=0
  for p in '(' ')' '*' '+' ',' '-' '/' ':' '=' '@' ';' '|' '.' "'" '"' '&' '%' '/*' '*/' \
    "proc $2" 'run;' 'quit;' '%put' 'libname' 'data=' '_numeric_' '_char_' '.A' '1e400' 'inf' '0x10'; do
    n=$((n + 1))
    printf 'p%d="%s"\n' "$n" "$(printf '%s' "$p" | sed 's/\\/\\\\/g; s/"/\\"/g')"
  done
  echo 'nl="\x0A"'
  echo 'crlf="\x0D\x0A"'
  echo 'tab="\x09"'
}
make_dict shell/grammar/zorvel.grammar zorvel >zorvel.dict
make_dict choice/grammar/kestran.grammar kestran >kestran.dict
