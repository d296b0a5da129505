#!/usr/bin/env python3
"""The RDV calls of the plot stages, read from stathost's --rdv-trace file, against the expected
ordered list: the published sample, the plot manager, the data lookup and every graph call.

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


def calls(trace):
    lines = [json.loads(line) for line in open(trace, encoding="utf-8")]
    # From the sample's data object on.
    start = next(i for i, c in enumerate(lines)
                 if c["method"] == 147 and any(a["value"] == "PosteriorSample" for a in c["attributes"]))
    out = []
    for c in lines[start:]:
        if c["method"] not in PLOT_METHODS:
            continue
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
