# Reference design matrices for the stand-in levelization's tests, made by R's model.matrix.
# R 4.2.2 (package stats only). Run in this folder: Rscript make_design.R
# data.csv holds the observations (in a shuffled order); each <case>.csv holds the design rows of
# one model in data order, with the levelization's column labels as its header. R's columns are
# picked by their variables and levels, in the levelization's order: effects as listed, the
# last CLASS variable of an effect varying fastest; under GLM only level combinations that occur.
set.seed(20)
n <- 24
B <- rep(1:2, each = 12)
A <- rep(rep(c("a", "b", "c"), each = 4), 2)
C <- rep(1:3, 8)
D <- ifelse(B == 1, 1 + (seq_len(n) %% 2), 3 + (seq_len(n) %% 2))
x <- round(rnorm(n), 3)
y <- round(rnorm(n), 3)
perm <- sample(n)
d <- data.frame(y = y[perm], A = A[perm], B = B[perm], C = C[perm], D = D[perm], x = x[perm])
write.csv(d, "data.csv", row.names = FALSE, quote = FALSE)
f <- d
for (v in c("A", "B", "C", "D")) f[[v]] <- factor(f[[v]])

glm_coding <- function(v) contrasts(f[[v]], contrasts = FALSE)
ref_coding <- function(v, base = nlevels(f[[v]])) contr.treatment(levels(f[[v]]), base = base)
effect_coding <- function(v) {
  m <- contr.sum(levels(f[[v]]))
  colnames(m) <- levels(f[[v]])[-nlevels(f[[v]])]
  m
}

# effects: list of list(crossed = , nested = , cont = ); refs: reference level per coded variable.
make_case <- function(name, formula, effects, coding, own = TRUE, refs = list()) {
  mm <- model.matrix(formula, f, contrasts.arg = coding)
  rparts <- lapply(colnames(mm), function(s) sort(strsplit(s, ":", fixed = TRUE)[[1]]))
  labels <- character(0)
  cols <- integer(0)
  for (e in effects) {
    if (is.null(e$crossed) && is.null(e$nested) && is.null(e$cont)) {
      labels <- c(labels, "Intercept")
      cols <- c(cols, which(colnames(mm) == "(Intercept)"))
      next
    }
    vars <- c(e$crossed, e$nested)
    lev <- lapply(vars, function(v) {
      l <- levels(f[[v]])
      if (own && v %in% e$crossed) {
        r <- if (is.null(refs[[v]])) length(l) else refs[[v]]
        l <- l[-r]
      }
      l
    })
    combos <- if (length(vars)) expand.grid(rev(lev), stringsAsFactors = FALSE)[, rev(seq_along(vars)), drop = FALSE] else data.frame(z = 1)[, 0, drop = FALSE]
    if (length(vars) && !own) {
      present <- apply(combos, 1, function(r) any(apply(sapply(seq_along(vars), function(i) f[[vars[i]]] == r[i]), 1, all)))
      combos <- combos[present, , drop = FALSE]
    }
    for (i in seq_len(max(1, nrow(combos)))) {
      ours <- character(0)
      parts <- character(0)
      if (length(vars)) for (k in seq_along(vars)) {
        ours <- c(ours, paste(vars[k], combos[i, k]))
        parts <- c(parts, paste0(vars[k], combos[i, k]))
      }
      ours <- c(ours, e$cont)
      parts <- sort(c(parts, e$cont))
      hit <- which(sapply(rparts, function(p) identical(p, parts)))
      stopifnot(length(hit) == 1)
      labels <- c(labels, paste(ours, collapse = "*"))
      cols <- c(cols, hit)
    }
  }
  out <- mm[, cols, drop = FALSE]
  colnames(out) <- labels
  write.table(format(out, digits = 17), paste0(name, ".csv"), sep = ",", quote = FALSE, row.names = FALSE)
}

I <- list()
eA <- list(crossed = "A"); eB <- list(crossed = "B"); ex <- list(cont = "x")
eAB <- list(crossed = c("A", "B")); eAx <- list(crossed = "A", cont = "x")
eDB <- list(crossed = "D", nested = "B"); eCB <- list(crossed = "C", nested = "B")

glm <- list(A = glm_coding("A"), B = glm_coding("B"), C = glm_coding("C"), D = glm_coding("D"))
make_case("glm_main", ~ A, list(I, eA), glm[c("A")], own = FALSE)
make_case("glm_cross", ~ A + B + A:B, list(I, eA, eB, eAB), glm[c("A", "B")], own = FALSE)
make_case("glm_cont", ~ A + x + A:x, list(I, eA, ex, eAx), glm[c("A")], own = FALSE)
make_case("glm_nested", ~ B + B:D, list(I, eB, eDB), glm[c("B", "D")], own = FALSE)

ref <- list(A = ref_coding("A"), B = ref_coding("B"), C = ref_coding("C"))
make_case("ref_main", ~ A, list(I, eA), ref[c("A")])
make_case("ref_cross", ~ A + B + A:B, list(I, eA, eB, eAB), ref[c("A", "B")])
make_case("ref_cont", ~ A + x + A:x, list(I, eA, ex, eAx), ref[c("A")])
make_case("ref_nested", ~ B + B:C, list(I, eB, eCB), ref[c("B", "C")])
make_case("ref_first_cross", ~ A + B + A:B, list(I, eA, eB, eAB), list(A = ref_coding("A", 1), B = ref_coding("B")),
          refs = list(A = 1))
make_case("effect_cross", ~ A + B + A:B, list(I, eA, eB, eAB), list(A = effect_coding("A"), B = effect_coding("B")))
