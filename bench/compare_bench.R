# Fits of the fitting model "Zelmod" side by side with a minimal hand-written
# TMB model of the same fit (bench/minimal.cpp, compiled here at -O2) and
# with R's fitting functions for the same model, in one R process:
#   ll4     normal 4-parameter log-logistic, n = 10^3, 10^4, 10^5;
#           peers nls (and drc::drm when drc is installed)
#   ll5     normal 5-parameter log-logistic (asymmetry f free, on the log
#           link), n = 10^4 distinct doses; peer nls
#   re      the same with a normal random effect on log(e), 200 groups of 20,
#           integrated out by the Laplace approximation; peer nlme (ML)
#   struct  the same mean with SD sigma*|mu|^power and AR(1) correlation within
#           clusters of 8 consecutive doses, n = 10^3, 10^4; peer nlme::gnls
#           with varPower() and corAR1()
#   binom   binomial 2-parameter log-logistic (c = 0, d = 1), 10^4 dose groups
#           of 20 trials; peer glm (logit link on log dose)
# Run from the checkout with the package installed:
#   R_LIBS=.rlib Rscript bench/compare_bench.R     (or ./run.sh bench)
# Prints figures; asserts nothing. Project targets, for reference: every fit
# <= 1.5x its minimal TMB model; the structured fit at n = 10^4 >= 5x faster
# than gnls; gradient <= 4x objective; tape and peak taping memory <= 1 KB
# per observation.
#
# A TMB fit is MakeADFun + nlminb(obj$par, obj$fn, obj$gr) from the same
# start for Zelmod and the minimal model; the peers start from the same
# curve parameters. Timings are interleaved: in each round every method fits
# once, in an order rotated from round to round; the tables give the median
# over the rounds and the median of the per-round ratios. The memory peak of
# taping is measured in a fresh R process per model (this script, called with
# "--memory"), since the allocators keep freed memory for reuse.
suppressPackageStartupMessages({
  library(TMB)
  library(Zelmod)
  library(nlme)
})
source(file.path("tests", "testthat", "zelmod_lists.R"))
source(file.path("bench", "timing.R"))
zel_dll <- "Zelmod_TMBExports"
options(width = 160)
has_drc <- requireNamespace("drc", quietly = TRUE)

repeats <- 7        # rounds of the fits up to 10^4 observations
repeats_large <- 5  # rounds of the fits of 10^5 observations
eval_repeats <- 7   # rounds of the timings of one objective and one gradient

# ---- Data -------------------------------------------------------------------

truth <- c(c = 0.5, d = 4, b = 1.4, e = 2, sigma = 0.25, sd_u = 0.3, power = 0.5, phi = 0.6,
           f = 2)
start <- c(c = 0.8, d = 3.5, b = 1, loge = log(3), sigma = 0.5, sd_u = 0.5, logf = log(1.5))
ll4_mean <- function(x, c, d, b, loge) c + (d - c) / (1 + exp(b * (loge - log(x))))
true_mean <- function(x, loge = log(truth[["e"]]))
  ll4_mean(x, truth[["c"]], truth[["d"]], truth[["b"]], loge)
log_doses <- function(n) exp(seq(log(0.05), log(80), length.out = n))
cluster_doses <- c(0.1, 0.3, 1, 2, 4, 8, 16, 40)  # one series per cluster

sim_ll4 <- function(n) {
  set.seed(1)
  x <- log_doses(n)
  data.frame(x = x, y = true_mean(x) + rnorm(n, 0, truth[["sigma"]]))
}
ll5_mean <- function(x, c, d, b, loge, logf)
  c + (d - c) * (1 + exp(b * (loge - log(x))))^(-exp(logf))
