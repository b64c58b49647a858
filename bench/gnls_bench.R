# Benchmark of the fitting model "Zelmod" with a residual variance function and
# a correlation structure against nlme::gnls fitting the same model: a normal
# 4-parameter log-logistic curve (e on the log link) with SD sigma*dose^power
# and AR(1) correlation over the dose index within each cluster (a dose
# series), on simulated data of several sizes.
# Run from the checkout with the package installed:
#   R_LIBS=.rlib Rscript bench/gnls_bench.R
# Prints figures; asserts nothing. Project target, for reference: a fit at
# least 10 times faster than gnls.
#
# Every measurement runs in a fresh R process (this script, called with a
# model and a number of clusters), as in bench/fit_bench.R; a fit's time is
# the mean over repeated fits lasting at least 0.5 s.
suppressPackageStartupMessages({
  library(TMB)
  library(Zelmod)
  library(nlme)
})
source(file.path("tests", "testthat", "zelmod_lists.R"))
source(file.path("bench", "timing.R"))
args <- commandArgs(trailingOnly = TRUE)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))

truth <- c(c = 0.5, d = 4, b = 1.4, e = 2, sigma = 0.2, power = 0.3, phi = 0.6)
start <- c(c = 0.8, d = 3.5, b = 1, e = 3)
doses <- c(0.1, 0.3, 1, 2, 4, 8, 16, 40)  # one series per cluster

# Clusters of one dose series each, AR(1) residuals over the dose index.
simulate_data <- function(clusters) {
  m <- length(doses)
  x <- rep(doses, clusters)
  mu <- truth[["c"]] + (truth[["d"]] - truth[["c"]]) /
    (1 + exp(truth[["b"]] * (log(truth[["e"]]) - log(x))))
  phi <- truth[["phi"]]
  z <- as.vector(replicate(clusters, stats::filter(rnorm(m, 0, sqrt(1 - phi^2)), phi,
                                                    method = "recursive", init = rnorm(1))))
  data.frame(y = mu + truth[["sigma"]] * x^truth[["power"]] * z, x = x,
             idx = rep(seq_len(m), clusters), cluster = factor(rep(seq_len(clusters), each = m)))
}

measure <- function(model, clusters) {
  set.seed(1)
  d <- simulate_data(clusters)
  n <- nrow(d)
  if (model == "gnls") {
    fit <- function() gnls(y ~ c + (d - c) / (1 + exp(b * (log(e) - log(x)))), data = d,
                           start = start, weights = varPower(form = ~x),
                           correlation = corAR1(form = ~idx | cluster))
    return(data.frame(model = model, n = n, total_s = per_call(fit),
                      loglik = as.numeric(logLik(fit()))))
  }
  one <- matrix(1, n, 1)
  cl <- split(seq_len(n) - 1, d$cluster)
  lists <- zelmod_lists(d$y, d$x, fam = 1, mod = 2, lnk = c(1, 1, 1, 2, 2),
                        X = list(X1 = one, X2 = one, X3 = one, X4 = one),
                        b = list(b1 = start[["c"]], b2 = start[["d"]], b3 = start[["b"]],
                                 b4 = log(start[["e"]])),
                        log_sigma = log(sd(d$y)), ctype = 1, cord = unlist(cl),
                        clen = lengths(cl), cpos = matrix(d$idx), cmaxk = length(doses),
                        vtype = 1, vcov = d$x, vstr = rep(0, n), cpar = 0, vpar = 0)
  make <- function() MakeADFun(lists$data, lists$parameters, DLL = "Zelmod_TMBExports",
                                silent = TRUE)
  fit <- function(obj) nlminb(obj$par, obj$fn, obj$gr,
                              control = list(eval.max = 1000, iter.max = 1000))
  t_tape <- per_call(make)
  t_total <- per_call(function() fit(make()))
  obj <- make()
  opt <- fit(obj)
  p <- opt$par
  data.frame(model = model, n = n, tape_s = t_tape, fit_s = t_total - t_tape, total_s = t_total,
             fn_ms = 1e3 * per_call(function() obj$fn(p)),
             gr_ms = 1e3 * per_call(function() obj$gr(p)), loglik = -opt$objective)
}

if (length(args) == 2) {  # child: model, number of clusters
  dput(measure(args[1], as.numeric(args[2])))
  quit(save = "no")
}

# ---- Driver -----------------------------------------------------------------
child <- function(model, clusters) {
  out <- system2(file.path(R.home("bin"), "Rscript"), c(script, model, clusters),
                 stdout = TRUE, env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  eval(parse(text = out))
}
clusters <- c(10, 50, 250, 1000)
runs <- lapply(clusters, function(k) list(zelmod = child("zelmod", k), gnls = child("gnls", k)))
pick <- function(model, col) sapply(runs, function(r) r[[model]][[col]])

cat("Zelmod vs nlme::gnls: normal 4-parameter log-logistic, varPower(dose) + corAR1\n")
cat("within clusters of", length(doses), "doses (fresh R process each)\n\n")
cat("Fit time (s); Zelmod taping (MakeADFun) and optimisation (nlminb with gradient):\n")
print(data.frame(clusters = clusters, n = pick("zelmod", "n"),
                 zel_tape = pick("zelmod", "tape_s"), zel_fit = pick("zelmod", "fit_s"),
                 zel_total = pick("zelmod", "total_s"), gnls = pick("gnls", "total_s"),
                 gnls_over_zel = pick("gnls", "total_s") / pick("zelmod", "total_s")),
      digits = 3, row.names = FALSE)
cat("(same optimum: largest log-likelihood difference, Zelmod - gnls,",
    signif(max(pick("zelmod", "loglik") - pick("gnls", "loglik")), 2), ")\n")
cat("\nOne evaluation at the optimum (ms): objective and gradient\n")
print(data.frame(clusters = clusters, n = pick("zelmod", "n"), fn_ms = pick("zelmod", "fn_ms"),
                 gr_ms = pick("zelmod", "gr_ms"),
                 gr_over_fn = pick("zelmod", "gr_ms") / pick("zelmod", "fn_ms")),
      digits = 3, row.names = FALSE)
