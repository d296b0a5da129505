#!/usr/bin/python3
"""Dense reference grids for the accuracy tests of the exponential, power and special functions.

The grids crowd the hard regions: arguments near +-700 for the exponential, the far lower tail of
the normal distribution, probabilities next to 0, 1/2 and 1 for the quantile, log-gamma next to 1
and 2 and at subnormal arguments, digamma and trigamma at tiny and large negative arguments, close
pairs for the digamma difference, large integer powers and log1p just past its switch point.
Values are computed by mpmath at 60 significant digits from the double inputs exactly as stored
(negative arguments of digamma and trigamma through the reflection with exact sinpi/cospi) and
rounded to the nearest double; everything is written with repr(), which round-trips.
Run from this folder with Debian's python3 (python3-mpmath): ./gen_accuracy_refs.py
"""
import math
import random

import mpmath as mp

mp.mp.dps = 60
HEADER = ('# reference values from tests/numerics/data/gen_accuracy_refs.py, mpmath {} at {} digits\n'
          .format(mp.__version__, mp.mp.dps))
rng = random.Random(20261217)


def write(name, columns, rows):
    with open(name, 'w') as out:
        out.write(HEADER)
        out.write('# ' + ' '.join(columns) + '\n')
        for row in rows:
            out.write(' '.join(repr(float(v)) if not isinstance(v, int) else str(v)
                               for v in row) + '\n')


def frange(lo, hi, n):
    return [lo + (hi - lo) * k / (n - 1) for k in range(n)]


def uniq(xs):
    return sorted(set(float(x) for x in xs))


def around(x, k=3):
    """x and its k neighbours on each side."""
    out = [x]
    lo = hi = x
    for _ in range(k):
        lo = math.nextafter(lo, -math.inf)
        hi = math.nextafter(hi, math.inf)
        out += [lo, hi]
    return out


# ---- exponential ------------------------------------------------------------------------------
ex = frange(-708.3964185, 709.78, 2001)
ex += [rng.uniform(690, 709.78) for _ in range(300)] + [-rng.uniform(690, 708.39) for _ in range(300)]
ex += [rng.uniform(-2, 2) for _ in range(200)] + [rng.uniform(-40, 40) for _ in range(200)]
ex += around(709.78271289338) + around(-708.3964185) + [1e-19, -1e-19, 3e-20, 0.5, 1.0, -1.0]
ex += [k * math.log(2) for k in range(-1020, 1024, 7)]
ex += [(k + 0.5) * math.log(2) for k in range(-1020, 1023, 11)]
write('acc_exp.txt', ['x', 'exp(x)'],
      [(x, mp.exp(mp.mpf(x))) for x in uniq(ex) if -708.3964185 <= x <= 709.78271289338])

# ---- normal distribution function and Mills ratio ---------------------------------------------
cx = frange(-37.6, 8.5, 2001) + [rng.uniform(-37.6, -30) for _ in range(300)]
cx += [rng.uniform(-6, 6) for _ in range(300)] + around(-4.76, 20) + around(-37.2, 10)
cx += [s * v for v in around(0.46875 * math.sqrt(2)) + around(4 * math.sqrt(2)) for s in (-1, 1)]
cx = [x for x in uniq(cx) if (x / math.sqrt(2)) ** 2 < 708.3]
write('acc_normal_cdf.txt', ['x', 'Phi(x)'], [(x, mp.ncdf(mp.mpf(x))) for x in cx])

mx = frange(-37.5, 40, 1201) + [rng.uniform(-37.5, 5) for _ in range(300)] + around(5.0) + around(-10.0)
mx += [s * v for v in around(0.46875 * math.sqrt(2)) for s in (-1, 1)]
write('acc_mills.txt', ['x', 'R(x)'],
      [(x, mp.ncdf(-mp.mpf(x)) / mp.npdf(mp.mpf(x))) for x in uniq(mx)])

# ---- normal quantile ----------------------------------------------------------------------------


