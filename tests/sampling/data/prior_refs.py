#!/usr/bin/python3
# Reference log densities of the prior terms, from scipy.stats.
# Run with Debian's python3: /usr/bin/python3 prior_refs.py > prior_refs.txt
# Line layouts (packed = lower triangle row by row), the value last:
#   1 p nu S(packed) X(packed) value           invwishart.logpdf(X, df=nu, scale=S)
#   2 x alpha beta value                       invgamma.logpdf(x, alpha, scale=beta)
#   3 x a b value                              gamma.logpdf(x, a, scale=1/b)
#   4 x A value                                halfcauchy.logpdf(x, scale=A)
#   5 x V value                                halfnorm.logpdf(x, scale=sqrt(V))
#   6 kind p beta(p) mean(p) parameters value  multivariate_normal.logpdf(beta, mean, cov):
#        kind 1: t (cov I/t); kinds 2 and 5: t_1..t_p (cov diag 1/t_i); kinds 3 and 4: L packed
#        (cov L L'); kinds 1-3 have mean 0
#   7 delta v value                            lognorm.logpdf(delta, s=sqrt(v))
#   8 x a b value                              variance x whose square root is uniform on [a, b]:
#                                              uniform.logpdf(sqrt x, a, b - a) - log(2 sqrt x)
#   9 kind type q band P ne ends(ne) nu S(packed) a b c nd delta(nd) G(packed) theta(P) value
#        one COVPRIOR= block, summed from the scipy terms above
import sys

import numpy as np
import scipy
from scipy import stats

rng = np.random.default_rng(20261217)
print(f"# scipy {scipy.__version__}, numpy {np.__version__}, python {sys.version.split()[0]}")


def packed(M):
    return [M[i, j] for i in range(M.shape[0]) for j in range(i + 1)]


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def spd(p, scale=1.0):
    A = rng.normal(size=(p, p))
    return scale * (A @ A.T / p + np.eye(p) * 0.5)


# Inverse Wishart.
for p in (1, 2, 3, 4):
    for nu in (p + 0.5, p + 3.0, 2.0 * p + 7.25):
        S = spd(p, 2.0)
        X = spd(p, 0.7)
        v = stats.invwishart.logpdf(X if p > 1 else X[0, 0], df=nu, scale=S if p > 1 else S[0, 0])
        print(1, p, repr(nu), fmt(packed(S)), fmt(packed(X)), repr(float(v)))

# Inverse gamma, gamma, half-Cauchy, half-normal, log-normal, uniform standard deviation.
for x, a, b in [(0.3, 2.0, 2.0), (1.7, 0.01, 0.01), (12.0, 3.5, 0.25), (0.002, 1.0, 4.0)]:
    print(2, fmt([x, a, b]), repr(float(stats.invgamma.logpdf(x, a, scale=b))))
for x, a, b in [(0.3, 2.0, 2.0), (1.7, 0.5, 3.0), (12.0, 3.5, 0.25), (0.8, 1.0, 4.0)]:
    print(3, fmt([x, a, b]), repr(float(stats.gamma.logpdf(x, a, scale=1.0 / b))))
for x, A in [(0.3, 25.0), (4.0, 1.0), (100.0, 2.5)]:
    print(4, fmt([x, A]), repr(float(stats.halfcauchy.logpdf(x, scale=A))))
for x, V in [(0.3, 25.0), (4.0, 1.0), (0.0, 25.0), (7.0, 10.0)]:
    print(5, fmt([x, V]), repr(float(stats.halfnorm.logpdf(x, scale=np.sqrt(V)))))
for d, v in [(1.0, 1.0), (0.4, 2.0), (3.5, 0.3)]:
    print(7, fmt([d, v]), repr(float(stats.lognorm.logpdf(d, s=np.sqrt(v)))))


def unif_sd(x, a, b):
    s = np.sqrt(x)
    return stats.uniform.logpdf(s, loc=a, scale=b - a) - np.log(2.0 * s)


for x, a, b in [(0.5, 0.0, 10.0), (4.0, 1.0, 3.0), (2.25, 0.5, 1.6)]:
    print(8, fmt([x, a, b]), repr(float(unif_sd(x, a, b))))

# Coefficient priors.
for kind in (1, 2, 3, 4, 5):
    for p in (1, 3, 5):
        beta = rng.normal(size=p)
        mean = rng.normal(size=p) if kind in (4, 5) else np.zeros(p)
        if kind == 1:
            t = 0.35
            params, cov = [t], np.eye(p) / t
        elif kind in (2, 5):
            t = rng.uniform(0.1, 3.0, size=p)
            params, cov = list(t), np.diag(1.0 / t)
        else:
            L = np.tril(rng.normal(size=(p, p)))
            L[np.diag_indices(p)] = rng.uniform(0.3, 2.0, size=p)
            params, cov = packed(L), L @ L.T
        v = stats.multivariate_normal.logpdf(beta, mean=mean, cov=cov)
        print(6, kind, p, fmt(beta), fmt(mean), fmt(params), repr(float(v)))


