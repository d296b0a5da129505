# Reference levels for the levelization tests, from R's factor() and relevel() on levels.csv.
# Run in this folder: Rscript levels_refs.R  (writes levels_refs.txt)
# Character values sort by their bytes (the C collation); empty cells are missing values.
invisible(Sys.setlocale("LC_COLLATE", "C"))
d <- read.csv("levels.csv", colClasses = c(grade = "character", y = "numeric", g = "character", x = "numeric"),
              na.strings = c("", "."))
out <- character()
line <- function(name, levels, marked) paste(name, paste(levels, collapse = ","), marked, sep = "\t")

# A character response with EVENT='1': the levels of factor(), the event level '1'.
lv <- levels(factor(d$grade))
out <- c(out, line("grade_event", lv, "1"))

# A numeric response with DESCENDING: the levels of factor() reversed; the event level is the first.
lv <- rev(levels(factor(d$y)))
out <- c(out, line("y_descending", lv, lv[1]))

# A CLASS variable with ORDER=FREQ (more observations first, equal counts in the order of factor())
# and REF='b': relevel() puts the reference level first and keeps the others in their order.
lv <- levels(factor(d$g))
n <- as.vector(table(factor(d$g, levels = lv)))
freq <- lv[order(-n, seq_along(lv))]
f <- relevel(factor(d$g, levels = freq), ref = "b")
out <- c(out, line("g_freq_ref", freq, levels(f)[1]))
out <- c(out, line("g_relevel", levels(f), ""))

writeLines(out, "levels_refs.txt")
