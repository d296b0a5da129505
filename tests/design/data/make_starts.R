# Reference starts of the group design set-up: least squares for the normal model and one IWLS
# step from the family start mu0 for Poisson (log), binomial events/trials (logit) and gamma (log).
# Made with R 4.2.2 (stats only):  Rscript make_starts.R
# Writes starts.csv (the data) and starts_ref.csv (model, coefficient index, value; NA = aliased).
set.seed(20)
n <- 40
a <- factor(rep(1:3, length.out = n))
x1 <- round(rnorm(n), 3)
x2 <- round(runif(n, 0, 2), 3)
x3 <- round(2 * x1 - x2, 3)            # exactly collinear with x1 and x2
y <- round(1 + 0.5 * x1 - x2 + c(0, 1, -1)[a] + rnorm(n, sd = 0.3), 3)
cnt <- rpois(n, exp(0.3 + 0.4 * x1))
tr <- sample(3:9, n, replace = TRUE)
ev <- rbinom(n, tr, plogis(-0.2 + 0.6 * x1))
ev[1] <- 0; ev[2] <- tr[2]              # proportions 0 and 1 take the shifted start
g <- round(rgamma(n, shape = 3, rate = 3 / exp(0.2 + 0.3 * x2)), 4)
d <- data.frame(y, x1, x2, x3, a, cnt, ev, tr, g)
write.csv(d, "starts.csv", row.names = FALSE, quote = FALSE)

# The design as the levelization codes it: intercept, x1, x2, x3, one indicator per level of a.
X <- cbind(Intercept = 1, x1, x2, x3, model.matrix(~ 0 + a))
out <- data.frame(model = character(), index = integer(), value = numeric())
put <- function(name, b) {
  out <<- rbind(out, data.frame(model = name, index = seq_along(b), value = unname(b)))
}
put("normal", coef(lm(y ~ 0 + X)))

# One IWLS step from mu0, written out and checked against glm(maxit = 1) from the same start.
step <- function(fam, yy, mu0, w0 = rep(1, length(yy))) {
  eta <- fam$linkfun(mu0)
  dmu <- fam$mu.eta(eta)
  z <- eta + (yy - mu0) / dmu
  w <- w0 * dmu^2 / fam$variance(mu0)
  b <- lm.wfit(X, z, w)$coefficients
  ref <- suppressWarnings(glm.fit(X, yy, weights = w0, mustart = mu0, family = fam,
                                  control = glm.control(maxit = 1)))$coefficients
  stopifnot(isTRUE(all.equal(unname(b), unname(ref), tolerance = 1e-12)))
  b
}
# Count and positive starts: y itself, and c / (1 + c) with c = 0.25 for a zero count.
mu_p <- ifelse(cnt > 0, cnt, 0.25 / 1.25)
put("poisson", step(poisson(), cnt, mu_p))
# Proportions: y/n inside (1e-8, 1 - 1e-8), else (y + c)/(n + 2c).
p <- ev / tr
mu_b <- ifelse(p > 1e-8 & p < 1 - 1e-8, p, (ev + 0.25) / (tr + 0.5))
put("binomial", step(binomial(), p, mu_b, tr))
put("gamma", step(Gamma(link = "log"), g, g))
write.csv(out, "starts_ref.csv", row.names = FALSE, quote = FALSE)
