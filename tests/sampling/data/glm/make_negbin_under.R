# Underdispersed counts (2, 3, 2, 3, ...) under a negative binomial with a log link, and the
# posterior of (Intercept, x, k) by numerical integration on a grid: beta flat (ZORVEL's default),
# and the dispersion k (variance mu + k mu^2) with the prior gamma(shape 2, inverse scale 10),
# density k exp(-10 k), integrated in u = log k (Jacobian k).
#   negbin_under.csv       40 rows: x, uc
#   negbin_under_refs.txt  posterior mean and SD of Intercept, x and k; P(k < 0.01) and P(k < 0.05)
# Run: Rscript make_negbin_under.R  (R 4.2.2, base packages only)
options(digits = 15)
set.seed(4)
n <- 40
d <- data.frame(x = round(rnorm(n), 2), uc = rep(c(2, 3), n / 2))
write.csv(d, "negbin_under.csv", row.names = FALSE, quote = FALSE)
b0 <- seq(0.3, 1.5, length.out = 121)
b1 <- seq(-0.65, 0.6, length.out = 126)
u <- seq(log(1e-8), log(1.5), length.out = 401)
B <- expand.grid(b0 = b0, b1 = b1)
eta <- outer(B$b0, rep(1, n)) + outer(B$b1, d$x)
mu <- exp(eta)
Y <- matrix(d$uc, nrow(B), n, byrow = TRUE)
logp <- matrix(0, nrow(B), length(u))
for (j in seq_along(u)) {
  k <- exp(u[j])
  ll <- rowSums(dnbinom(Y, size = 1 / k, mu = mu, log = TRUE))
  logp[, j] <- ll + log(k) - 10 * k + u[j]   # prior k^(2-1) exp(-10 k), Jacobian k
}
w <- exp(logp - max(logp)); w <- w / sum(w)
# The grid must hold the mass: its edges carry next to none.
edge <- sum(w[B$b0 %in% range(b0) | B$b1 %in% range(b1), ]) + sum(w[, length(u)])
stopifnot(edge < 1e-6)
wb <- rowSums(w); wu <- colSums(w)
k <- exp(u)
m <- c(sum(wb * B$b0), sum(wb * B$b1), sum(wu * k))
s <- sqrt(c(sum(wb * B$b0^2), sum(wb * B$b1^2), sum(wu * k^2)) - m^2)
cat("parameter mean sd\n")
cat(sprintf("Intercept %.8g %.8g\nx %.8g %.8g\nScale %.8g %.8g\n", m[1], s[1], m[2], s[2], m[3], s[3]))
cat(sprintf("P(Scale<0.01) %.6f\nP(Scale<0.05) %.6f\n", sum(wu[k < 0.01]), sum(wu[k < 0.05])))
