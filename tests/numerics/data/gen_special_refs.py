#!/usr/bin/python3
"""Reference tables for the exponential, power and special functions, computed by mpmath.

Every value is computed at 50 significant digits from the double inputs exactly as stored and then
rounded to the nearest double; inputs and values are written with repr(), which round-trips.
Run from this folder with Debian's python3 (python3-mpmath): ./gen_special_refs.py
"""
import math
import random

import mpmath as mp

mp.mp.dps = 50
HEADER = ('# reference values from tests/numerics/data/gen_special_refs.py, mpmath {} at {} digits\n'
          .format(mp.__version__, mp.mp.dps))
rng = random.Random(20240611)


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


# ---- exponential ------------------------------------------------------------------------------
exp_x = frange(-708.39, 709.78, 301) + [rng.uniform(-708.3964185, 709.78) for _ in range(200)]
exp_x += [rng.uniform(-1, 1) for _ in range(100)] + [
    -708.3964185, 709.7827128933, 709.78271289338, 1e-19, -1e-19, 3e-20, 0.5, 1.0, -1.0,
    0.34657359027997264, -0.34657359027997264, 0.3465735902799727, 100.0, -100.0]
write('exp.txt', ['x', 'exp(x)'], [(x, mp.exp(mp.mpf(x))) for x in uniq(exp_x)])

# ---- integer powers and the logarithmic branch of num_pow --------------------------------------
pow_rows = []
for _ in range(150):
    a = rng.choice([-1, 1]) * math.exp(rng.uniform(-5, 5))
    b = float(rng.randint(-60, 60))
    pow_rows.append((a, b))
for _ in range(60):
    a = 1 + rng.uniform(-1e-9, 1e-9)
    b = rng.choice([-1, 1]) * rng.uniform(2.2e9, 5e11)
    pow_rows.append((a, b))
pow_rows += [(-2.0, 3.0), (2.0, -2.0), (1.5, 2147483647.0), (0.999999999, -2147483647.0),
             (1.0000001, 3e9), (0.5, 4e9), (-1.5, 31.0), (10.0, 308.0), (10.0, -307.0)]
write('pow.txt', ['a', 'b', 'a^b'], [(a, b, mp.power(mp.mpf(a), mp.mpf(b))) for a, b in pow_rows])

# ---- normal distribution ----------------------------------------------------------------------
A_SMALL = 0.46875 * math.sqrt(2)  # |x| where Cody's first interval ends
A_MID = 4 * math.sqrt(2)
cdf_x = frange(-38.4, 9.0, 469) + [rng.uniform(-38.4, 9) for _ in range(200)]
cdf_x += [rng.uniform(-1, 1) for _ in range(60)]
for e in (A_SMALL, A_MID):
    for s in (-1, 1):
        cdf_x += [s * e, s * math.nextafter(e, 0), s * math.nextafter(e, 10)]
cdf_x += [0.0, 1e-300, -1e-300, 5e-16, -5e-16, -37.5, -37.0, -5.0, 5.0, -10.0, 8.2925]
cdf_x = uniq(cdf_x)
write('normal_cdf.txt', ['x', 'Phi(x)'], [(x, mp.ncdf(mp.mpf(x))) for x in cdf_x])

tail_x = uniq(cdf_x + [-50.0, -100.0, -1e3, 50.0, 100.0, 1e3, 1e5, 4.999999999999999, -4.999999999999999,
                       rng.uniform(5, 40), -rng.uniform(5, 40)])
tails = []
for x in tail_x:
    xm = mp.mpf(x)
    # the larger tail as log1p of minus the smaller one, which 50 digits would round to log(1)
    lower, upper = mp.ncdf(xm), mp.ncdf(-xm)
    log_cdf = mp.log(lower) if x <= 0 else mp.log1p(-upper)
    log_sf = mp.log(upper) if x > 0 else mp.log1p(-lower)
    tails.append((x, log_cdf, log_sf, mp.log(mp.npdf(xm))))
write('normal_log_tails.txt', ['x', 'log_cdf', 'log_sf', 'log_pdf'], tails)

mills_x = uniq(frange(-37.5, 40, 311) + [-10.0, math.nextafter(-10.0, 0), math.nextafter(-10.0, -20),
                                         5.0, math.nextafter(5.0, 0), 10.0, -20.0, 0.0, 1e3, 1e6])
write('mills.txt', ['x', 'R(x)'],
      [(x, mp.ncdf(-mp.mpf(x)) / mp.npdf(mp.mpf(x))) for x in mills_x])


def quantile(p):
    if p == 0.5:
        return mp.mpf(0)  # Newton's iteration only approaches it
    p = mp.mpf(p)
    upper = p > 0.5
    q = 1 - p if upper else p
    z = mp.sqrt(-2 * mp.log(q))
    for _ in range(200):
        step = (mp.ncdf(-z) - q) / mp.npdf(z)
        z += step
        if abs(step) < mp.mpf(10) ** -45:
            break
    return z if upper else -z


qp = [10.0 ** -k for k in range(1, 320, 3)] + [10.0 ** -k for k in (15, 16, 17)]
qp += [9.9999999999e-17, 1.0000000001e-16, math.nextafter(1e-16, 0), math.nextafter(1e-16, 1), 0.01, math.nextafter(0.01, 1), math.nextafter(0.01, 0),
       0.99, math.nextafter(0.99, 1), math.nextafter(0.99, 0), 0.5, math.nextafter(0.5, 0),
       math.nextafter(0.5, 1), 0.49, 0.51, 0.975, 0.025, 1 - 2 ** -53, 1 - 2 ** -52, 1 - 1e-15,
       4.9e-324, 2.2250738585072014e-308]
