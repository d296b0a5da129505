# End-to-end log posterior fixtures: rows as the partitioned data stores them, parameter vector,
# and the log-likelihood with constants and the log posterior from R's own densities.
# Run: Rscript log_posterior_refs.R > log_posterior_refs.txt
# Line 1 of each fixture: id loglik logpost.
cat(sprintf("# %s, stats %s\n", R.version.string, packageVersion("stats")))
ig <- function(x, a, b) a * log(b) - lgamma(a) - b / x - (a + 1) * log(x)
# Fixture 1: Poisson, log link, intercept and x, offset, one random intercept over 3 subjects
# (a row's code -2 stands for subject 1); the fourth row's response is missing.
x <- c(0.3, -1.2, 0.8, 2.0, -0.4, 1.1, 0.0, -2.2, 0.6, 1.5)
y <- c(2, 0, 3, NA, 1, 4, 2, 0, 1, 5)
off <- c(0.1, 0, -0.2, 0.3, 0, 0.05, 0, -0.1, 0.2, 0)
subj <- c(0, 0, 1, 1, 1, 2, 2, 0, 1, 2)
beta <- c(0.4, 0.35); u <- c(-0.3, 0.2, 0.45); G <- 0.5; t <- 0.01; nu <- 6; S <- 2
eta <- beta[1] + beta[2] * x + off + u[subj + 1]
ll <- sum(dpois(y, exp(eta), log = TRUE), na.rm = TRUE)
lp <- ll + sum(dnorm(beta, 0, sqrt(1 / t), log = TRUE)) + sum(dnorm(u, 0, sqrt(G), log = TRUE)) +
  ig(G, nu / 2, S / 2)
cat(sprintf("1 %.17g %.17g\n", ll, lp))
# Fixture 2: normal, identity link, two R-side groups with their own variances; each row holds its
# R-side subject, and subjects 0 and 3 are in group 0, subjects 1 and 2 in group 1.
x2 <- c(0.5, 1.5, -0.5, 2.5, 1.0, -1.0, 0.2, 0.9)
y2 <- c(1.2, 2.9, 0.1, 4.4, 2.2, -0.3, 0.8, 1.6)
rs <- c(0, 0, 1, 1, 2, 2, 3, 3)
grp <- c(0, 1, 1, 0)[rs + 1]
b2 <- c(0.7, 1.3); v <- c(0.4, 1.7)
ll2 <- sum(dnorm(y2, b2[1] + b2[2] * x2, sqrt(v[grp + 1]), log = TRUE))
lp2 <- ll2 + ig(v[1], 2, 1) + ig(v[2], 2, 1)
cat(sprintf("2 %.17g %.17g\n", ll2, lp2))
