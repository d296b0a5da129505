# The sleep-deprivation example's printed tables against the same statistics computed in R from
# the run's OUTPOST= data set: N, means, standard deviations and percentiles (type 7), equal-tail
# and HPD intervals (coda), the G matrix and its correlations at the posterior means, and DIC from
# the LogLike column with the deviance at the posterior means. Each printed number must equal R's
# to the digits it shows; the HTML report must show the same cells as the listing.
# Usage: Rscript sleep_posterior.R STATHOST EXAMPLES PROGRAM
suppressPackageStartupMessages(library(coda))
args <- commandArgs(trailingOnly = TRUE)
stathost <- args[1]; examples <- args[2]; program <- args[3]
work <- tempfile("sleep_posterior"); dir.create(work)
on.exit(unlink(work, recursive = TRUE))
html <- file.path(work, "report.html")
listing <- system2(stathost, c("--lib", paste0("ex=", examples), "--work", work, "--html", html, program),
                   stdout = TRUE, stderr = file.path(work, "log.txt"))
log <- readLines(file.path(work, "log.txt"))
if (!any(grepl("return code 0", log))) stop("the step failed:\n", paste(log, collapse = "\n"))

failures <- character(0)
fail <- function(...) failures <<- c(failures, paste0(...))

# A table of the listing: the lines after its title up to the next blank line, cells split at two
# or more blanks.
table_of <- function(title, nth = 1) {
  at <- which(listing == title)
  if (length(at) < nth) { fail("no table ", title); return(NULL) }
  i <- at[nth] + 2
  rows <- list()
  while (i <= length(listing) && nzchar(listing[i])) {
    rows[[length(rows) + 1]] <- strsplit(trimws(listing[i]), " {2,}")[[1]]
    i <- i + 1
  }
  list(head = rows[[1]], rows = rows[-1])
}
half_unit <- function(text) {
  d <- if (grepl("\\.", text) && !grepl("[eE]", text)) nchar(sub(".*\\.", "", text)) else 0
  0.5 * 10^-d
}
# A printed number against R's value, to the digits it shows.
check <- function(what, text, value) {
  printed <- as.numeric(text)
  if (is.na(printed) || abs(printed - value) > half_unit(text) + 1e-9 * abs(value))
    fail(what, ": printed ", text, ", R ", format(value, digits = 12))
}
row_named <- function(t, name) {
  for (r in t$rows) if (r[1] == name) return(r)
  fail("no row ", name); rep(NA_character_, 10)
}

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
for (k in c("NREAD", "NUSED")) check(paste("NObs", k), row_named(nobs, k)[3], nrow(sleep))

# ClassLevels: the subjects in sorted order.
cl <- table_of("Class Level Information")
r <- row_named(cl, "subject")
levels <- sort(unique(sleep$subject))
if (r[2] != as.character(length(levels)) || r[3] != paste(levels, collapse = " "))
  fail("ClassLevels: ", paste(r, collapse = " | "))

# PostSummaries and PostIntervals over the analysis parameters.
params <- c("Intercept" = "Intercept", "days" = "days", "Scale" = "Scale", "Random UN(1,1)" = "Random_UN_1_1",
            "Random UN(2,1)" = "Random_UN_2_1", "Random UN(2,2)" = "Random_UN_2_2")
ps <- table_of("Posterior Summaries")
pi <- table_of("Posterior Intervals")
if (length(ps$rows) != length(params)) fail("PostSummaries has ", length(ps$rows), " rows")
for (p in names(params)) {
  x <- post[[params[[p]]]]
  s <- row_named(ps, p)
  if (s[3] != as.character(length(x))) fail(p, " N ", s[3])
  check(paste(p, "mean"), s[4], mean(x))
  check(paste(p, "sd"), s[5], sd(x))
  q <- quantile(x, c(0.25, 0.5, 0.75), type = 7, names = FALSE)
  for (k in 1:3) check(paste(p, "P", c(25, 50, 75)[k]), s[5 + k], q[k])
  iv <- row_named(pi, p)
  check(paste(p, "alpha"), iv[3], 0.05)
  et <- quantile(x, c(0.025, 0.975), type = 7, names = FALSE)
  check(paste(p, "equal-tail lower"), iv[4], et[1])
  check(paste(p, "equal-tail upper"), iv[5], et[2])
  hpd <- HPDinterval(mcmc(x), prob = 0.95)
  check(paste(p, "HPD lower"), iv[6], hpd[1, "lower"])
  check(paste(p, "HPD upper"), iv[7], hpd[1, "upper"])
}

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
dic <- table_of("Deviance Information Criterion")
dbar <- mean(-2 * post$LogLike)
mu <- m["Intercept"] + m[paste0("Intercept__subject_", sleep$subject)] +
  (m["days"] + m[paste0("days__subject_", sleep$subject)]) * sleep$days
dmean <- -2 * sum(dnorm(sleep$reaction, mu, sqrt(m["Scale"]), log = TRUE))
want <- c(dbar, dmean, dbar - dmean, 2 * dbar - dmean)
for (k in 1:4) check(paste("DIC row", k), dic$rows[[k]][2], want[k])

# The HTML report shows the same cells as the listing.
page <- paste(readLines(html, warn = FALSE), collapse = "\n")
cells_of <- function(title) {
  at <- regexpr(paste0("<h2>", gsub("([()])", "\\\\\\1", title), "</h2>\n<table>"), page, fixed = FALSE)
  if (at < 0) return(NULL)
  rest <- substring(page, at)
  body <- substring(rest, 1, regexpr("</table>", rest, fixed = TRUE))
  rows <- regmatches(body, gregexpr("<tr>.*?</tr>", body, perl = TRUE))[[1]]
  lapply(rows, function(r) {
    cells <- regmatches(r, gregexpr("<t[dh][^>]*>[^<]*</t[dh]>", r, perl = TRUE))[[1]]
    gsub("&amp;", "&", gsub("<[^>]*>", "", cells), fixed = TRUE)
  })
}
for (title in c("Model Information", "Class Level Information", "Number of Observations", "Posterior Summaries",
                "Posterior Intervals", "Estimated G Matrix", "Deviance Information Criterion")) {
  t <- table_of(title)
  h <- cells_of(title)
  if (is.null(h)) { fail("HTML report lacks ", title); next }
  if (!identical(h[-1], t$rows)) fail("HTML ", title, " differs from the listing")
}

if (length(failures)) {
  cat(listing, sep = "\n")
  stop(paste(failures, collapse = "\n"))
}
cat("sleep posterior tables agree with R\n")
