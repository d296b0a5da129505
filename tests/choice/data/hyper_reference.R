# Reference moments of the random-coefficient mean regression draw (p = 2 subject covariates:
# the intercept and z) for fixed subject coefficients B.
#   hyper_moments.csv  mean and SD over 200000 draws of bayesm::rmultireg of Gamma (p x q, row
#                      by row) and Sigma (packed lower triangle), prior Bbar = 0, A = 0.01 I,
#                      nu = q + 3, V = (q + 3) I
# The subjects' z and B follow the formulas below; the test rebuilds them the same way.
# Run: Rscript hyper_reference.R  (R 4.2.2; bayesm 3.1-5)
suppressMessages(library(bayesm))
options(digits = 17)
set.seed(39)
N <- 40; q <- 2; p <- 2
i <- 1:N
z <- ((i * 37) %% 17) / 8 - 1
B <- cbind(0.5 + 0.8 * z + 0.3 * sin(i), -1 - 0.4 * z + 0.5 * cos(1.7 * i))
X <- cbind(1, z)
draws <- 200000
G <- matrix(0, draws, p * q); S <- matrix(0, draws, 3)
for (r in 1:draws) {
  d <- rmultireg(Y = B, X = X, Bbar = matrix(0, p, q), A = 0.01 * diag(p), nu = q + 3, V = (q + 3) * diag(q))
  G[r, ] <- c(t(d$B))
  S[r, ] <- c(d$Sigma[1, 1], d$Sigma[2, 1], d$Sigma[2, 2])
}
all <- cbind(G, S)
out <- data.frame(term = c("g11", "g12", "g21", "g22", "s11", "s21", "s22"),
                  mean = colMeans(all), sd = apply(all, 2, sd))
write.csv(format(out, digits = 17), "hyper_moments.csv", row.names = FALSE, quote = FALSE)
