# Makes the conjoint-style choice data conjoint.csv (subjects x tasks x 3 profiles + a "none"
# alternative) and the tallies its choice summary and NObs must show, conjoint_tallies.csv.
# Run: Rscript conjoint.R   (R 4.2.2, base packages only)
set.seed(20261217)
subjects <- 40; tasks <- 6; alts <- 4
rows <- list()
for (s in 1:subjects) for (t in 1:tasks) {
  set <- (s - 1) * tasks + t
  brand <- c(sample(c("A", "B", "C"), 3, replace = TRUE), "none")
  price <- c(sample(c(1.5, 2, 2.5, 3), 3, replace = TRUE), 0)
  none <- c(0, 0, 0, 1)
  u <- ifelse(brand == "A", 0.6, ifelse(brand == "B", 0.2, 0)) - 0.8 * price + 0.3 * none - log(-log(runif(alts)))
  choice <- as.integer(seq_len(alts) == which.max(u))
  rows[[length(rows) + 1]] <- data.frame(subj = s, task = t, set = set, alt = 1:alts, brand = brand,
                                         price = price, none = none, choice = choice)
}
d <- do.call(rbind, rows)
# Faults of real survey files: a few tasks answered with no choice or two, and missing prices.
nochoice <- c(7, 55, 130); d$choice[d$set %in% nochoice] <- 0
double <- c(20, 201); d$choice[d$set %in% double & d$alt %in% c(1, 2)] <- 1; d$choice[d$set %in% double & d$alt > 2] <- 0
missing_price <- c(88, 99); d$price[d$set %in% missing_price & d$alt == 2] <- NA
write.csv(d, "conjoint.csv", row.names = FALSE, na = ".", quote = FALSE)

# Patterns: (set size, number chosen) over every set, in ascending key order.
size <- tapply(d$choice, d$set, length)
chosen <- tapply(d$choice, d$set, sum)
pat <- aggregate(list(ChoiceSets = rep(1, length(size))), list(Total = size, ChosenAlter = chosen), sum)
pat <- pat[order(pat$Total, pat$ChosenAlter), ]
pat$NotChosen <- pat$Total - pat$ChosenAlter
pat$Pattern <- seq_len(nrow(pat))
# Usable sets: one choice and no missing price.
has_missing <- tapply(is.na(d$price), d$set, any)
usable <- names(size)[chosen == 1 & !has_missing]
out <- rbind(
  data.frame(what = "pattern", a = pat$Pattern, b = pat$ChoiceSets, c = pat$Total, d = pat$ChosenAlter, e = pat$NotChosen),
  data.frame(what = "nobs", a = nrow(d), b = sum(d$set %in% as.integer(usable)), c = length(usable), d = 0, e = 0))
write.csv(out, "conjoint_tallies.csv", row.names = FALSE, quote = FALSE)
