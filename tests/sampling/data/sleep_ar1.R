# Reference posteriors of lme4's sleepstudy with a REPEATED AR(1) over the ten days, for the test
# in test_normal_rside.cpp, sampled by Stan under exactly the priors the procedure takes by default:
#   class Subject Day; model Reaction = Days; repeated Day / subject=Subject type=ar(1);
# (model 1), and the same with random intercept / subject=Subject (model 2):
#   Reaction = b0 + b1 Days [+ u_s] + e,  e_s ~ N(0, s2 AR1(rho)) over the 10 days,
#   flat (b0, b1), flat s2 > 0 and -1 < rho < 1; model 2: u_s ~ N(0, su2), su2 ~ IG(2, 2)
#   (integrated out here: the subject's covariance is s2 AR1(rho) + su2, the same posterior).
# The residual variance's posterior is wide and skewed (s2 up to about 4200), which a sampler that
# cannot move a variance in the thousands beside a correlation never reaches.
# Writes sleep_ar1_D.txt (subject day reaction, subjects numbered in lme4's order) and
# sleep_ar1_refs.txt (model, parameter, posterior mean, its Monte Carlo standard error; parameters
# in the order b0 b1 s2 rho [su2]).
# Run: Rscript sleep_ar1.R   (R 4.x, rstan 2.21.x, lme4; the versions are printed in the header)
suppressMessages({library(rstan); library(lme4)})
rstan_options(boost_lib = "/usr/include")
header <- sprintf("# sleep_ar1.R, %s, rstan %s, lme4 %s", R.version.string, packageVersion("rstan"),
                  packageVersion("lme4"))
d <- sleepstudy
S <- nlevels(d$Subject); T <- 10
sid <- as.integer(d$Subject); lev <- d$Days + 1
writeLines(c(header, "# subject day reaction"), "sleep_ar1_D.txt")
write.table(cbind(sid - 1, d$Days, d$Reaction), "sleep_ar1_D.txt", append = TRUE, row.names = FALSE,
            col.names = FALSE)
Y <- matrix(NA, S, T); X <- matrix(NA, S, T)
for (i in seq_len(nrow(d))) { Y[sid[i], lev[i]] <- d$Reaction[i]; X[sid[i], lev[i]] <- d$Days[i] }
code <- "
data { int S; int T; matrix[S, T] Y; matrix[S, T] X; int with_u; }
parameters { vector[2] b; real<lower=0> s2; real<lower=-1, upper=1> rho; real<lower=0> su2; }
model {
  matrix[T, T] V;
  for (i in 1:T) for (j in 1:T) V[i, j] = s2 * pow(rho, abs(i - j)) + (with_u ? su2 : 0);
  // Without the random intercept su2 is not in the model: a proper prior keeps it harmless.
  if (with_u) su2 ~ inv_gamma(2, 2); else su2 ~ exponential(1);
  { matrix[T, T] L = cholesky_decompose(V);
    for (s in 1:S) Y[s]' ~ multi_normal_cholesky(b[1] + b[2] * X[s]', L); }
}"
m <- stan_model(model_code = code)
refs <- c(header, "# model parameter mean mcse (b0 b1 s2 rho su2)")
for (w in 0:1) {
  fit <- sampling(m, data = list(S = S, T = T, Y = Y, X = X, with_u = w), chains = 4, iter = 6000,
                  warmup = 1000, seed = 11, refresh = 0)
  s <- summary(fit)$summary
  pars <- c("b[1]", "b[2]", "s2", "rho", if (w == 1) "su2")
  for (k in seq_along(pars))
    refs <- c(refs, sprintf("%d %d %.10g %.10g", w + 1, k - 1, s[pars[k], "mean"], s[pars[k], "se_mean"]))
}
writeLines(refs, "sleep_ar1_refs.txt")
