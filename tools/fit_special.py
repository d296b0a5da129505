#!/usr/bin/env python3
"""Derives the coefficients of the rational approximations used by the special functions.

Each approximation has a fixed form (numerator and denominator degree, expansion variable, range)
and a few fixed coefficients; the others are fitted here for minimal maximum relative error against
mpmath, then rounded to double and checked again in plain double arithmetic, evaluated by Horner's
rule exactly as numerics/special_*.cpp do.

Method: linearised least squares (Sanathanan-Koerner iteration: the residual N - f D is divided by
the previous denominator) with Lawson's reweighting, which drives the weighted least-squares solution
towards the minimax one. All arithmetic is done by mpmath at 60 digits.

Usage: python3 tools/fit_special.py [name ...]    (names: lgamma1 lgamma2 digamma trigamma
       quantile1 quantile2; default all). Prints C++ coefficient arrays and the achieved errors.
"""
import sys

import mpmath as mp

mp.mp.dps = 60


def horner(coeffs, x):
    """Horner's rule from the highest coefficient down, as the C++ code evaluates."""
    acc = coeffs[-1]
    for c in reversed(coeffs[:-1]):
        acc = acc * x + c
    return acc


def cheb_points(lo, hi, n):
    """Chebyshev extrema on [lo, hi], endpoints included."""
    lo, hi = mp.mpf(lo), mp.mpf(hi)
    return [(lo + hi) / 2 + (hi - lo) / 2 * mp.cos(mp.pi * k / (n - 1)) for k in range(n)][::-1]


def solve_normal(rows, rhs):
    m = len(rows[0])
    a = mp.matrix(m, m)
    b = mp.matrix(m, 1)
    for row, r in zip(rows, rhs):
        for i in range(m):
            ri = row[i]
            b[i] += ri * r
            for j in range(i, m):
                a[i, j] += ri * row[j]
    for i in range(m):
        for j in range(i):
            a[i, j] = a[j, i]
    return mp.lu_solve(a, b)


def fit(f, lo, hi, num_deg, den_deg, fixed_num, fixed_den, npts=240, iters=400):
    """Near-minimax relative-error fit of f by N/D with the given fixed coefficients."""
    xs = cheb_points(lo, hi, npts)
    fs = [f(x) for x in xs]
    free_num = [k for k in range(num_deg + 1) if k not in fixed_num]
    free_den = [k for k in range(den_deg + 1) if k not in fixed_den]
    dprev = [mp.mpf(1)] * npts
    weights = [mp.mpf(1) / npts] * npts
    best = None
    for it in range(iters):
        rows, rhs = [], []
        for x, fx, dp, w in zip(xs, fs, dprev, weights):
            s = mp.sqrt(w) / (abs(fx) * abs(dp))
            powers = [x ** k for k in range(max(num_deg, den_deg) + 1)]
            row = [powers[k] * s for k in free_num] + [-fx * powers[k] * s for k in free_den]
            fixed = sum(c * powers[k] for k, c in fixed_num.items()) - fx * sum(
                c * powers[k] for k, c in fixed_den.items())
            rows.append(row)
            rhs.append(-fixed * s)
        sol = solve_normal(rows, rhs)
        num = [mp.mpf(0)] * (num_deg + 1)
        den = [mp.mpf(0)] * (den_deg + 1)
        for k, c in fixed_num.items():
            num[k] = mp.mpf(c)
        for k, c in fixed_den.items():
            den[k] = mp.mpf(c)
        for i, k in enumerate(free_num):
            num[k] = sol[i]
        for i, k in enumerate(free_den):
            den[k] = sol[len(free_num) + i]
        errs = []
        for i, (x, fx) in enumerate(zip(xs, fs)):
            d = horner(den, x)
            dprev[i] = d
            errs.append(abs(horner(num, x) / d / fx - 1))
        emax = max(errs)
        if best is None or emax < best[0]:
            best = (emax, num, den)
        if it >= 5:  # Lawson's step once the denominator has settled
            weights = [w * e for w, e in zip(weights, errs)]
            total = sum(weights)
            weights = [w / total for w in weights]
    return best


def check_double(f, lo, hi, num, den, evaluate, npts=4000):
    """Max relative error of the double-rounded approximation evaluated in double arithmetic."""
    numd = [float(c) for c in num]
    dend = [float(c) for c in den]
    worst = 0.0
    where = None
    for k in range(npts + 1):
        x = float(mp.mpf(lo) + (mp.mpf(hi) - mp.mpf(lo)) * k / npts)
        got = evaluate(numd, dend, x)
        ref = f(mp.mpf(x))
        err = abs((mp.mpf(got) - ref) / ref)
        if err > worst:
            worst, where = err, x
    return float(worst), where


def ratio(numd, dend, x):
    return horner(numd, x) / horner(dend, x)


# ---- targets --------------------------------------------------------------------------------

EULER_D = -0.5772156649015329
ONE_MINUS_EULER_D = 0.42278433509846713
DIGAMMA_ROOT = mp.findroot(mp.digamma, mp.mpf('1.4616321449683622'))
DIGAMMA_ROOT_D = 1.4616321449683622
QUANTILE_SHIFT = mp.sqrt(2 * mp.log(2))  # sqrt(-2 log 0.5)
QUANTILE_SHIFT_D = 1.1774100225154747


def lgamma_near1(c):
    return mp.loggamma(1 + c) / c if c != 0 else -mp.euler


def lgamma_near2(d):
    return mp.loggamma(2 + d) / d if d != 0 else 1 - mp.euler


