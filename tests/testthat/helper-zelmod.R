# Shared set-up of the tests: the installed package, TMB, and small builders.
library(TMB)
library(Zelmod)

zel_dll <- "Zelmod_TMBExports"

# A TMB function object of the model library.
zel_fun <- function(data, parameters, ...)
  MakeADFun(data, parameters, DLL = zel_dll, silent = TRUE, ...)

# Value of the plain double evaluation (TMB's EvalDoubleFunObject).
double_value <- function(obj, par = obj$par)
  obj$env$f(par, order = 0, type = "double")

# Source directory of the model library, for the test-only probe: the
# environment variable ZELMOD_SRC when set (./run.sh check sets it), else the
# checkout's src/ (the tests run in tests/testthat). R CMD check runs the tests
# from a copy of tests/ alone; without ZELMOD_SRC the probe's tests skip there.
zel_src <- Sys.getenv("ZELMOD_SRC", file.path("..", "..", "src"))
zel_src_found <- file.exists(file.path(zel_src, "curves", "means.hpp"))
if (zel_src_found) zel_src <- normalizePath(zel_src)

# The probe: a test-only TMB model that evaluates one curve-library function
# (see probe/probe.cpp); the tests run in tests/testthat. Compiled once per run, on first use.
probe_env <- new.env()
probe_dll <- function() {
  if (!zel_src_found)
    testthat::skip(paste0("the probe needs the model library's headers: no ",
                          file.path(zel_src, "curves", "means.hpp"),
                          " (set ZELMOD_SRC to the package's src/)"))
  if (is.null(probe_env$dll)) {
    dir <- tempfile("probe")
    dir.create(dir)
    file.copy(file.path("probe", "probe.cpp"), dir)
    cpp <- file.path(dir, "probe.cpp")
    # Built like any other TMB library a user may load beside Zelmod's (its
    # atomic functions are constructed first in a test run).
    flags <- paste0("-O1 -Wno-ignored-attributes -I", zel_src)
    out <- utils::capture.output(TMB::compile(cpp, flags = flags), type = "output")
    probe_env$path <- TMB::dynlib(sub("\\.cpp$", "", cpp))
    dyn.load(probe_env$path)
    probe_env$dll <- "probe"
  }
  probe_env$dll
}

# probe(fn, code, a): a TMB object whose objective is fn(code, a).
probe <- function(fn, code, a)
  MakeADFun(list(fn = fn, code = as.numeric(code)), list(a = as.numeric(a)),
            DLL = probe_dll(), silent = TRUE)

# Value of fn at a in the double evaluation and on the tape; both must agree.
probe_value <- function(fn, code, a) {
  obj <- probe(fn, code, a)
  c(double = double_value(obj), tape = obj$fn(obj$par))
}

# The builder of the fitting model's data and parameter lists.
source("zelmod_lists.R")

# A TMB function object of the fitting model on lists from zelmod_lists().
zel_fit_fun <- function(lists, ...) zel_fun(lists$data, lists$parameters, ...)

# Maximum-likelihood fit of a Zelmod object, with the exact Hessian at the
# optimum for the standard errors.
zel_optimise <- function(obj) {
  opt <- nlminb(obj$par, obj$fn, obj$gr, obj$he,
                control = list(rel.tol = 1e-14, x.tol = 1e-12, eval.max = 500, iter.max = 300))
  rep <- TMB::sdreport(obj, par.fixed = opt$par, hessian.fixed = obj$he(opt$par))
  list(par = opt$par, loglik = -opt$objective, se = sqrt(diag(rep$cov.fixed)),
       convergence = opt$convergence)
}

# Standard errors from the observed information of an R log-likelihood,
# differentiated numerically at the R fit's estimates.
observed_se <- function(loglik, theta)
  sqrt(diag(solve(-numDeriv::hessian(loglik, theta))))

# The Hessian from TMB's sparse Hessian tape (the third AD level), which
# obj$he does not use: TMB records it for models with random effects.
hessian_tape <- function(obj, p) {
  env <- obj$env
  if (is.null(env$ADGrad)) env$retape_adgrad(lazy = FALSE)
  tape <- TMB:::MakeADHessObject(env$data, env$parameters, env$reportenv,
                                 gf = env$ADGrad$ptr, DLL = env$DLL)
  ij <- cbind(attr(tape$ptr, "i"), attr(tape$ptr, "j")) + 1  # lower triangle
  h <- matrix(0, length(p), length(p))
  h[ij] <- TMB:::EvalADFunObject(tape, p)
  h[ij[, 2:1, drop = FALSE]] <- h[ij]
  h
}