sim_ll5 <- function(n) {
  set.seed(5)
  x <- log_doses(n)
  mu <- ll5_mean(x, truth[["c"]], truth[["d"]], truth[["b"]], log(truth[["e"]]),
                 log(truth[["f"]]))
  data.frame(x = x, y = mu + rnorm(n, 0, truth[["sigma"]]))
}
sim_re <- function(groups = 200, per_group = 20) {
  set.seed(2)
  x <- rep(log_doses(per_group), groups)
  g <- rep(seq_len(groups), each = per_group)
  u <- rnorm(groups, 0, truth[["sd_u"]])
  data.frame(x = x,
             y = true_mean(x, log(truth[["e"]]) + u[g]) + rnorm(length(x), 0, truth[["sigma"]]),
             g = factor(g))
}
sim_struct <- function(n) {
  set.seed(3)
  m <- length(cluster_doses)
  clusters <- n / m
  x <- rep(cluster_doses, clusters)
  phi <- truth[["phi"]]
  z <- as.vector(replicate(clusters, stats::filter(rnorm(m, 0, sqrt(1 - phi^2)), phi,
                                                    method = "recursive", init = rnorm(1))))
  mu <- true_mean(x)
  data.frame(x = x, y = mu + 0.2 * mu^truth[["power"]] * z, idx = rep(seq_len(m), clusters),
             cluster = factor(rep(seq_len(clusters), each = m)))
}
sim_binom <- function(n, size = 20) {
  set.seed(4)
  x <- log_doses(n)
  p <- 1 / (1 + exp(-truth[["b"]] * (log(x) - log(truth[["e"]]))))
  data.frame(x = x, y = rbinom(n, size, p), size = size)
}

# ---- The fits -----------------------------------------------------------------
# A case holds its data, the TMB specifications of Zelmod and of the minimal
# model (data, parameters, random, map) and its peers. Every method returns
# the negative log-likelihood at its optimum ("nll") and the curve
# parameters c, d, b, log(e) (ll5: and log(f)) it found ("est"); the TMB
# methods also their function object and optimum.

ll4_start <- list(b1 = start[["c"]], b2 = start[["d"]], b3 = start[["b"]], b4 = start[["loge"]])
ones <- function(n) matrix(1, n, 1)
curve_design <- function(n) list(X1 = ones(n), X2 = ones(n), X3 = ones(n), X4 = ones(n))
ll4_curve <- function(par) setNames(par[1:4], c("c", "d", "b", "loge"))

tmb_object <- function(spec)
  MakeADFun(spec$data, spec$parameters, DLL = spec$dll, random = spec$random, map = spec$map,
            silent = TRUE)

# The taping times (MakeADFun) of every fit, by key.
tape_times <- new.env()
tmb_fit <- function(spec, key) function() {
  t <- elapsed(obj <- tmb_object(spec))
  tape_times[[key]] <- c(tape_times[[key]], t)
  opt <- nlminb(obj$par, obj$fn, obj$gr, control = list(eval.max = 1000, iter.max = 1000))
  list(nll = opt$objective, est = spec$curve(opt$par), obj = obj, par = opt$par,
       evals = opt$evaluations[["gradient"]], port = sub(".*\\((\\d+)\\)$", "\\1", opt$message))
}

case_ll4 <- function(n, dll) {
  dat <- sim_ll4(n)
  zel <- zelmod_lists(dat$y, dat$x, fam = 1, mod = 2, lnk = c(1, 1, 1, 2, 2), X = curve_design(n),
                      b = ll4_start, log_sigma = log(start[["sigma"]]))
  peers <- list(nls = function() {
    m <- nls(y ~ c + (d - c) / (1 + exp(b * (loge - log(x)))), data = dat,
             start = as.list(start[c("c", "d", "b", "loge")]))
    list(nll = -as.numeric(logLik(m)), est = coef(m)[c("c", "d", "b", "loge")])
  })
  if (has_drc) peers$drm <- function() {
    # drc's LL.4 is c + (d - c)/(1 + exp(b*(log(x) - log(e)))): its b is -b here
    m <- drc::drm(y ~ x, data = dat, fct = drc::LL.4(),
                  start = c(-start[["b"]], start[["c"]], start[["d"]], exp(start[["loge"]])))
    p <- unname(coef(m))
    list(nll = -as.numeric(logLik(m)), est = c(c = p[2], d = p[3], b = -p[1], loge = log(p[4])))
  }
  list(fit = "ll4", n = n,
       zelmod = list(data = zel$data, parameters = zel$parameters, dll = zel_dll,
                     curve = ll4_curve),
       minimal = list(data = list(fit = "ll4", y = dat$y, x = dat$x),
                      parameters = c(as.list(start[c("c", "d", "b", "loge")]),
                                     log_sigma = log(start[["sigma"]])),
                      dll = dll, curve = ll4_curve),
       peers = peers)
}

