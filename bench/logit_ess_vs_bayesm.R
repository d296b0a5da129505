# Effective sample size per second of the slowest parameter, KESTRAN's logit samplers beside
# bayesm's on the same simulated data and priors:
#   multinomial logit  2000 sets x 3 alternatives x 3 attributes; prior beta ~ N(0, 100 I)
#                      bayesm::rmnlIndepMetrop (betabar 0, A = 0.01 I) against ALGORITHM=GAMERMAN
#   mixed logit        300 subjects x 10 sets x 3 alternatives, 2 random coefficients;
#                      bayesm::rhierMnlRwMixture with one component (nu = q + 3, V = nu I,
#                      Amu = 0.01) against beta ~ N(0, 100 I), Sigma ~ IW(q + 3, (q + 3) I)
# Slowest parameter: the smallest coda::effectiveSize over the coefficients (and, for the mixed
# logit, the mean and the covariance elements); time: the sampler's own, one thread each.
# Run from the build folder (it calls bench/zyl_logit_draws): Rscript ../bench/logit_ess_vs_bayesm.R
suppressMessages({ library(bayesm); library(coda) })
set.seed(39)
draws <- as.integer(Sys.getenv("ZYL_ESS_DRAWS", "10000"))
burn <- 1000
exe <- Sys.getenv("ZYL_LOGIT_DRAWS", "bench/zyl_logit_draws")
dir <- tempfile("zyl-ess-"); dir.create(dir)

ours <- function(data, statements) {
  out <- file.path(dir, "draws.csv")
  res <- system2(exe, c(shQuote(data), shQuote(out), shQuote(statements)), stdout = TRUE)
  seconds <- as.numeric(sub("seconds ", "", grep("^seconds", res, value = TRUE)))
  list(draws = read.csv(out, check.names = FALSE), seconds = seconds)
}
report <- function(what, ess_ours, s_ours, ess_theirs, s_theirs) {
  a <- min(ess_ours) / s_ours; b <- min(ess_theirs) / s_theirs
  cat(sprintf("%-30s ours: min ESS %7.0f in %6.2f s = %8.0f/s   bayesm: min ESS %7.0f in %6.2f s = %8.0f/s   ratio %.2f\n",
              what, min(ess_ours), s_ours, a, min(ess_theirs), s_theirs, b, a / b))
}

# Multinomial logit.
n <- 2000; J <- 3; k <- 3; beta <- c(1, -0.5, 0.8)
X <- matrix(round(rnorm(n * J * k), 4), n * J, k)
u <- matrix(X %*% beta, n, J, byrow = TRUE) - log(-log(matrix(runif(n * J), n, J)))
y <- max.col(u)
d <- data.frame(set = rep(1:n, each = J), choice = as.integer(rep(1:J, n) == rep(y, each = J)), X)
names(d)[3:5] <- c("x1", "x2", "x3")
mnl <- file.path(dir, "mnl.csv"); write.csv(d, mnl, row.names = FALSE, quote = FALSE)
t_b <- system.time(fit <- rmnlIndepMetrop(Data = list(p = J, y = y, X = X),
                                          Prior = list(A = 0.01 * diag(k), betabar = rep(0, k)),
                                          Mcmc = list(R = draws + burn, keep = 1, nprint = 0)))[["elapsed"]]
ess_b <- effectiveSize(mcmc(fit$betadraw[-(1:burn), ]))
for (algorithm in c("gamerman", "rwm")) {
  o <- ours(mnl, c(sprintf("proc kestran seed=1 nthreads=1 nbi=%d nmc=%d algorithm=%s", burn, draws, algorithm),
                   "class set", "model choice = x1 x2 x3 / choiceset=(set)"))
  report(paste("logit,", algorithm), effectiveSize(mcmc(o$draws[, 2:4])), o$seconds, ess_b, t_b)
}

# Mixed logit.
N <- 300; T <- 10; q <- 2; mu <- c(1, -1); L <- t(chol(matrix(c(0.6, 0.2, 0.2, 0.4), 2)))
rows <- list(); lgt <- list(); set <- 0
for (i in 1:N) {
  b <- mu + L %*% rnorm(q); Xi <- NULL; yi <- integer(T)
  for (t in 1:T) {
    set <- set + 1
    x <- cbind(round(rnorm(J), 3), round(runif(J, -1, 1), 3))
    yi[t] <- which.max(x %*% b - log(-log(runif(J))))
    rows[[set]] <- data.frame(id = i, set = set, choice = as.integer(seq_len(J) == yi[t]), x1 = x[, 1], x2 = x[, 2])
    Xi <- rbind(Xi, x)
  }
  lgt[[i]] <- list(y = yi, X = Xi)
}
mixed <- file.path(dir, "mixed.csv"); write.csv(do.call(rbind, rows), mixed, row.names = FALSE, quote = FALSE)
t_b <- system.time(fit <- rhierMnlRwMixture(Data = list(p = J, lgtdata = lgt), Prior = list(ncomp = 1),
                                            Mcmc = list(R = draws + burn, keep = 1, nprint = 0)))[["elapsed"]]
keep <- (burn + 1):(burn + draws)
mus <- t(sapply(keep, function(r) fit$nmix$compdraw[[r]][[1]]$mu))
sig <- t(sapply(keep, function(r) { S <- crossprod(solve(fit$nmix$compdraw[[r]][[1]]$rooti)); c(S[1, 1], S[2, 1], S[2, 2]) }))
ess_b <- effectiveSize(mcmc(cbind(mus, sig)))
for (algorithm in c("gamerman", "rwm")) {
  o <- ours(mixed, c(sprintf("proc kestran seed=1 nthreads=1 nbi=%d nmc=%d algorithm=%s", burn, draws, algorithm),
                     "class set id", "model choice = x1 x2 / choiceset=(set)", "random x1 x2 / subject=id type=un"))
  report(paste("mixed logit,", algorithm), effectiveSize(mcmc(o$draws[, 2:6])), o$seconds, ess_b, t_b)
}
unlink(dir, recursive = TRUE)
