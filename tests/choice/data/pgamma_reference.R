# Reference values of the gamma distribution function for the choice stream's gamma tests.
# Made with R 4.2.2 (base stats::pgamma), run from this folder: Rscript pgamma_reference.R
shapes <- c(0.3, 1, 2.5, 50)
probs <- c(0.001, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99, 0.999)
rows <- do.call(rbind, lapply(shapes, function(a) {
  x <- qgamma(probs, shape = a)
  data.frame(shape = a, x = x, p = pgamma(x, shape = a))
}))
# Points off the quantile grid too, in both tails.
extra <- expand.grid(shape = shapes, x = c(1e-4, 0.05, 3, 30, 70))
extra$p <- pgamma(extra$x, shape = extra$shape)
rows <- rbind(rows, extra)
write.csv(format(rows, digits = 17), "pgamma_reference.csv", row.names = FALSE, quote = FALSE)
