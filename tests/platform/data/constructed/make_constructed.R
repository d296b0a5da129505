# Reference values for the constructed (EFFECT-statement) design columns of the stand-in
# levelization. Made with R 4.2.2 (package splines 4.2.2, base stats):
#   Rscript make_constructed.R
# data.csv          x in [0, 4] (both ends present), z, y
# bs_cubic.csv      bs(x, knots = c(1, 2, 3), degree = 3, Boundary.knots = c(0, 4), intercept = TRUE)
# bs_quadratic.csv  bs(x, knots = quantile(x, c(1, 2, 3) / 4, type = 7), degree = 2, intercept = TRUE)
# bs_linear.csv     bs(x, knots = c(0.5, 2, 2, 3.5), degree = 1, Boundary.knots = c(0, 4), intercept = TRUE)
# ns.csv            ns(x, knots = c(4 / 3, 8 / 3), Boundary.knots = c(0, 4), intercept = TRUE)
# poly_raw.csv      poly(x, z, degree = 3, raw = TRUE) with R's column names (exponents of x and z)
# lm_coef.txt       coef(lm(y ~ bs(x, knots = c(1, 2, 3), Boundary.knots = c(0, 4), intercept = TRUE) +
#                                poly(z, 2, raw = TRUE) - 1))
# by_group.txt     rows 1-20 and 21-40 as two BY groups: per group the knots of a linear B-spline
#                   with one equally spaced interior knot over the group's range of x, the mean and
#                   standard deviation of z, and the non-aliased coefficients of
#                   lm(y ~ bs(x, knots = mid, degree = 1, intercept = TRUE) + I(s) + I(s^2)), s = scale(z)
# lm_poly_coef.txt  coef(lm(y ~ poly(x, z, degree = 3, raw = TRUE) - 1)) in the order of the terms
#                   x, z, x^2, x*z, z^2, x^3, x^2*z, x*z^2, z^3 (exponents 1.0, 0.1, 2.0, 1.1, 0.2, ...)
library(splines)
set.seed(20261217)
n <- 40
x <- c(0, 4, round(runif(n - 2, 0, 4), 4))
z <- round(rnorm(n), 4)
y <- round(sin(x) + 0.5 * z - 0.3 * z^2 + rnorm(n, sd = 0.2), 4)
write.csv(data.frame(y = y, x = x, z = z), "data.csv", row.names = FALSE)
out <- function(m, file) write.table(format(unclass(m), digits = 17), file, sep = ",", quote = FALSE,
                                     row.names = FALSE, col.names = FALSE)
out(bs(x, knots = c(1, 2, 3), degree = 3, Boundary.knots = c(0, 4), intercept = TRUE), "bs_cubic.csv")
out(bs(x, knots = quantile(x, c(1, 2, 3) / 4, type = 7), degree = 2, intercept = TRUE), "bs_quadratic.csv")
out(bs(x, knots = c(0.5, 2, 2, 3.5), degree = 1, Boundary.knots = c(0, 4), intercept = TRUE), "bs_linear.csv")
out(ns(x, knots = c(4 / 3, 8 / 3), Boundary.knots = c(0, 4), intercept = TRUE), "ns.csv")
p <- poly(x, z, degree = 3, raw = TRUE)
write.table(format(unclass(p)[, ], digits = 17), "poly_raw.csv", sep = ",", quote = FALSE, row.names = FALSE,
            col.names = colnames(p))
fit <- lm(y ~ bs(x, knots = c(1, 2, 3), Boundary.knots = c(0, 4), intercept = TRUE) + poly(z, 2, raw = TRUE) - 1)
writeLines(format(coef(fit), digits = 17), "lm_coef.txt")
terms <- c("1.0", "0.1", "2.0", "1.1", "0.2", "3.0", "2.1", "1.2", "0.3")
fit <- lm(y ~ p - 1)
writeLines(format(coef(fit)[paste0("p", terms)], digits = 17), "lm_poly_coef.txt")
lines <- character(0)
for (g in 1:2) {
  rows <- if (g == 1) 1:20 else 21:40
  xg <- x[rows]; zg <- z[rows]; yg <- y[rows]
  b <- range(xg); mid <- mean(b)
  m <- mean(zg); s <- sd(zg); sz <- (zg - m) / s
  fit <- lm(yg ~ bs(xg, knots = mid, degree = 1, Boundary.knots = b, intercept = TRUE) + sz + I(sz^2))
  cf <- coef(fit); cf <- cf[!is.na(cf)]
  lines <- c(lines, paste(g, "knots", paste(format(c(b[1], b[1], mid, b[2], b[2]), digits = 17), collapse = " ")),
             paste(g, "scale", format(m, digits = 17), format(s, digits = 17)),
             paste(g, "start", paste(format(cf, digits = 17), collapse = " ")))
}
writeLines(lines, "by_group.txt")