# COVPRIOR blocks. Structure codes: 1 VC, 3 UN, 6 TOEP, 2 CS.
def ig(x, nu, s):
    return stats.invgamma.logpdf(x, nu / 2.0, scale=s / 2.0)


def block(kind, typ, q, band, P, ends, nu, S, a, b, c, delta, G, theta, value):
    print(9, kind, typ, q, band, P, len(ends), " ".join(str(e) for e in ends), repr(nu),
          fmt(packed(S)), fmt([a, b, c]), len(delta), fmt(delta), fmt(packed(G)), fmt(theta),
          repr(float(value)))


def first_cols(ends):
    return [0] + list(ends[:-1])


# VC with effects of 2 and 3 columns.
ends = [2, 5]
theta = [1.7, 0.45]
G = np.diag([1.7, 1.7, 0.45, 0.45, 0.45])
S = 4.0 * np.eye(5)
nu = 4.0
for kind in (1, 2):
    block(kind, 1, 5, 2147483647, 2, ends, nu, S, 0, 0, 0, [], G, theta,
          sum(ig(G[d, d], nu, S[d, d]) for d in first_cols(ends)))
block(3, 1, 5, 2147483647, 2, ends, nu, S, 0.5, 2.0, 0, [], G, theta,
      sum(unif_sd(x, 0.5, 2.0) for x in theta))
block(4, 1, 5, 2147483647, 2, ends, nu, S, 25.0, 0, 0, [], G, theta,
      sum(stats.halfcauchy.logpdf(x, scale=25.0) for x in theta))
block(5, 1, 5, 2147483647, 2, ends, nu, S, 10.0, 0, 0, [], G, theta,
      sum(stats.halfnorm.logpdf(x, scale=np.sqrt(10.0)) for x in theta))
# Scaled inverse Wishart on VC: G_kk = delta_k^2 Q_kk.
delta = [1.3, 0.6]
block(6, 1, 5, 2147483647, 2, ends, nu, S, 0, 0, 2.0, delta, G, theta,
      sum(ig(G[d, d] / delta[k] ** 2, nu, S[d, d]) for k, d in enumerate(first_cols(ends)))
      + sum(stats.lognorm.logpdf(x, s=np.sqrt(2.0)) for x in delta))

# Full UN of order 3.
q = 3
G = spd(q, 1.5)
S = spd(q, 3.0)
nu = 6.0
theta = packed(G)
block(1, 3, q, q, 6, [], nu, S, 0, 0, 0, [], G, theta, stats.invwishart.logpdf(G, df=nu, scale=S))
block(2, 3, q, q, 6, [], nu, S, 0, 0, 0, [], G, theta, sum(ig(G[j, j], nu, S[j, j]) for j in range(q)))
block(3, 3, q, q, 6, [], nu, S, 0.2, 3.0, 0, [], G, theta,
      sum(unif_sd(G[j, j], 0.2, 3.0) for j in range(q)))
block(4, 3, q, q, 6, [], nu, S, 2.5, 0, 0, [], G, theta,
      sum(stats.halfcauchy.logpdf(G[j, j], scale=2.5) for j in range(q)))
block(5, 3, q, q, 6, [], nu, S, 4.0, 0, 0, [], G, theta,
      sum(stats.halfnorm.logpdf(G[j, j], scale=2.0) for j in range(q)))
delta = [1.4, 0.7, 1.1]
D = np.diag(1.0 / np.array(delta))
block(6, 3, q, q, 6, [], nu, S, 0, 0, 0.5, delta, G, theta,
      stats.invwishart.logpdf(D @ G @ D, df=nu, scale=S)
      + sum(stats.lognorm.logpdf(x, s=np.sqrt(0.5)) for x in delta))

# UN of order 1 and TOEP of order 1.
G = np.diag([0.8, 1.9, 1.2])
theta = [0.8, 1.9, 1.2]
S = 5.0 * np.eye(3)
block(1, 3, 3, 1, 3, [], 5.0, S, 0, 0, 0, [], G, theta, sum(ig(G[j, j], 5.0, 5.0) for j in range(3)))
block(6, 3, 3, 1, 3, [], 5.0, S, 0, 0, 1.5, [0.9, 1.2, 2.0], G, theta,
      sum(ig(G[j, j] / d ** 2, 5.0, 5.0) for j, d in enumerate([0.9, 1.2, 2.0]))
      + sum(stats.lognorm.logpdf(x, s=np.sqrt(1.5)) for x in [0.9, 1.2, 2.0]))
G = 1.6 * np.eye(3)
block(1, 6, 3, 1, 1, [], 4.0, 4.0 * np.eye(3), 0, 0, 0, [], G, [1.6], ig(1.6, 4.0, 4.0))
block(5, 6, 3, 1, 1, [], 4.0, 4.0 * np.eye(3), 3.0, 0, 0, [], G, [1.6],
      stats.halfnorm.logpdf(1.6, scale=np.sqrt(3.0)))
