#!/usr/bin/env python3
"""The diagnostic plots of the HTML report rendered in headless Chromium: every figure has a
trace, an autocorrelation and a density drawing of non-empty size, one per parameter, and a
screenshot of the first panel page is kept for a person to look at.

    report_plots.py STATHOST EXAMPLES_DIR PROGRAM SCREENSHOT [PARAMETER ...]

The parameters name the expected figures in order; without them, those of diagnostic_plots.zv.
"""
import os
import subprocess
import sys
import tempfile

from chromium_probe import chromium, run_probe

# The parameters of diagnostic_plots.zv.
PARAMETERS = ["Intercept", "days", "Scale", "Random UN(1,1)", "Random UN(2,1)", "Random UN(2,2)",
              "Intercept, subject 301", "days, subject 301", "Intercept, subject 302", "days, subject 302"]

# Measures every drawing once the page is laid out and leaves the answer in the DOM.
PROBE = """
const out = [];
for (const f of document.querySelectorAll('figure.graph')) {
  const svg = f.querySelector('svg');
  const box = svg ? svg.getBoundingClientRect() : {width: 0, height: 0};
  const drawn = {};
  for (const p of f.querySelectorAll('polyline.trace, path.acf, path.density')) {
    const b = p.getBBox();
    drawn[p.getAttribute('class')] = b.width > 0 && b.height > 0 && p.getTotalLength() > 0;
  }
  out.push({caption: f.querySelector('figcaption').textContent, width: box.width, height: box.height, drawn});
}
probe_result(out);
"""


def main():
    stathost, examples, program, screenshot = sys.argv[1:5]
    parameters = sys.argv[5:] or PARAMETERS
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        report = os.path.join(tmp, "report.html")
        run = subprocess.run([stathost, "--html", report, program], cwd=examples,
                             capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            print(run.stderr)
            print("FAIL: stathost exit status", run.returncode)
            return 1
        page = open(report, encoding="utf-8").read()
        figures = run_probe(page, PROBE, tmp)
        if figures is None:
            print("FAIL: the probe did not run")
            return 1
        captions = [f["caption"] for f in figures]
        want = ["Diagnostics for " + p for p in parameters]
        if captions != want:
            failures.append(f"figures {captions}, expected {want}")
        for f in figures:
            if not (f["width"] > 0 and f["height"] > 0):
                failures.append(f"{f['caption']}: empty drawing area")
            for kind in ("trace", "acf", "density"):
                if not f["drawn"].get(kind):
                    failures.append(f"{f['caption']}: no {kind} drawn")

        # One panel page alone, for the screenshot.
        head = page[:page.index("<body>") + len("<body>")]
        first = page[page.index("<figure"):page.index("</figure>") + len("</figure>")]
        panel = os.path.join(tmp, "panel.html")
        open(panel, "w", encoding="utf-8").write(head + first + "</body></html>\n")
        if os.path.exists(screenshot):
            os.remove(screenshot)
        chromium(os.path.join(tmp, "profile"), f"--screenshot={screenshot}", "--window-size=1000,300",
                 "--hide-scrollbars", "file://" + panel)
        if not os.path.exists(screenshot) or os.path.getsize(screenshot) < 1000:
            failures.append("no screenshot of the panel page")
    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1
    print(f"report plots render: {len(figures)} figures, screenshot {screenshot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
