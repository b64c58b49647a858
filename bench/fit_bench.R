# Benchmarks of the fitting model "Zelmod" on a normal 4-parameter
# log-logistic fit (curve type 2, f fixed at 1, e on the log link).
# Run from the checkout with the package installed:
#   R_LIBS=.rlib Rscript bench/fit_bench.R
# Prints figures; asserts nothing. Project targets, for reference: gradient
# <= 4x objective; a fit <= 1.3x a minimal hand-written TMB model of the same
# fit; >= 700 small fits (24 observations) per second per core; tape <= 1 KB
# per observation; objective <= 3x a plain C++ loop of the same likelihood.
#
# Every measurement runs in a fresh R process (this script, called with a
# model and a size): timings of tapes with TMB's atomic functions depend on
# the allocation history of the process, since the atomics allocate on the
# heap at every call.
#
# Models compared on the same data and starting values:
#   zelmod    the fitting model "Zelmod"
#   nls       stats::nls with the same mean function
#   minimal   a minimal hand-written TMB model, c + (d - c)/(1 + exp(b*(log e - log x)))
#   minimal_curve  the same minimal model with the curve formula of Zelmod's
#             curve library, exp(-logspace_add(0, -o)) (TMB's atomic)
#   plain     the negative log-likelihood of the minimal model as a plain C
#             loop on doubles (objective only)
suppressPackageStartupMessages({
  library(TMB)
  library(Zelmod)
})
source(file.path("tests", "testthat", "zelmod_lists.R"))
source(file.path("bench", "timing.R"))
dll <- "Zelmod_TMBExports"
args <- commandArgs(trailingOnly = TRUE)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))

truth <- c(c = 0.5, d = 4, b = 1.4, e = 2, sigma = 0.25)
start <- c(c = 0.8, d = 3.5, b = 1, e = 3, sigma = 0.5)

# ---- The minimal models (compiled once by the driver) ---------------------
minimal_source <- function(mean) c(
  "#include <TMB.hpp>",
  "template<class Type>",
  "Type objective_function<Type>::operator() () {",
  "  DATA_VECTOR(y);",
  "  DATA_VECTOR(x);",
  "  PARAMETER(c); PARAMETER(d); PARAMETER(b); PARAMETER(loge); PARAMETER(log_sigma);",
  "  Type sigma = exp(log_sigma);",
  "  Type nll = 0;",
  "  for (int i = 0; i < y.size(); i++) {",
  paste0("    Type mu = ", mean, ";"),
  "    nll -= dnorm(y[i], mu, sigma, true);",
  "  }",
  "  return nll;",
  "}")
minimal_means <- c(
  minimal = "c + (d - c) / (1 + exp(b * (loge - log(x[i]))))",
  minimal_curve = "c + (d - c) * exp(-logspace_add(Type(0), Type(-(b * (log(x[i]) - loge)))))")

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
make_fun <- function(model, d, dir) {
  if (model == "zelmod") {
    one <- matrix(1, length(d$y), 1)
    lists <- zelmod_lists(d$y, d$x, fam = 1, mod = 2, lnk = c(1, 1, 1, 2, 2),
                          X = list(X1 = one, X2 = one, X3 = one, X4 = one),
                          b = list(b1 = start[["c"]], b2 = start[["d"]], b3 = start[["b"]],
                                   b4 = log(start[["e"]])),
                          log_sigma = log(start[["sigma"]]))
    return(MakeADFun(lists$data, lists$parameters, DLL = dll, silent = TRUE))
  }
  MakeADFun(list(y = d$y, x = d$x),
            list(c = start[["c"]], d = start[["d"]], b = start[["b"]],
                 loge = log(start[["e"]]), log_sigma = log(start[["sigma"]])),
            DLL = model, silent = TRUE)
}
# A memory figure of this process in kB (Linux; NA elsewhere).
memory_kb <- function(field) {
  if (!file.exists("/proc/self/status")) return(NA_real_)
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}
fit_nlminb <- function(obj)
  nlminb(obj$par, obj$fn, obj$gr, control = list(eval.max = 1000, iter.max = 1000))

measure <- function(model, n, dir) {
  if (model != "zelmod" && model != "nls")
    dyn.load(file.path(dir, paste0(model, .Platform$dynlib.ext)))
  set.seed(1)
  if (n == "small") {
    small <- lapply(1:200, function(k) simulate_small())
    full <- elapsed(for (d in small) fit_nlminb(make_fun(model, d, dir)))
    built <- lapply(small[1:50], make_fun, model = model, dir = dir)
    refit <- elapsed(for (k in 1:4) for (obj in built) fit_nlminb(obj))
    return(data.frame(model = model, fits_per_s = 200 / full, refits_per_s = 200 / refit))
  }
  d <- simulate_data(as.numeric(n))
  n <- length(d$y)
  if (model == "plain") {
    p <- c(start[c("c", "d", "b")], log(start[["e"]]), log(start[["sigma"]]))
    t_fn <- per_call(function() .C("plain_nll", d$y, d$x, n, p, 0))
    return(data.frame(model = model, n = n, fn_ns_per_obs = 1e9 * t_fn / n))
  }
  if (model == "nls") {
    t <- elapsed(nls(y ~ c + (d - c) / (1 + exp(b * (log(e) - log(x)))), data = d,
                     start = as.list(start[c("c", "d", "b", "e")])))
    return(data.frame(model = model, n = n, total_s = t))
  }
  gc()
  rss_before <- memory_kb("VmRSS")
  t_tape <- elapsed(obj <- make_fun(model, d, dir))
  peak_mb <- (memory_kb("VmHWM") - rss_before) / 1024
  t_fit <- elapsed(opt <- fit_nlminb(obj))
  p <- opt$par
  t_fn <- per_call(function() obj$fn(p))
  t_gr <- per_call(function() obj$gr(p))
  info <- .Call("InfoADFunObject", obj$env$ADFun$ptr, PACKAGE = obj$env$DLL)
  data.frame(model = model, n = n, tape_s = t_tape, fit_s = t_fit, total_s = t_tape + t_fit,
             evals = sum(opt$evaluations), fn_ns_per_obs = 1e9 * t_fn / n,
             gr_ns_per_obs = 1e9 * t_gr / n, gr_over_fn = t_gr / t_fn,
             tape_bytes_per_obs = info$Memory / n, tape_ops_per_obs = info$size_op / n,
             tape_peak_MB = peak_mb, objective = opt$objective)
}

