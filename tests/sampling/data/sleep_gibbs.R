# Reference posterior of the sleep-deprivation model by an independent Gibbs sampler written here:
#   reaction = b0 + b1 days + u0_s + u1_s days + e,  e ~ N(0, s2),  (u0_s, u1_s) ~ N(0, G),
#   flat prior on (b0, b1), s2 ~ IG(2, 2), G ~ IW(nu = 5, S = 5 I).
# These are the priors the procedure takes by default for
#   model reaction = days; random intercept days / subject=subject type=un;
# Data: examples/sleep.csv. Output: sleep_gibbs.txt (parameter, posterior mean, Monte Carlo standard
# error from coda::effectiveSize).
# Made with R 4.x (r-base-core) and coda from Debian: Rscript sleep_gibbs.R
suppressMessages(library(coda))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(sub("--file=", "", args[grep("--file=", args)]))
d <- read.csv(file.path(here, "..", "..", "..", "examples", "sleep.csv"))
set.seed(20261217)
y <- d$reaction; x <- cbind(1, d$days); subj <- as.integer(factor(d$subject))
n <- max(subj); N <- length(y); q <- 2
Z <- x
XtX <- crossprod(x); XtXinv <- solve(XtX); L0 <- t(chol(XtXinv))
ZtZ <- lapply(1:n, function(s) crossprod(Z[subj == s, , drop = FALSE]))
nu <- 5; S <- 5 * diag(q); a <- 4; b <- 4
beta <- c(mean(y), 0); u <- matrix(0, n, q); s2 <- var(y); Gi <- diag(q)
burn <- 2000; keep <- 200000
out <- matrix(NA_real_, keep, 6)
for (it in 1:(burn + keep)) {
  zu <- rowSums(Z * u[subj, ])
  r <- y - zu
  beta <- drop(XtXinv %*% crossprod(x, r)) + sqrt(s2) * drop(L0 %*% rnorm(2))
  e <- y - drop(x %*% beta)
  for (s in 1:n) {
    idx <- subj == s
    P <- ZtZ[[s]] / s2 + Gi
    R <- chol(P)
    m <- backsolve(R, forwardsolve(t(R), crossprod(Z[idx, , drop = FALSE], e[idx]) / s2))
    u[s, ] <- drop(m) + backsolve(R, rnorm(q))
  }
  M <- S + crossprod(u)
  Gi <- rWishart(1, nu + n, solve(M))[, , 1]
  G <- solve(Gi)
  res <- y - drop(x %*% beta) - rowSums(Z * u[subj, ])
  s2 <- (b + sum(res^2)) / 2 / rgamma(1, (a + N) / 2)
  if (it > burn) out[it - burn, ] <- c(beta, s2, G[1, 1], G[2, 1], G[2, 2])
}
names <- c("Intercept", "days", "Scale", "Random UN_1_1", "Random UN_2_1", "Random UN_2_2")
ess <- effectiveSize(mcmc(out))
res <- data.frame(parameter = names, mean = colMeans(out), mcse = apply(out, 2, sd) / sqrt(ess))
con <- file(file.path(here, "sleep_gibbs.txt"), "w")
writeLines(sprintf("# R %s, coda %s; %d kept draws after %d burn-in", getRversion(), packageVersion("coda"), keep, burn), con)
for (i in seq_len(nrow(res))) writeLines(sprintf("%s\t%.10g\t%.6g", res$parameter[i], res$mean[i], res$mcse[i]), con)
close(con)
