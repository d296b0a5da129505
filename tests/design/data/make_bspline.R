# B-spline basis references for the ESTIMATE row kernels: cubic B-splines over the knots
# 0 0 0 0 1 2 3 4 4 4 4 (interior knots 1, 2, 3 on [0, 4]) at a few points.
# Made with R 4.2 (r-base-core, package splines): Rscript make_bspline.R
library(splines)
knots <- c(rep(0, 4), 1, 2, 3, rep(4, 4))
x <- c(0, 0.5, 1, 1.75, 2.5, 3.999)
B <- splineDesign(knots, x, ord = 4)
out <- sapply(seq_along(x), function(i) paste(format(c(x[i], B[i, ]), digits = 17), collapse = " "))
writeLines(out, "bspline.csv")
