# Reference posterior of a REPEATED AR(1) model with a random intercept, for the normal chain's
# test in test_normal_rside.cpp, sampled by Stan under exactly the priors the procedure takes by
# default for
#   class s t; model y = x; random intercept / subject=s; repeated t / subject=s type=ar(1);
#   y = b0 + b1 x + u_s + e,  e_s ~ N(0, s2 AR1(rho)) over 4 levels,  u_s ~ N(0, su2),
#   flat (b0, b1), flat s2 > 0 and -1 < rho < 1, su2 ~ IG(2, 2); five subjects lack one level.
# Writes rside_chain_D.txt (subject level x y) and rside_chain_refs.txt (parameter, posterior mean,
# its Monte Carlo standard error, in the order b0 b1 s2 rho su2).
# Run: Rscript rside_chain.R   (R 4.x, rstan 2.21.x; the versions are printed in the header)
suppressMessages(library(rstan))
rstan_options(boost_lib = "/usr/include")
set.seed(20261218)
header <- sprintf("# rside_chain.R, %s, rstan %s", R.version.string, packageVersion("rstan"))
n <- 50; d <- 4
R <- 1.2 * 0.5^abs(outer(1:d, 1:d, "-"))
drop <- rbind(c(3, 2), c(8, 4), c(17, 1), c(29, 3), c(41, 2))
L <- t(chol(R)); rows <- NULL
for (s in 1:n) {
  u <- rnorm(1, 0, 0.9); e <- L %*% rnorm(d); x <- round(rnorm(d), 3)
  for (l in 1:d) if (!any(drop[, 1] == s & drop[, 2] == l))
    rows <- rbind(rows, c(s - 1, l - 1, x[l], round(2 - 0.7 * x[l] + u + e[l], 4)))
}
writeLines(c(header, "# subject level x y"), "rside_chain_D.txt")
write.table(rows, "rside_chain_D.txt", append = TRUE, row.names = FALSE, col.names = FALSE)

code <- "
data { int N; int S; int d; int subj[N]; int lev[N]; vector[N] x; vector[N] y; }
parameters { vector[2] b; real<lower=0> s2; real<lower=-1, upper=1> rho; real<lower=0> su2; vector[S] u; }
model {
  matrix[d, d] V;
  for (i in 1:d) for (j in 1:d) V[i, j] = s2 * pow(rho, abs(i - j));
  su2 ~ inv_gamma(2, 2);
  u ~ normal(0, sqrt(su2));
  { int i = 1;
    while (i <= N) {
      int k = i; int nk; while (k < N && subj[k + 1] == subj[i]) k += 1; nk = k - i + 1;
      { int idx[nk]; vector[nk] r;
        for (t in 1:nk) { idx[t] = lev[i + t - 1] + 1; r[t] = y[i + t - 1] - b[1] - b[2] * x[i + t - 1] - u[subj[i] + 1]; }
        r ~ multi_normal(rep_vector(0, nk), V[idx, idx]); }
      i = k + 1; } }
}"
dat <- list(N = nrow(rows), S = n, d = d, subj = rows[, 1], lev = rows[, 2], x = rows[, 3], y = rows[, 4])
fit <- stan(model_code = code, data = dat, chains = 4, iter = 7000, warmup = 1000, seed = 13, refresh = 0)
s <- summary(fit)$summary
pars <- c("b[1]", "b[2]", "s2", "rho", "su2")
refs <- c(header, "# parameter mean mcse (b0 b1 s2 rho su2)")
for (k in seq_along(pars)) refs <- c(refs, sprintf("%d %.10g %.10g", k - 1, s[pars[k], "mean"], s[pars[k], "se_mean"]))
writeLines(refs, "rside_chain_refs.txt")
