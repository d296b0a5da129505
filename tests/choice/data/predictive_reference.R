# Predictive probabilities of the COVARIATES= choice sets, computed from OUTPOST draws: for every
# draw, the multinomial logit probabilities of each set of consecutive NALTERNATIVE rows, the
# utilities from the draw's coefficients (brand A and B against the reference C, price); for the
# mixed logit the subject's price deviation price_id_<id> is added to the price coefficient.
# Writes a header, one row per draw (BY value, Iteration, Prob_s_a) and a last row per group of
# the means.
# The draws, predcov_outpost_pin.csv and predmix_outpost_pin.csv, were recorded from our own sampler's
# OUTPOST= data sets: pins that serve as the common input of both sides, not references.
# Run from tests/choice/data: Rscript predictive_reference.R
probabilities <- function(draw, new, mixed) {
  out <- numeric(0)
  for (s in seq_len(nrow(new) / 3)) {
    rows <- new[(3 * s - 2):(3 * s), ]
    slope <- draw[["price"]] + if (mixed) unlist(draw[paste0("price_id_", rows$id)]) else 0
    u <- (rows$brand == "A") * draw[["brand_A"]] + (rows$brand == "B") * draw[["brand_B"]] + slope * rows$price
    out <- c(out, exp(u) / sum(exp(u)))
  }
  out
}
reference <- function(outpost, new, mixed, file) {
  post <- read.csv(outpost)
  covariates <- read.csv(new, stringsAsFactors = FALSE)
  if (!"g" %in% names(post)) post$g <- 1
  if (!"g" %in% names(covariates)) covariates$g <- 1
  sets <- nrow(covariates[covariates$g == covariates$g[1], ]) / 3
  lines <- paste(c("g", "Iteration", paste0("Prob_", rep(seq_len(sets), each = 3), "_", 1:3)), collapse = ",")
  for (g in unique(post$g)) {
    draws <- post[post$g == g, ]
    rows <- covariates[covariates$g == g, ]
    p <- t(sapply(seq_len(nrow(draws)), function(i) probabilities(as.list(draws[i, ]), rows, mixed)))
    for (i in seq_len(nrow(draws)))
      lines <- c(lines, paste(c(g, draws$Iteration[i], sprintf("%.17g", p[i, ])), collapse = ","))
    lines <- c(lines, paste(c(g, "mean", sprintf("%.17g", colMeans(p))), collapse = ","))
  }
  writeLines(lines, file)
}
reference("predcov_outpost_pin.csv", "predcov_new.csv", FALSE, "predcov_reference.csv")
reference("predmix_outpost_pin.csv", "predmix_new.csv", TRUE, "predmix_reference.csv")
