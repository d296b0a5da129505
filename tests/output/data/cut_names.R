# Two treatments whose level names agree in their first 32 bytes, so that the parameter names cut to
# 32 bytes collide and are made unique. Run from this folder: Rscript cut_names.R
set.seed(11)
treatment <- rep(paste0("a_rather_long_treatment_level_name_", c("one", "two")), 10)
y <- round(ifelse(grepl("one$", treatment), 1, 2) + rnorm(20, 0, 0.5), 3)
write.csv(data.frame(treatment = treatment, y = y), "cut_names.csv", row.names = FALSE, quote = FALSE)
