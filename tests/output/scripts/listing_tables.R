# Helpers of the checks that compare a run's printed tables with R: the run, the listing's tables,
# printed numbers to the digits they show, and the HTML report's cells.
suppressPackageStartupMessages(library(coda))

# Runs PROGRAM with library EX = the examples folder and an HTML report; sets `work` (its WORK
# library), `html` and `listing` (the listing's lines). Stops unless the step ends with code 0.
run_program <- function(stathost, examples, program) {
  work <<- tempfile("posterior_check"); dir.create(work)
  html <<- file.path(work, "report.html")
  listing <<- system2(stathost, c("--lib", paste0("ex=", examples), "--work", work, "--html", html, program),
                      stdout = TRUE, stderr = file.path(work, "log.txt"))
  log <- readLines(file.path(work, "log.txt"))
  if (!any(grepl("return code 0", log))) stop("the step failed:\n", paste(log, collapse = "\n"))
}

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

# PostSummaries (N, mean, SD, type-7 quartiles) and PostIntervals (equal-tail and coda's HPD at
# alpha 0.05) of each printed parameter name against its column of the posterior sample.
check_summaries_and_intervals <- function(params, post) {
  ps <- table_of("Posterior Summaries")
  pi <- table_of("Posterior Intervals")
  if (length(ps$rows) != length(params)) fail("PostSummaries has ", length(ps$rows), " rows")
  for (p in names(params)) {
    x <- post[[params[[p]]]]
    s <- row_named(ps, p)
    if (s[2] != as.character(length(x))) fail(p, " N ", s[2])
    check(paste(p, "mean"), s[3], mean(x))
    check(paste(p, "sd"), s[4], sd(x))
    q <- quantile(x, c(0.25, 0.5, 0.75), type = 7, names = FALSE)
    for (k in 1:3) check(paste(p, "P", c(25, 50, 75)[k]), s[4 + k], q[k])
    iv <- row_named(pi, p)
    check(paste(p, "alpha"), iv[2], 0.05)
    et <- quantile(x, c(0.025, 0.975), type = 7, names = FALSE)
    check(paste(p, "equal-tail lower"), iv[3], et[1])
    check(paste(p, "equal-tail upper"), iv[4], et[2])
    hpd <- HPDinterval(mcmc(x), prob = 0.95)
    check(paste(p, "HPD lower"), iv[5], hpd[1, "lower"])
    check(paste(p, "HPD upper"), iv[6], hpd[1, "upper"])
  }
}

# The DIC table's four rows from Dbar and the deviance at the posterior means.
check_dic <- function(dbar, dmean) {
  dic <- table_of("Deviance Information Criterion")
  want <- c(dbar, dmean, dbar - dmean, 2 * dbar - dmean)
  for (k in 1:4) check(paste("DIC row", k), dic$rows[[k]][2], want[k])
}

# The cells of a table in the HTML report (NULL when it has none).
cells_of <- function(title) {
  page <- paste(readLines(html, warn = FALSE), collapse = "\n")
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

# The HTML report shows the same cells as the listing for each of these tables.
check_html_matches <- function(titles) {
  for (title in titles) {
    t <- table_of(title)
    h <- cells_of(title)
    if (is.null(h)) { fail("HTML report lacks ", title); next }
    if (!identical(h[-1], t$rows)) fail("HTML ", title, " differs from the listing")
  }
}

# Prints the listing and stops with every failure, or says `message`.
finish <- function(message) {
  if (length(failures)) {
    cat(listing, sep = "\n")
    stop(paste(failures, collapse = "\n"))
  }
  cat(message, "\n", sep = "")
}
