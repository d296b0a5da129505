# The snack-choice logit's printed tables against the same statistics computed in R from the
# run's OUTPOST= data set: N, means, standard deviations and type-7 quartiles, equal-tail and HPD
# intervals (coda), and DIC from the LogLike column with the deviance at the posterior means
# (brand C the reference level). Each printed number must equal R's to the digits it shows; the
# HTML report must show the same cells as the listing.
# Usage: Rscript snacks_posterior.R STATHOST EXAMPLES PROGRAM HELPERS_DIR
args <- commandArgs(trailingOnly = TRUE)
source(file.path(args[4], "listing_tables.R"))
run_program(args[1], args[2], args[3])

snacks <- read.csv(file.path(args[2], "snacks.csv"))
post <- read.csv(file.path(work, "post.csv"))
check_summaries_and_intervals(c("price" = "price", "brand A" = "brand_A", "brand B" = "brand_B"), post)

# Dbar from LogLike; D at the means from each set's logit probability of its chosen alternative.
m <- colMeans(post)
u <- m["price"] * snacks$price + ifelse(snacks$brand == "A", m["brand_A"], 0) +
  ifelse(snacks$brand == "B", m["brand_B"], 0)
log_p <- u - ave(u, snacks$set, FUN = function(v) log(sum(exp(v))))
check_dic(mean(-2 * post$LogLike), -2 * sum(log_p[snacks$choice == 1]))

check_html_matches(c("Posterior Summaries", "Posterior Intervals", "Deviance Information Criterion"))
finish("snack posterior tables agree with R")
