# -2 times the log-likelihood of the Poisson regression of warpbreaks.csv at its maximum (R's glm),
# the least deviance D(theta) any posterior mean can reach. Run from this folder:
# Rscript make_dic_refs.R > dic_refs.txt
d <- read.csv("warpbreaks.csv")
f <- glm(breaks ~ woolB + tM + tH, family = poisson, data = d)
cat("# make_dic_refs.R:", R.version.string, "\n# -2 logLik of glm(breaks ~ woolB + tM + tH, poisson)\n")
cat(sprintf("%.12g\n", -2 * as.numeric(logLik(f))))
