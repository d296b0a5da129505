# Reference values of the choice log likelihood and priors.
#   mnl_sets.csv        300 choice sets of 3 alternatives (x1, x2), simulated
#   mnl_loglik.csv      the conditional-logit log likelihood at several b:
#                       survival::clogit(..., init = b, iter.max = 0)$loglik[1]
#   mle_sets.csv, mnl_mle.csv  1,200 choice sets of 4 alternatives (x1, x2, x3) and the clogit MLE
#   prior_logpdf.csv    log priors of types 2 to 5 at one b: dnorm and mvtnorm::dmvnorm (log = TRUE)
#   iwish_logpdf.csv    log inverse Wishart densities: log(MCMCpack::diwish(W, v, S))
# Run: Rscript logit_reference.R  (R 4.2.2; survival 3.5-3, mvtnorm 1.1-3, MCMCpack 1.6-3)
suppressMessages({library(survival); library(mvtnorm); library(MCMCpack)})
options(digits = 17)
set.seed(42)
n <- 300; J <- 3
d <- data.frame(set = rep(1:n, each = J), x1 = round(rnorm(n * J), 3), x2 = round(runif(n * J, 0, 2), 3))
u <- 0.8 * d$x1 - 1.2 * d$x2 - log(-log(runif(n * J)))
d$choice <- as.integer(ave(u, d$set, FUN = function(v) seq_along(v) == which.max(v)))
write.csv(d[, c("set", "choice", "x1", "x2")], "mnl_sets.csv", row.names = FALSE, quote = FALSE)
bs <- list(c(0, 0), c(0.5, -1), c(0.8, -1.2), c(-2, 3), c(10, -15))
ll <- sapply(bs, function(b)
  clogit(choice ~ x1 + x2 + strata(set), data = d, init = b, control = coxph.control(iter.max = 0))$loglik[1])
write.csv(data.frame(b1 = sapply(bs, `[`, 1), b2 = sapply(bs, `[`, 2), loglik = sprintf("%.17g", ll)),
          "mnl_loglik.csv", row.names = FALSE, quote = FALSE)
n <- 1200; J <- 4
m <- data.frame(set = rep(1:n, each = J), x1 = round(rnorm(n * J), 3), x2 = round(runif(n * J, 0, 2), 3),
                x3 = rbinom(n * J, 1, 0.4))
u <- 0.5 * m$x1 - 0.9 * m$x2 + 0.4 * m$x3 - log(-log(runif(n * J)))
m$choice <- as.integer(ave(u, m$set, FUN = function(v) seq_along(v) == which.max(v)))
write.csv(m[, c("set", "choice", "x1", "x2", "x3")], "mle_sets.csv", row.names = FALSE, quote = FALSE)
fit <- clogit(choice ~ x1 + x2 + x3 + strata(set), data = m, control = coxph.control(eps = 1e-12, iter.max = 50))
write.csv(data.frame(term = names(coef(fit)), estimate = sprintf("%.17g", coef(fit))), "mnl_mle.csv",
          row.names = FALSE, quote = FALSE)

b <- c(0.3, -1.1, 2.0)
mu <- c(0.1, -0.5, 1.0)
prec <- c(0.5, 2.0, 0.04)
S <- matrix(c(2.0, 0.3, -0.2, 0.3, 1.0, 0.1, -0.2, 0.1, 0.5), 3)
p <- c(type2 = sum(dnorm(b, 0, 1 / sqrt(prec), log = TRUE)),
       type3 = dmvnorm(b, rep(0, 3), S, log = TRUE),
       type4 = dmvnorm(b, mu, S, log = TRUE),
       type5 = sum(dnorm(b, mu, 1 / sqrt(prec), log = TRUE)))
write.csv(data.frame(type = names(p), logpdf = sprintf("%.17g", p)), "prior_logpdf.csv", row.names = FALSE,
          quote = FALSE)

W <- matrix(c(1.5, 0.4, 0.4, 0.8), 2)
V <- matrix(c(2.0, -0.3, -0.3, 1.2), 2)
iw <- sapply(c(3, 5, 12.5), function(v) log(diwish(W, v, V)))
write.csv(data.frame(df = c(3, 5, 12.5), logpdf = sprintf("%.17g", iw)), "iwish_logpdf.csv", row.names = FALSE,
          quote = FALSE)
