#!/usr/bin/python3
"""Derivatives of the negative binomial negative log-likelihood in k, computed by mpmath.

nll(k) = lgamma(1/k) - lgamma(y + 1/k) + (y + 1/k) log(1 + k mu) - y log(k mu) + lgamma(y + 1),
differentiated at 60 digits from the right (the points include k = 1e-9, where the routines take
the Poisson limits). Run from this folder with Debian's python3 (python3-mpmath):
./fam_negbin_refs.py
"""
import mpmath as mp

mp.mp.dps = 60


def nll(y, mu, k):
    a = 1 / k
    return (mp.loggamma(a) - mp.loggamma(y + a) + (y + a) * mp.log(1 + k * mu) - y * mp.log(k * mu)
            + mp.loggamma(y + 1))


points = [(0, 2.5, 1e-9), (3, 0.7, 1e-9), (10, 10, 1e-9), (4, 1.3, 1e-9),
          (0, 2.5, 0.3), (3, 0.7, 0.3), (10, 10, 0.3), (25, 17.3, 2.0), (1, 4, 0.05)]
with open('fam_negbin_refs.txt', 'w') as out:
    out.write('# reference values from tests/numerics/data/fam_negbin_refs.py, mpmath {} at {} digits\n'
              .format(mp.__version__, mp.mp.dps))
    out.write('# y mu k dnll_dk d2nll_dk2\n')
    for y, mu, k in points:
        f = lambda t: nll(mp.mpf(y), mp.mpf(mu), t)
        kk = mp.mpf(k)
        d1 = mp.diff(f, kk, 1, direction=1)
        d2 = mp.diff(f, kk, 2, direction=1)
        out.write('{} {} {} {} {}\n'.format(repr(float(y)), repr(float(mu)), repr(float(k)),
                                             repr(float(d1)), repr(float(d2))))
