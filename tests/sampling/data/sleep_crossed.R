# Reference posterior of lme4's sleepstudy with an R side whose subjects cross the RANDOM subjects,
# for the test in test_normal_layouts.cpp, sampled by Stan under exactly the priors the procedure
# takes by default:
#   class Subject grp pos; model Reaction = Days; random intercept / subject=Subject;
#   repeated pos / subject=grp type=cs;
# grp = the subject's index (1..18 in lme4's order) mod 6, pos = the row's number within its grp,
# so each grp holds three subjects' 30 rows:
#   Reaction = b0 + b1 Days + u_Subject + e,  e_grp ~ N(0, s2 I + tau J) over the 30 positions,
#   flat (b0, b1), flat s2 > 0 and tau (on the positive definite region tau > -s2 / 30),
#   u_s ~ N(0, su2), su2 ~ IG(2, 2).
# Under the flat prior tau's posterior has a tail like tau^(-5/2) (six grps, one taken by the
# intercept), so its variance is infinite and no MCSE of its mean can be trusted; the test compares
# lam = log(s2 + 30 tau), the log of the CS block's eigenvalue along the grp mean, whose tail is
# light, and tau's mean is kept for the record only.
# Writes sleep_crossed_D.txt (subject grp pos days reaction; subjects numbered 0..17 in lme4's
# order, grp and pos as the test's data set holds them) and sleep_crossed_refs.txt (parameter,
# posterior mean, its Monte Carlo standard error, Stan's ESS; parameters in the order
# b0 b1 s2 tau su2 lam).
# Run: Rscript sleep_crossed.R   (R 4.x, rstan 2.21.x, lme4; the versions are printed in the header)
suppressMessages({library(rstan); library(lme4)})
rstan_options(boost_lib = "/usr/include")
header <- sprintf("# sleep_crossed.R, %s, rstan %s, lme4 %s", R.version.string, packageVersion("rstan"),
                  packageVersion("lme4"))
d <- sleepstudy
sid <- as.integer(d$Subject)
grp <- sid %% 6
pos <- ave(seq_len(nrow(d)), grp, FUN = seq_along)
writeLines(c(header, "# subject grp pos days reaction"), "sleep_crossed_D.txt")
write.table(cbind(sid - 1, grp, pos, d$Days, d$Reaction), "sleep_crossed_D.txt", append = TRUE,
            row.names = FALSE, col.names = FALSE)
G <- 6; T <- 30
Y <- matrix(NA, G, T); X <- matrix(NA, G, T); S <- matrix(NA_integer_, G, T)
for (i in seq_len(nrow(d))) {
  Y[grp[i] + 1, pos[i]] <- d$Reaction[i]; X[grp[i] + 1, pos[i]] <- d$Days[i]; S[grp[i] + 1, pos[i]] <- sid[i]
}
stopifnot(!anyNA(Y))
code <- "
data { int G; int T; int NS; matrix[G, T] Y; matrix[G, T] X; int S[G, T]; }
parameters { vector[2] b; real<lower=0> s2; real<lower=-s2 / T> tau; real<lower=0> su2; vector[NS] u; }
model {
  matrix[T, T] L = cholesky_decompose(add_diag(rep_matrix(tau, T, T), s2));
  su2 ~ inv_gamma(2, 2);
  u ~ normal(0, sqrt(su2));
  for (g in 1:G) {
    vector[T] mu;
    for (t in 1:T) mu[t] = b[1] + b[2] * X[g, t] + u[S[g, t]];
    Y[g]' ~ multi_normal_cholesky(mu, L);
  }
}
generated quantities { real lam = log(s2 + T * tau); }"
m <- stan_model(model_code = code)
fit <- sampling(m, data = list(G = G, T = T, NS = nlevels(d$Subject), Y = Y, X = X, S = S), chains = 4,
                iter = 12000, warmup = 2000, seed = 11, refresh = 0, control = list(adapt_delta = 0.95))
s <- summary(fit)$summary
pars <- c("b[1]", "b[2]", "s2", "tau", "su2", "lam")
refs <- c(header, "# parameter mean mcse ess (b0 b1 s2 tau su2 lam)")
for (k in seq_along(pars))
  refs <- c(refs, sprintf("%d %.10g %.10g %.1f", k - 1, s[pars[k], "mean"], s[pars[k], "se_mean"], s[pars[k], "n_eff"]))
writeLines(refs, "sleep_crossed_refs.txt")
