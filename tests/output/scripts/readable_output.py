#!/usr/bin/env python3
"""What a reader sees of a BY-group run (programs/readable_output.zv): the listing's BY lines,
one parameter-name column, headed matrices and percentiles, test outcomes in words, the log's
NOTEs on a short Raftery-Lewis run and on plots without a report, and the HTML report rendered in
headless Chromium: its BY lines before each group's tables, whole-lag ticks on the
autocorrelation axes and no tick label cut at a drawing's edge.

    readable_output.py STATHOST DATA_DIR PROGRAM
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from chromium_probe import chromium, run_probe

# Measures every x tick label once the page is laid out and leaves the answer in the DOM.
PROBE = """
const out = {bylines: [], order: [], ticks: []};
for (const e of document.querySelectorAll('p.byline, h2, figure.graph'))
  out.order.push(e.tagName === 'P' ? 'BY ' + e.textContent : e.tagName === 'H2' ? e.textContent : 'figure');
for (const e of document.querySelectorAll('p.byline')) out.bylines.push(e.textContent);
for (const svg of document.querySelectorAll('figure.graph svg')) {
  const box = svg.getBoundingClientRect();
  for (const cell of svg.querySelectorAll('g.cell')) {
    const title = cell.querySelector('text.title').textContent;
    for (const t of cell.querySelectorAll('text.xtick')) {
      const b = t.getBoundingClientRect();
      out.ticks.push({title, text: t.textContent, inside: b.left >= box.left - 0.5 && b.right <= box.right + 0.5});
    }
  }
}
probe_result(out);
"""


def table(lines, title, nth=1):
    """Header and rows of the nth table of that title (cells split at two or more blanks)."""
    at = [i for i, line in enumerate(lines) if line == title]
    if len(at) < nth:
        return None, []
    rows = []
    for line in lines[at[nth - 1] + 2:]:
        if not line.strip():
            break
        rows.append(re.split(r"\s{2,}", line.strip()))
    return rows[0], rows[1:]


def check_listing(listing, log, failures):
    lines = listing.split("\n")
    by = [i for i, line in enumerate(lines) if re.fullmatch(r"-+ Trt=[01] -+", line)]
    info = [i for i, line in enumerate(lines) if line == "Model Information"]
    if len(by) != 2 or len(info) != 2 or not (by[0] < info[0] < by[1] < info[1]):
        failures.append(f"BY lines at {by}, Model Information at {info}")
    names = ["Intercept", "zAge", "zBase"]
    head, rows = table(lines, "Posterior Summaries")
    if head != ["Parameter", "N", "Mean", "Standard Deviation", "25%", "50%", "75%"]:
        failures.append(f"PostSummaries heading {head}")
    if [r[0] for r in rows] != names or any(len(r) != 7 for r in rows):
        failures.append(f"PostSummaries rows {rows}")
    for title in ("Posterior Covariance Matrix", "Posterior Correlation Matrix"):
        head, rows = table(lines, title)
        if head != ["Parameter"] + names or [r[0] for r in rows] != names:
            failures.append(f"{title}: heading {head}, rows {[r[0] for r in rows]}")
    head, rows = table(lines, "Number of Observations")
    if [r[0] for r in rows] != ["Number of Observations Read", "Number of Observations Used"]:
        failures.append(f"NObs rows {rows}")
    head, rows = table(lines, "Heidelberger-Welch Diagnostics")
    if not rows or any(r[1] not in ("Passed", "Failed") or r[5] not in ("Passed", "Failed") for r in rows):
        failures.append(f"Heidelberger rows {rows}")
    head, rows = table(lines, "Coefficients for baseline effect")
    if head != ["L Matrix", "Parameter", "Row"] or [r[1] for r in rows] != names:
        failures.append(f"Coef heading {head}, rows {rows}")
    head, rows = table(lines, "Posterior Summaries of the Estimates")
    if head != ["Label", "Mean", "Standard Deviation", "95% HPD Lower", "95% HPD Upper"]:
        failures.append(f"Estimates heading {head}")
    raftery = re.findall(r"NOTE: The Raftery-Lewis diagnostics need at least 3746 draws [^\n]*the sample has 1000,", log)
    if len(raftery) != 2:
        failures.append("no Raftery-Lewis NOTE per group")


def main():
    stathost, data, program = sys.argv[1:4]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        report = os.path.join(tmp, "report.html")
        run = subprocess.run([stathost, "--lib", f"ex={data}", "--work", tmp, "--html", report, program],
                             capture_output=True, text=True, timeout=300)
        if run.returncode != 0 or "return code 0" not in run.stderr:
            print(run.stderr)
            print("FAIL: stathost exit status", run.returncode)
            return 1
        check_listing(run.stdout, run.stderr, failures)
        if "Plots are drawn only in the HTML report" in run.stderr:
            failures.append("the plot NOTE with a report")
        bare = subprocess.run([stathost, "--lib", f"ex={data}", "--work", tmp, program],
                              capture_output=True, text=True, timeout=300)
        if len(re.findall(r"NOTE: Plots are drawn only in the HTML report; run stathost with --html FILE",
                          bare.stderr)) != 1:
            failures.append("no single NOTE on plots without a report:\n" + bare.stderr)

        if not (shutil.which("chromium") or shutil.which("chromium-browser")):
            print("FAIL: chromium is not installed (Debian: chromium)")
            return 1
        page = open(report, encoding="utf-8").read()
        seen = run_probe(page, PROBE, tmp)
        if seen is None:
            print("FAIL: the probe did not run")
            return 1
        if seen["bylines"] != ["Trt=0", "Trt=1"]:
            failures.append(f"report BY lines {seen['bylines']}")
        order = seen["order"]
        if not order or order[0] != "BY Trt=0" or "BY Trt=1" not in order or \
                order[order.index("BY Trt=1") + 1] != "Model Information":
            failures.append(f"report order {order[:3]} ...")
        acf = [t for t in seen["ticks"] if t["title"].endswith("Autocorrelation")]
        if not acf or any(not re.fullmatch(r"\d+", t["text"]) for t in acf):
            failures.append(f"autocorrelation ticks {[t['text'] for t in acf][:6]}")
        cut = [f"{t['title']}: {t['text']}" for t in seen["ticks"] if not t["inside"]]
        if not seen["ticks"] or cut:
            failures.append(f"tick labels cut at the edge: {cut[:6]}")
    for f in failures:
        print("FAIL:", f)
    if failures:
        print(run.stdout)
        return 1
    print("readable output checks pass")
    return 0


if __name__ == "__main__":
    sys.exit(main())
