# Simulated mixed probit for the random-coefficient sampler test (probit_mixed.csv):
# 150 subjects x 10 choice sets x 3 alternatives, utility x1 * 1 + x2 * (-1 + b_i) + e,
# b_i ~ N(0, 0.5); the errors of the first two alternatives are N(0, 1) and the last one's is 0,
# so the differenced covariance is I (sigma11 = 1) and the normalised truth is the same.
set.seed(41)
n <- 150; sets <- 10; J <- 3
rows <- list(); key <- 0
for (i in 1:n) {
  b <- rnorm(1, 0, sqrt(0.5))
  for (s in 1:sets) {
    key <- key + 1
    x1 <- round(rnorm(J), 3); x2 <- round(rnorm(J), 3)
    u <- x1 * 1 + x2 * (-1 + b) + c(rnorm(J - 1), 0)
    rows[[key]] <- data.frame(id = i, set = key, choice = as.integer(seq_len(J) == which.max(u)), x1 = x1, x2 = x2)
  }
}
write.csv(do.call(rbind, rows), "probit_mixed.csv", row.names = FALSE, quote = FALSE)