if (length(args) == 3) {  # child: model, n, directory of the minimal models
  dput(measure(args[1], args[2], args[3]))
  quit(save = "no")
}

# ---- Driver -----------------------------------------------------------------
dir <- tempfile("bench")
dir.create(dir)
for (model in names(minimal_means)) {
  cpp <- file.path(dir, paste0(model, ".cpp"))
  writeLines(minimal_source(minimal_means[[model]]), cpp)
  invisible(utils::capture.output(
    TMB::compile(cpp, flags = "-O2 -Wno-ignored-attributes"), type = "output"))
}
writeLines(plain_source, file.path(dir, "plain.c"))
system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o",
        shQuote(file.path(dir, paste0("plain", .Platform$dynlib.ext))),
        shQuote(file.path(dir, "plain.c"))), stdout = FALSE, stderr = FALSE)
child <- function(model, n) {
  out <- system2(file.path(R.home("bin"), "Rscript"), c(script, model, n, dir),
                 stdout = TRUE, env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  eval(parse(text = out))
}
sizes <- c("1000", "10000", "1e+05")
runs <- lapply(sizes, function(n) {
  models <- c("zelmod", "minimal", "minimal_curve", "nls", "plain")
  r <- lapply(models, child, n = n)
  names(r) <- models
  r
})
pick <- function(model, col) sapply(runs, function(r) r[[model]][[col]])
n <- as.numeric(sizes)
show <- function(df) print(df, digits = 3, row.names = FALSE)

cat("Zelmod fitting model: normal 4-parameter log-logistic fits (fresh R process each)\n")
cat("\nFit time (s); Zelmod taping (MakeADFun) and optimisation (nlminb with gradient):\n")
show(data.frame(n = n, zel_tape = pick("zelmod", "tape_s"), zel_fit = pick("zelmod", "fit_s"),
                zel_total = pick("zelmod", "total_s"), nls = pick("nls", "total_s"),
                minimal = pick("minimal", "total_s"), minimal_curve = pick("minimal_curve", "total_s"),
                zel_over_nls = pick("zelmod", "total_s") / pick("nls", "total_s"),
                zel_over_minimal = pick("zelmod", "total_s") / pick("minimal", "total_s"),
                zel_over_minimal_curve = pick("zelmod", "total_s") / pick("minimal_curve", "total_s")))
cat("(same optimum: largest objective difference to the minimal model",
    signif(max(abs(pick("zelmod", "objective") - pick("minimal", "objective"))), 2), ")\n")
cat("\nOne evaluation per observation (ns) and the gradient/objective time ratio:\n")
show(data.frame(n = n,
                zel_fn = pick("zelmod", "fn_ns_per_obs"), zel_gr = pick("zelmod", "gr_ns_per_obs"),
                zel_gr_over_fn = pick("zelmod", "gr_over_fn"),
                minimal_fn = pick("minimal", "fn_ns_per_obs"), minimal_gr = pick("minimal", "gr_ns_per_obs"),
                minimal_gr_over_fn = pick("minimal", "gr_over_fn"),
                curve_fn = pick("minimal_curve", "fn_ns_per_obs"),
                curve_gr = pick("minimal_curve", "gr_ns_per_obs"),
                curve_gr_over_fn = pick("minimal_curve", "gr_over_fn"),
                plain_fn = pick("plain", "fn_ns_per_obs"),
                zel_fn_over_plain = pick("zelmod", "fn_ns_per_obs") / pick("plain", "fn_ns_per_obs")))
cat("\nObjective tape per observation (CppAD's Memory in bytes; operations) and the peak\n")
cat("memory of taping (MB, high-water mark over the resident size before MakeADFun):\n")
show(data.frame(n = n, zel_bytes = pick("zelmod", "tape_bytes_per_obs"),
                zel_ops = pick("zelmod", "tape_ops_per_obs"), zel_peak_MB = pick("zelmod", "tape_peak_MB"),
                minimal_bytes = pick("minimal", "tape_bytes_per_obs"),
                minimal_ops = pick("minimal", "tape_ops_per_obs")))

cat("\nSmall fits (24 observations) per second, one core; 'fits' builds the TMB object\n")
cat("for each data set (MakeADFun + nlminb), 'refits' runs nlminb on built objects:\n")
show(do.call(rbind, lapply(c("zelmod", "minimal", "minimal_curve"), child, n = "small")))
