#!/usr/bin/env python3
"""A REPEATED TYPE=TOEP chain mixes: on lme4's sleepstudy with ten days, every parameter's effective
sample size in the listing is at least 10 % of the kept draws. The covariances (hundreds, correlated
up to 0.99) beside a log variance froze the No-U-Turn block until it learnt its metric (ESS 6 to 11
of 5000).

    toep_ess.py STATHOST DATA_DIR     (DATA_DIR holds sleep_ar1_D.txt)
"""
import os
import re
import subprocess
import sys
import tempfile

stathost, data = (os.path.abspath(a) for a in sys.argv[1:3])
NMC = 5000
PROGRAM = f"""proc zorvel data=sleep2 seed=3 nmc={NMC};
  class Subject Day;
  model Reaction = Days;
  repeated Day / subject=Subject type=toep;
run;
"""
with tempfile.TemporaryDirectory() as work:
    with open(os.path.join(data, "sleep_ar1_D.txt")) as f, open(os.path.join(work, "sleep2.csv"), "w") as out:
        out.write("Subject,Day,Days,Reaction\n")
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            s, day, y = line.split()
            out.write(f"{s},{day},{day},{y}\n")
    with open(os.path.join(work, "toep.zv"), "w") as f:
        f.write(PROGRAM)
    run = subprocess.run([stathost, "--work", work, "toep.zv"], cwd=work, capture_output=True, text=True,
                         timeout=600)
lines = run.stdout.split("\n")
at = lines.index("Effective Sample Sizes") if "Effective Sample Sizes" in lines else -1
head = re.split(r"\s{2,}", lines[at + 2].strip()) if at >= 0 else []
rows = []
for line in lines[at + 3:] if at >= 0 else []:
    if not line.strip() or line.startswith("NOTE"):
        break
    rows.append(re.split(r"\s{2,}", line.strip()))
ess = head.index("ESS") if "ESS" in head else 1
low = [(r[0], r[ess]) for r in rows if float(r[ess]) < 0.1 * NMC]
if len(rows) != 12 or low:
    sys.exit(f"FAIL: {len(rows)} ESS rows; below {0.1 * NMC:g}: {low}\n{run.stdout}{run.stderr}")
print("TOEP ESS at least 10% of the draws:", ", ".join(f"{r[0]} {float(r[ess]):.0f}" for r in rows))
