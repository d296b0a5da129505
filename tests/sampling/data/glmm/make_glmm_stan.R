# Independent chains of the random-intercept models of the generalized sampler's tests, under the
# same priors: flat fixed effects, the variance of the intercepts IG(2, 2) (ZORVEL's default), the
# intercepts N(0, variance). Binomial: lme4's cbpp (herd, incidence of size, period); Poisson: 20
# simulated subjects of 6 rows. Run from this folder: Rscript make_glmm_stan.R
# Writes cbpp.csv, counts.csv and stan.txt (model index mean mcse per parameter: the fixed effects,
# then the variance).
suppressMessages({library(rstan); library(lme4)})
rstan_options(boost_lib = "/usr/include")
d <- cbpp
write.csv(data.frame(herd = as.integer(d$herd), inc = d$incidence, size = d$size,
                     p2 = as.numeric(d$period == 2), p3 = as.numeric(d$period == 3),
                     p4 = as.numeric(d$period == 4)), "cbpp.csv", row.names = FALSE, quote = FALSE)
set.seed(4)
S <- 20; n <- 6
subj <- rep(1:S, each = n); x <- round(runif(S * n, -1, 1), 3); u <- rnorm(S, 0, 0.6)
y <- rpois(S * n, exp(0.8 + 0.5 * x + u[subj]))
write.csv(data.frame(subj = subj, x = x, y = y), "counts.csv", row.names = FALSE, quote = FALSE)
code <- "
data { int N; int S; int K; int subj[N]; matrix[N, K] X; int y[N]; int trials[N]; int binomial; }
parameters { vector[K] beta; real<lower=0> v; vector[S] u; }
model {
  vector[N] eta = X * beta + u[subj];
  v ~ inv_gamma(2, 2);
  u ~ normal(0, sqrt(v));
  if (binomial) y ~ binomial_logit(trials, eta); else y ~ poisson_log(eta);
}"
sm <- stan_model(model_code = code)
fit <- function(X, y, trials, subj, binomial) {
  f <- sampling(sm, data = list(N = length(y), S = max(subj), K = ncol(X), subj = subj, X = X, y = y,
                                trials = trials, binomial = binomial),
                chains = 4, iter = 12000, warmup = 2000, seed = 99, refresh = 0)
  s <- summary(f, pars = c("beta", "v"))$summary
  cbind(s[, "mean"], s[, "se_mean"])
}
b <- read.csv("cbpp.csv")
rb <- fit(cbind(1, b$p2, b$p3, b$p4), b$inc, b$size, b$herd, 1)
p <- read.csv("counts.csv")
rp <- fit(cbind(1, p$x), p$y, rep(1, nrow(p)), p$subj, 0)
con <- file("stan.txt", "w")
writeLines(paste0("# make_glmm_stan.R: ", R.version.string, "; rstan ", packageVersion("rstan")), con)
writeLines("# model (0 binomial cbpp, 1 Poisson counts) index mean mcse", con)
for (m in list(list(0, rb), list(1, rp)))
  for (k in seq_len(nrow(m[[2]]))) writeLines(paste(m[[1]], k - 1, format(m[[2]][k, 1], digits = 12),
                                                     format(m[[2]][k, 2], digits = 6)), con)
close(con)