# type 2 with f = exp(b5) from a column on the log link: the general-f path
# of the curve (f = 1 takes a path of its own)
case_ll5 <- function(n, dll) {
  dat <- sim_ll5(n)
  zel <- zelmod_lists(dat$y, dat$x, fam = 1, mod = 2, lnk = c(1, 1, 1, 2, 2),
                      X = c(curve_design(n), list(X5 = ones(n))),
                      b = c(ll4_start, list(b5 = start[["logf"]])),
                      log_sigma = log(start[["sigma"]]))
  ll5_curve <- function(par) setNames(par[1:5], c("c", "d", "b", "loge", "logf"))
  list(fit = "ll5", n = n,
       zelmod = list(data = zel$data, parameters = zel$parameters, dll = zel_dll,
                     curve = ll5_curve),
       minimal = list(data = list(fit = "ll5", y = dat$y, x = dat$x),
                      parameters = c(as.list(start[c("c", "d", "b", "loge", "logf")]),
                                     log_sigma = log(start[["sigma"]])),
                      dll = dll, curve = ll5_curve),
       peers = list(nls = function() {
         m <- nls(y ~ ll5_mean(x, c, d, b, loge, logf), data = dat,
                  start = as.list(start[c("c", "d", "b", "loge", "logf")]))
         list(nll = -as.numeric(logLik(m)), est = coef(m)[c("c", "d", "b", "loge", "logf")])
       }))
}

case_re <- function(dll) {
  dat <- sim_re()
  n <- nrow(dat)
  G <- nlevels(dat$g)
  Z <- Matrix::sparseMatrix(i = seq_len(n), j = as.integer(dat$g), x = 1, dims = c(n, G),
                            repr = "T")  # a "dgTMatrix"
  # one term: one effect (on e, curve parameter 3 counted from 0) with G levels
  zel <- zelmod_lists(dat$y, dat$x, fam = 1, mod = 2, lnk = c(1, 1, 1, 2, 2), X = curve_design(n),
                      b = ll4_start, log_sigma = log(start[["sigma"]]), tnp = 1, tnl = G,
                      tpar = 3, tzb = 0, Z = Z, u = rep(0, G), theta = log(start[["sd_u"]]))
  list(fit = "re", n = n,
       zelmod = list(data = zel$data, parameters = zel$parameters, dll = zel_dll, random = "u",
                     curve = ll4_curve),
       minimal = list(data = list(fit = "ll4_re", y = dat$y, x = dat$x, g = as.integer(dat$g) - 1),
                      parameters = c(as.list(start[c("c", "d", "b", "loge")]),
                                     list(u = rep(0, G), log_sd_u = log(start[["sd_u"]]),
                                          log_sigma = log(start[["sigma"]]))),
                      dll = dll, random = "u", curve = ll4_curve),
       peers = list(nlme = function() {
         m <- nlme(y ~ c + (d - c) / (1 + exp(b * (loge - log(x)))), data = dat,
                   fixed = c + d + b + loge ~ 1, random = loge ~ 1 | g,
                   start = start[c("c", "d", "b", "loge")], method = "ML")
         list(nll = -as.numeric(logLik(m)), est = fixef(m)[c("c", "d", "b", "loge")])
       }))
}

