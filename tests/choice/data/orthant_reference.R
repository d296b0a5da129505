# Normal orthant probabilities P(X > 0), X ~ N(mean, S), of orders 2 and 3 from mvtnorm::pmvnorm
# with Genz's TVPACK (bivariate and trivariate, to 1e-14), checked against Miwa's algorithm;
# correlations from -0.99 to 0.999, near-singular matrices and far tails included.
#   Rscript orthant_reference.R   (run in this folder; writes orthant_reference.csv)
library(mvtnorm)
set.seed(53)
cases <- list()
add <- function(mu, S) cases[[length(cases) + 1]] <<- list(mu = mu, S = S)
corr <- function(r) { m <- (1 + sqrt(1 + 8 * length(r))) / 2; R <- diag(m); R[lower.tri(R)] <- r; R[upper.tri(R)] <- t(R)[upper.tri(R)]; R }
for (r in c(-0.99, -0.95, -0.9, -0.6, -0.2, 0, 0.1, 0.5, 0.8, 0.93, 0.99, 0.999))
  for (mu in list(c(0, 0), c(0.7, -1.3), c(-2.5, -1), c(3, 2.2), c(-4, 4)))
    add(mu, diag(c(1.5, 0.7)) %*% corr(r) %*% diag(c(1.5, 0.7)))
for (R in list(corr(c(0.5, 0.5, 0.5)), corr(c(-0.4, 0.3, 0.2)), corr(c(0.9, 0.85, 0.95)),
               corr(c(-0.7, -0.6, 0.5)), corr(c(0.99, 0.2, 0.1)), corr(c(0.3, 0.98, 0.25)),
               corr(c(0.999, 0.998, 0.9985)), corr(c(0, 0, 0.7)), corr(c(-0.45, -0.45, -0.05))))
  for (mu in list(c(0, 0, 0), c(0.5, -0.3, 1.1), c(-1.5, -2, -0.4), c(2.5, 3, -2.8)))
    add(mu, diag(c(1, 2, 0.5)) %*% R %*% diag(c(1, 2, 0.5)))
for (k in 1:12) {  # random covariance matrices, differenced-probit-like
  A <- matrix(rnorm(9), 3); S <- crossprod(A) + diag(0.05, 3)
  add(round(rnorm(3, sd = 1.5), 3), S)
}
rows <- lapply(cases, function(cs) {
  m <- length(cs$mu); S <- cs$S
  p <- pmvnorm(upper = rep(0, m), mean = -cs$mu, sigma = S, algorithm = TVPACK(abseps = 1e-14))
  miwa <- pmvnorm(upper = rep(0, m), mean = -cs$mu, sigma = S, algorithm = Miwa(steps = 4096))
  if (abs(p - miwa) > 1e-7) message(sprintf("TVPACK %.15g, Miwa %.15g", p, miwa))
  packed <- unlist(lapply(1:m, function(i) S[i, 1:i]))
  c(m, c(cs$mu, rep(0, 3 - m)), c(packed, rep(0, 6 - length(packed))), p)
})
out <- as.data.frame(do.call(rbind, rows))
names(out) <- c("m", "mean1", "mean2", "mean3", paste0("cov", 1:6), "probability")
write.csv(format(out, digits = 17), "orthant_reference.csv", row.names = FALSE, quote = FALSE)
