"""Under --locale zh every table title and column heading of both procedures is Chinese, and the
listing's columns line up by display width (a CJK character takes two columns).

Usage: locale_zh.py STATHOST EXAMPLES_DIR PROGRAM
"""
import html
import os
import re
import subprocess
import sys
import tempfile

# Headings that are symbols, abbreviations or names in any language.
NEUTRAL = {"N", "z", "Pr > |z|", "ESS", "MCSE", "MCSE/SD", "Alpha", "Row", "low", "25", "50", "75"}
NEUTRAL_PATTERN = re.compile(r"^(Col ?\d+|[0-9.]+%?)$")
CJK = re.compile(r"[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]")


def columns(text):
    wide = sum(1 for c in text if "\u1100" <= c <= "\u115f" or "\u2e80" <= c <= "\ua4cf" or "\uac00" <= c <= "\ud7a3"
               or "\uf900" <= c <= "\ufaff" or "\ufe30" <= c <= "\ufe4f" or "\uff00" <= c <= "\uff60"
               or "\uffe0" <= c <= "\uffe6")
    return len(text) + wide


def main():
    stathost, examples, program = sys.argv[1:4]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        report = os.path.join(tmp, "report.html")
        run = subprocess.run([stathost, "--locale", "zh", "--html", report, program], cwd=examples,
                             capture_output=True, text=True, timeout=300)
        listing = run.stdout
        if run.returncode != 0:
            failures.append("stathost ended with %d: %s" % (run.returncode, run.stderr[-2000:]))
        page = open(report, encoding="utf-8").read() if os.path.exists(report) else ""
    titles = [html.unescape(t) for t in re.findall(r"<h2>(.*?)</h2>", page)]
    headings = [html.unescape(t) for t in re.findall(r"<th>(.*?)</th>", page)]
    # Covariance and correlation matrices are headed by their rows' parameter names (and subjects):
    # data, not text.
    cells = {html.unescape(t).strip() for t in re.findall(r"<td[^>]*>(.*?)</td>", page)}

    def from_cells(h):
        return h in cells or any(h[:i] in cells and h[i + 1:] in cells for i, c in enumerate(h) if c == " ")
    if len(titles) < 30:
        failures.append("only %d tables in the report" % len(titles))
    for t in titles:
        if not CJK.search(t):
            failures.append("title not Chinese: %r" % t)
    for h in headings:
        if not CJK.search(h) and h not in NEUTRAL and not NEUTRAL_PATTERN.match(h) and not from_cells(h):
            failures.append("heading not Chinese: %r" % h)
    for title in ("ZORVEL 过程", "KESTRAN 过程"):
        if title not in listing:
            failures.append("no procedure title %s" % title)
    # The model information tables have two left-aligned text columns: the value column starts at
    # the same display position on every line, Chinese labels and all.
    key_value = 0
    for block in listing.split("\n\n"):
        lines = [l for l in block.split("\n") if l]
        if not lines or not lines[0].startswith("描述"):
            continue
        key_value += 1
        starts = {columns(l[:re.search(r"  +\S", l).end() - 1]) for l in lines}
        if len(starts) != 1:
            failures.append("value column misaligned: %r" % lines)
    if key_value < 5:
        failures.append("only %d model information tables in the listing" % key_value)
    for f in failures:
        print(f)
    if not failures:
        print("every title and heading is Chinese (%d tables, %d headings)" % (len(titles), len(headings)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
