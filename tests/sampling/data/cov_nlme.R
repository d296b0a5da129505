# AR(1) and compound-symmetry block matrices from nlme's correlation structures, for the
# covariance-structure tests. Run: Rscript cov_nlme.R > cov_nlme.txt
# Each line: type q theta0 theta1 then the packed lower triangle of V (row by row).
#   type 4: AR(1) with sigma^2 = theta0, rho = theta1:  V = sigma^2 corAR1(rho)
#   type 2: CS with sigma^2 = theta0, tau = theta1:     V = (sigma^2 + tau) corCompSymm(tau / (sigma^2 + tau))
suppressMessages(library(nlme))
cat(sprintf("# %s, nlme %s\n", R.version.string, packageVersion("nlme")))
packed <- function(V) { q <- nrow(V); unlist(lapply(seq_len(q), function(i) V[i, 1:i])) }
emit <- function(type, q, th, V) {
  cat(type, q, sprintf("%.17g", th), sprintf("%.17g", packed(V)), "\n")
}
block <- function(cs, q) {
  d <- data.frame(t = seq_len(q), g = factor(rep(1, q)))
  corMatrix(Initialize(cs, data = d))
}
for (q in c(1, 2, 3, 5, 7)) {
  for (th in list(c(2.5, 0.6), c(0.7, -0.45), c(1.3, 0.95))) {
    R <- block(corAR1(th[2], form = ~ t | g), q)
    if (is.list(R)) R <- R[[1]]
    emit(4, q, th, th[1] * R)
  }
  if (q > 1) for (th in list(c(2.5, 0.6), c(0.7, 0.2), c(1.3, -0.1))) {
    v <- th[1] + th[2]
    R <- block(corCompSymm(th[2] / v, form = ~ 1 | g), q)
    if (is.list(R)) R <- R[[1]]
    emit(2, q, th, v * R)
  }
}