qp += [rng.uniform(0, 1) for _ in range(300)] + [math.exp(-rng.uniform(0, 36)) for _ in range(150)]
qp += [1 - rng.uniform(0, 0.01) for _ in range(50)]
write('normal_quantile.txt', ['p', 'z'], [(p, quantile(p)) for p in uniq(qp) if 0 < p < 1])

# ---- gamma family -----------------------------------------------------------------------------
dg_x = frange(0.5, 60, 239) + [rng.uniform(0.5, 25) for _ in range(200)] + [
    1.0, 2.0, 1.4616321449683622, 1.46, 1.47, 19.999999999999996, 20.0, 1e3, 1e10, 1e300,
    0.5000000000000001, 1e-3, 1e-8, 1e-300]
dg_x += [rng.uniform(-30, 0.5) for _ in range(200)] + [-0.5, -1.5, -2.5, -3.3, -0.99, -1e-3]
dg_x = [x for x in uniq(dg_x) if abs(x - round(x)) > 1e-9 or x >= 0.5]
write('digamma.txt', ['x', 'psi(x)'], [(x, mp.digamma(mp.mpf(x))) for x in dg_x])

tg_x = frange(0.5, 40, 159) + [rng.uniform(0.5, 30) for _ in range(200)] + [
    5.0, 5.999999999999999, 6.0, 25.0, 25.000000000000004, 1e6, 1e30, 1e36, 1e-3, 1e-8]
tg_x += [rng.uniform(-40, 0.5) for _ in range(200)] + [-30.5, -24.5, -25.5, -0.5, -1e-3, 0.4999999]
tg_x = [x for x in uniq(tg_x) if abs(x - round(x)) > 1e-9 or x >= 0.5]
write('trigamma.txt', ['x', 'psi1(x)'], [(x, mp.psi(1, mp.mpf(x))) for x in tg_x])

dd_rows = [(1e6 + 0.5, 1e6), (1e6, 1e6 + 0.5), (21.0, 20.5), (30.25, 1000.0), (25.0, 1020.0),
           (100.0, -5.5), (50.0, -0.25), (3.0, 2.0), (0.7, 0.2), (-1.5, 2.7), (1e15, 1e15 + 7.0),
           (9e15, 9e15 + 200.0), (1e17, 1e17 + 512.0), (1e-5, 2e-5)]
for _ in range(150):
    hi = math.exp(rng.uniform(math.log(20.5), math.log(1e12)))
    lo = hi - rng.choice([rng.uniform(0, 1), rng.uniform(0, 50), rng.uniform(0, 999)])
    dd_rows.append((lo, hi) if rng.random() < 0.5 else (hi, lo))
for _ in range(60):
    dd_rows.append((rng.uniform(0.5, 30), rng.uniform(0.5, 30)))
write('digamma_diff.txt', ['a', 'b', 'psi(a)-psi(b)'],
      [(a, b, mp.digamma(mp.mpf(a)) - mp.digamma(mp.mpf(b))) for a, b in dd_rows])

lg_x = frange(0.01, 40, 200) + [rng.uniform(1e-3, 15) for _ in range(300)] + [
    math.exp(-rng.uniform(0, 700)) for _ in range(40)] + [
    0.5, 1.5, 2.5, 14.5, 1.5000000000000002, 1.4999999999999998, 15.0, 14.999999999999998,
    1.0000000001, 0.9999999999, 2.0000000001, 1.9999999999, 1e10, 1e300, 2.3e-308, 1e3, 3.0, 4.0,
    0.25, 1.25, 1.75]
write('lgamma.txt', ['x', 'lgamma(x)'], [(x, mp.loggamma(mp.mpf(x))) for x in uniq(lg_x)])


def lmvgamma(x, p):
    x = mp.mpf(x)
    return p * (p - 1) / mp.mpf(4) * mp.log(mp.pi) + mp.fsum(
        mp.loggamma(x - mp.mpf(j) / 2) for j in range(p))


lmv_rows = [(1.5, 1), (2.0, 2), (3.0, 3), (10.0, 5), (4.5, 8), (100.0, 30), (1.0000001, 2),
            (0.75, 1), (2.5, 4), (50.5, 100), (7.3, 13)]
for _ in range(60):
    p = rng.randint(1, 40)
    lmv_rows.append((0.5 * (p - 1) + math.exp(rng.uniform(-5, 5)), p))
write('lmvgamma.txt', ['x', 'p', 'lmvgamma'],
      [(x, p, lmvgamma(x, p)) for x, p in lmv_rows])

l1_x = [rng.uniform(-0.03125, 0.03125) for _ in range(200)] + [rng.uniform(-1, 3) for _ in range(100)]
l1_x += [0.03125, -0.03125, math.nextafter(0.03125, 1), 1e-10, -1e-10, 1e-300, -0.5, 1e10, -1 + 2 ** -52]
write('log1p.txt', ['x', 'log1p(x)'], [(x, mp.log1p(mp.mpf(x))) for x in uniq(l1_x)])
