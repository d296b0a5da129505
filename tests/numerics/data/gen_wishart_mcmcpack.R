# MCMCpack cross-check of wishart.txt (Debian r-base-core 4.2, r-cran-mcmcpack):
#   Rscript tests/numerics/data/gen_wishart_mcmcpack.R tests/numerics/data/wishart.txt \
#     > tests/numerics/data/wishart_mcmcpack.txt
# One line per case of wishart.txt, in order: log(dwish(X, df, S)) or log(diwish(X, nu, S)), or NA
# where MCMCpack refuses the case (it takes no degrees of freedom below the order).
suppressMessages(library(MCMCpack))
args <- commandArgs(trailingOnly = TRUE)
lines <- readLines(args[1])
lines <- lines[!startsWith(lines, "#")]
unpack <- function(v, p) {
  m <- matrix(0, p, p)
  k <- 1
  for (i in 1:p) for (j in 1:i) { m[i, j] <- v[k]; m[j, i] <- v[k]; k <- k + 1 }
  m
}
cat(sprintf("# log densities from MCMCpack %s dwish/diwish for the cases of wishart.txt\n",
            as.character(packageVersion("MCMCpack"))))
for (line in lines) {
  f <- strsplit(line, " ")[[1]]
  kind <- f[1]
  p <- as.integer(f[2])
  df <- as.numeric(f[3])
  len <- p * (p + 1) / 2
  S <- unpack(as.numeric(f[4:(3 + len)]), p)
  X <- unpack(as.numeric(f[(4 + len):(3 + 2 * len)]), p)
  v <- tryCatch(if (kind == "W") dwish(X, df, S) else diwish(X, df, S), error = function(e) NA)
  cat(if (is.na(v)) "NA\n" else sprintf("%.17g\n", log(v)))
}
