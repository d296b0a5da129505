"""Runs stathost on examples/fixed_effects.zv and checks its posterior tables.

PostSumInt must show the mean and standard deviation that DEBUG=POST computes from the kept draws
(to the printed precision), N must be the number of kept draws, and the means must lie within
four Monte Carlo standard errors of the exact posterior means that R computes
(data/fixed_effects_posterior.txt, made by data/fixed_effects_posterior.R), the standard
deviations within 5 % of the exact ones. Usage: posterior_tables.py STATHOST EXAMPLES_DIR DATA_DIR
"""
import math
import re
import subprocess
import sys


def table(listing, title):
    """The rows of a listed table (cells split on runs of two or more blanks)."""
    lines = listing.split("\n")
    start = lines.index(title)
    rows = []
    for line in lines[start + 3:]:
        if not line.strip():
            break
        rows.append(re.split(r"\s{2,}", line.strip()))
    return rows


def half_unit(text):
    """Half a unit of the last digit a printed number shows."""
    digits = len(text.split(".")[1]) if "." in text and "e" not in text.lower() else 0
    return 0.5 * 10.0 ** -digits


def main():
    stathost, examples, data = sys.argv[1:4]
    run = subprocess.run([stathost, "--set", "OPTION.DEBUG=POST", "fixed_effects.zv"], cwd=examples,
                         capture_output=True, text=True, check=False)
    log = run.stdout + run.stderr
    if "return code 0" not in log:
        sys.exit("the step failed:\n" + log)
    kept = int(re.search(r"POST: (\d+) kept draws", log).group(1))
    post = {m.group(1): (float(m.group(2)), float(m.group(3)))
            for m in re.finditer(r"POST: (\S+) mean (\S+) sd (\S+)", log)}
    exact = {}
    with open(data + "/fixed_effects_posterior.txt") as f:
        for line in f:
            if not line.startswith("#"):
                name, mean, sd = line.split()
                exact[name] = (float(mean), float(sd))
    rows = table(run.stdout, "Posterior Summaries and Intervals")
    ess = {r[0]: float(r[1]) for r in table(run.stdout, "Effective Sample Sizes")}
    failures = []
    if [r[0] for r in rows] != ["Intercept", "days", "Scale"]:
        failures.append("rows %s" % [r[0] for r in rows])
    for r in rows:
        name, n, mean, sd, lower, upper = r[0], int(r[1]), float(r[2]), float(r[3]), float(r[4]), float(r[5])
        if n != kept:
            failures.append("%s: N %d, kept draws %d" % (name, n, kept))
        pm, psd = post[name]
        # The table rounds to its printed digits; DEBUG=POST prints ten significant digits.
        for what, a, b, text in (("mean", mean, pm, r[2]), ("sd", sd, psd, r[3])):
            if abs(a - b) > half_unit(text) + 6e-10 * abs(b):
                failures.append("%s: %s %r against DEBUG=POST %r" % (name, what, a, b))
        em, esd = exact[name]
        mcse = sd / math.sqrt(ess[name])
        if abs(mean - em) > 4 * mcse:
            failures.append("%s: mean %r, exact %r, MCSE %r" % (name, mean, em, mcse))
        if abs(sd / esd - 1) > 0.05:
            failures.append("%s: sd %r, exact %r" % (name, sd, esd))
        if not lower < mean < upper or abs((upper - lower) / (2 * 1.959964 * esd) - 1) > 0.1:
            failures.append("%s: HPD interval [%r, %r]" % (name, lower, upper))
    if failures:
        sys.exit("\n".join(failures) + "\n" + run.stdout)
    print("posterior tables agree for %d parameters" % len(rows))


main()
