# ESTIMATE rows that spread a named effect over effects built from EFFECT statements: the values
# of those rows at the least-squares fit, from R's lm on the equivalent designs (each an average of
# predictions, which every parameterization of an estimable row gives alike).
# Made with R 4.2.2 (stats, splines):  Rscript make_contained.R
# Writes contained.csv (the data) and contained_ref.csv (label, value).
library(splines)
set.seed(59)
n <- 48
id <- rep(1:8, each = 6)
t <- rep(1:6, times = 8)
m <- sample(c("a", "b", "c"), n, replace = TRUE)
A <- rep(c("A1", "A2"), length.out = n)
x <- round(runif(n, 0, 3), 3)
y <- round(1 + c(a = 0, b = 1, c = 3)[m] + 0.5 * (A == "A2") + sin(2 * x) + 0.2 * x^2 + rnorm(n, sd = 0.3), 3)
d <- data.frame(id, t, m, A, x, y)
write.csv(d, "contained.csv", row.names = FALSE, quote = FALSE)

d$m <- factor(d$m)
d$A <- factor(d$A)
mean_prediction <- function(fit, grid) mean(predict(fit, newdata = grid))

ref <- list()
# multimember(m) and collection(m): one indicator per level of m, so the intercept spread over
# them is the mean of the level means.
ref$grand <- mean_prediction(lm(y ~ m, d), data.frame(m = levels(d$m)))
# multimember(m) crossed with A, level a: the mean over A of the cell means.
ref$member_a <- mean_prediction(lm(y ~ m * A, d), data.frame(m = "a", A = levels(d$A)))
# lag(m / order=t keys=(id)): the previous period's indicator row of the same id, zero at its first.
lag <- matrix(0, n, 3)
for (i in seq_len(n)) {
  j <- which(d$id == d$id[i] & d$t == d$t[i] - 1)
  if (length(j) == 1) lag[i, as.integer(d$m[j])] <- 1
}
b <- coef(lm(d$y ~ lag))
ref$lag_grand <- unname(b[1] + mean(b[2:4]))
# polynomial(x / degree=2) and spline(x / knots=list(1 2)) beside A and crossed with it: the mean
# over A of the fitted curve at x = 1.5.
grid <- data.frame(A = levels(d$A), x = 1.5)
ref$poly_at <- mean_prediction(lm(y ~ A * (x + I(x^2)), d), grid)
ref$spline_at <- mean_prediction(lm(y ~ A * bs(x, knots = c(1, 2), Boundary.knots = range(d$x)), d), grid)

write.csv(data.frame(label = names(ref), value = sprintf("%.15g", unlist(ref))), "contained_ref.csv",
          row.names = FALSE, quote = FALSE)