def quantile(p):
    if p == 0.5:
        return mp.mpf(0)
    p = mp.mpf(p)
    upper = p > 0.5
    q = 1 - p if upper else p
    z = mp.sqrt(-2 * mp.log(q))
    for _ in range(500):
        step = (mp.ncdf(-z) - q) / mp.npdf(z)
        z += step
        if abs(step) < abs(z) * mp.mpf(10) ** -55 + mp.mpf(10) ** -300:
            break
    return z if upper else -z


qp = []
for k in range(1, 330):
    qp += [10.0 ** -k * m for m in (1.0, 2.5, 5.0)]
qp += [2.0 ** -k for k in range(1, 1075)]
for k in range(2, 54):
    qp += [0.5 - 2.0 ** -k, 0.5 + 2.0 ** -k, 1 - 2.0 ** -k]
for k in range(1, 17):
    qp += [0.5 - 10.0 ** -k * 2.7, 0.5 + 10.0 ** -k * 2.7]
qp += [0.4999973, 0.5000027, 5e-324, 1e-320, 2.2250738585072014e-308, 0.01, 0.99, 1e-16]
qp += around(1e-16) + around(0.01) + around(0.99)
qp += [rng.uniform(0, 1) for _ in range(1000)] + [rng.uniform(0.45, 0.55) for _ in range(400)]
qp += [math.exp(-rng.uniform(0, 744)) for _ in range(400)] + [1 - rng.uniform(0, 0.01) for _ in range(200)]
write('acc_normal_quantile.txt', ['p', 'z'], [(p, quantile(p)) for p in uniq(qp) if 0 < p < 1])

# ---- log-gamma ----------------------------------------------------------------------------------
lx = frange(1e-3, 40, 1001) + [rng.uniform(0, 15) for _ in range(1000)]
for k in range(1, 53):
    for c in (1.0, 2.0):
        lx += [c - 2.0 ** -k, c + 2.0 ** -k]
for k in range(1, 16):
    for c in (1.0, 2.0):
        lx += [c - 10.0 ** -k * 1.3, c + 10.0 ** -k * 1.3]
lx += [2.0 ** -k for k in range(1, 1075)] + [5e-324, 1e-310, 2.2250738585072014e-308]
lx += [math.exp(rng.uniform(math.log(15), math.log(1e300))) for _ in range(300)]
lx += around(15.0) + around(0.5) + around(1.5) + around(2.5)
write('acc_lgamma.txt', ['x', 'lgamma(x)'], [(x, mp.loggamma(mp.mpf(x))) for x in uniq(lx) if x > 0])


def lmv(x, p):
    x = mp.mpf(x)
    return p * (p - 1) / mp.mpf(4) * mp.log(mp.pi) + mp.fsum(mp.loggamma(x - mp.mpf(j) / 2) for j in range(p))


lmv_rows = []
for p in (1, 2, 3, 5, 10):
    for k in range(1, 50, 3):
        x0 = 1 - 2.0 ** -k
        lmv_rows.append((x0 + 0.5 * (p - 1), p))
    for _ in range(20):
        lmv_rows.append((0.5 * (p - 1) + math.exp(rng.uniform(-30, 5)), p))
write('acc_lmvgamma.txt', ['x', 'p', 'lmvgamma'], [(x, p, lmv(x, p)) for x, p in lmv_rows])

# ---- digamma and trigamma -----------------------------------------------------------------------


def digamma(x):
    x = mp.mpf(x)
    if x < 0.5:
        return mp.digamma(1 - x) - mp.pi * mp.cospi(x) / mp.sinpi(x)
    return mp.digamma(x)


def trigamma(x):
    x = mp.mpf(x)
    if x < 0.5:
        return -mp.psi(1, 1 - x) + (mp.pi / mp.sinpi(x)) ** 2
    return mp.psi(1, x)


gx = frange(0.5, 60, 601) + [rng.uniform(0.5, 30) for _ in range(500)]
gx += [2.0 ** -k for k in range(1, 1075, 3)] + [10.0 ** -k for k in range(1, 320, 7)]
gx += [rng.uniform(-40, 0.5) for _ in range(600)]
gx += [-math.exp(rng.uniform(math.log(40), math.log(4e15))) for _ in range(400)]
gx += [-1984835624.75, -2.5e15 + 0.5, -1e10 - 0.25, -123456789.125, -2147483648.5, -4503599627370495.5]
for n in (1, 2, 7, 30, 1000, 1000000):
    for k in (2, 5, 9, 13, 16):
        gx += [-n + 10.0 ** -k * n, -n - 10.0 ** -k * n]
