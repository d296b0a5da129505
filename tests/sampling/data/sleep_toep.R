# Reference posterior of lme4's sleepstudy with a REPEATED TOEP over the ten days, for the test in
# test_normal_rside.cpp, sampled by Stan under exactly the priors the procedure takes by default:
#   class Subject Day; model Reaction = Days; repeated Day / subject=Subject type=toep;
#   Reaction = b0 + b1 Days + e,  e_s ~ N(0, V) over the 10 days, V[i, j] = c[|i - j|],
#   flat (b0, b1), flat c0 > 0 and flat c1 .. c9 where V is positive definite.
# The covariances (several hundred) sit beside a variance whose log moves by tenths: a sampler
# with an identity metric crawls along them.
# Data: sleep_ar1_D.txt (sleep_ar1.R). Writes sleep_toep_refs.txt (parameter, posterior mean, its
# Monte Carlo standard error, posterior standard deviation; parameters in the order b0 b1 c0 .. c9).
# Run: Rscript sleep_toep.R   (R 4.x, rstan 2.21.x; the versions are printed in the header)
suppressMessages(library(rstan))
rstan_options(boost_lib = "/usr/include")
header <- sprintf("# sleep_toep.R, %s, rstan %s", R.version.string, packageVersion("rstan"))
d <- read.table("sleep_ar1_D.txt", col.names = c("subject", "day", "reaction"))
S <- length(unique(d$subject)); T <- 10
Y <- matrix(NA, S, T); X <- matrix(NA, S, T)
for (i in seq_len(nrow(d))) {
  Y[d$subject[i] + 1, d$day[i] + 1] <- d$reaction[i]
  X[d$subject[i] + 1, d$day[i] + 1] <- d$day[i]
}
code <- "
data { int S; int T; matrix[S, T] Y; matrix[S, T] X; }
parameters { vector[2] b; real<lower=0> c0; vector[T - 1] c; }
model {
  matrix[T, T] V;
  for (i in 1:T) for (j in 1:T) V[i, j] = i == j ? c0 : c[abs(i - j)];
  // Not positive definite: the decomposition rejects the point (the prior's support).
  { matrix[T, T] L = cholesky_decompose(V);
    for (s in 1:S) Y[s]' ~ multi_normal_cholesky(b[1] + b[2] * X[s]', L); }
}"
m <- stan_model(model_code = code)
start <- function() list(b = c(251.4, 10.47), c0 = 2000, c = rep(0, T - 1))
fit <- sampling(m, data = list(S = S, T = T, Y = Y, X = X), chains = 4, iter = 11000, warmup = 1000,
                seed = 13, refresh = 0, init = start)
s <- summary(fit)$summary
pars <- c("b[1]", "b[2]", "c0", sprintf("c[%d]", 1:(T - 1)))
refs <- c(header, "# parameter mean mcse sd (b0 b1 c0 c1 .. c9)")
for (k in seq_along(pars))
  refs <- c(refs, sprintf("%d %.10g %.10g %.10g", k - 1, s[pars[k], "mean"], s[pars[k], "se_mean"],
                          s[pars[k], "sd"]))
writeLines(refs, "sleep_toep_refs.txt")
print(s[pars, c("mean", "se_mean", "sd", "n_eff", "Rhat")])
