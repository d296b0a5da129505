# Log-likelihood fixtures with their normalising constants for every distribution and link of
# the response families. Run: Rscript loglik_refs.R > loglik_refs.txt
# A fixture line: dist link phi rows loglik (5 numbers), then `rows` lines: y eta trials.
# dist: 1 normal, 3 exponential, 4 gamma, 5 inverse Gaussian, 8 binomial, 9 binary,
#       10 geometric, 11 negative binomial, 12 Poisson.
# link: 1 identity, 2 log, 3 logit, 4 probit, 5 log-log, 6 complementary log-log,
#       7 reciprocal, 8 power -2.
# phi: normal variance, gamma shape, inverse Gaussian dispersion, negative binomial k (1 for the
# others). loglik is the row sum of R's log densities at mu = inverse link of eta; the inverse
# Gaussian density is written out: -log(2 pi phi y^3)/2 - (y - mu)^2 / (2 phi mu^2 y).
cat(sprintf("# %s, stats %s\n", R.version.string, packageVersion("stats")))
set.seed(20261217)
inverse <- list(
  function(e) e, function(e) exp(e), function(e) plogis(e), function(e) pnorm(e),
  function(e) exp(-exp(-e)), function(e) 1 - exp(-exp(e)), function(e) 1 / e,
  function(e) 1 / sqrt(e))
logdens <- function(dist, y, mu, phi, n) {
  switch(as.character(dist),
    "1" = dnorm(y, mu, sqrt(phi), log = TRUE),
    "3" = dexp(y, rate = 1 / mu, log = TRUE),
    "4" = dgamma(y, shape = phi, scale = mu / phi, log = TRUE),
    "5" = -0.5 * log(2 * pi * phi * y^3) - (y - mu)^2 / (2 * phi * mu^2 * y),
    "8" = dbinom(y, n, mu, log = TRUE),
    "9" = dbinom(y, 1, mu, log = TRUE),
    "10" = dgeom(y, prob = 1 / (1 + mu), log = TRUE),
    "11" = dnbinom(y, size = 1 / phi, mu = mu, log = TRUE),
    "12" = dpois(y, mu, log = TRUE))
}
draw <- function(dist, mu, phi, n) {
  switch(as.character(dist),
    "1" = round(rnorm(length(mu), mu, sqrt(phi)), 3),
    "3" = round(rexp(length(mu), 1 / mu), 3) + 0.001,
    "4" = round(rgamma(length(mu), shape = phi, scale = mu / phi), 3) + 0.001,
    "5" = round(mu * exp(rnorm(length(mu), 0, 0.4)), 3) + 0.001,
    "8" = rbinom(length(mu), n, mu),
    "9" = rbinom(length(mu), 1, mu),
    "10" = rgeom(length(mu), 1 / (1 + mu)),
    "11" = rnbinom(length(mu), size = 1 / phi, mu = mu),
    "12" = rpois(length(mu), mu))
}
fixture <- function(dist, link, phi, lo, hi, zero = FALSE) {
  eta <- round(runif(10, lo, hi), 4)
  if (zero) eta[4] <- 0  # a normal row with mean exactly 0
  n <- if (dist == 8) sample(1:12, 10, replace = TRUE) else rep(1, 10)
  mu <- inverse[[link]](eta)
  y <- draw(dist, mu, phi, n)
  cat(dist, link, sprintf("%.17g", phi), 10, sprintf("%.17g", sum(logdens(dist, y, mu, phi, n))), "\n")
  for (i in 1:10) cat(sprintf("%.17g", y[i]), sprintf("%.17g", eta[i]), n[i], "\n")
}
fixture(1, 1, 2.3, -2, 3, zero = TRUE)
fixture(1, 2, 0.7, -1, 1)
for (link in 3:6) fixture(8, link, 1, -1.5, 1.5)
for (link in 3:6) fixture(9, link, 1, -1.5, 1.5)
fixture(12, 2, 1, -0.5, 2)
fixture(12, 1, 1, 0.5, 6)
fixture(4, 7, 2.5, 0.2, 2)
fixture(4, 2, 2.5, -1, 1.5)
fixture(5, 8, 0.6, 0.2, 3)
fixture(5, 2, 0.6, -1, 1)
fixture(11, 2, 0.8, -0.5, 2)
fixture(11, 1, 0.8, 0.5, 6)
fixture(10, 2, 1, -0.5, 1.5)
fixture(3, 2, 1, -1, 1.5)
fixture(3, 7, 1, 0.3, 2)
