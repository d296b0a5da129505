# Multinomial probit choice probabilities from mvtnorm::pmvnorm (Miwa's algorithm, deterministic).
# Utilities U_i = u_i + e_i with (e_1 .. e_{n-1}) ~ N(0, Sigma) and e_n = 0; alternative k is chosen
# when U_k - U_j > 0 for every j != k. Sigma is given packed lower, row by row.
#   Rscript probit_probabilities.R   (run in this folder; writes probit_probabilities.csv)
library(mvtnorm)
cases <- list(
  list(u = c(0.3, -0.2, 0), sigma = c(1, 0.5, 1.5)),
  list(u = c(1.0, 0.4, -0.7, 0), sigma = c(1, 0.3, 2, -0.2, 0.4, 0.8)),
  list(u = c(-0.5, 0.2, 0.9, 0.1, 0), sigma = c(1, 0.2, 1.2, 0.1, -0.3, 0.9, 0.4, 0.2, 0.1, 1.6)),
  list(u = c(2.5, -1, 0), sigma = c(1, -0.9, 1.2)),
  list(u = c(0, 0), sigma = c(2)))
unpack <- function(p, m) { S <- matrix(0, m, m); k <- 1
  for (i in 1:m) for (j in 1:i) { S[i, j] <- p[k]; S[j, i] <- p[k]; k <- k + 1 }; S }
out <- data.frame(case = integer(), alternative = integer(), probability = numeric())
for (ci in seq_along(cases)) {
  u <- cases[[ci]]$u; n <- length(u); m <- n - 1
  full <- matrix(0, n, n); full[1:m, 1:m] <- unpack(cases[[ci]]$sigma, m)
  for (k in 1:n) {
    D <- matrix(0, n - 1, n); r <- 1
    for (j in (1:n)[-k]) { D[r, k] <- 1; D[r, j] <- -1; r <- r + 1 }
    mu <- as.vector(D %*% u); S <- D %*% full %*% t(D)
    p <- if (n == 2) pnorm(mu / sqrt(S[1, 1])) else
      pmvnorm(lower = rep(0, n - 1), upper = rep(Inf, n - 1), mean = mu, sigma = S, algorithm = Miwa(steps = 4096))
    out[nrow(out) + 1, ] <- list(ci, k, as.numeric(p))
  }
}
write.csv(format(out, digits = 17), "probit_probabilities.csv", row.names = FALSE, quote = FALSE)
