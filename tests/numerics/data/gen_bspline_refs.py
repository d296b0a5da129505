#!/usr/bin/python3
"""B-spline basis references from scipy.interpolate.BSpline.design_matrix (Debian python3-scipy).

bspline_basis takes the knot sequence without its outermost knot at either end (de Boor's BSPLVB
never reads those), so each case below starts from a full knot vector F of scipy's convention and
passes F[1:-1]. For an x the file gives the expected range status, the expected knot index s
(knots[s - 1] <= x < knots[s], clamped to the usable span) and the degree + 1 values, which are
scipy's B_(s - degree) .. B_s at x, or at the end of the range for an x outside it.

Lines: 'knots <degree> <count> <knot> ...' opens a case, 'x <x> <status> <s> <value> ...' follow.
Run from this folder: ./gen_bspline_refs.py
"""
import bisect
import random

import numpy as np
import scipy
from scipy.interpolate import BSpline

rng = random.Random(31337)

CASES = [
    (3, [0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 6, 6, 6]),              # clamped cubic
    (2, [0, 0, 0, 0.5, 1.3, 1.3, 2.7, 4, 4, 4]),               # doubled interior knot
    (1, [-1, -1, 0, 0.25, 2, 2]),                               # linear
    (3, list(range(13))),                                       # uniform, not clamped
    (4, [0] * 5 + sorted(rng.uniform(0, 10) for _ in range(6)) + [10] * 5),
    (3, [-2, -2, -2, -2, -1.5, 0.1, 0.1, 0.1, 3, 3, 3, 3]),     # triple interior knot
]


def main():
    lines = ['# B-spline basis values from tests/numerics/data/gen_bspline_refs.py, '
             f'scipy {scipy.__version__} BSpline.design_matrix']
    for degree, full in CASES:
        full = [float(v) for v in full]
        knots = full[1:-1]
        count = len(knots)
        last = count - max(degree, 1)
        low, high = knots[degree - 1], knots[last]
        lines.append(f'knots {degree} {count} ' + ' '.join(repr(k) for k in knots))
        xs = sorted(set([rng.uniform(low, high) for _ in range(25)] + knots +
                        [low - 1.0, low - 1e-9, high + 1e-9, high + 2.5, (low + high) / 2]))
        for x in xs:
            s = min(max(bisect.bisect_right(knots, x), degree), last)
            if x > knots[s]:
                status, at = 1, knots[s]
            elif x < low:
                status, at = -1, low
            else:
                status, at = 0, x
            row = BSpline.design_matrix(np.array([at]), np.array(full), degree).toarray()[0]
            values = row[s - degree:s + 1]
            outside = np.delete(row, range(s - degree, s + 1))
            assert not outside.any(), (degree, x, s, row)
            lines.append(f'x {x!r} {status} {s} ' + ' '.join(repr(float(v)) for v in values))
    with open('bspline.txt', 'w') as out:
        out.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
