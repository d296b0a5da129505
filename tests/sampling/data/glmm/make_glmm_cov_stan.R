# Independent chains of two generalized models whose G block has no inverse gamma draw, under the
# priors of the module's samplers (flat fixed effects):
#   0: Poisson, random intercept and slope of x, TYPE=UN: G ~ IW(5, 5 I) (the default for UN(2)).
#   1: binomial (20 trials), random intercept and slope of x, TYPE=CS: G = [s2 + tau, tau; tau,
#      s2 + tau], flat on the positive definite region.
# Run from this folder: Rscript make_glmm_cov_stan.R
# Writes cov_un.csv, cov_cs.csv and stan_cov.txt (model index mean mcse: the fixed effects, then
# the covariance parameters in the module's order: UN G11 G21 G22; CS s2 tau).
suppressMessages(library(rstan))
rstan_options(boost_lib = "/usr/include")
set.seed(29)
S <- 30; n <- 8
subj <- rep(1:S, each = n); x <- round(runif(S * n, -1, 1), 3)
G <- matrix(c(0.5, 0.15, 0.15, 0.3), 2)
u <- matrix(rnorm(2 * S), S) %*% chol(G)
y <- rpois(S * n, exp(0.5 + 0.4 * x + u[subj, 1] + u[subj, 2] * x))
write.csv(data.frame(subj = subj, x = x, y = y), "cov_un.csv", row.names = FALSE, quote = FALSE)
S2 <- 40; n2 <- 6
subj2 <- rep(1:S2, each = n2); x2 <- round(runif(S2 * n2, -1, 1), 3)
C <- matrix(c(0.6, 0.2, 0.2, 0.6), 2)
u2 <- matrix(rnorm(2 * S2), S2) %*% chol(C)
inc <- rbinom(S2 * n2, 20, plogis(-0.5 + 0.8 * x2 + u2[subj2, 1] + u2[subj2, 2] * x2))
write.csv(data.frame(subj = subj2, x = x2, inc = inc, size = 20), "cov_cs.csv", row.names = FALSE, quote = FALSE)
code <- "
data { int N; int S; int subj[N]; vector[N] x; int y[N]; int trials[N]; int cs; }
parameters { vector[2] b; cov_matrix[cs ? 1 : 2] G; real<lower=0> s2; real<lower=-s2/2> tau; matrix[S, 2] u; }
model {
  matrix[2, 2] V;
  if (cs) { V = [[s2 + tau, tau], [tau, s2 + tau]]; G ~ inv_wishart(3, diag_matrix(rep_vector(1, 1))); }
  else { V = G; G ~ inv_wishart(5, diag_matrix(rep_vector(5, 2))); s2 ~ exponential(1); tau ~ normal(0, 1); }
  for (i in 1:S) u[i] ~ multi_normal(rep_vector(0, 2), V);
  {
    vector[N] eta;
    for (k in 1:N) eta[k] = b[1] + b[2] * x[k] + u[subj[k], 1] + u[subj[k], 2] * x[k];
    if (cs) y ~ binomial_logit(trials, eta); else y ~ poisson_log(eta);
  }
}"
sm <- stan_model(model_code = code)
fit <- function(d, y, trials, cs, pars) {
  f <- sampling(sm, data = list(N = length(y), S = max(d$subj), subj = d$subj, x = d$x, y = y,
                                trials = trials, cs = cs),
                chains = 4, iter = 12000, warmup = 2000, seed = 29, refresh = 0,
                init = function() list(b = c(0, 0), G = diag(if (cs) 1 else 2), s2 = 1, tau = 0.1,
                                       u = matrix(0, max(d$subj), 2)))
  s <- summary(f, pars = pars)$summary
  cbind(s[, "mean"], s[, "se_mean"])
}
a <- read.csv("cov_un.csv")
ra <- fit(a, a$y, rep(1, nrow(a)), 0, c("b", "G[1,1]", "G[2,1]", "G[2,2]"))
b <- read.csv("cov_cs.csv")
rb <- fit(b, b$inc, b$size, 1, c("b", "s2", "tau"))
con <- file("stan_cov.txt", "w")
writeLines(paste0("# make_glmm_cov_stan.R: ", R.version.string, "; rstan ", packageVersion("rstan")), con)
writeLines("# model (0 Poisson UN, 1 binomial CS) index mean mcse", con)
for (m in list(list(0, ra), list(1, rb)))
  for (k in seq_len(nrow(m[[2]]))) writeLines(paste(m[[1]], k - 1, format(m[[2]][k, 1], digits = 12),
                                                     format(m[[2]][k, 2], digits = 6)), con)
close(con)
