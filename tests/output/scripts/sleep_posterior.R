# The sleep-deprivation example's printed tables against the same statistics computed in R from
# the run's OUTPOST= data set: N, means, standard deviations and percentiles (type 7), equal-tail
# and HPD intervals (coda), the G matrix and its correlations at the posterior means, and DIC from
# the LogLike column with the deviance at the posterior means. Each printed number must equal R's
# to the digits it shows; the HTML report must show the same cells as the listing.
# Usage: Rscript sleep_posterior.R STATHOST EXAMPLES PROGRAM
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))), "listing_tables.R"))
args <- commandArgs(trailingOnly = TRUE)
run_program(args[1], args[2], args[3])
examples <- args[2]

sleep <- read.csv(file.path(examples, "sleep.csv"))
post <- read.csv(file.path(work, "post.csv"))

# ModelInfo and NObs: the run's settings and the data's size.
info <- table_of("Model Information")
expect_info <- c("Data Set" = "EX.SLEEP", "Response Variable" = "reaction", "Simulation Size" = "4000",
                 "Random Number Seed" = "1", "Sampling Algorithm" = "Conjugate")
for (k in names(expect_info)) {
  r <- row_named(info, k)
  if (!identical(r[2], expect_info[[k]])) fail("ModelInfo ", k, ": ", r[2])
}
nobs <- table_of("Number of Observations")
for (k in c("Number of Observations Read", "Number of Observations Used")) check(paste("NObs", k), row_named(nobs, k)[2], nrow(sleep))

# ClassLevels: the subjects in sorted order.
cl <- table_of("Class Level Information")
r <- row_named(cl, "subject")
levels <- sort(unique(sleep$subject))
if (r[2] != as.character(length(levels)) || r[3] != paste(levels, collapse = " "))
  fail("ClassLevels: ", paste(r, collapse = " | "))

# PostSummaries and PostIntervals over the analysis parameters.
params <- c("Intercept" = "Intercept", "days" = "days", "Scale" = "Scale", "Random UN(1,1)" = "Random_UN_1_1",
            "Random UN(2,1)" = "Random_UN_2_1", "Random UN(2,2)" = "Random_UN_2_2")
check_summaries_and_intervals(params, post)

# G and its correlations at the posterior means of the UN parameters.
m <- colMeans(post)
G <- matrix(c(m["Random_UN_1_1"], m["Random_UN_2_1"], m["Random_UN_2_1"], m["Random_UN_2_2"]), 2)
for (nth in 1:2) {
  g <- table_of("Estimated G Matrix", nth)
  want <- if (nth == 1) G else cov2cor(G)
  if (length(g$rows) != 2) fail("G table ", nth, " has ", length(g$rows), " rows")
  for (i in 1:2) for (j in 1:2) check(sprintf("G%s(%d,%d)", if (nth == 2) "Corr" else "", i, j),
                                      g$rows[[i]][j + 1], want[i, j])
}

# DIC: Dbar from LogLike, D at the posterior means of the coefficients, the subjects' effects and
# the residual variance.
dbar <- mean(-2 * post$LogLike)
mu <- m["Intercept"] + m[paste0("Intercept__subject_", sleep$subject)] +
  (m["days"] + m[paste0("days__subject_", sleep$subject)]) * sleep$days
dmean <- -2 * sum(dnorm(sleep$reaction, mu, sqrt(m["Scale"]), log = TRUE))
check_dic(dbar, dmean)

check_html_matches(c("Model Information", "Class Level Information", "Number of Observations",
                     "Posterior Summaries", "Posterior Intervals", "Estimated G Matrix",
                     "Deviance Information Criterion"))
finish("sleep posterior tables agree with R")
