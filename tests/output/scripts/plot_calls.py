#!/usr/bin/env python3
"""The RDV calls of the plot stages, read from stathost's --rdv-trace file, against the expected
ordered list: per plotting step the published sample, the plot manager, the data lookup and every
graph call up to the graphics' finish.

    plot_calls.py STATHOST EXAMPLES_DIR PROGRAM EXPECTED [--write]
"""
import json
import os
import subprocess
import sys
import tempfile

# The calls from publishing the sample to the last graph finish.
PLOT_METHODS = {147, 316, 338, 298, 329, 299, 422, 428, 708, 300, 2826, -4}


def value(v):
    if isinstance(v, list):
        return "[" + " ".join(value(x.get("value")) if isinstance(x, dict) and "tag" not in x else
                              (str(x["tag"]) + "=" + value(x["value"]) if isinstance(x, dict) else value(x))
                              for x in v) + "]"
    if v is None:
        return "null"
    if isinstance(v, str):
        return '"' + v + '"'
    return str(v)


def compact(call):
    attrs = " ".join(str(a["tag"]) + "=" + value(a["value"]) for a in call["attributes"])
    return f'{call["object"]} {call["method"]}: {attrs}'.rstrip()


def sample_open(call):
    return call["method"] == 147 and any(a["value"] == "PosteriorSample" for a in call["attributes"])


def plot_manager_open(call):
    return call["method"] == 147 and [a["tag"] for a in call["attributes"]] == [143, 146, 144] and \
        call["attributes"][1]["value"] == "manager"


def plotted_variables(call):
    attrs = call["attributes"]
    return [b["value"] for a, b in zip(attrs, attrs[1:])
            if a["tag"] == 311 and b["tag"] == 287 and b["value"] and str(a["value"]).upper().startswith("_YVAR")]


def calls(trace):
    lines = [json.loads(line) for line in open(trace, encoding="utf-8")]
    # From each published sample until another object is opened than the plot manager: the steps'
    # other output is passed over.
    out = []
    taking = False
    columns = set()
    for c in lines:
        if sample_open(c):
            taking = True
            columns = set()
        elif c["method"] == 147 and not plot_manager_open(c):
            taking = False
        if not taking or c["method"] not in PLOT_METHODS:
            continue
        if c["method"] == 338:
            columns.update(a["value"] for a in c["attributes"] if a["tag"] == 138)
        # Every plotted variable is a column of the published sample.
        for v in plotted_variables(c):
            if v not in columns:
                raise SystemExit(f"FAIL: plotted variable {v} is not a column of the published sample")
        text = compact(c)
        if out and out[-1][0] == text:
            out[-1][1] += 1
        else:
            out.append([text, 1])
    return [t if n == 1 else f"{t} x{n}" for t, n in out]


def main():
    stathost, examples, program, expected = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace.json")
        run = subprocess.run([stathost, "--rdv-trace", trace, program], cwd=examples,
                             capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            print(run.stderr)
            print("FAIL: stathost exit status", run.returncode)
            return 1
        got = calls(trace)
    if "--write" in sys.argv:
        open(expected, "w", encoding="utf-8").write("\n".join(got) + "\n")
    want = open(expected, encoding="utf-8").read().splitlines()
    if got != want:
        for i, (g, w) in enumerate(zip(got + [""] * len(want), want + [""] * len(got))):
            if g != w:
                print(f"FAIL at call {i + 1}:\n  got  {g}\n  want {w}")
                break
        return 1
    print("plot calls agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
