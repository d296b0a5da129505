# Parameter names cut to 32 bytes that collide are made unique, and the tables show the unique
# names: every ParameterName of the summaries is a column of the OUTPOST= data set (a blank in the
# name is an underscore there), and no two rows share one. Under STATISTICS=NONE no interval is
# computed, so the Estimates table has its mean and standard deviation and no HPD bounds.
# Usage: Rscript cut_names.R STATHOST DATA PROGRAM
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))), "listing_tables.R"))
args <- commandArgs(trailingOnly = TRUE)
run_program(args[1], args[2], args[3])
post <- read.csv(file.path(work, "post.csv"), check.names = FALSE)

summaries <- table_of("Posterior Summaries")
shown <- vapply(summaries$rows, function(r) r[2], "")
if (anyDuplicated(shown)) fail("ParameterName repeats: ", paste(shown, collapse = " | "))
for (name in shown)
  if (!(gsub(" ", "_", name) %in% names(post))) fail("no OUTPOST= column for ", name, ": ", paste(names(post), collapse = " "))
if (length(shown) != 3) fail("expected 3 parameters, got ", length(shown))

estimates <- table_of("Posterior Summaries of the Estimates")
r <- estimates$rows[[1]]
if (r[1] != "difference" || is.na(as.numeric(r[2])) || is.na(as.numeric(r[3])) || r[4] != "." || r[5] != ".")
  fail("Estimates under STATISTICS=NONE: ", paste(r, collapse = " | "))
finish("cut names are unique in the tables")
