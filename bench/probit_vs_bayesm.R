# Effective sample size per second of the slowest normalised parameter (beta / sqrt(sigma11),
# Sigma / sigma11) of the KESTRAN probit sampler against bayesm::rmnpGibbs, on one simulated
# multinomial probit (J alternatives, K attributes, n sets) under the same priors (nu = J + 2,
# V = nu I, A = 0.01 I) and the same numbers of iterations. ESS by coda::effectiveSize.
#   Rscript bench/probit_vs_bayesm.R BUILD_DIR [J] [n] [NTHREADS]
suppressMessages({library(bayesm); library(coda)})
args <- commandArgs(TRUE)
build <- args[1]
J <- if (length(args) > 1) as.integer(args[2]) else 4
n <- if (length(args) > 2) as.integer(args[3]) else 1000
threads <- if (length(args) > 3) as.integer(args[4]) else 1
K <- 3; burn <- 1000; R <- 10000
set.seed(1)
beta <- c(1, -0.8, 0.5)
X <- matrix(round(rnorm(n * J * K), 4), ncol = K)
S <- 0.5 * diag(J - 1) + 0.5
L <- chol(S)
y <- integer(n)
for (s in 1:n) {
  rows <- (s - 1) * J + 1:J
  v <- X[rows, ] %*% beta
  w <- v[-J] - v[J] + drop(rnorm(J - 1) %*% L)
  y[s] <- if (max(w) < 0) J else which.max(w)
}
dir <- tempfile("probit-bench"); dir.create(dir)
d <- data.frame(set = rep(1:n, each = J), choice = as.integer(rep(1:J, n) == rep(y, each = J)), X)
names(d)[3:(2 + K)] <- paste0("x", 1:K)
write.csv(d, file.path(dir, "p.csv"), row.names = FALSE, quote = FALSE)

Xa <- do.call(cbind, lapply(1:K, function(k) matrix(X[, k], ncol = J, byrow = TRUE)))
Xb <- createX(p = J, na = K, nd = NULL, Xa = Xa, Xd = NULL, INT = FALSE, DIFF = TRUE, base = J)
t0 <- proc.time()[["elapsed"]]
fit <- rmnpGibbs(Data = list(p = J, y = y, X = Xb), Mcmc = list(R = burn + R, keep = 1, nprint = 0))
bayesm_seconds <- proc.time()[["elapsed"]] - t0
keep <- -(1:burn)
s11 <- fit$sigmadraw[keep, 1]
m <- J - 1
lower <- which(lower.tri(diag(m), diag = TRUE))  # column-major lower triangle
ours_order <- unlist(lapply(1:m, function(i) sapply(1:i, function(j) (j - 1) * m + i)))
bayesm_draws <- cbind(fit$betadraw[keep, ] / sqrt(s11), fit$sigmadraw[keep, ours_order[-1]] / s11)

out <- file.path(dir, "draws.csv")
bench <- file.path(build, "bench", "zyl_bench_probit_sampler")
line <- system2(bench, c(file.path(dir, "p.csv"), K, threads, burn, R, out), stdout = TRUE)
ours_seconds <- as.numeric(sub("seconds ", "", line[grep("^seconds", line)]))
ours <- as.matrix(read.csv(out, check.names = FALSE))
ours_draws <- ours[, c(1 + 1:K, 1 + K + 1 + seq_len(ncol(bayesm_draws) - K))]

ess_b <- effectiveSize(mcmc(bayesm_draws)); ess_o <- effectiveSize(mcmc(ours_draws))
cat(sprintf("multinomial probit: J = %d, %d sets, %d attributes, %d + %d iterations, NTHREADS=%d, %d cores\n",
            J, n, K, burn, R, threads, parallel::detectCores()))
tab <- data.frame(parameter = colnames(ours_draws), bayesm_mean = colMeans(bayesm_draws), ours_mean = colMeans(ours_draws),
                  bayesm_ess = round(ess_b), ours_ess = round(ess_o))
print(tab, row.names = FALSE, digits = 4)
cat(sprintf("seconds: bayesm %.2f, ours %.2f\n", bayesm_seconds, ours_seconds))
slow_b <- min(ess_b) / bayesm_seconds; slow_o <- min(ess_o) / ours_seconds
cat(sprintf("ESS/s of the slowest parameter: bayesm %.1f, ours %.1f, ratio %.2f\n", slow_b, slow_o, slow_o / slow_b))
