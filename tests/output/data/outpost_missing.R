# Three BY groups of a straight line with 3, 2 and 0 missing responses (the first two groups share
# the ordinal of one), for the OUTPOST= check of the imputed-response columns.
# Run from this folder: Rscript outpost_missing.R
set.seed(3)
g <- rep(1:3, each = 8)
x <- round(runif(24, 0, 2), 3)
y <- round(1 + 0.5 * x + rnorm(24, 0, 0.4), 3)
y[c(2, 5, 7, 10, 11)] <- NA
write.csv(data.frame(g = g, x = x, y = y), "outpost_missing.csv", row.names = FALSE, na = "", quote = FALSE)
