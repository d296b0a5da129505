# Reference values of the mixed logit sampler.
#   mixed_sets.csv       250 subjects x 8 choice sets x 3 alternatives (x1, x2), simulated with
#                        subject coefficients b_i ~ N(mu, Sigma), mu = (1, -1),
#                        Sigma = (0.6, 0.2; 0.2, 0.4)
#   mixed_posterior.csv  bayesm::rhierMnlRwMixture (one component, 20000 draws after 5000) posterior
#                        means of mu and Sigma, with the simulated values
# Run: Rscript mixed_logit_reference.R  (R 4.2.2; bayesm 3.1-5)
suppressMessages(library(bayesm))
options(digits = 17)
set.seed(2024)
N <- 250; T <- 8; J <- 3
mu <- c(1, -1); Sigma <- matrix(c(0.6, 0.2, 0.2, 0.4), 2)
L <- t(chol(Sigma))
rows <- list(); lgt <- list(); set <- 0
for (i in 1:N) {
  b <- mu + L %*% rnorm(2)
  X <- NULL; y <- integer(T)
  for (t in 1:T) {
    set <- set + 1
    x <- cbind(round(rnorm(J), 3), round(runif(J, -1, 1), 3))
    u <- x %*% b - log(-log(runif(J)))
    y[t] <- which.max(u)
    rows[[set]] <- data.frame(id = i, set = set, choice = as.integer(seq_len(J) == y[t]), x1 = x[, 1], x2 = x[, 2])
    X <- rbind(X, x)
  }
  lgt[[i]] <- list(y = y, X = X)
}
d <- do.call(rbind, rows)
write.csv(d, "mixed_sets.csv", row.names = FALSE, quote = FALSE)
fit <- rhierMnlRwMixture(Data = list(p = J, lgtdata = lgt),
                         Prior = list(ncomp = 1),
                         Mcmc = list(R = 25000, keep = 1, nprint = 0))
keep <- 5001:25000
mus <- t(sapply(keep, function(r) fit$nmix$compdraw[[r]][[1]]$mu))
sig <- t(sapply(keep, function(r) { ri <- fit$nmix$compdraw[[r]][[1]]$rooti; S <- crossprod(solve(ri)); c(S[1, 1], S[2, 1], S[2, 2]) }))
out <- data.frame(term = c("mu1", "mu2", "s11", "s21", "s22"),
                  truth = c(mu, Sigma[1, 1], Sigma[2, 1], Sigma[2, 2]),
                  bayesm = c(colMeans(mus), colMeans(sig)))
write.csv(format(out, digits = 17), "mixed_posterior.csv", row.names = FALSE, quote = FALSE)
