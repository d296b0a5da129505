# Posterior means and their Monte Carlo standard errors (coda's time-series SE) under the prior
# N(0, 100 I) of every coefficient: MCMCpoisson on warpbreaks.csv and MCMClogit on binary.csv.
# Run from this folder: Rscript make_mcmcpack.R   (writes mcmcpack.txt)
suppressMessages({library(MCMCpack); library(coda)})
w <- read.csv("warpbreaks.csv")
b <- read.csv("binary.csv")
set.seed(20261217)
pois <- MCMCpoisson(breaks ~ woolB + tM + tH, data = w, b0 = 0, B0 = 0.01, burnin = 5000, mcmc = 400000,
                    tune = 1.1, seed = 11)
logi <- MCMClogit(low ~ age + lwt, data = b, b0 = 0, B0 = 0.01, burnin = 5000, mcmc = 400000, tune = 1.1, seed = 12)
con <- file("mcmcpack.txt", "w")
writeLines(paste0("# make_mcmcpack.R: ", R.version.string, "; MCMCpack ", packageVersion("MCMCpack"),
                  "; coda ", packageVersion("coda")), con)
writeLines("# per model (0 Poisson, 1 logit) and coefficient: model index mean mcse", con)
for (m in list(list(0, pois), list(1, logi))) {
  s <- summary(m[[2]])$statistics
  for (k in seq_len(nrow(s))) writeLines(paste(m[[1]], k - 1, format(s[k, "Mean"], digits = 12),
                                               format(s[k, "Time-series SE"], digits = 6)), con)
}
close(con)
