# Registration of the two libraries with R.

# Runs R code in a fresh R process and returns what it printed.
fresh_r <- function(code) {
  code <- paste0(".libPaths(", paste(deparse(normalizePath(.libPaths())), collapse = ""),
                 ")\n", code)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                 stdout = TRUE, stderr = TRUE)
  paste(out, collapse = "\n")
}
lib_path <- function(name)
  system.file("libs", paste0(name, .Platform$dynlib.ext), package = "Zelmod")

test_that("the model library registers TMB's fifteen .Call entry points in order", {
  expected <- c(MakeADFunObject = 4, FreeADFunObject = 1, InfoADFunObject = 1,
                tmbad_print = 2, EvalADFunObject = 3, TransformADFunObject = 2,
                MakeDoubleFunObject = 4, EvalDoubleFunObject = 3,
                getParameterOrder = 4, MakeADGradObject = 4, MakeADHessObject2 = 4,
                usingAtomics = 0, getFramework = 0, getSetGlobalPtr = 1,
                TMBconfig = 2)
  routines <- getDLLRegisteredRoutines(zel_dll)
  calls <- routines$.Call
  expect_identical(unname(vapply(calls, function(r) r$name, "")), names(expected))
  expect_equal(unname(vapply(calls, function(r) r$numParameters, 0)), unname(expected))
  for (kind in c(".C", ".Fortran", ".External")) expect_length(routines[[kind]], 0)
})

test_that("the model library is CppAD without OpenMP", {
  fw <- .Call("getFramework", PACKAGE = zel_dll)
  expect_identical(as.vector(fw), "CppAD")
  expect_false(attr(fw, "openmp"))
  expect_null(.Call("getSetGlobalPtr", NULL, PACKAGE = zel_dll))
})

test_that("the model library publishes tmb_forward and tmb_reverse as C callables", {
  dir <- tempfile("callables")
  dir.create(dir)
  file.copy(file.path("probe", "callables.c"), dir)
  so <- file.path(dir, paste0("callables", .Platform$dynlib.ext))
  system2(file.path(R.home("bin"), "R"),
          c("CMD", "SHLIB", "-o", shQuote(so), shQuote(file.path(dir, "callables.c"))),
          stdout = FALSE, stderr = FALSE)
  info <- dyn.load(so)
  on.exit(dyn.unload(so))
  expect_identical(.Call(getNativeSymbolInfo("zel_callables", info)), c(TRUE, TRUE))
})

test_that("the package library registers nothing and has dynamic lookup off", {
  routines <- getDLLRegisteredRoutines("Zelmod")
  expect_true(all(vapply(routines, length, 0L) == 0))
  expect_error(getNativeSymbolInfo("R_init_Zelmod", "Zelmod"))
  # the model library answers only through its table
  expect_error(getNativeSymbolInfo("tmb_forward", zel_dll))
})

test_that("neither library loads or needs the other", {
  alone <- fresh_r(sprintf(
    'dyn.load("%s"); cat("loaded:", names(getLoadedDLLs()))', lib_path("Zelmod")))
  expect_match(alone, "loaded:.*Zelmod")
  expect_false(grepl("Zelmod_TMBExports", alone))

  model_only <- fresh_r(sprintf(paste(
    'dyn.load("%s"); library(TMB)',
    'obj <- MakeADFun(list(model = "zelMean", mod = 10, lnk = rep(1, 5), clink = 1,',
    '  alpha = 1, smooth = 0, x = 1), list(eta = matrix(c(3, 0, 0, 0, 0), 1)),',
    '  DLL = "Zelmod_TMBExports", silent = TRUE)',
    'cat("value:", obj$fn(obj$par), "loaded:", names(getLoadedDLLs()))', sep = "\n"),
    lib_path("Zelmod_TMBExports")))
  expect_match(model_only, "value: 3 ")
  expect_false(grepl("loaded:.* Zelmod( |$)", model_only))
})

test_that("another TMB library's atomic functions do not stand in for the model library's", {
  # In a fresh R process the probe (any other TMB library) constructs TMB's
  # atomic functions first; the model library must still use and record its
  # own, or its Hessian would take the path for tapes without atomics.
  probe_dll()
  out <- fresh_r(sprintf(paste(
    'library(TMB); dyn.load("%s")',
    'p <- MakeADFun(list(fn = "zelmean", code = 5), list(a = c(1.5, 0.5, 3, 1, 2, 1, 1, 0)),',
    '  DLL = "probe", silent = TRUE); invisible(p$gr()); invisible(p$he())',
    'library(Zelmod)',
    'obj <- MakeADFun(list(model = "zelMean", mod = 5, lnk = rep(1, 5), clink = 1, alpha = 1,',
    '  smooth = 0, x = 1.5), list(eta = matrix(c(0.5, 3, 1, 2, 1), 1)),',
    '  DLL = "Zelmod_TMBExports", silent = TRUE)',
    'h <- obj$he()',
    'cat("atomics:", .Call("usingAtomics", PACKAGE = "Zelmod_TMBExports"), "hessian:", h[3, 4])',
    sep = "\n"), probe_env$path))
  expect_match(out, "atomics: 1 hessian: [-0-9.e]+$")
})
