# Term labels of R's terms() for the formulas that match our bar lists, for test_bar_expansion.cpp.
# Run in this folder: Rscript gen_terms.R   (writes r_term_labels.txt; base R only)
cases <- list(
  c("a|b|c", "~a*b*c"),
  c("a|b|c@2", "~(a+b+c)^2"),
  c("a|b|c@1", "~a+b+c"),
  c("a|b|c|d", "~a*b*c*d"),
  c("a|b|c|d@2", "~(a+b+c+d)^2"),
  c("a|b|c|d@3", "~(a+b+c+d)^3"),
  c("a|b|c|d|e", "~a*b*c*d*e"),
  c("a|b|c|d|e@3", "~(a+b+c+d+e)^3"),
  c("a|a", "~a*a"),
  c("a|b|a", "~a*b*a"),
  c("a*b|c", "~a:b*c")
)
rows <- sapply(cases, function(k)
  paste(k[1], k[2], paste(attr(terms(as.formula(k[2])), "term.labels"), collapse = " "), sep = "\t"))
writeLines(c(
  "# Term labels of R's terms() for the formulas that match our bar lists (as sets: R lists terms by",
  "# degree, we list them in order of creation). Columns: our effect list, R formula, R's labels.",
  "# Made by gen_terms.R in this folder (Rscript gen_terms.R).",
  paste("#", R.version.string),
  rows), "r_term_labels.txt")
