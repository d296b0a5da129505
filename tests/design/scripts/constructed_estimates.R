# ESTIMATE rows at a point of a constructed effect against R: each row's L (DEBUG=PAR) must equal the
# basis row a data row with that value carries, computed here independently (splines::bs and
# splineDesign for B-splines, the truncated power and natural cubic terms from their definitions,
# checked to span splines::ns, standardised polynomial terms), and each printed estimate must equal
# the fitted mean at that point over the run's OUTPOST= draws.
# Usage: Rscript constructed_estimates.R STATHOST DATA PROGRAM
suppressPackageStartupMessages(library(splines))
args <- commandArgs(trailingOnly = TRUE)
work <- tempfile("constructed_check"); dir.create(work)
listing <- system2(args[1], c("--set", "OPTION.DEBUG=PAR", "--lib", paste0("ex=", args[2]), "--work", work, args[3]),
                   stdout = TRUE, stderr = file.path(work, "log.txt"))
log <- readLines(file.path(work, "log.txt"))
if (sum(grepl("return code 0", log)) < 1) stop("the run failed:\n", paste(log, collapse = "\n"))
curve <- read.csv(file.path(args[2], "curve.csv"))
x <- curve$x

failures <- character(0)
fail <- function(...) failures <<- c(failures, paste0(...))

# The L row and verdict of an ESTIMATE label, from the DEBUG=PAR lines.
lrow <- function(label) {
  line <- grep(paste0("PAR: ESTIMATE ", label, ": "), log, fixed = TRUE, value = TRUE)
  if (length(line) != 1) { fail("no L row for ", label); return(list(verdict = NA, L = NA)) }
  list(verdict = sub(".*: ([a-z -]+); L = .*", "\\1", line),
       L = as.numeric(strsplit(sub(".*; L = ", "", line), " ")[[1]]))
}
close_to <- function(a, b, tol = 1e-8) length(a) == length(b) && all(abs(a - b) <= tol * pmax(1, abs(b)))

# The printed estimate of a label: its row of the Estimates table of the listing.
printed_estimate <- function(label) {
  at <- grep(paste0("^ *", label, "  "), listing)
  if (length(at) < 1) { fail("no printed estimate for ", label); return(NA_character_) }
  strsplit(trimws(listing[at[length(at)]]), " {2,}")[[1]][2]
}
half_unit <- function(text) {
  d <- if (grepl("\\.", text) && !grepl("[eE]", text)) nchar(sub(".*\\.", "", text)) else 0
  0.5 * 10^-d
}

# One point: the L row equals R's basis row, and the printed estimate the mean of the fitted value
# at the point over the step's draws (the first columns of the sample are the coefficients).
check_point <- function(label, want, step) {
  r <- lrow(label)
  if (!identical(r$verdict, "estimable")) fail(label, ": ", r$verdict)
  if (!close_to(r$L, want)) fail(label, ": L = ", paste(r$L, collapse = " "), ", R ", paste(format(want, digits = 10), collapse = " "))
  post <- read.csv(file.path(work, paste0("post", step, ".csv")), check.names = FALSE)
  beta <- as.matrix(post[, seq_along(want) + 1])
  fitted <- mean(beta %*% want)
  text <- printed_estimate(label)
  printed <- as.numeric(text)
  if (is.na(printed) || abs(printed - fitted) > half_unit(text) + 1e-9 * abs(fitted))
    fail(label, ": printed ", text, ", fitted mean over the draws ", format(fitted, digits = 12))
  column <- gsub("[^A-Za-z0-9]", "_", label)
  if (!isTRUE(all.equal(mean(post[[column]]), fitted, tolerance = 1e-9)))
    fail(label, ": OUTPOST column mean ", mean(post[[column]]), ", fitted ", fitted)
}

# Cubic B-spline with interior knots 2.5 5 7.5, boundaries at the data's ends (R's bs with the
# intercept column).
bsrow <- function(at) as.vector(bs(at, knots = c(2.5, 5, 7.5), Boundary.knots = range(x), intercept = TRUE))
check_point("bs at 2", bsrow(2), 1)
check_point("bs at 6.3", bsrow(6.3), 1)
# Past the data's maximum a data row would carry the basis at the end.
check_point("bs at 10", bsrow(max(x)), 1)
r <- lrow("bs two numbers")
if (!close_to(r$L, c(1, 2, rep(0, 5)))) fail("bs two numbers: L = ", paste(r$L, collapse = " "))
if (!any(grepl("The effect bs takes a single value", log, fixed = TRUE))) fail("no message for two numbers")
r <- lrow("bs no number")
if (identical(r$verdict, "estimable")) fail("bs no number is estimable")

# Truncated power basis of degree 2: 1, x, x^2, (x - 3)^2_+, (x - 6)^2_+.
tprow <- function(at) c(1, at, at^2, pmax(at - 3, 0)^2, pmax(at - 6, 0)^2)
check_point("tp at 4.5", tprow(4.5), 2)
check_point("tp at 8", tprow(8), 2)

# Natural cubic terms over knots 1 4 7 9.5: 1, x, and for j = 1, 2
# ((x - k_j)^3_+ - (x - k_4)^3_+) / (k_4 - k_j) - ((x - k_3)^3_+ - (x - k_4)^3_+) / (k_4 - k_3).
K <- c(1, 4, 7, 9.5)
p3 <- function(v) pmax(v, 0)^3
d <- function(at, j) (p3(at - K[j]) - p3(at - K[4])) / (K[4] - K[j])
nsrow <- function(at) cbind(1, at, d(at, 1) - d(at, 3), d(at, 2) - d(at, 3))
# They span the natural cubic splines of R's ns with the same knots.
N <- ns(x, knots = c(4, 7), Boundary.knots = c(1, 9.5), intercept = TRUE)
if (max(abs(resid(lm(N ~ nsrow(x) - 1)))) > 1e-8) fail("the natural terms do not span ns()")
for (at in c(0.5, 5.5, 9.8)) check_point(paste("ns at", at), as.vector(nsrow(at)), 3)

# Cubic polynomial standardised by the data's mean and standard deviation, after the intercept.
z <- (4 - mean(x)) / sd(x)
check_point("poly at 4", c(1, z, z^2, z^3), 4)
# Quadratic, centred only, in one effect record.
z <- 7 - mean(x)
check_point("q at 7", c(1, z, z^2), 5)
# Quadratic B-spline split into one effect per column.
check_point("sc at 3", as.vector(bs(3, degree = 2, knots = 5, Boundary.knots = range(x), intercept = TRUE)), 6)

# The random part evaluates the same basis, for the second subject only.
line <- grep("PAR: ESTIMATE sr random: ", log, fixed = TRUE, value = TRUE)
parts <- strsplit(sub(".*; L = ", "", line), " | ", fixed = TRUE)[[1]]
b <- as.vector(bs(3, degree = 2, knots = 5, Boundary.knots = range(x), intercept = TRUE))
if (length(parts) != 2 || !close_to(as.numeric(strsplit(parts[1], " ")[[1]]), b) ||
    !close_to(as.numeric(strsplit(parts[2], " ")[[1]]), c(0 * b, b)))
  fail("sr random: ", line)

if (length(failures)) {
  cat(failures, sep = "\n")
  quit(status = 1)
}
cat("constructed-effect estimates agree with R\n")
