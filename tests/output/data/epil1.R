# First-period seizure counts of MASS::epil (59 patients) with the age and log baseline count
# standardised, sorted by treatment (0 placebo, 1 progabide) for BY processing: epil1.csv.
library(MASS)
d <- epil[epil$period == 1, ]
d$zAge <- round(as.numeric(scale(d$age)), 6)
d$zBase <- round(as.numeric(scale(log(d$base))), 6)
d$Trt <- as.integer(d$trt == "progabide")
d <- d[order(d$Trt, d$subject), c("y", "Trt", "zAge", "zBase")]
write.csv(d, "epil1.csv", row.names = FALSE, quote = FALSE)
