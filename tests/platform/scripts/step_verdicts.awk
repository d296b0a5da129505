# Reads the log of a run whose steps each refused one memory request (ZYL_FAIL_ALLOC=N+STRIDE) and
# prints one verdict per step, in order: "request N: ok", "request N: <what went wrong>", or, for the
# first step that made fewer requests than the one it was to refuse, "ran through" and the end.
#   awk -v n=N -v stride=STRIDE -f step_verdicts.awk LOG
/unreleased|not freed|host object/ { bad = bad " " $0 ";" }
/though .* was refused/ { bad = bad " " $0 ";" }
/^ERROR: / { error = 1 }
# The line that says a data set replaced its file; a failed step must replace none.
/^NOTE: The data set .* has .* observations/ { replaced = replaced " " $5 }
/step ended with return code/ {
  code = $0; sub(/.*return code /, "", code); sub(/[.]$/, "", code)
  if (code == "0") { print "ran through" (bad == "" ? "" : ":" bad); exit }
  if (code != "1016") bad = bad " return code " code ";"
  if (!error) bad = bad " no ERROR line;"
  if (replaced != "") bad = bad " the failed step replaced" replaced ";"
  print "request " n ":" (bad == "" ? " ok" : bad)
  n += stride; bad = ""; error = 0; replaced = ""
}
