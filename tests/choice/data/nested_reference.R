# A nested logit with alternative constants and its reference estimates.
#   nested_sets.csv        3,000 simulated sets of 4 alternatives in nests {1, 2} and {3, 4}:
#                          utility a_alt + b x (a = 0.5, -0.4, 0.3, 0 for alternatives 1 to 4; b = -1),
#                          nest parameters 0.5 and 0.8
#   nested_reference.csv   maximum likelihood estimates (optim, BFGS from the truth, then Newton
#                          polish) with standard errors from the numerical Hessian, and posterior
#                          means and SDs under KESTRAN's default priors (coefficients N(0, 100),
#                          nest parameters flat on (0, 1) with an exponential tail above 1) by
#                          importance sampling from a t(5) proposal around the MLE
# Run: Rscript nested_reference.R  (R 4.2.2, base packages only)
options(digits = 17)
set.seed(61)
n <- 3000; J <- 4
nest <- c(1, 1, 2, 2)
alt <- rep(1:J, n)
x <- round(rnorm(n * J), 3)
truth <- c(a1 = 0.5, a2 = -0.4, a3 = 0.3, b = -1, l1 = 0.5, l2 = 0.8)

# Choice probabilities of every set (rows: sets, columns: alternatives).
probabilities <- function(th, X) {
  V <- matrix(th[1:3][alt[1:4]], n, J, byrow = TRUE)
  V[, 4] <- 0
  V <- V + th[4] * X
  lam <- th[5:6][nest]
  E <- exp(sweep(V, 2, lam, "/"))
  S1 <- E[, 1] + E[, 2]; S2 <- E[, 3] + E[, 4]
  D <- S1^th[5] + S2^th[6]
  S <- cbind(S1, S1, S2, S2)
  P <- E / S * sweep(S, 2, lam, "^") / D
  P
}
X <- matrix(x, n, J, byrow = TRUE)
P <- probabilities(truth, X)
u <- runif(n)
chosen <- 1 + rowSums(u > t(apply(P, 1, cumsum)))
choice <- as.integer(outer(chosen, 1:J, "=="))
choice <- as.vector(t(matrix(choice, n, J)))
d <- data.frame(set = rep(1:n, each = J), alt = alt, choice = choice, x = x)
write.csv(d, "nested_sets.csv", row.names = FALSE, quote = FALSE)

loglik <- function(th) {
  if (any(th[5:6] <= 0)) return(-Inf)
  P <- probabilities(th, X)
  sum(log(P[cbind(1:n, chosen)]))
}
logprior <- function(th) {
  lp <- sum(dnorm(th[1:4], 0, 10, log = TRUE))
  for (l in th[5:6]) lp <- lp + if (l > 0 && l < 1) log(0.8) else if (l >= 1 && l < 5) log(0.8) - (l - 1) * 4 else -Inf
  lp
}
fit <- optim(truth, function(th) -loglik(th), method = "BFGS", control = list(reltol = 1e-14, maxit = 1000))
th <- fit$par
gradient <- function(th, h = 1e-5) sapply(1:6, function(i) {
  e <- replace(numeric(6), i, h); (loglik(th + e) - loglik(th - e)) / (2 * h) })
hessian <- function(th, h = 1e-4) {
  H <- matrix(0, 6, 6)
  for (i in 1:6) { e <- replace(numeric(6), i, h); H[, i] <- (gradient(th + e) - gradient(th - e)) / (2 * h) }
  (H + t(H)) / 2
}
for (k in 1:5) th <- th - solve(hessian(th), gradient(th))
V <- solve(-hessian(th))
se <- sqrt(diag(V))

# Importance sampling of the posterior from a multivariate t(5) at the MLE with scale 1.2^2 V.
m <- 40000; nu <- 5
R <- chol(1.44 * V)
Z <- matrix(rnorm(m * 6), m) %*% R
w <- sqrt(rchisq(m, nu) / nu)
draws <- sweep(Z / w, 2, th, "+")
logq <- -(nu + 6) / 2 * log(1 + rowSums((Z %*% solve(R))^2) / w^2 / nu)
logp <- apply(draws, 1, function(t) loglik(t) + logprior(t))
lw <- logp - logq
wt <- exp(lw - max(lw)); wt <- wt / sum(wt)
mean_post <- colSums(draws * wt)
sd_post <- sqrt(colSums(sweep(draws, 2, mean_post)^2 * wt))
ess <- 1 / sum(wt^2)
cat("importance ESS", ess, "\n")
out <- data.frame(parameter = c("alt 1", "alt 2", "alt 3", "x", "Lambda 1", "Lambda 2"),
                  mle = sprintf("%.10g", th), se = sprintf("%.6g", se),
                  post_mean = sprintf("%.10g", mean_post), post_sd = sprintf("%.6g", sd_post),
                  post_mean_se = sprintf("%.4g", sqrt(colSums(wt^2 * sweep(draws, 2, mean_post)^2))))
write.csv(out, "nested_reference.csv", row.names = FALSE, quote = FALSE)
print(out)
