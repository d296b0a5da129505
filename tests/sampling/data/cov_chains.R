# Reference posteriors of three covariance models for test_cov_chains.cpp, each sampled by Stan
# under exactly the priors of the module's samplers:
#   A: REPEATED TYPE=AR(1): y = b0 + b1 x + e, e_s ~ N(0, s2 AR1(rho)) over 4 levels, flat priors
#      (s2 > 0, -1 < rho < 1); four subjects lack one level.
#   B: REPEATED TYPE=UN over 3 levels: R ~ IW(6, 6 I), flat coefficients; three subjects lack a level.
#   C: RANDOM intercept and slope with TYPE=CS: u_i ~ N(0, CS(s2, tau)), flat on the positive definite
#      region; residual variance IG(2, 2); flat coefficients.
# Writes cov_chains_<m>.txt (the data rows) and cov_chains_refs.txt (model, parameter, posterior
# mean, its Monte Carlo standard error).
# Run: Rscript cov_chains.R   (R 4.x, rstan 2.21.7; made with the versions printed in the header)
suppressMessages(library(rstan))
rstan_options(boost_lib = "/usr/include")
set.seed(20261217)
header <- sprintf("# cov_chains.R, %s, rstan %s", R.version.string, packageVersion("rstan"))

ar1 <- function(d, s2, rho) s2 * rho^abs(outer(1:d, 1:d, "-"))
make_rep <- function(n, d, R, drop) {
  L <- t(chol(R)); rows <- NULL
  for (s in 1:n) {
    e <- L %*% rnorm(d); x <- round(rnorm(d), 3)
    for (l in 1:d) if (!any(drop[, 1] == s & drop[, 2] == l))
      rows <- rbind(rows, c(s - 1, l - 1, x[l], round(1 + 0.5 * x[l] + e[l], 4)))
  }
  colnames(rows) <- c("subject", "level", "x", "y"); rows
}
A <- make_rep(40, 4, ar1(4, 1.5, 0.6), rbind(c(2, 1), c(9, 4), c(15, 2), c(30, 3)))
B <- make_rep(45, 3, matrix(c(2, .6, .3, .6, 1.5, .4, .3, .4, 1), 3), rbind(c(4, 2), c(11, 1), c(20, 3)))
n <- 30; m <- 5; Crows <- NULL
G <- matrix(c(1.2, 0.5, 0.5, 1.2), 2)
for (i in 1:n) {
  u <- t(chol(G)) %*% rnorm(2)
  for (j in 1:m) { x <- round(rnorm(1), 3)
    Crows <- rbind(Crows, c(i - 1, 0, x, round(2 - x + u[1] + u[2] * x + rnorm(1, 0, 0.8), 4))) }
}
colnames(Crows) <- colnames(A)
for (nm in c("A", "B", "C")) {
  f <- sprintf("cov_chains_%s.txt", nm)
  writeLines(c(header, "# subject level x y"), f)
  write.table(get(ifelse(nm == "C", "Crows", nm)), f, append = TRUE, row.names = FALSE, col.names = FALSE)
}

rep_code <- "
data { int N; int S; int d; int subj[N]; int lev[N]; vector[N] x; vector[N] y; int kind; }
parameters { vector[2] b; real<lower=0> s2; real<lower=-1, upper=1> rho; cov_matrix[kind == 2 ? d : 1] R; }
model {
  matrix[d, d] V;
  if (kind == 1) { for (i in 1:d) for (j in 1:d) V[i, j] = s2 * pow(rho, abs(i - j)); }
  else { V = R; R ~ inv_wishart(d + 3, (d + 3) * diag_matrix(rep_vector(1, d))); }
  { int i = 1;
    while (i <= N) {
      int k = i; int nk; while (k < N && subj[k + 1] == subj[i]) k += 1; nk = k - i + 1;
      { int idx[nk]; vector[nk] r;
        for (t in 1:nk) { idx[t] = lev[i + t - 1] + 1; r[t] = y[i + t - 1] - b[1] - b[2] * x[i + t - 1]; }
        r ~ multi_normal(rep_vector(0, nk), V[idx, idx]); }
      i = k + 1; } }
  // The parameters a model does not use get proper priors of no consequence.
  if (kind == 2) { s2 ~ normal(0, 1); rho ~ uniform(-1, 1); } else { R ~ inv_wishart(3, diag_matrix(rep_vector(1, 1))); }
}"
cs_code <- "
data { int N; int S; vector[N] x; vector[N] y; int subj[N]; }
parameters { vector[2] b; real<lower=0> s2; real<lower=-s2/2> tau; real<lower=0> se2; matrix[S, 2] u; }
model {
  matrix[2, 2] G = [[s2 + tau, tau], [tau, s2 + tau]];
  se2 ~ inv_gamma(2, 2);
  for (i in 1:S) u[i] ~ multi_normal(rep_vector(0, 2), G);
  for (n in 1:N) y[n] ~ normal(b[1] + b[2] * x[n] + u[subj[n] + 1, 1] + u[subj[n] + 1, 2] * x[n], sqrt(se2));
}"
refs <- c(header, "# model parameter mean mcse (model 1 A, 2 B, 3 C; parameters in the order listed)")
fit_rep <- stan_model(model_code = rep_code)
for (kind in 1:2) {
  D <- if (kind == 1) A else B
  d <- if (kind == 1) 4 else 3
  dat <- list(N = nrow(D), S = length(unique(D[, 1])), d = d, subj = D[, 1], lev = D[, 2], x = D[, 3], y = D[, 4], kind = kind)
  init <- function() list(b = c(1, 0.5), s2 = 1, rho = 0, R = diag(if (kind == 2) d else 1))
  fit <- sampling(fit_rep, data = dat, chains = 4, iter = 6000, warmup = 1000, seed = 11, init = init, refresh = 0)
  s <- summary(fit)$summary
  pars <- if (kind == 1) c("b[1]", "b[2]", "s2", "rho") else c("b[1]", "b[2]", "R[1,1]", "R[2,1]", "R[2,2]", "R[3,1]", "R[3,2]", "R[3,3]")
  for (k in seq_along(pars)) refs <- c(refs, sprintf("%d %d %.10g %.10g", kind, k - 1, s[pars[k], "mean"], s[pars[k], "se_mean"]))
}
fit_cs <- stan_model(model_code = cs_code)
dat <- list(N = nrow(Crows), S = n, x = Crows[, 3], y = Crows[, 4], subj = Crows[, 1])
fit <- sampling(fit_cs, data = dat, chains = 4, iter = 6000, warmup = 1000, seed = 11, refresh = 0)
s <- summary(fit)$summary
pars <- c("b[1]", "b[2]", "s2", "tau", "se2")
for (k in seq_along(pars)) refs <- c(refs, sprintf("3 %d %.10g %.10g", k - 1, s[pars[k], "mean"], s[pars[k], "se_mean"]))
writeLines(refs, "cov_chains_refs.txt")
