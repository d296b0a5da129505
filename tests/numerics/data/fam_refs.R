# Reference values of the response families, computed by R (r-base-core, r-cran-statmod,
# r-cran-mass). Run from this folder: Rscript fam_refs.R
# Writes fam_loglik.txt, fam_deviance.txt, fam_pearson.txt, fam_link_mu.txt, fam_link_eta.txt.
suppressPackageStartupMessages({ library(statmod); library(MASS) })

header <- sprintf("# reference values from tests/numerics/data/fam_refs.R, %s, statmod %s, MASS %s",
                  R.version.string, packageVersion("statmod"), packageVersion("MASS"))
fmt <- function(x) sprintf("%.17g", x)
write_table <- function(name, columns, rows) {
  lines <- c(header, paste("#", paste(columns, collapse = " ")),
             apply(rows, 1, function(r) paste(fmt(r), collapse = " ")))
  writeLines(lines, name)
}

# Observations: DistributionCode, y, mu, parameter (normal variance, gamma shape, inverse
# Gaussian dispersion, negative binomial k), trials.
obs <- rbind(
  c(1, 0.3, 1.2, 0.5, 1), c(1, -2, 3, 4, 1), c(1, 10, 10, 1e-3, 1), c(1, 5.5, -1.5, 2.25, 1),
  c(1, 1000, 990, 50, 1),
  c(9, 1, 0.3, 1, 1), c(9, 0, 0.3, 1, 1), c(9, 1, 0.999, 1, 1), c(9, 0, 1e-6, 1, 1),
  c(9, 1, 0.5, 1, 1),
  c(8, 3, 0.25, 1, 10), c(8, 0, 0.1, 1, 5), c(8, 7, 0.9, 1, 7), c(8, 12, 0.31, 1, 40),
  c(8, 1, 0.5, 1, 2),
  c(12, 0, 2.5, 1, 1), c(12, 3, 0.7, 1, 1), c(12, 10, 10, 1, 1), c(12, 25, 17.3, 1, 1),
  c(12, 1, 1e-3, 1, 1),
  c(4, 0.5, 1.2, 2, 1), c(4, 3, 3, 0.5, 1), c(4, 10, 2, 7.5, 1), c(4, 0.01, 0.2, 1.3, 1),
  c(4, 100, 80, 25, 1),
  c(3, 0.5, 1.2, 1, 1), c(3, 3, 0.4, 1, 1),
  c(5, 0.5, 1.2, 0.3, 1), c(5, 3, 2, 1.5, 1), c(5, 10, 12, 0.05, 1), c(5, 0.2, 0.25, 4, 1),
  c(11, 0, 2.5, 0.5, 1), c(11, 3, 0.7, 1.2, 1), c(11, 10, 10, 0.05, 1), c(11, 25, 17.3, 0.3, 1),
  c(11, 1, 4, 2, 1),
  c(10, 0, 2, 1, 1), c(10, 4, 1.5, 1, 1), c(10, 12, 6, 1, 1))

loglik <- function(d, y, mu, p, n) switch(as.character(d),
  "1" = dnorm(y, mu, sqrt(p), log = TRUE),
  "9" = dbinom(y, 1, mu, log = TRUE),
  "8" = dbinom(y, n, mu, log = TRUE),
  "12" = dpois(y, mu, log = TRUE),
  "4" = dgamma(y, shape = p, scale = mu / p, log = TRUE),
  "3" = dexp(y, 1 / mu, log = TRUE),
  "5" = dinvgauss(y, mean = mu, dispersion = p, log = TRUE),
  "11" = dnbinom(y, size = 1 / p, mu = mu, log = TRUE),
  "10" = dgeom(y, 1 / (1 + mu), log = TRUE))

# The binary and binomial deviances are minus twice the log-likelihood without the binomial
# coefficient (no saturated term); for y of 0 or 1 that is R's binomial deviance.
deviance <- function(d, y, mu, p, n) switch(as.character(d),
  "1" = gaussian()$dev.resids(y, mu, 1),
  "9" = binomial()$dev.resids(y, mu, 1),
  "8" = -2 * (dbinom(y, n, mu, log = TRUE) - lchoose(n, y)),
  "12" = poisson()$dev.resids(y, mu, 1),
  "4" = , "3" = Gamma()$dev.resids(y, mu, 1),
  "5" = inverse.gaussian()$dev.resids(y, mu, 1),
  "11" = , "10" = negative.binomial(1 / p)$dev.resids(y, mu, 1))

