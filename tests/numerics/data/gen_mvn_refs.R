# Reference values for the multivariate normal log density (mvn.txt), from mvtnorm::dmvnorm.
# Debian r-base-core 4.2 and r-cran-mvtnorm:
#   Rscript tests/numerics/data/gen_mvn_refs.R > tests/numerics/data/mvn.txt
# Each case: n, then x, the mean and the covariance as a packed lower triangle (element (i, j),
# j <= i, at i(i+1)/2 + j), then dmvnorm(x, mean, sigma, log = TRUE).
suppressMessages(library(mvtnorm))
set.seed(20261218)
g <- function(v) paste(sprintf("%.17g", v), collapse = " ")
packed <- function(m) { p <- nrow(m); unlist(lapply(1:p, function(i) m[i, 1:i])) }
spd <- function(p, spread) {
  q <- qr.Q(qr(matrix(rnorm(p * p), p, p)))
  s <- q %*% diag(exp(runif(p, -spread, spread)), p) %*% t(q)
  (s + t(s)) / 2
}
emit <- function(x, m, s) {
  cat(length(x), g(x), g(m), g(packed(s)), sprintf("%.17g", dmvnorm(x, m, s, log = TRUE)), "\n")
}
cat(sprintf("# reference values from gen_mvn_refs.R, mvtnorm %s\n", as.character(packageVersion("mvtnorm"))))
cat("# n x... mean... S... logpdf\n")
emit(2, 0, matrix(4, 1, 1))
emit(c(0.5, -1), c(0.5, -1), matrix(c(2, 0.3, 0.3, 1), 2, 2))
for (p in c(1, 2, 3, 4, 6, 9)) {
  for (spread in c(0.5, 3, 7)) {
    s <- spd(p, spread)
    m <- rnorm(p, 0, 2)
    x <- m + as.vector(t(chol(s)) %*% rnorm(p)) * runif(1, 0.2, 3)
    emit(x, m, s)
  }
}
