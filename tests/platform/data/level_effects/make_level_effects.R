# Design columns of member, collection and lag effects on data.csv, built by hand in R as the
# model matrices of the effects; a row that is missing is written as NA.
#   Rscript make_level_effects.R   (in this folder)
d <- read.csv("data.csv", na.strings = "", stringsAsFactors = FALSE)
n <- nrow(d)
indicators <- function(v, levels) {
  m <- matrix(0, length(v), length(levels))
  for (i in seq_along(v)) if (!is.na(v[i])) m[i, match(v[i], levels)] <- 1
  m
}
out <- function(m, file) write.table(m, file, sep = ",", row.names = FALSE, col.names = FALSE, na = "NA")

# Members A and B over the union of their levels, weighted by w1 and w2; the standardised form
# divides each row by its weights' sum; without weights and with empty rows refused.
lev <- sort(unique(c(d$A, d$B)))
wa <- indicators(d$A, lev) * d$w1
wb <- indicators(d$B, lev) * d$w2
mm <- wa + wb
out(mm, "members_weighted.csv")
total <- ifelse(is.na(d$A), 0, d$w1) + ifelse(is.na(d$B), 0, d$w2)
out(mm / ifelse(total == 0, 1, total), "members_std.csv")
plain <- indicators(d$A, lev) + indicators(d$B, lev)
plain[is.na(d$A) & is.na(d$B), ] <- NA
out(plain, "members_noempty.csv")

# Collection of A and x: A's indicators, then x.
col <- cbind(indicators(d$A, sort(unique(na.omit(d$A)))), d$x)
col[is.na(d$A) | is.na(d$x), ] <- NA
out(col, "collection.csv")

# Lag of A within id ordered by t: the mean over the same id's rows at the count periods before
# (times z when given) of A's indicator rows, skipping rows whose A (or z) is missing.
lag_of <- function(count, extra) {
  levA <- sort(unique(na.omit(d$A)))
  period <- match(d$t, sort(unique(d$t)))
  m <- matrix(0, n, length(levA))
  for (i in seq_len(n)) {
    j <- which(d$id == d$id[i] & period < period[i] & period >= period[i] - count & !is.na(d$A))
    if (!is.null(extra)) j <- j[!is.na(extra[j])]
    if (length(j) == 0) next
    w <- if (is.null(extra)) rep(1, length(j)) else extra[j]
    m[i, ] <- colSums(indicators(d$A[j], levA) * w) / length(j)
  }
  m
}
out(lag_of(1, NULL), "lag1.csv")
out(lag_of(2, d$z), "lag2_extra.csv")

# Least-squares starts of three models on these columns, one line each: y on the standardised
# members (no intercept), on the collection (no intercept), and on the intercept and the lag of
# count 2 with z.
std <- mm / ifelse(total == 0, 1, total)
lag2 <- lag_of(2, d$z)
starts <- list(coef(lm(d$y ~ std - 1)), coef(lm(d$y ~ col - 1)), coef(lm(d$y ~ lag2)))
writeLines(sapply(starts, function(b) paste(sprintf("%.15g", b), collapse = " ")), "lm_starts.txt")