# (y - mu)^2 / V(mu); the binomial term is that of the proportion y/n with prior weight n.
pearson <- function(d, y, mu, p, n) switch(as.character(d),
  "1" = (y - mu)^2 / gaussian()$variance(mu),
  "9" = (y - mu)^2 / binomial()$variance(mu),
  "8" = n * (y / n - mu)^2 / binomial()$variance(mu),
  "12" = (y - mu)^2 / poisson()$variance(mu),
  "4" = , "3" = (y - mu)^2 / Gamma()$variance(mu),
  "5" = (y - mu)^2 / inverse.gaussian()$variance(mu),
  "11" = , "10" = (y - mu)^2 / negative.binomial(1 / p)$variance(mu))

each <- function(f) apply(obs, 1, function(r) f(r[1], r[2], r[3], r[4], r[5]))
cols <- c("dist", "y", "mu", "parameter", "trials")
write_table("fam_loglik.txt", c(cols, "loglik"), cbind(obs, each(loglik)))
write_table("fam_deviance.txt", c(cols, "deviance"), cbind(obs, each(deviance)))
write_table("fam_pearson.txt", c(cols, "pearson"), cbind(obs, each(pearson)))

# Links by LinkCode: g(mu), h(eta) and dmu/deta. R's make.link clamps some inverses and
# derivatives near the bounds, so the values come from the exact forms below, which are checked
# against make.link on the inner points; the log-log link is not in R.
links <- list(
  "1" = list(name = "identity", g = function(m) m, h = function(e) e, d = function(e) 1 + 0 * e),
  "2" = list(name = "log", g = log, h = exp, d = exp),
  "3" = list(name = "logit", g = qlogis, h = plogis, d = dlogis),
  "4" = list(name = "probit", g = qnorm, h = pnorm, d = dnorm),
  "5" = list(name = NA, g = function(m) -log(-log(m)), h = function(e) exp(-exp(-e)),
             d = function(e) exp(-e - exp(-e))),
  "6" = list(name = "cloglog", g = function(m) log(-log1p(-m)), h = function(e) -expm1(-exp(e)),
             d = function(e) exp(e - exp(e))),
  "7" = list(name = "inverse", g = function(m) 1 / m, h = function(e) 1 / e,
             d = function(e) -1 / e^2),
  "8" = list(name = "1/mu^2", g = function(m) 1 / m^2, h = function(e) 1 / sqrt(e),
             d = function(e) -1 / (2 * e^1.5)))

unit_mu <- c(1e-10, 1e-4, 0.02, 0.2, 0.5, 0.73, 0.95, 0.9999)
pos_mu <- c(1e-6, 0.05, 0.8, 1, 3.7, 120)
mu_points <- list("1" = c(-3.5, 0, 0.42, 1e5), "2" = pos_mu, "3" = unit_mu, "4" = unit_mu,
                  "5" = unit_mu, "6" = unit_mu, "7" = c(-2, pos_mu), "8" = pos_mu)
eta_points <- list("1" = c(-7, 0, 2.5), "2" = c(-700, -30, -1, 0, 0.5, 12, 700),
                   "3" = c(-700, -40, -5, -0.3, 0, 1.7, 36, 700), "4" = c(-37, -8, -1.2, 0, 0.4, 5),
                   "5" = c(-6.5, -1.9, -0.2, 0, 0.8, 3, 35),
                   "6" = c(-35, -3, -0.2, 0, 0.7, 1.5, 3.5), "7" = c(-3, 0.01, 0.25, 4, 1e6),
                   "8" = c(1e-8, 0.05, 1, 7.3, 1e8))

mu_rows <- NULL; eta_rows <- NULL
for (code in names(links)) {
  l <- links[[code]]
  for (m in mu_points[[code]]) {
    e <- l$g(m)
    mu_rows <- rbind(mu_rows, c(as.numeric(code), m, e, l$d(e)))
    if (!is.na(l$name) && m > 1e-3 && m < 0.999) {
      r <- make.link(l$name)
      stopifnot(isTRUE(all.equal(r$linkfun(m), e)), isTRUE(all.equal(r$mu.eta(e), l$d(e))))
    }
  }
  for (e in eta_points[[code]]) {
    eta_rows <- rbind(eta_rows, c(as.numeric(code), e, l$h(e)))
    if (!is.na(l$name) && abs(e) < 20) stopifnot(isTRUE(all.equal(make.link(l$name)$linkinv(e), l$h(e))))
  }
}
write_table("fam_link_mu.txt", c("link", "mu", "eta", "dmu_deta"), mu_rows)
write_table("fam_link_eta.txt", c("link", "eta", "mu"), eta_rows)
