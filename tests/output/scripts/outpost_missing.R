# OUTPOST= across BY groups with different numbers of missing responses, checked draw by draw: the
# columns come in their order (BY variable, Iteration, parameters, the union of the groups' imputed
# responses, LogLike, LogPost, the ESTIMATE rows without ExpMean); every ESTIMATE column is its
# linear combination of the parameter columns; an imputed column holds values exactly in the rows
# of the groups that impute that response; LogLike recomputed from each draw (with the draw's
# imputed responses filled in) equals the column; the printed Estimates tables summarise those
# columns; the same seed without LOGPOST and ESTIMATE gives the same draws under the same names.
# Usage: Rscript outpost_missing.R STATHOST DATA PROGRAM
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))), "listing_tables.R"))
args <- commandArgs(trailingOnly = TRUE)
run_program(args[1], args[2], args[3])

d <- read.csv(file.path(args[2], "outpost_missing.csv"))
post <- read.csv(file.path(work, "post.csv"), na.strings = ".")
plain <- read.csv(file.path(work, "plain.csv"), na.strings = ".")
nmc <- 300

# The imputed responses are named by their ordinal in their group, united over the groups.
imputed <- character(0)
for (g in unique(d$g)) imputed <- union(imputed, sprintf("y_%d", which(is.na(d$y[d$g == g]))))
want <- c("g", "Iteration", "Intercept", "x", "Scale", imputed, "LogLike", "LogPost", "e1", "e2")
if (!identical(names(post), want)) fail("OUTPOST= columns: ", paste(names(post), collapse = " "))
if (!identical(names(plain), want[1:(5 + length(imputed))]))
  fail("OUTPOST= columns without LOGPOST and ESTIMATE: ", paste(names(plain), collapse = " "))

close_to <- function(what, a, b, tol = 1e-10) {
  bad <- which(is.na(a) != is.na(b) | abs(a - b) > tol * (1 + abs(b)))
  if (length(bad)) fail(what, ": ", length(bad), " draws differ, first ", bad[1], ": ", a[bad[1]], " vs ", b[bad[1]])
}

for (g in unique(d$g)) {
  dg <- d[d$g == g, ]
  p <- post[post$g == g, ]
  if (nrow(p) != nmc) fail("group ", g, " has ", nrow(p), " rows")
  miss <- which(is.na(dg$y))
  own <- sprintf("y_%d", miss)
  if (!all(c(own, "LogLike", "e1", "e2") %in% names(p))) next
  for (col in imputed) {
    mine <- col %in% own
    if (any(is.na(p[[col]]) == mine)) fail("group ", g, " column ", col, ": ", if (mine) "missing draws" else "values")
  }
  close_to(paste("group", g, "e1"), p$e1, p$Intercept + p$x)
  close_to(paste("group", g, "e2"), p$e2, 2 * p$x)
  ll <- vapply(seq_len(nrow(p)), function(i) {
    y <- dg$y
    y[miss] <- unlist(p[i, own])
    sum(dnorm(y, p$Intercept[i] + p$x[i] * dg$x, sqrt(p$Scale[i]), log = TRUE))
  }, 0)
  close_to(paste("group", g, "LogLike"), p$LogLike, ll)
  if (any(!is.finite(p$LogPost))) fail("group ", g, " LogPost has missing draws")

  # The printed Estimates table of this group.
  est <- table_of("Posterior Summaries of the Estimates", g)
  for (r in est$rows) {
    v <- p[[r[1]]]
    hpd <- HPDinterval(mcmc(v), prob = 0.95)
    check(paste("group", g, r[1], "Mean"), r[2], mean(v))
    check(paste("group", g, r[1], "StdDev"), r[3], sd(v))
    check(paste("group", g, r[1], "HPDLower"), r[4], hpd[1])
    check(paste("group", g, r[1], "HPDUpper"), r[5], hpd[2])
    if (r[1] == "e2") check(paste("group", g, "e2 ExpMean"), r[6], mean(exp(v)))
  }
}
# The same sampler and seed: the plain run's draws are the same, column by column.
for (col in names(plain)) close_to(paste("plain", col), plain[[col]], post[[col]], 0)
finish("OUTPOST= draws check out draw by draw")
