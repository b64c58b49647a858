# Zelmod's main job: a 4-parameter log-logistic curve for the DNase assay
# (R's built-in data set DNase, run 1: optical density against concentration),
# predicted mean responses with delta-method standard errors.
library(TMB)
library(Zelmod)

run1 <- subset(DNase, Run == 1)
dose <- run1$conc
density <- run1$density

# Curve parameters c (lower), d (upper), b (slope), e (ED50), f = 1 fixed.
fit <- nls(density ~ c + (d - c) / (1 + exp(b * (log(e) - log(dose)))),
           start = list(c = 0, d = 2, b = 1, e = 3))
est <- coef(fit)
V <- vcov(fit)
cat("Estimates (nls):\n")
print(cbind(estimate = est, se = sqrt(diag(V))), digits = 4)

# Predicted means at the distinct doses: model zelMean sums the means, so its
# gradient with respect to row i of "eta" is the gradient of mean i.
x <- sort(unique(dose))
eta <- matrix(c(est, 1), length(x), 5, byrow = TRUE)
obj <- MakeADFun(list(model = "zelMean", mod = 2, lnk = rep(1, 5), clink = 1,
                      alpha = 1, smooth = 0, x = x),
                 list(eta = eta), DLL = "Zelmod_TMBExports", silent = TRUE)
grad <- matrix(obj$gr(obj$par), length(x), 5)[, 1:4, drop = FALSE]
means <- vapply(seq_along(x), function(i) {
  o <- MakeADFun(list(model = "zelMean", mod = 2, lnk = rep(1, 5), clink = 1,
                      alpha = 1, smooth = 0, x = x[i]),
                 list(eta = eta[i, , drop = FALSE]), DLL = "Zelmod_TMBExports",
                 silent = TRUE)
  o$fn(o$par)
}, 0)
se <- sqrt(rowSums((grad %*% V) * grad))
cat("\nPredicted mean density:\n")
print(data.frame(dose = x, mean = means, se = se), digits = 4, row.names = FALSE)
