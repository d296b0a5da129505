# Moments of Wishart(nu = 6.5, Sigma) draws from R's rWishart, for the Bartlett draw's test: per packed
# element (i, j), j <= i, the sample mean and variance of 400000 draws and their standard errors.
# Made with R 4.x (r-base-core, stats::rWishart): Rscript wishart_moments.R
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(sub("--file=", "", args[grep("--file=", args)]))
set.seed(7)
Sigma <- matrix(c(2, 0.6, 0.3, 0.6, 1, -0.2, 0.3, -0.2, 1.5), 3, 3)
K <- 400000
W <- rWishart(K, 6.5, Sigma)
con <- file(file.path(here, "wishart_moments.txt"), "w")
writeLines(sprintf("# R %s, stats::rWishart, nu = 6.5, %d draws; i j mean se_mean var se_var", getRversion(), K), con)
for (i in 1:3) for (j in 1:i) {
  v <- W[i, j, ]
  m <- mean(v); s2 <- var(v)
  se_var <- sd((v - m)^2) / sqrt(K)
  writeLines(sprintf("%d %d %.10g %.6g %.10g %.6g", i - 1, j - 1, m, sd(v) / sqrt(K), s2, se_var), con)
}
close(con)
