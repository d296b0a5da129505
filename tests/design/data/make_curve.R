# curve.csv: 40 points of a noisy sine on 0..10 in two alternating groups, for the
# constructed-effect ESTIMATE checks.
set.seed(11)
n <- 40
x <- round(sort(runif(n, 0, 10)), 2)
y <- round(2 + sin(x) + 0.3 * rnorm(n), 3)
write.csv(data.frame(x = x, y = y, g = rep(c("u", "v"), n / 2)), "curve.csv", row.names = FALSE, quote = FALSE)
