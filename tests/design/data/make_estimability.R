# Estimability references for the ESTIMATE rows: L is estimable when L ginv(X'X) X'X = L.
# Writes estimability.csv: per case, the packed lower triangle of X'X (row by row), then each
# L row with R's verdict (1 = not estimable).
# Made with R 4.2 (r-base-core) and MASS 7.3 (Debian r-cran-mass): Rscript make_estimability.R
library(MASS)
verdict <- function(XtX, L) {
  P <- L %*% ginv(XtX) %*% XtX
  as.integer(max(abs(P - L)) > 1e-8 * max(1, max(abs(L))))
}
packed <- function(A) { v <- c(); for (i in 1:nrow(A)) v <- c(v, A[i, 1:i]); v }
out <- c()
emit <- function(name, X, Ls) {
  XtX <- crossprod(X)
  out <<- c(out, paste("case", name, ncol(X), paste(format(packed(XtX), digits = 17), collapse = " ")))
  for (k in seq_len(nrow(Ls))) {
    L <- Ls[k, , drop = FALSE]
    out <<- c(out, paste("row", verdict(XtX, L), paste(format(L[1, ], digits = 17), collapse = " ")))
  }
}
# One-way: intercept and a CLASS effect of three levels, all three indicator columns.
a <- factor(c(1, 1, 1, 2, 2, 3, 3, 3, 3))
X1 <- cbind(1, model.matrix(~ a - 1))
L1 <- rbind(c(1, 1, 0, 0), c(0, 1, 0, 0), c(0, 1, -1, 0), c(1, 1/3, 1/3, 1/3), c(1, 0, 0, 1), c(0, 0, 0, 1))
emit("oneway", X1, L1)
# Two-way with interaction: B (2 levels), A (3 levels), B*A, unbalanced, cell (B2, A3) empty.
b <- factor(c(1, 1, 1, 1, 1, 1, 2, 2, 2, 2))
a2 <- factor(c(1, 1, 2, 3, 3, 3, 1, 2, 2, 2), levels = 1:3)
ba <- model.matrix(~ b:a2 - 1)
X2 <- cbind(1, model.matrix(~ b - 1), model.matrix(~ a2 - 1), ba[, c("b1:a21", "b1:a22", "b1:a23", "b2:a21", "b2:a22", "b2:a23")])
L2 <- rbind(
  c(1, 1, 0, 1/3, 1/3, 1/3, 1/3, 1/3, 1/3, 0, 0, 0),  # B1 mean over A (all B1 cells present)
  c(1, 0, 1, 1/3, 1/3, 1/3, 0, 0, 0, 1/3, 1/3, 1/3),  # B2 mean over A: needs the empty cell
  c(0, 0, 0, 1, -1, 0, 0.5, -0.5, 0, 0.5, -0.5, 0),  # A1 - A2 averaged over B
  c(0, 0, 0, 1, 0, -1, 0.5, 0, -0.5, 0.5, 0, -0.5),  # A1 - A3 averaged over B: empty cell
  c(0, 0, 0, 1, -1, 0, 1, -1, 0, 0, 0, 0),           # A1 - A2 within B1
  c(1, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0),             # cell mean B1 A1
  c(0, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0),            # B1 - B2 alone
  c(0, 0, 0, 0, 0, 0, 1, -1, 0, -1, 1, 0))           # interaction contrast over present cells
emit("twoway", X2, L2)
writeLines(out, "estimability.csv")
