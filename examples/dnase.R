# Zelmod's main job: a 4-parameter log-logistic curve for the DNase assay
# (R's built-in data set DNase, run 1: optical density against concentration),
# predicted mean responses, effective doses and a benchmark dose with
# delta-method standard errors, and the peak dose of a given hormesis curve.
library(TMB)
library(Zelmod)

source(file.path("tests", "testthat", "zelmod_lists.R"))  # builds Zelmod's data and parameter lists

run1 <- subset(DNase, Run == 1)

# Normal responses whose mean is c + (d - c)/(1 + exp(b*(log(e) - log(dose)))):
# one intercept each for c (lower), d (upper), b (slope) and e (ED50), all on
# identity links; f has no column and a log link, so f = exp(0) = 1.
one <- matrix(1, nrow(run1), 1)
lists <- zelmod_lists(run1$density, run1$conc, fam = 1, mod = 2,
                      lnk = c(1, 1, 1, 1, 2),
                      X = list(X1 = one, X2 = one, X3 = one, X4 = one),
                      b = list(b1 = 0, b2 = 2, b3 = 1, b4 = 3), log_sigma = log(0.1))
fit_obj <- MakeADFun(lists$data, lists$parameters, DLL = "Zelmod_TMBExports",
                     silent = TRUE)
opt <- nlminb(fit_obj$par, fit_obj$fn, fit_obj$gr, fit_obj$he)
rep <- sdreport(fit_obj, par.fixed = opt$par, hessian.fixed = fit_obj$he(opt$par))
table <- summary(rep, "fixed")
rownames(table) <- c("c", "d", "b", "e", "log_sigma")
cat(sprintf("DNase run 1: %d observations, log-likelihood %.4f\n\n", nrow(run1),
            -opt$objective))
cat("Estimates (Zelmod, maximum likelihood):\n")
print(table, digits = 4)
est <- table[1:4, "Estimate"]
V <- rep$cov.fixed[1:4, 1:4]

# Predicted means at the distinct concentrations: model zelMean sums the means, so its
# gradient with respect to row i of "eta" is the gradient of mean i.
x <- sort(unique(run1$conc))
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
print(data.frame(conc = x, mean = means, se = se), digits = 4, row.names = FALSE)

# Effective doses: model zelED reports the dose at a relative level q as "ed";
# sdreport gives its delta-method standard error from the covariance V (handed
# over as the inverse Hessian; f, "u" and "r" are held fixed by the map).
ed_se <- function(level) {
  data <- list(model = "zelED", mod = 2, lnk = rep(1, 5), absolute = 0, q = level,
               alpha = 1, smooth = 0, s0 = 0, target = 0, clink = 1)
  pars <- list(b = unname(c(est, 1)), u = rep(0, 5), r = 0)
  obj <- MakeADFun(data, pars, DLL = "Zelmod_TMBExports", silent = TRUE,
                   map = list(b = factor(c(1:4, NA)), u = factor(rep(NA, 5)),
                              r = factor(NA)))
  summary(sdreport(obj, hessian.fixed = solve(V)), "report")["ed", ]
}
cat("\nEffective doses:\n")
print(t(sapply(c(ED10 = 0.1, ED50 = 0.5, ED90 = 0.9), ed_se)), digits = 4)

# Benchmark dose estimated directly: with "bmdpar" 1 the first element of
# "b4" is the log benchmark dose (BMD), here the dose at which the mean lies
# one standard deviation sigma above c (BMR definition 4, size 1), and e
# follows from it. f takes a one-column design mapped to 0 (log link: f = 1).
bmd_lists <- zelmod_lists(run1$density, run1$conc, fam = 1, mod = 2,
                          lnk = c(1, 1, 1, 2, 2),
                          X = list(X1 = one, X2 = one, X3 = one, X4 = one, X5 = one),
                          b = list(b1 = 0, b2 = 2, b3 = 1, b4 = log(0.05)),
                          log_sigma = log(0.1),
                          bmdpar = 1, b4role = 1, bdef = 4, bbmr = 1, binc = 1)
