# Reference values of the logit sampler.
#   binary_sets.csv     200 choice sets of 2 alternatives (x1, x2), simulated
#   newton_step.csv     one Newton step of the logit log likelihood from b0 and the inverse
#                       Hessian at b0: J = 2 by glm(maxit = 1) on the differenced rows; J = 3
#                       (mnl_sets.csv) by coxph(strata(set), init = b0, iter.max = 1) for the
#                       step and coxph(iter.max = 0)$var for the inverse Hessian
#   mnl_posterior.csv   posterior means, SDs and MCSEs of the logit of mnl_sets.csv under the
#                       prior N(0, 100 I): bayesm::rmnlIndepMetrop and MCMCpack::MCMCmnl
#                       (MCSE = sd / sqrt(coda::effectiveSize))
# Run: Rscript logit_sampler_reference.R  (R 4.2.2; survival 3.5-3, bayesm 3.1-5, MCMCpack 1.6-3,
#      coda 0.19-4)
suppressMessages({library(survival); library(bayesm); library(MCMCpack); library(coda)})
options(digits = 17)
set.seed(7)
n <- 200
b <- data.frame(set = rep(1:n, each = 2), x1 = round(rnorm(2 * n), 3), x2 = round(runif(2 * n, 0, 2), 3))
u <- 0.7 * b$x1 - 0.9 * b$x2 - log(-log(runif(2 * n)))
b$choice <- as.integer(ave(u, b$set, FUN = function(v) seq_along(v) == which.max(v)))
write.csv(b[, c("set", "choice", "x1", "x2")], "binary_sets.csv", row.names = FALSE, quote = FALSE)

out <- NULL
b0 <- c(0.5, -1)
first <- b[seq(1, 2 * n, 2), ]; second <- b[seq(2, 2 * n, 2), ]
dx <- data.frame(y = first$choice, d1 = first$x1 - second$x1, d2 = first$x2 - second$x2)
g <- suppressWarnings(glm(y ~ d1 + d2 - 1, family = binomial, data = dx, start = b0,
                          control = glm.control(maxit = 1)))
V <- summary(g)$cov.unscaled
out <- rbind(out, data.frame(J = 2, mean1 = coef(g)[1], mean2 = coef(g)[2], v11 = V[1, 1], v21 = V[2, 1], v22 = V[2, 2]))

d <- read.csv("mnl_sets.csv")
step <- coxph(Surv(rep(1, nrow(d)), choice) ~ x1 + x2 + strata(set), data = d, init = b0,
              control = coxph.control(iter.max = 1), method = "exact")
at0 <- coxph(Surv(rep(1, nrow(d)), choice) ~ x1 + x2 + strata(set), data = d, init = b0,
             control = coxph.control(iter.max = 0), method = "exact")
V <- at0$var
out <- rbind(out, data.frame(J = 3, mean1 = coef(step)[1], mean2 = coef(step)[2], v11 = V[1, 1], v21 = V[2, 1], v22 = V[2, 2]))
write.csv(format(out, digits = 17), "newton_step.csv", row.names = FALSE, quote = FALSE)

# Posterior of the logit of mnl_sets.csv under N(0, 100 I).
J <- 3; ns <- nrow(d) / J
y <- sapply(split(d$choice, d$set), which.max)
X <- as.matrix(d[, c("x1", "x2")])
R <- 60000
fit <- rmnlIndepMetrop(Data = list(p = J, y = y, X = X),
                       Prior = list(A = diag(0.01, 2), betabar = c(0, 0)),
                       Mcmc = list(R = R, nu = 6, keep = 1, nprint = 0))
draws <- fit$betadraw[-(1:2000), ]
summ <- function(draws, source) {
  data.frame(source = source, term = c("x1", "x2"), mean = colMeans(draws), sd = apply(draws, 2, sd),
             mcse = apply(draws, 2, sd) / sqrt(effectiveSize(mcmc(draws))))
}
post <- summ(draws, "bayesm")
w <- data.frame(y = factor(letters[y]))
for (k in 1:J) {
  w[[paste0("x1", letters[k])]] <- d$x1[seq(k, nrow(d), J)]
  w[[paste0("x2", letters[k])]] <- d$x2[seq(k, nrow(d), J)]
}
m <- MCMCmnl(y ~ choicevar(x1a, "x1", "a") + choicevar(x1b, "x1", "b") + choicevar(x1c, "x1", "c") +
               choicevar(x2a, "x2", "a") + choicevar(x2b, "x2", "b") + choicevar(x2c, "x2", "c") - 1,
             baseline = "c", data = w, b0 = 0, B0 = 0.01, burnin = 2000, mcmc = 60000, seed = 11,
             mcmc.method = "IndMH", verbose = 0)
post <- rbind(post, summ(as.matrix(m), "MCMCpack"))
write.csv(format(post, digits = 17), "mnl_posterior.csv", row.names = FALSE, quote = FALSE)