gx = [x for x in uniq(gx) if x != math.floor(x) or x > 0]
rows_d = [(x, digamma(x)) for x in gx]
write('acc_digamma.txt', ['x', 'psi(x)'], rows_d)
rows_t = [(x, trigamma(x)) for x in gx if abs(float(trigamma(x))) < 1e308]
write('acc_trigamma.txt', ['x', 'psi1(x)'], rows_t)

dd = []
for _ in range(300):
    a = math.exp(rng.uniform(math.log(1e-3), math.log(1e12)))
    rel = 10.0 ** -rng.uniform(0, 16)
    b = a * (1 + rel) if rng.random() < 0.5 else a * (1 - rel / 2)
    dd.append((a, b) if rng.random() < 0.5 else (b, a))
for _ in range(200):
    a = rng.uniform(0.001, 30)
    dd.append((a, rng.uniform(0.001, 30)))
for _ in range(100):
    hi = math.exp(rng.uniform(math.log(20.5), math.log(1e15)))
    dd.append((hi, hi - rng.uniform(0, 999)))
for a in (0.3, 1.0, 1.4616321449683622, 3.0, 19.5, 20.0, 25.0, 1e6):
    for k in range(1, 53, 4):
        dd.append((a, a + a * 2.0 ** -k))
dd += [(1e6 + 0.5, 1e6), (1e6, 1e6 + 0.5), (3.0, 3.0 + 3e-13), (1e-5, 2e-5), (1e-300, 3e-300)]
dd += [(-1.5, 2.7), (100.0, -5.5), (50.0, -0.25), (-3.3, -3.2), (-0.7, 5e-11)]
write('acc_digamma_diff.txt', ['a', 'b', 'psi(a)-psi(b)'], [(a, b, digamma(a) - digamma(b)) for a, b in dd])

# ---- integer powers -----------------------------------------------------------------------------
pw = []
for _ in range(400):
    b = float(rng.choice([-1, 1]) * rng.randint(2, 2147483647))
    # a base that keeps a^b well inside the doubles
    a = math.exp(rng.uniform(-600, 600) / b)
    if rng.random() < 0.3:
        a = -a
    pw.append((a, b))
for _ in range(200):
    b = float(rng.choice([-1, 1]) * rng.randint(2, 60))
    pw.append((rng.choice([-1, 1]) * math.exp(rng.uniform(-5, 5)), b))
pw += [(1 + 1e-9, 1.5e9), (1 - 1e-9, 2147483647.0), (-(1 + 2.0 ** -40), 2147483647.0), (10.0, 308.0),
       (10.0, -307.0), (1.5, 1700.0), (-3.0, 41.0), (0.999999, -700000.0)]
# the logarithmic branch beyond 2^31
for _ in range(100):
    b = rng.choice([-1, 1]) * math.exp(rng.uniform(math.log(2.2e9), math.log(1e15)))
    pw.append((math.exp(rng.uniform(-600, 600) / b), b))
write('acc_pow.txt', ['a', 'b', 'a^b'], [(a, b, mp.power(mp.mpf(a), mp.mpf(b))) for a, b in pw])

# ---- log1p --------------------------------------------------------------------------------------
l1 = [rng.uniform(-0.03125, 0.03125) for _ in range(500)] + [rng.uniform(0.03125, 0.2) for _ in range(500)]
l1 += [rng.uniform(-0.5, -0.03125) for _ in range(300)] + [rng.uniform(-1, 10) for _ in range(300)]
l1 += around(0.03125, 20) + around(-0.03125, 20) + [math.exp(rng.uniform(0, 700)) for _ in range(100)]
l1 += [-1 + 2.0 ** -k for k in range(1, 53)] + [2.0 ** -k for k in range(1, 1075, 5)]
write('acc_log1p.txt', ['x', 'log1p(x)'], [(x, mp.log1p(mp.mpf(x))) for x in uniq(l1) if x > -1])
