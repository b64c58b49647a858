# Benchmarks of the fitting model "Zelmod" on a normal 4-parameter
# log-logistic fit (curve type 2, f fixed at 1, e on the log link): one
# evaluation per observation against a plain C loop, and small fits per
# second. (Fits against the minimal TMB models and R's fitting functions:
# bench/compare_bench.R.)
# Run from the checkout with the package installed:
#   R_LIBS=.rlib Rscript bench/fit_bench.R
# Prints figures; asserts nothing. Project targets, for reference: >= 700
# small fits (24 observations) per second per core; objective <= 3x a plain
# C++ loop of the same likelihood.
#
# Every measurement runs in a fresh R process (this script, called with a
# model and a size): timings of tapes with TMB's atomic functions depend on
# the allocation history of the process, since the atomics allocate on the
# heap at every call.
#
# Models compared on the same data and starting values:
#   zelmod     the fitting model "Zelmod"
#   ll4        the minimal hand-written TMB model of bench/minimal.cpp,
#              c + (d - c)/(1 + exp(b*(log e - log x)))
#   ll4_curve  the same with the curve formula of Zelmod's curve library,
#              exp(-logspace_add(0, -o)) (TMB's atomic)
#   plain      the negative log-likelihood of the minimal model as a plain C
#              loop on doubles (objective only)
suppressPackageStartupMessages({
  library(TMB)
  library(Zelmod)
})
source(file.path("tests", "testthat", "zelmod_lists.R"))
source(file.path("bench", "timing.R"))
args <- commandArgs(trailingOnly = TRUE)

truth <- c(c = 0.5, d = 4, b = 1.4, e = 2, sigma = 0.25)
start <- c(c = 0.8, d = 3.5, b = 1, e = 3, sigma = 0.5)

plain_source <- c(
  "#include <math.h>",
  "void plain_nll(double *y, double *x, int *n, double *p, double *out) {",
  "  double c = p[0], d = p[1], b = p[2], loge = p[3], sigma = exp(p[4]), nll = 0;",
  "  for (int i = 0; i < *n; i++) {",
  "    double mu = c + (d - c) / (1 + exp(b * (loge - log(x[i]))));",
  "    double r = (y[i] - mu) / sigma;",
  "    nll -= -0.9189385332046727 - log(sigma) - 0.5 * r * r;",
  "  }",
  "  *out = nll;",
  "}")

# ---- One measurement (a child process) --------------------------------------
simulate_data <- function(n) {
  x <- exp(seq(log(0.05), log(80), length.out = n))
  mu <- truth[["c"]] + (truth[["d"]] - truth[["c"]]) /
    (1 + exp(truth[["b"]] * (log(truth[["e"]]) - log(x))))
  list(x = x, y = mu + rnorm(n, 0, truth[["sigma"]]))
}
# 24 observations: 6 doses, 4 replicates
simulate_small <- function() {
  d <- simulate_data(6)
  list(x = rep(d$x, each = 4), y = rep(d$y, each = 4) + rnorm(24, 0, truth[["sigma"]]))
}
make_fun <- function(model, d) {
  if (model == "zelmod") {
    one <- matrix(1, length(d$y), 1)
    lists <- zelmod_lists(d$y, d$x, fam = 1, mod = 2, lnk = c(1, 1, 1, 2, 2),
                          X = list(X1 = one, X2 = one, X3 = one, X4 = one),
                          b = list(b1 = start[["c"]], b2 = start[["d"]], b3 = start[["b"]],
                                   b4 = log(start[["e"]])),
                          log_sigma = log(start[["sigma"]]))
    return(MakeADFun(lists$data, lists$parameters, DLL = "Zelmod_TMBExports", silent = TRUE))
  }
  MakeADFun(list(fit = model, y = d$y, x = d$x),
            list(c = start[["c"]], d = start[["d"]], b = start[["b"]],
                 loge = log(start[["e"]]), log_sigma = log(start[["sigma"]])),
            DLL = "minimal", silent = TRUE)
}
fit_nlminb <- function(obj)
  nlminb(obj$par, obj$fn, obj$gr, control = list(eval.max = 1000, iter.max = 1000))

measure <- function(model, n, dir) {
  if (model == "plain") dyn.load(file.path(dir, paste0("plain", .Platform$dynlib.ext)))
  else if (model != "zelmod") load_minimal(dir)
  set.seed(1)
  if (n == "small") {
    small <- lapply(1:200, function(k) simulate_small())
    full <- elapsed(for (d in small) fit_nlminb(make_fun(model, d)))
    built <- lapply(small[1:50], make_fun, model = model)
    refit <- elapsed(for (k in 1:4) for (obj in built) fit_nlminb(obj))
    return(data.frame(model = model, fits_per_s = 200 / full, refits_per_s = 200 / refit))
  }
  d <- simulate_data(as.numeric(n))
  n <- length(d$y)
  p <- c(start[c("c", "d", "b")], log(start[["e"]]), log(start[["sigma"]]))
  if (model == "plain") {
    t_fn <- per_call(function() .C("plain_nll", d$y, d$x, n, p, 0))
    return(data.frame(model = model, n = n, fn_ns_per_obs = 1e9 * t_fn / n,
                      gr_ns_per_obs = NA, gr_over_fn = NA))
  }
  obj <- make_fun(model, d)
  t_fn <- per_call(function() obj$fn(p))
  t_gr <- per_call(function() obj$gr(p))
  data.frame(model = model, n = n, fn_ns_per_obs = 1e9 * t_fn / n,
             gr_ns_per_obs = 1e9 * t_gr / n, gr_over_fn = t_gr / t_fn)
}

if (length(args) == 3) {  # child: model, n, directory of the compiled models
  dput(measure(args[1], args[2], args[3]))
  quit(save = "no")
}

# ---- Driver -----------------------------------------------------------------
dir <- attr(compile_minimal(), "dir")
writeLines(plain_source, file.path(dir, "plain.c"))
system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o",
        shQuote(file.path(dir, paste0("plain", .Platform$dynlib.ext))),
        shQuote(file.path(dir, "plain.c"))), stdout = FALSE, stderr = FALSE)
child <- function(model, n) run_child(model, n, shQuote(dir))
show <- function(df) print(df, digits = 3, row.names = FALSE)

cat("Zelmod fitting model: normal 4-parameter log-logistic (fresh R process each)\n")
cat("\nOne evaluation at the start per observation (ns) and the gradient/objective time ratio:\n")
evals <- do.call(rbind, lapply(c("1000", "10000", "1e+05"), function(n)
  do.call(rbind, lapply(c("zelmod", "ll4", "ll4_curve", "plain"), child, n = n))))
evals$fn_over_plain <- evals$fn_ns_per_obs /
  evals$fn_ns_per_obs[evals$model == "plain"][match(evals$n, evals$n[evals$model == "plain"])]
show(evals)

cat("\nSmall fits (24 observations) per second, one core; 'fits' builds the TMB object\n")
cat("for each data set (MakeADFun + nlminb), 'refits' runs nlminb on built objects:\n")
show(do.call(rbind, lapply(c("zelmod", "ll4", "ll4_curve"), child, n = "small")))
