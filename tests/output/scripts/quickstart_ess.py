#!/usr/bin/env python3
"""The quickstart's first result is trustworthy: every parameter's effective sample size in its
listing is at least 400 (so each posterior mean's MCSE is below 5 % of its SD).

    quickstart_ess.py STATHOST EXAMPLES_DIR
"""
import re
import subprocess
import sys

stathost, examples = sys.argv[1:3]
run = subprocess.run([stathost, "quickstart.zv"], cwd=examples, capture_output=True, text=True, timeout=600)
lines = run.stdout.split("\n")
at = lines.index("Effective Sample Sizes") if "Effective Sample Sizes" in lines else -1
head = re.split(r"\s{2,}", lines[at + 2].strip()) if at >= 0 else []
rows = []
for line in lines[at + 3:] if at >= 0 else []:
    if not line.strip():
        break
    rows.append(re.split(r"\s{2,}", line.strip()))
ess = head.index("ESS") if "ESS" in head else 1
low = [(r[0], r[ess]) for r in rows if float(r[ess]) < 400]
if len(rows) != 6 or low:
    sys.exit(f"FAIL: {len(rows)} ESS rows; below 400: {low}\n{run.stdout}")
print("quickstart ESS at least 400 for", ", ".join(r[0] for r in rows))
