# Maximum-likelihood fixtures of the optimised start: small data sets and R's estimates.
# Run from this folder: Rscript make_glm_mle.R
# Writes warpbreaks.csv, esoph.csv, binary.csv and mle.csv (model, parameter index, value).
suppressMessages(library(MASS))
cat(R.version.string, "; MASS", as.character(packageVersion("MASS")), "\n", file = "versions.txt")
w <- data.frame(breaks = warpbreaks$breaks, woolB = as.numeric(warpbreaks$wool == "B"),
                tM = as.numeric(warpbreaks$tension == "M"), tH = as.numeric(warpbreaks$tension == "H"))
write.csv(w, "warpbreaks.csv", row.names = FALSE, quote = FALSE)
e <- data.frame(cases = esoph$ncases, total = esoph$ncases + esoph$ncontrols,
                age = as.numeric(esoph$agegp), alc = as.numeric(esoph$alcgp))
write.csv(e, "esoph.csv", row.names = FALSE, quote = FALSE)
# A binary response: low birth weight by the mother's age and weight (MASS::birthwt).
b <- data.frame(low = birthwt$low, age = birthwt$age / 10, lwt = birthwt$lwt / 100)
write.csv(b, "binary.csv", row.names = FALSE, quote = FALSE)

out <- data.frame(model = character(), index = integer(), value = numeric())
add <- function(name, v) out <<- rbind(out, data.frame(model = name, index = seq_along(v) - 1, value = v))
fw <- breaks ~ woolB + tM + tH
add("poisson", coef(glm(fw, family = poisson, data = w)))
for (lk in c("logit", "probit", "cloglog")) {
  g <- glm(cbind(cases, total - cases) ~ age + alc, family = binomial(lk), data = e, control = glm.control(epsilon = 1e-14, maxit = 100))
  add(paste0("binomial_", lk), coef(g))
}
g <- glm(low ~ age + lwt, family = binomial, data = b, control = glm.control(epsilon = 1e-14, maxit = 100))
add("binary_logit", coef(g))
g <- glm(fw, family = Gamma("log"), data = w, control = glm.control(epsilon = 1e-14, maxit = 100))
add("gamma_log", c(coef(g), gamma.shape(g, it.lim = 100, eps.max = 1e-12)$alpha))
nb <- glm.nb(fw, data = w, control = glm.control(epsilon = 1e-14, maxit = 100))
add("negbin_log", c(coef(nb), 1 / nb$theta))
g <- glm(fw, family = inverse.gaussian("log"), data = w, control = glm.control(epsilon = 1e-14, maxit = 100))
mu <- fitted(g)
add("invgauss_log", c(coef(g), mean((w$breaks - mu)^2 / (mu^2 * w$breaks))))
g <- glm(fw, family = gaussian("log"), data = w, control = glm.control(epsilon = 1e-14, maxit = 100))
add("normal_log", c(coef(g), sum(residuals(g, "response")^2) / nrow(w)))
g <- glm(fw, family = negative.binomial(1), data = w, control = glm.control(epsilon = 1e-14, maxit = 100))
add("geometric_log", coef(g))
write.csv(out, "mle.csv", row.names = FALSE, quote = FALSE)

# The IWLS proposal at a point (no prior): the covariance at the MLE is vcov(glm) for a canonical
# link, and the mean at theta0 is one Newton step theta0 + H^-1 g. One line per matrix row.
write_rows <- function(file, header, rows) {
  con <- file(file, "w")
  writeLines(header, con)
  for (r in rows) writeLines(paste(format(r, digits = 17), collapse = " "), con)
  close(con)
}
gp <- glm(fw, family = poisson, data = w, control = glm.control(epsilon = 1e-14, maxit = 100))
X <- model.matrix(fw, w)
theta0 <- c(3.5, 0.1, -0.2, -0.3)
mu0 <- as.vector(exp(X %*% theta0))
H0 <- t(X) %*% (X * mu0)
g0 <- t(X) %*% (w$breaks - mu0)
write_rows("iwls_poisson.txt", "# make_glm_mle.R: MLE, vcov(glm) rows, theta0, theta0 + H^-1 g at theta0",
           c(list(coef(gp)), split(vcov(gp), row(vcov(gp))), list(theta0), list(as.vector(theta0 + solve(H0, g0)))))
gl <- glm(cbind(cases, total - cases) ~ age + alc, family = binomial, data = e, control = glm.control(epsilon = 1e-14, maxit = 100))
write_rows("iwls_logit.txt", "# make_glm_mle.R: MLE, vcov(glm) rows", c(list(coef(gl)), split(vcov(gl), row(vcov(gl)))))