def digamma_ratio(u):
    # Fitted about the exact root: the rounded root in the code leaves an absolute error of
    # psi'(root) times the rounding of the root (below 1e-16), which the form cannot avoid.
    return mp.digamma(DIGAMMA_ROOT + u) / u if u != 0 else mp.psi(1, DIGAMMA_ROOT)


def trigamma_shifted(v):
    return mp.psi(1, mp.mpf('6.5') + v)


def normal_quantile_upper(q):
    """z > 0 with 1 - Phi(z) = q, by Newton's method at working precision."""
    q = mp.mpf(q)
    z = mp.sqrt(-2 * mp.log(q))
    z = z - (mp.log(z) + mp.log(2 * mp.pi) / 2) / z if z > 2 else mp.mpf(0.5)
    for _ in range(200):
        step = (mp.ncdf(-z) - q) / mp.npdf(z)
        z += step
        if abs(step) < mp.mpf(10) ** (-mp.mp.dps + 5):
            break
    return z


def quantile_from_d(d):
    """The quantile magnitude over d as a function of d = sqrt(-2 log q) - sqrt(2 log 2)."""
    if d == 0:
        return mp.sqrt(2 * mp.pi) * QUANTILE_SHIFT / 2
    q = mp.exp(-(d + QUANTILE_SHIFT) ** 2 / 2)
    return normal_quantile_upper(q) / d


def quantile_from_e(e):
    return quantile_from_d(1 / e)


def d_of_q(q):
    return mp.sqrt(-2 * mp.log(mp.mpf(q))) - QUANTILE_SHIFT


# Each fit: target, range, the degrees of the form, its fixed coefficients, C++ name prefix and,
# where the fixed constant term caps the accuracy below the form's degree, the lower degree that
# reaches that cap. A full-degree fit would then spend the spare degree on a nearly cancelling
# pole and zero beside the range, which ruins the conditioning in double arithmetic; instead the
# lower-degree fit is padded to the form's degree with a common factor (1 - v/root) whose root
# lies away from the range on the side without poles, so that the factor stays at or near 1 there
# and costs neither accuracy nor conditioning.
FITS = {
    'lgamma1': dict(f=lgamma_near1, lo=0, hi=0.5, deg=(6, 6), fixed_num={0: EULER_D},
                    fixed_den={0: 1.0}, prefix='kLgammaNear1'),
    'lgamma2': dict(f=lgamma_near2, lo=-0.5, hi=0, deg=(6, 6), fixed_num={0: ONE_MINUS_EULER_D},
                    fixed_den={0: 1.0}, prefix='kLgammaNear2', reduced=(5, 5), pad_root=2),
    'digamma': dict(f=digamma_ratio, lo=1 - DIGAMMA_ROOT_D, hi=2 - DIGAMMA_ROOT_D, deg=(6, 6),
                    fixed_num={0: 0.9676722454476212}, fixed_den={0: 1.0}, prefix='kDigamma',
                    reduced=(5, 5), pad_root=20),
    # Only evaluated on [5, 6), although expanded about 6.5.
    'trigamma': dict(f=trigamma_shifted, lo=-1.5, hi=-0.5, deg=(5, 5),
                     fixed_num={0: 0.16628453574995825},
                     fixed_den={0: 1.0, 1: 0.7635231680342955}, prefix='kTrigamma'),
    # q from 0.01 up to 0.5
    'quantile1': dict(f=quantile_from_d, lo=0, hi=d_of_q('0.01'), deg=(7, 7),
                      fixed_num={0: 1.4756646266356057, 7: 0.00023850990628812184},
                      fixed_den={0: 1.0, 1: 2.757985744718407}, prefix='kQuantileCentral'),
    # q from 5e-17 (below the smallest q the code sends here) up to 0.01, in e = 1/d
    'quantile2': dict(f=quantile_from_e, lo=1 / d_of_q('5e-17'), hi=1 / d_of_q('0.01'),
                      deg=(8, 7), fixed_num={0: 1.3896718225467155e-05},
                      fixed_den={0: 1.389640654034189e-5}, prefix='kQuantileTail'),
}


def pad(coeffs, root):
    """Coefficients of P(v) (1 - v/root)."""
    out = list(coeffs) + [mp.mpf(0)]
    for k in range(len(coeffs)):
        out[k + 1] -= coeffs[k] / root
    return out


def cxx_array(name, coeffs):
    body = ',\n    '.join(repr(float(c)) for c in coeffs)
    return f'constexpr double {name}[] = {{\n    {body}}};'


def main(names):
    for name in names:
        spec = FITS[name]
        f, lo, hi = spec['f'], spec['lo'], spec['hi']
        nd, dd = spec.get('reduced', spec['deg'])
        emax, num, den = fit(f, lo, hi, nd, dd, spec['fixed_num'], spec['fixed_den'])
        while len(num) < spec['deg'][0] + 1 or len(den) < spec['deg'][1] + 1:
            num, den = pad(num, spec['pad_root']), pad(den, spec['pad_root'])
        dbl, where = check_double(f, lo, hi, num, den, ratio)
        print(f'// {name}: fitted max relative error {mp.nstr(emax, 3)}; '
              f'in double arithmetic {dbl:.3g} (at {where!r})')
        print(cxx_array(spec['prefix'] + 'Num', num))
        print(cxx_array(spec['prefix'] + 'Den', den))
        print(flush=True)


if __name__ == '__main__':
    main(sys.argv[1:] or list(FITS))
