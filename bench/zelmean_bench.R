# zelMean at 10^5 doses: time per dose of one objective and one gradient
# evaluation on the tapes, their ratio, and the build time of the model library.
# Figures are printed, not asserted.
library(TMB)
library(Zelmod)
source(file.path("bench", "timing.R"))

n <- 1e5
set.seed(1)
x <- sort(runif(n, 0.01, 10))
cat(sprintf("zelMean, %g doses (identity links)\n", n))
cat(sprintf("%-6s %14s %14s %8s\n", "type", "fn ns/dose", "gr ns/dose", "gr/fn"))
for (type in c(2, 12, 15)) {
  eta <- matrix(c(0.2, 2, 1.3, 3, 0.8), n, 5, byrow = TRUE)
  obj <- MakeADFun(list(model = "zelMean", mod = type, lnk = rep(1, 5), clink = 1,
                        alpha = 0.5, smooth = 0.2, x = x),
                   list(eta = eta), DLL = "Zelmod_TMBExports", silent = TRUE)
  p <- obj$par
  tf <- per_call(function() obj$fn(p))
  tg <- per_call(function() obj$gr(p))
  cat(sprintf("%-6d %14.1f %14.1f %8.2f\n", type, 1e9 * tf / n, 1e9 * tg / n, tg / tf))
}

# Build time of the model library alone, optimised as installed.
src <- normalizePath("src")
flags <- c(system2(file.path(R.home("bin"), "R"), c("CMD", "config", "--cppflags"), stdout = TRUE),
           paste0("-I", system.file("include", package = "TMB")),
           paste0("-I", system.file("include", package = "RcppEigen")))
cxx <- system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CXX"), stdout = TRUE)
out <- tempfile(fileext = ".o")
t <- system.time(system(paste(cxx, paste(flags, collapse = " "),
                              "-DCPPAD_FRAMEWORK -fpic -O2 -Wno-ignored-attributes -c",
                              file.path(src, "exports", "Zelmod_TMBExports.cpp"), "-o", out)))
cat(sprintf("\nbuild of the model library (-O2): %.1f s\n", t[["elapsed"]]))
