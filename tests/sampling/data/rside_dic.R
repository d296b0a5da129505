# The DIC identities of a REPEATED model from its OUTPOST= data set, computed here with mvtnorm:
#   Dbar = -2 x mean(LogLike) over the kept draws;
#   D(theta-bar) = -2 sum over subjects of log dmvnorm(r_s; 0, R at the subject's levels), with the
#   residuals r_s = y - x'b - u_s and R built from the posterior means (AR(1): s2 rho^|i-j|; UN: the
#   posterior means of its elements).
# Usage: Rscript rside_dic.R DATA.csv OUTPOST.csv ar1|un
# The data set has columns s, t (levels 0 .. d-1), x, y; OUTPOST= holds Intercept, x, the R-side
# parameters, optionally Random_Var and Intercept__s_<k>, and LogLike. Prints Dbar and D(theta-bar).
suppressMessages(library(mvtnorm))
a <- commandArgs(trailingOnly = TRUE)
d <- read.csv(a[1]); p <- read.csv(a[2]); type <- a[3]
m <- colMeans(p)
dim <- max(d$t) + 1
R <- if (type == "ar1") {
  m[["Residual_Var"]] * m[["Residual_AR_1"]]^abs(outer(1:dim, 1:dim, "-"))
} else {
  M <- matrix(0, dim, dim)
  for (i in 1:dim) for (j in 1:i) M[i, j] <- M[j, i] <- m[[sprintf("Residual_UN_%d_%d", i, j)]]
  M
}
u <- function(s) { k <- sprintf("Intercept__s_%d", s); if (k %in% names(m)) m[[k]] else 0 }
ll <- 0
for (s in unique(d$s)) {
  rows <- d[d$s == s, ]
  r <- rows$y - m[["Intercept"]] - m[["x"]] * rows$x - u(s)
  lev <- rows$t + 1
  ll <- ll + dmvnorm(r, sigma = R[lev, lev, drop = FALSE], log = TRUE)
}
cat(sprintf("Dbar %.10g\nDmean %.10g\n", -2 * mean(p$LogLike), -2 * ll))