case_struct <- function(n, dll) {
  dat <- sim_struct(n)
  m <- length(cluster_doses)
  cl <- split(seq_len(n) - 1, dat$cluster)
  log_sigma <- log(sd(dat$y))
  # power of the fitted mean (vtype 1, vfit 1); AR(1) tanh(cpar)^lag over the
  # dose index within each cluster (ctype 1)
  zel <- zelmod_lists(dat$y, dat$x, fam = 1, mod = 2, lnk = c(1, 1, 1, 2, 2), X = curve_design(n),
                      b = ll4_start, log_sigma = log_sigma, ctype = 1, cord = unlist(cl),
                      clen = lengths(cl), cpos = matrix(dat$idx), cmaxk = m - 1,
                      vtype = 1, vfit = 1, vcov = rep(0, n), vstr = rep(0, n), cpar = 0, vpar = 0)
  list(fit = "struct", n = n,
       zelmod = list(data = zel$data, parameters = zel$parameters, dll = zel_dll,
                     curve = ll4_curve),
       minimal = list(data = list(fit = "ll4_struct", y = dat$y, x = dat$x, m = m),
                      parameters = c(as.list(start[c("c", "d", "b", "loge")]),
                                     list(log_sigma = log_sigma, cpar = 0, power = 0)),
                      dll = dll, curve = ll4_curve),
       peers = list(gnls = function() {
         g <- gnls(y ~ c + (d - c) / (1 + exp(b * (loge - log(x)))), data = dat,
                   start = start[c("c", "d", "b", "loge")], weights = varPower(),
                   correlation = corAR1(form = ~ idx | cluster))
         list(nll = -as.numeric(logLik(g)), est = coef(g)[c("c", "d", "b", "loge")])
       }))
}

case_binom <- function(n, dll) {
  dat <- sim_binom(n)
  # c: no column on the identity link (0); d and f: no column on the log link (1)
  zel <- zelmod_lists(dat$y, dat$x, fam = 3, mod = 2, lnk = c(1, 2, 1, 2, 2),
                      X = list(X3 = ones(n), X4 = ones(n)),
                      b = list(b3 = start[["b"]], b4 = start[["loge"]]), bn = dat$size)
  binom_curve <- function(par) c(c = 0, d = 1, b = par[[1]], loge = par[[2]])
  list(fit = "binom", n = n,
       zelmod = list(data = zel$data, parameters = zel$parameters, dll = zel_dll,
                     map = list(log_sigma = factor(NA)), curve = binom_curve),
       minimal = list(data = list(fit = "binom", y = dat$y, x = dat$x, size = dat$size),
                      parameters = as.list(start[c("b", "loge")]), dll = dll,
                      curve = binom_curve),
       peers = list(glm = function() {
         # logit p = a + s*log(x): b = s, log(e) = -a/s
         m <- glm(cbind(y, size - y) ~ log(x), family = binomial, data = dat,
                  start = c(-start[["b"]] * start[["loge"]], start[["b"]]))
         a <- coef(m)
         list(nll = -as.numeric(logLik(m)),
              est = c(c = 0, d = 1, b = a[[2]], loge = -a[[1]] / a[[2]]))
       }))
}

# Every case by its label, built on demand (the data are simulated from
# fixed seeds, so a child process builds the same).
cases <- list(
  "ll4 1e3" = function(dll) case_ll4(1e3, dll),
  "ll4 1e4" = function(dll) case_ll4(1e4, dll),
  "ll4 1e5" = function(dll) case_ll4(1e5, dll),
  "ll5 1e4" = function(dll) case_ll5(1e4, dll),
  "re 200x20" = function(dll) case_re(dll),
  "struct 1e3" = function(dll) case_struct(1e3, dll),
  "struct 1e4" = function(dll) case_struct(1e4, dll),
  "binom 1e4" = function(dll) case_binom(1e4, dll))
# The cases whose taping memory is measured (the largest of each fit).
memory_cases <- c("ll4 1e5", "re 200x20", "struct 1e4", "binom 1e4")

# ---- Child: peak memory of taping one model ---------------------------------------

args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 4 && args[1] == "--memory") {  # --memory case method dir
  case <- cases[[args[2]]](load_minimal(args[4]))
  obj <- NULL
  peak <- tryCatch(peak_bytes(obj <- tmb_object(case[[args[3]]])), error = function(e) NA)
  dput(list(peak = peak, n = case$n))
  quit(save = "no")
}

# ---- Driver -------------------------------------------------------------------------

