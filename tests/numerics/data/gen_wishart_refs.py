#!/usr/bin/python3
"""Reference values for the Wishart and inverse Wishart log densities (wishart.txt).

Run with Debian's python3-numpy (1.24) and python3-scipy (1.10):
    /usr/bin/python3 tests/numerics/data/gen_wishart_refs.py > tests/numerics/data/wishart.txt

Each case: type (W = Wishart with df degrees of freedom, IW = inverse Wishart with nu degrees of
freedom; the routine under test is given nu + p + 1 for IW), the order p, the degrees of freedom,
the scale S and the variate X as packed lower triangles (element (i, j), j <= i, at i(i+1)/2 + j),
and scipy.stats.wishart.logpdf(X, df, S) or scipy.stats.invwishart.logpdf(X, nu, S).
gen_wishart_mcmcpack.R recomputes every case with MCMCpack's dwish/diwish (wishart_mcmcpack.txt).
"""
import numpy as np
from scipy import stats

rs = np.random.RandomState(20261217)


def packed(a):
    n = a.shape[0]
    return [a[i, j] for i in range(n) for j in range(i + 1)]


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def spd(p, spread):
    a = rs.normal(size=(p, p))
    q, _ = np.linalg.qr(a)
    ev = np.exp(rs.uniform(-spread, spread, size=p))
    m = q @ np.diag(ev) @ q.T
    return (m + m.T) / 2


print("# reference values from gen_wishart_refs.py, scipy " + __import__("scipy").__version__)
print("# type p df S... X... logpdf")
cases = []
# The worked example: p = 1, S = 2, X = 4.
cases.append(("W", np.array([[2.0]]), np.array([[4.0]]), 3.0))
cases.append(("IW", np.array([[2.0]]), np.array([[4.0]]), 3.0))
for p in (1, 2, 3, 4, 5):
    for df_extra in (0.0, 0.5, 3.0, 12.25):
        S = spd(p, 1.0)
        X = spd(p, 1.5)
        cases.append(("W", S, X, p + df_extra))
        # inverse: nu > p - 1
        S = spd(p, 1.0)
        X = spd(p, 1.5)
        cases.append(("IW", S, X, p - 0.5 + df_extra))

for kind, S, X, df in cases:
    p = S.shape[0]
    if kind == "W":
        v = stats.wishart.logpdf(X, df=df, scale=S)
    else:
        v = stats.invwishart.logpdf(X, df=df, scale=S)
    print(kind, p, repr(float(df)), fmt(packed(S)), fmt(packed(X)), repr(float(v)))
