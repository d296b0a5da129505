# Reference moments of RESTRICTed logit posteriors: restrict_sets.csv (300 choice sets of 3
# alternatives, price and a three-level brand, simulated), a long bayesm::rmnlIndepMetrop chain of
# the unrestricted posterior under N(0, 100 I), and each restriction's truncated posterior by
# rejection: the draws that satisfy it. restrict_posterior.csv holds per restriction and
# coefficient the mean, the SD and the MCSE of the mean (sd / sqrt(effective size of the kept
# draws)). Coefficients: price, brand A, brand B (brand C the reference level).
# Run: Rscript restrict_reference.R  (R 4.2.2; bayesm 3.1-5, coda 0.19-4)
suppressMessages({library(bayesm); library(coda)})
set.seed(49)
S <- 300; J <- 3
d <- data.frame(set = rep(1:S, each = J), brand = rep(c("A", "B", "C"), S))
d$price <- round(runif(nrow(d), 1, 3), 2)
u <- -0.6 * d$price + c(A = 0.3, B = 0.2, C = 0)[d$brand] - log(-log(runif(nrow(d))))
d$choice <- as.integer(ave(u, d$set, FUN = function(v) seq_along(v) == which.max(v)))
write.csv(d[, c("set", "brand", "price", "choice")], "restrict_sets.csv", row.names = FALSE, quote = FALSE)

X <- cbind(price = d$price, brandA = as.numeric(d$brand == "A"), brandB = as.numeric(d$brand == "B"))
y <- sapply(split(d$choice, d$set), which.max)
fit <- rmnlIndepMetrop(Data = list(p = J, y = y, X = X), Prior = list(A = diag(0.01, 3), betabar = rep(0, 3)),
                       Mcmc = list(R = 400000, nu = 6, keep = 1, nprint = 0))
b <- fit$betadraw[-(1:5000), ]
m <- colMeans(b)
cat("unrestricted means", m, "\n")
# Cuts through the bulk of the unrestricted posterior, so each keeps a fair share of the draws.
restrictions <- list(
  upper = b[, 1] < round(m[1], 1),
  interval = b[, 2] > round(m[2], 1) - 0.1 & b[, 2] < round(m[2], 1) + 0.1,
  ordering = b[, 3] > b[, 2])
out <- NULL
for (r in names(restrictions)) {
  keep <- b[restrictions[[r]], ]
  cat(r, "keeps", mean(restrictions[[r]]), "\n")
  for (k in 1:3)
    out <- rbind(out, data.frame(restriction = r, term = k, mean = mean(keep[, k]), sd = sd(keep[, k]),
                                 mcse = sd(keep[, k]) / sqrt(effectiveSize(mcmc(keep[, k])))))
}
write.csv(format(out, digits = 10), "restrict_posterior.csv", row.names = FALSE, quote = FALSE)
cat("cuts", round(m[1], 1), round(m[2], 1) - 0.1, round(m[2], 1) + 0.1, "\n")
