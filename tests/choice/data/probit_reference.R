# Reference values of the probit sampler.
#   probit_sets.csv       300 choice sets of 3 alternatives (x1, x2), simulated from a probit
#                         with beta = (1, -1) and a correlated covariance of the differences
#   probit_binary.csv     400 choice sets of 2 alternatives, simulated from a binary probit
#   probit_posterior.csv  posterior means, SDs and MCSEs of the normalised draws:
#                         beta / sqrt(sigma11) and Sigma / sigma11 by bayesm::rmnpGibbs (J = 3,
#                         defaults nu = J + 2, V = nu I, A = 0.01 I); J = 2 by MCMCpack::MCMCprobit
#                         on the differenced rows (b0 = 0, B0 = 0.01)
#                         (MCSE = sd / sqrt(coda::effectiveSize))
# Run: Rscript probit_reference.R  (R 4.2.2; bayesm 3.1-5, MCMCpack 1.6-3, coda 0.19-4)
suppressMessages({library(bayesm); library(MCMCpack); library(coda)})
options(digits = 17)
set.seed(41)
n <- 300; J <- 3
d <- data.frame(set = rep(1:n, each = J), x1 = round(rnorm(J * n), 3), x2 = round(runif(J * n, 0, 2), 3))
L <- chol(matrix(c(1, 0.5, 0.5, 1.5), 2))
u <- 1.0 * d$x1 - 1.0 * d$x2
choice <- integer(J * n)
for (s in 1:n) {
  rows <- (s - 1) * J + 1:J
  e <- c(drop(rnorm(2) %*% L), 0)
  v <- u[rows] - u[rows[J]] + e
  choice[rows[which.max(v)]] <- 1L
}
d$choice <- choice
write.csv(d[, c("set", "choice", "x1", "x2")], "probit_sets.csv", row.names = FALSE, quote = FALSE)

y <- sapply(split(d$choice, d$set), which.max)
X <- createX(p = J, na = 2, nd = NULL, Xa = cbind(matrix(d$x1, ncol = J, byrow = TRUE),
                                                    matrix(d$x2, ncol = J, byrow = TRUE)),
             Xd = NULL, INT = FALSE, DIFF = TRUE, base = J)
R <- 60000; burn <- 2000
fit <- rmnpGibbs(Data = list(p = J, y = y, X = X), Mcmc = list(R = R, keep = 1, nprint = 0))
s11 <- fit$sigmadraw[, 1]
norm <- cbind(fit$betadraw / sqrt(s11), fit$sigmadraw[, 2] / s11, fit$sigmadraw[, 4] / s11)[-(1:burn), ]
summ <- function(draws, source, terms) {
  data.frame(source = source, term = terms, mean = colMeans(draws), sd = apply(draws, 2, sd),
             mcse = apply(draws, 2, sd) / sqrt(effectiveSize(mcmc(draws))))
}
out <- summ(norm, "bayesm", c("x1", "x2", "s21", "s22"))

set.seed(42)
nb <- 400
b <- data.frame(set = rep(1:nb, each = 2), x1 = round(rnorm(2 * nb), 3), x2 = round(runif(2 * nb, 0, 2), 3))
ub <- 0.8 * b$x1 - 0.6 * b$x2
first <- seq(1, 2 * nb, 2); second <- first + 1
yb <- as.integer(ub[first] - ub[second] + rnorm(nb) > 0)
b$choice <- 0L; b$choice[first] <- yb; b$choice[second] <- 1L - yb
write.csv(b[, c("set", "choice", "x1", "x2")], "probit_binary.csv", row.names = FALSE, quote = FALSE)
dx <- data.frame(y = yb, d1 = b$x1[first] - b$x1[second], d2 = b$x2[first] - b$x2[second])
m <- MCMCprobit(y ~ d1 + d2 - 1, data = dx, b0 = 0, B0 = 0.01, burnin = 2000, mcmc = 60000, seed = 7)
out <- rbind(out, summ(as.matrix(m), "MCMCprobit", c("x1", "x2")))
write.csv(format(out, digits = 17), "probit_posterior.csv", row.names = FALSE, quote = FALSE)
