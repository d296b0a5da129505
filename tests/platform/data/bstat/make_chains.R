# Chains and reference statistics for the vxbstat tests.
# Made with R 4.x and coda 0.19.4 (Debian r-base-core, r-cran-coda):
#   Rscript make_chains.R   (run in this folder; writes chains.csv and reference.csv)
# The chains need no random number generator: a 32-bit linear congruential sequence drives two
# AR(1) series (phi 0.6 and 0.9); "trend" adds a linear drift to the first, "constant" is flat,
# "short" is the first 57 draws of the second (below the Raftery-Lewis minimum, and n/10 not whole).
library(coda)
n <- 5000; x <- 12345; u <- numeric(2 * n)
for (i in 1:(2 * n)) { x <- (69069 * x + 1) %% 4294967296; u[i] <- (x + 0.5) / 4294967296 }
e1 <- u[seq(1, 2 * n, 2)] - .5; e2 <- u[seq(2, 2 * n, 2)] - .5
a <- b <- numeric(n); pa <- pb <- 0
for (t in 1:n) { pa <- .6 * pa + e1[t]; pb <- .9 * pb + e2[t]; a[t] <- pa; b[t] <- pb }
chains <- list(ar06 = a, ar09 = b, trend = a + (1:n) * 4e-4, constant = rep(1.5, n), short = b[1:57])

long <- max(sapply(chains, length))
out <- data.frame(t = 1:long)
for (nm in names(chains)) { v <- rep(NA, long); v[seq_along(chains[[nm]])] <- chains[[nm]]; out[[nm]] <- v }
write.csv(format(out, digits = 17), "chains.csv", row.names = FALSE, quote = FALSE, na = "")

ref <- data.frame(chain = character(), stat = character(), arg = numeric(), value = numeric())
add <- function(chain, stat, arg, value) ref[nrow(ref) + 1, ] <<- list(chain, stat, arg, value)
own_tau <- function(y, maxlag) {
  r <- acf(y, length(y) - 1, plot = FALSE)$acf[-1]
  K <- which(r < .05)[1] - 1
  if (is.na(K)) K <- length(r)
  K <- min(K, maxlag)
  1 + 2 * sum(r[seq_len(K)])
}
for (nm in names(chains)) {
  y <- chains[[nm]]; m <- mcmc(y); n <- length(y)
  add(nm, "mean", 0, mean(y)); add(nm, "sd", 0, sd(y))
  for (p in c(.025, .25, .5, .75, .975)) add(nm, "quantile", p, quantile(y, p, type = 7, names = FALSE))
  for (al in c(.05, .10)) {
    h <- HPDinterval(m, 1 - al)
    add(nm, "hpd_lo", al, h[1, 1]); add(nm, "hpd_hi", al, h[1, 2])
  }
  if (nm == "constant") next
  for (k in c(1, 5, 10, 50)) add(nm, "acf", k, autocorr.diag(m, k)[1, 1])
  s <- spectrum0.ar(m); add(nm, "s0", 0, s$spec); add(nm, "s0_order", 0, s$order)
  for (L in c(3, 1000)) {
    tau <- own_tau(y, L)
    add(nm, "tau", L, tau); add(nm, "ess", L, n / tau); add(nm, "mcse", L, sd(y) / sqrt(n / tau))
  }
  g <- geweke.diag(m, .1, .5)$z
  add(nm, "geweke_z", 0, g); add(nm, "geweke_p", 0, 2 * (1 - pnorm(abs(g))))
  hw <- heidel.diag(m, eps = .1, pvalue = .05)
  add(nm, "hw_stest", 0, hw[1, "stest"]); add(nm, "hw_start", 0, hw[1, "start"])
  add(nm, "hw_pvalue", 0, hw[1, "pvalue"]); add(nm, "hw_htest", 0, hw[1, "htest"])
  add(nm, "hw_mean", 0, hw[1, "mean"])
  # coda uses 1.96; the extension uses the exact normal quantile of the half-width alpha.
  add(nm, "hw_halfwidth", 0, hw[1, "halfwidth"] / 1.96 * qnorm(.975))
  if (n >= 3746) {
    rl <- raftery.diag(m, q = .025, r = .005, s = .95, converge.eps = .001)$resmatrix
    add(nm, "rl_burn", 0, rl[1, 1]); add(nm, "rl_total", 0, rl[1, 2])
    add(nm, "rl_min", 0, rl[1, 3]); add(nm, "rl_dep", 0, rl[1, 4])
  }
}
cv <- cov(cbind(chains$ar06, chains$ar09, chains$trend))
for (i in 1:3) for (j in 1:i) add("cov", paste0("c", i - 1, j - 1), 0, cv[i, j])
for (q in c(.05, .1, .461, 1, 2)) add("pcramer", "pcramer", q, coda:::pcramer(q))
write.csv(format(ref, digits = 17), "reference.csv", row.names = FALSE, quote = FALSE)
