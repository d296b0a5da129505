# The Hamiltonian baseline of zyl_bench_generalized_steps: the same binomial random-intercept model
# (10^5 simulated rows, 10^3 subjects, intercept -0.5, slope 0.8, intercept sd 0.7) under the same
# priors (flat fixed effects, variance IG(2, 2)) in rstan; prints the effective sample size per
# second of sampling of the slowest of the intercept, the slope and the variance.
# Run: Rscript bench/rstan_random_intercept.R [iterations]
suppressMessages(library(rstan))
rstan_options(boost_lib = "/usr/include")
args <- commandArgs(TRUE)
iter <- if (length(args)) as.integer(args[1]) else 400
set.seed(7)
S <- 1000; N <- 100000
subj <- (0:(N - 1)) %% S + 1; x <- round(runif(N, -1, 1), 3); u <- rnorm(S, 0, 0.7)
y <- rbinom(N, 1, plogis(-0.5 + 0.8 * x + u[subj]))
code <- "
data { int N; int S; int subj[N]; vector[N] x; int y[N]; }
parameters { real b0; real b1; real<lower=0> v; vector[S] u; }
model { v ~ inv_gamma(2, 2); u ~ normal(0, sqrt(v)); y ~ bernoulli_logit(b0 + b1 * x + u[subj]); }"
sm <- stan_model(model_code = code)
f <- sampling(sm, data = list(N = N, S = S, subj = subj, x = x, y = y), chains = 1, iter = iter,
              warmup = iter / 2, seed = 3, refresh = 0)
t <- get_elapsed_time(f)[1, "sample"]
ess <- summary(f, pars = c("b0", "b1", "v"))$summary[, "n_eff"]
cat(sprintf("rstan %s: %d kept draws in %.1f s of sampling; slowest ESS %.0f, %.1f per second\n",
            packageVersion("rstan"), iter / 2, t, min(ess), min(ess) / t))
