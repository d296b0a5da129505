# msets.csv, the choice sets of fault_kby.zv: the first 149 rows of tests/choice/data/mnl_sets.csv
# (sets 1 to 50; set 50 keeps its two unchosen rows only) in two BY groups, sets 1-25 and 26-50.
# Run in this folder: Rscript msets.R   (base R)
d <- read.csv("../../../choice/data/mnl_sets.csv")[1:149, ]
d <- cbind(grp = ifelse(d$set <= 25, 1, 2), d)
write.csv(d, "msets.csv", row.names = FALSE, quote = FALSE)