dll <- compile_minimal()
fit_rows <- list()
eval_rows <- list()
tape_rows <- list()
notes <- character(0)
for (label in names(cases)) {
  case <- cases[[label]](dll)
  methods <- c(list(zelmod = tmb_fit(case$zelmod, paste(label, "zelmod")),
                    minimal = tmb_fit(case$minimal, paste(label, "minimal"))), case$peers)
  # one fit of each method first: the optimum of each, and warm caches; a
  # method that fails is left out of the timings
  first <- lapply(methods, function(f) tryCatch(f(), error = function(e) e))
  failed <- vapply(first, inherits, TRUE, what = "error")
  for (m in names(methods)[failed])
    notes <- c(notes, sprintf("%s: %s failed: %s", label, m, conditionMessage(first[[m]])))
  if (failed[["zelmod"]]) next
  methods <- methods[!failed]
  first <- first[!failed]
  reps <- if (case$n >= 1e5) repeats_large else repeats
  times <- interleaved(methods, reps)
  zel <- first$zelmod
  for (m in names(methods)) {
    tmb <- m %in% c("zelmod", "minimal")
    fit_rows[[length(fit_rows) + 1]] <- data.frame(
      fit = label, method = m, median_s = median(times[, m]),
      tape_s = if (tmb) median(tape_times[[paste(label, m)]][-1]) else NA,  # not the first
      spread = (max(times[, m]) - min(times[, m])) / median(times[, m]),
      zel_over = median(times[, "zelmod"] / times[, m]),
      nll_diff = first[[m]]$nll - zel$nll,
      est_diff = max(abs(first[[m]]$est - zel$est)),
      grad_evals = if (tmb) first[[m]]$evals else NA,
      nlminb = if (tmb) first[[m]]$port else "",
      reps = reps)
  }
  info <- lapply(first[intersect(c("zelmod", "minimal"), names(first))],
                 function(f) tape_info(f$obj))
  tape_rows[[label]] <- data.frame(
    fit = label, n = case$n,
    zel_bytes = info$zelmod$Memory / case$n, zel_ops = info$zelmod$size_op / case$n,
    min_bytes = if (is.null(info$minimal)) NA else info$minimal$Memory / case$n,
    min_ops = if (is.null(info$minimal)) NA else info$minimal$size_op / case$n)
  # one objective and one gradient evaluation at the optimum (the Laplace
  # objective runs an inner optimisation, so it is left out)
  if (is.null(case$zelmod$random) && !is.null(first$minimal)) {
    eval_fns <- list()
    for (m in c("zelmod", "minimal")) {
      local({
        obj <- first[[m]]$obj
        p <- first[[m]]$par
        eval_fns[[paste(m, "fn")]] <<- function() obj$fn(p)
        eval_fns[[paste(m, "gr")]] <<- function() obj$gr(p)
      })
    }
    batch <- lapply(eval_fns, function(f) max(1, ceiling(0.05 / per_call(f, least = 0.02))))
    et <- apply(interleaved(eval_fns, eval_repeats, batch), 2, median)
    rm(eval_fns)
    eval_rows[[label]] <- data.frame(
      fit = label, n = case$n,
      zel_fn = 1e9 * et[["zelmod fn"]] / case$n, zel_gr = 1e9 * et[["zelmod gr"]] / case$n,
      zel_gr_over_fn = et[["zelmod gr"]] / et[["zelmod fn"]],
      min_fn = 1e9 * et[["minimal fn"]] / case$n, min_gr = 1e9 * et[["minimal gr"]] / case$n,
      min_gr_over_fn = et[["minimal gr"]] / et[["minimal fn"]],
      zel_over_min_fn = et[["zelmod fn"]] / et[["minimal fn"]],
      zel_over_min_gr = et[["zelmod gr"]] / et[["minimal gr"]])
  }
  rm(case, methods, first, zel)
}

