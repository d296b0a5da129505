# Exact posterior moments of examples/fixed_effects.zv: model reaction = days over sleep.csv with
# a flat prior on the coefficients and an inverse-gamma (shape 2, scale 2) prior on the variance.
# sigma2 | y ~ IG(a + (n - p)/2, b + RSS/2); beta | y is multivariate t with n - p + 2a degrees of
# freedom around the least-squares estimate, scale matrix (b + RSS/2)/(a + (n - p)/2) (X'X)^-1.
# Run from this folder: Rscript fixed_effects_posterior.R > fixed_effects_posterior.txt
d <- read.csv("../../../examples/sleep.csv")
fit <- lm(reaction ~ days, data = d)
X <- model.matrix(fit); n <- nrow(X); p <- ncol(X)
rss <- sum(residuals(fit)^2); a <- 2; b <- 2
shape <- a + (n - p) / 2; rate <- b + rss / 2
nu <- 2 * shape
scale <- rate / shape * solve(crossprod(X))
sd_beta <- sqrt(diag(scale) * nu / (nu - 2))
mean_s2 <- rate / (shape - 1)
sd_s2 <- sqrt(rate^2 / ((shape - 1)^2 * (shape - 2)))
cat(sprintf("# R %s\n", paste(R.version$major, R.version$minor, sep = ".")))
cat("# parameter mean sd\n")
cat(sprintf("Intercept %.12g %.12g\n", coef(fit)[1], sd_beta[1]))
cat(sprintf("days %.12g %.12g\n", coef(fit)[2], sd_beta[2]))
cat(sprintf("Scale %.12g %.12g\n", mean_s2, sd_s2))
