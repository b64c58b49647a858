# Run by test-frame.R in a fresh R process: for each kind of rejected input,
# the growth of this process's resident memory over 20 rejected calls of
# MakeADFun at 200,000 observations (the smallest of three rounds, after a
# warm-up), printed as "growth <case> <bytes>". The calling test sets the
# allocator to return every large block to the system when it is freed, so
# that the resident size follows the memory in use.
suppressPackageStartupMessages({
  library(TMB)
  library(Zelmod)
})
source("zelmod_lists.R")

rss <- function() {
  line <- grep("^VmRSS", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}
n <- 2e5
x <- rep(c(0.5, 1, 2, 4), length.out = n)
one <- matrix(1, n, 1)
lists <- zelmod_lists(1 + x, x, fam = 1, mod = 2, lnk = c(1, 1, 1, 2, 2),
                      X = list(X1 = one, X2 = one, X3 = one, X4 = one),
                      b = list(b1 = 1.2, b2 = 4.8, b3 = 1.1, b4 = log(2.2)), log_sigma = log(0.4))
rejected <- list(
  # a check after the observation loop: a correlation without clusters
  no_clusters = within(lists, data$ctype <- 1),
  # a missing item, the last of the data list
  scores_missing = within(lists, data$scores <- NULL),
  # an item of the wrong kind, the parameter log_sigma
  log_sigma_not_a_number = within(lists, parameters$log_sigma <- c(0, 1)),
  # an item of the right shape but not stored as double, read after the
  # observations and designs
  cpos_character = within(lists, data$cpos <- matrix("a", 1, 1)))
for (case in names(rejected)) {
  reject <- function()
    try(MakeADFun(rejected[[case]]$data, rejected[[case]]$parameters,
                  DLL = "Zelmod_TMBExports", silent = TRUE), silent = TRUE)
  if (!inherits(reject(), "try-error")) stop("case ", case, " was not rejected")
  for (k in 1:5) reject()
  growth <- vapply(1:3, function(round) {
    gc()
    before <- rss()
    for (k in 1:20) reject()
    gc()
    rss() - before
  }, 0)
  cat("growth", case, min(growth), "\n")
}