# peak taping memory, each model in a fresh process
peaks <- do.call(rbind, lapply(memory_cases, function(label) {
  peak <- function(m) {
    r <- run_child("--memory", shQuote(label), m, shQuote(attr(dll, "dir")))
    if (is.null(r)) list(peak = NA, n = NA) else r
  }
  z <- peak("zelmod")
  m <- peak("minimal")
  data.frame(fit = label, n = z$n, zel_peak_MB = z$peak / 2^20, zel_peak_bytes = z$peak / z$n,
             min_peak_MB = m$peak / 2^20, min_peak_bytes = m$peak / m$n)
}))

# ---- Report -------------------------------------------------------------------------

or_na <- function(x) if (length(x) == 0) NA_real_ else x
fits <- do.call(rbind, fit_rows)
ratio <- function(label, method) or_na(fits$zel_over[fits$fit == label & fits$method == method])
evals <- do.call(rbind, eval_rows)
tapes <- do.call(rbind, tape_rows)
show <- function(df) print(df, digits = 3, row.names = FALSE)

cat("Zelmod against a minimal TMB model (-O2) and R's fitting functions, one process\n")
cat(sprintf("R %s, TMB %s, nlme %s%s\n\n", getRversion(), packageVersion("TMB"),
            packageVersion("nlme"), if (has_drc) paste0(", drc ", packageVersion("drc")) else
              " (drc not installed: no drm)"))
cat("Fit times (MakeADFun + nlminb for the TMB models; the whole call for the peers).\n")
cat("median_s: median seconds over the rounds; spread: (max - min)/median;\n")
cat("zel_over: median over the rounds of Zelmod's time / the method's time;\n")
cat("nll_diff: the method's negative log-likelihood at its optimum minus Zelmod's;\n")
cat("est_diff: largest |difference| of c, d, b, log(e) (ll5: and log(f)) to Zelmod's estimates;\n")
cat("tape_s: median seconds of MakeADFun within the fit; grad_evals: nlminb's gradient\n")
cat("evaluations; nlminb: the code of its message (3 to 6 converged, 8 false convergence).\n")
sig3 <- function(x) ifelse(is.na(x), "", formatC(x, digits = 3, format = "fg"))
shown <- transform(fits, fit = ifelse(duplicated(fit), "", fit), median_s = sig3(median_s),
                   tape_s = sig3(tape_s), spread = round(spread, 2),
                   zel_over = round(zel_over, 2), nll_diff = signif(nll_diff, 2),
                   est_diff = signif(est_diff, 2))
print(shown, row.names = FALSE)
cat("nlme's ML fit linearises the model around the random effects, so its likelihood\n")
cat("differs from the Laplace one; gnls holds the fitted means of varPower() fixed\n")
cat("between its steps, so its estimates are not the joint maximum (nll_diff > 0).\n")

cat("\nOne evaluation at the optimum, ns per observation, and gradient/objective time\n")
cat("(median of", eval_repeats, "interleaved rounds):\n")
show(evals)

cat("\nObjective tape per observation after the fit (CppAD's Memory in bytes, with the\n")
cat("values kept from the last sweeps; operations):\n")
show(tapes)
cat("\nPeak memory of taping (MakeADFun, fresh process; MB and bytes per observation):\n")
show(peaks)
if (length(notes) > 0) cat("\nFailed fits:", notes, sep = "\n")

cat("\nTargets (figures, for reference):\n")
show(rbind(
  data.frame(figure = paste("Zelmod / minimal, fit", names(cases)),
             value = vapply(names(cases), ratio, 0, method = "minimal"), target = "<= 1.5"),
  data.frame(figure = "gnls / Zelmod, fit struct 1e4", value = 1 / ratio("struct 1e4", "gnls"),
             target = ">= 5"),
  data.frame(figure = "gradient / objective, Zelmod, ll4 1e5",
             value = or_na(evals$zel_gr_over_fn[evals$fit == "ll4 1e5"]), target = "<= 4"),
  data.frame(figure = "largest tape bytes per observation, Zelmod", value = max(tapes$zel_bytes),
             target = "<= 1024"),
  data.frame(figure = "largest peak taping bytes per observation, Zelmod",
             value = max(peaks$zel_peak_bytes), target = "<= 1024")))
