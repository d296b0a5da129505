# Reference statistics of the posterior tables and the hit probability on the stored logit draws mnl_draws_pin.csv (500 kept
# draws of model choice = x1 x2 over mnl_sets.csv; columns Iteration, x1, x2, LogLike, LogPost). The draws are
# our own sampler's, pinned (test_posterior_tables.cpp checks the sampler still gives them); only the
# statistics computed from them here are the reference.
# Made with R 4.x, coda and survival (Debian r-base-core, r-cran-coda):
#   Rscript posterior_tables_reference.R   (run in this folder; writes posterior_tables_reference.csv)
library(coda)
library(survival)
d <- read.csv("mnl_draws_pin.csv")
sets <- read.csv("mnl_sets.csv")
ref <- data.frame(parameter = character(), stat = character(), arg = character(), value = numeric())
add <- function(p, s, a, v) ref[nrow(ref) + 1, ] <<- list(p, s, as.character(a), v)
for (p in c("x1", "x2")) {
  y <- d[[p]]; m <- mcmc(y)
  add(p, "mean", 0, mean(y)); add(p, "sd", 0, sd(y))
  for (q in c(25, 50, 75)) add(p, "quantile", q, quantile(y, q / 100, type = 7, names = FALSE))
  add(p, "et_lo", 0.05, quantile(y, 0.025, type = 7, names = FALSE))
  add(p, "et_hi", 0.05, quantile(y, 0.975, type = 7, names = FALSE))
  h <- HPDinterval(m, 0.95); add(p, "hpd_lo", 0.05, h[1, 1]); add(p, "hpd_hi", 0.05, h[1, 2])
  for (k in c(1, 5, 10, 50)) add(p, "acf", k, autocorr.diag(m, k)[1, 1])
  g <- geweke.diag(m, 0.1, 0.5)$z
  add(p, "geweke_z", 0, g); add(p, "geweke_p", 0, 2 * (1 - pnorm(abs(g))))
}
cv <- cov(cbind(d$x1, d$x2)); cr <- cor(cbind(d$x1, d$x2))
for (i in 1:2) for (j in 1:2) { add("cov", i, j, cv[i, j]); add("corr", i, j, cr[i, j]) }
# DIC: Dbar from the LogLike column, D(mean) from the conditional-logit log likelihood at the means.
b <- c(mean(d$x1), mean(d$x2))
fit <- clogit(choice ~ x1 + x2 + strata(set), data = sets, init = b, control = coxph.control(iter.max = 0))
dbar <- -2 * mean(d$LogLike); dmean <- -2 * fit$loglik[1]
add("dic", "dbar", 0, dbar); add("dic", "dmean", 0, dmean)
add("dic", "pd", 0, dbar - dmean); add("dic", "dic", 0, 2 * dbar - dmean)
# Hit probability at the means: the average probability of the chosen alternative.
u <- as.matrix(sets[, c("x1", "x2")]) %*% b
pr <- ave(exp(u), sets$set, FUN = function(e) e / sum(e))
add("hit", "probability", 0, mean(pr[sets$choice == 1]))
write.csv(format(ref, digits = 17), "posterior_tables_reference.csv", row.names = FALSE, quote = FALSE)