bmd_obj <- MakeADFun(bmd_lists$data, bmd_lists$parameters, DLL = "Zelmod_TMBExports",
                     map = list(b5 = factor(NA)), silent = TRUE)
bmd_opt <- nlminb(bmd_obj$par, bmd_obj$fn, bmd_obj$gr, bmd_obj$he)
bmd_rep <- sdreport(bmd_obj, par.fixed = bmd_opt$par,
                    hessian.fixed = bmd_obj$he(bmd_opt$par))
log_bmd <- summary(bmd_rep, "fixed")["b4", ]
cat(sprintf(paste0("\nBenchmark dose (mean 1 sd above c): %.4g, SE %.2g,",
                   " 95%% CI %.4g to %.4g (log-likelihood %.4f)\n"),
            exp(log_bmd[[1]]), exp(log_bmd[[1]]) * log_bmd[[2]],
            exp(log_bmd[[1]] - 1.96 * log_bmd[[2]]), exp(log_bmd[[1]] + 1.96 * log_bmd[[2]]),
            -bmd_opt$objective))

# The same benchmark dose from the ordinary fit: model zelBMD reports it as
# "bmd", with the covariance of c, d, b, e and log sigma from that fit.
data <- list(model = "zelBMD", mod = 2, lnk = rep(1, 5), clink = 1, alpha = 1,
             smooth = 0, def = 4, bmr = 1, inc = 1, sfac = 1, x0 = 1,
             tnp = numeric(0), A = matrix(0, 0, 0), E = matrix(0, 0, 0),
             wq = numeric(0))
pars <- list(b = unname(c(est, 1)), u = rep(0, 5), theta = numeric(0),
             log_sigma = table["log_sigma", "Estimate"])
obj <- MakeADFun(data, pars, DLL = "Zelmod_TMBExports", silent = TRUE,
                 map = list(b = factor(c(1:4, NA)), u = factor(rep(NA, 5))))
cat("Benchmark dose from the ordinary fit (zelBMD):\n")
print(summary(sdreport(obj, hessian.fixed = solve(rep$cov.fixed)), "report"),
      digits = 4)

# Peak dose of a hormesis curve (type 12, hormesis term exp(-x^-0.5)) with
# given parameters and covariance: one Newton step per evaluation, the
# reported dose fed back as the next start until it no longer changes.
hormesis <- c(c = 0, d = 10, b = 2, e = 5, f = -8)
V5 <- diag(c(0.05, 0.1, 0.01, 0.2, 0.3))
grid <- exp(seq(log(0.01), log(1000), length.out = 200))
curve12 <- with(as.list(hormesis),
                c + (d - c + f * exp(-grid^(-0.5))) / (1 + exp(-b * log(grid / e))))
data <- list(model = "zelED", mod = 12, lnk = rep(1, 5), absolute = 0, q = 0,
             alpha = 0.5, smooth = 0, s0 = log(grid[which.max(curve12)]), target = 1,
             clink = 1)
pars <- list(b = unname(hormesis), u = rep(0, 5), r = 0)
for (i in 1:100) {
  peak <- MakeADFun(data, pars, ADreport = TRUE, DLL = "Zelmod_TMBExports",
                    silent = TRUE)$fn()
  done <- abs(log(peak) - data$s0) < 1e-12
  data$s0 <- log(peak)
  if (done) break
}
obj <- MakeADFun(data, pars, DLL = "Zelmod_TMBExports", silent = TRUE,
                 map = list(u = factor(rep(NA, 5)), r = factor(NA)))
cat(sprintf("\nHormesis curve (type 12), peak dose after %d steps:\n", i))
print(summary(sdreport(obj, hessian.fixed = solve(V5)), "report"), digits = 4)
