# Benchmark-dose parametrisation of the fitting model ("bmdpar" 1): the
# derived e (bmdb4) and b, e (bmdqe) through the probe, and in the model the
# overrides, the reports, fits against ordinary fits with the delta method,
# the "b4pos" rule and the size checks.

# bmdb4 through the probe: code = (type, kind, def, dir, clink),
# a = (bmd, c, d, b, f, bmr, sd, smooth).
bmdb4_probe <- function(k, a = c(k$bmd, k$c, k$d, k$b, k$f, k$bmr, k$sd, k$smooth))
  probe("bmdb4", c(k$type, k$kind, k$def, k$dir, k$clink), a)

# Each kind with curve types it solves, across definitions, directions and
# response links (c and d on the link scale of the curve).
kind_cases <- data.frame(
  type   = c(2, 2, 3, 4, 5, 6, 7, 8, 13, 1, 9, 15, 15, 17, 18, 14),
  kind   = c(1, 1, 1, 1, 1, 1, 1, 1, 1,  2, 2, 2,  2,  3,  3,  4),
  def    = c(1, 1, 2, 3, 4, 5, 2, 1, 2,  2, 3, 2,  4,  3,  2,  1),
  dir    = c(1, 0, 1, -1, 1, 1, 1, 1, 1, 1, 1, 1,  -1, 1,  -1, 1),
  clink  = c(1, 1, 1, 1, 2, 1, 3, 4, 1,  1, 1, 1,  1,  1,  1,  1),
  bmd    = c(2, 2, 1.5, 3, 2, 0.7, 1, 2, 4, 1.5, 2, 3, 3,  2,  0.5, 2),
  c      = c(0.1, 0.1, 0.2, 5, log(2), 1, qlogis(0.1), qnorm(0.05), 0, 0.2, 1, 0, 2, 2, 1, 0.05),
  d      = c(0.9, 0.9, 1, 1, log(10), 3, qlogis(0.8), qnorm(0.95), 1, 1, 3, 1, 0.5, 0, 0, 1),
  b      = c(1.5, -1.5, 2, 1.3, 1.1, 0, 0, 0, 2.5, 1.2, 0.9, 0.5, 0.8, 1.3, 0.7, 0.01),
  f      = c(1, 1, 0, 0, 0, 0, 0, 0, 0, 0.7, 0, 2, 1.5, 0, 0, 0.002),
  bmr    = c(0.1, 0.1, 0.1, 0.1, 1, 1, 0.1, 0.1, 0.1, 0.1, 0.2, 0.1, 0.5, 0.1, 0.3, 0.1),
  sd     = c(0.5, 0.5, 0.5, 0.5, 0.3, 0.2, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.6, 0.5, 0.5, 0.5),
  smooth = c(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.3, 0, 0, 0))
# row 2: b < 0, the curve starts at d (relative loss 10% from d); rows 13
# and 15: decreases of the curve value

test_that("at the benchmark dose the curve with the derived e meets the target", {
  for (i in seq_len(nrow(kind_cases))) {
    k <- kind_cases[i, ]
    info <- sprintf("type %d, kind %d, definition %d", k$type, k$kind, k$def)
    obj <- bmdb4_probe(k)
    e <- double_value(obj)
    expect_equal(obj$fn(obj$par), e, tolerance = 1e-14, info = info)
    # the target from the background: d for types 2 to 5 with b < 0, else c
    y0 <- if (k$type %in% 2:5 && k$b < 0) k$d else k$c
    target <- ref_target(k$def, k$dir, c(k$bmr, ref_linkinv(k$clink, y0), k$sd))
    at_bmd <- ref_linkinv(k$clink, ref_curve(k$type, k$bmd, k$c, k$d, k$b, e, k$f,
                                             smooth = k$smooth))
    expect_equal(at_bmd, target, tolerance = 1e-10, info = info)
    expect_equal(as.vector(obj$gr(obj$par)), numDeriv::grad(obj$fn, obj$par),
                 tolerance = 1e-6, info = info)
  }
})

test_that("the background of types 2 to 5 follows the sign of b on replay", {
  # kind 3 gives e = r/bmd^b, which shows the level r of the target: from c
  # (b >= 0) or from d (b < 0); added BMR 0.1 with c = 0.2, d = 1, bmd = 2
  level <- function(y0) (y0 + 0.1 - 0.2) / (1 - 0.2)
  for (type in 2:5) {
    k <- data.frame(type = type, kind = 3, def = 2, dir = 1, clink = 1, bmd = 2, c = 0.2,
                    d = 1, b = 0.5, f = 1, bmr = 0.1, sd = 1, smooth = 0)
    obj <- bmdb4_probe(k)  # recorded at b = 0.5
    a <- function(b) c(2, 0.2, 1, b, 1, 0.1, 1, 0)
    expected <- c(double = level(0.2) / 2^0.5, tape = level(0.2) / 2^0.5)
    expect_equal(c(double = double_value(obj), tape = obj$fn(a(0.5))), expected,
                 tolerance = 1e-14, info = type)
    for (b in c(-0.5, 0)) {
      y0 <- if (b < 0) 1 else 0.2  # b = 0 takes c
      expected <- level(y0) / 2^b
      expect_equal(c(double_value(obj, a(b)), obj$fn(a(b))), rep(expected, 2),
                   tolerance = 1e-14, info = paste(type, b))
    }
    # a type outside 2 to 5 keeps c
    k$type <- 1
    expect_equal(bmdb4_probe(k)$fn(a(-0.5)), level(0.2) / 2^-0.5, tolerance = 1e-14)
  }
})

test_that("kinds without a solution for the type give Inf, the BMD or 0", {
  # kind 1 divides by the dose at a level, 0 for the types without a closed
  # form; kind 2 subtracts it; other kinds give 0 whatever the rest
  for (type in c(10, 11, 12, 14, 16)) {
    expect_identical(probe_value("bmdb4", c(type, 1, 2, 1, 1), c(2.5, 0.1, 1, 1, 0.2, 0.1, 1, 0)),
                     c(double = Inf, tape = Inf), info = type)
    expect_identical(probe_value("bmdb4", c(type, 2, 2, 1, 1), c(2.5, 0.1, 1, 1, 0.2, 0.1, 1, 0)),
                     c(double = 2.5, tape = 2.5), info = type)
  }
  for (kind in c(0, 6, -1))
    expect_identical(probe_value("bmdb4", c(2, kind, 2, 1, 1), c(2.5, 0.1, 1, 1, 1, 0.1, 1, 0)),
                     c(double = 0, tape = 0), info = kind)
})

test_that("bmdqe puts the quadratic multistage curve at the target's level", {
  # a = (bmd, c, d, v, bmr, sd, scale); code = (definition, direction, link)
  cases <- data.frame(v = c(-1, 0, 1.5, -30, 5), def = c(1, 2, 4, 1, 1),
                      clink = c(1, 1, 3, 1, 1), c = c(0.05, 1, qlogis(0.1), 0.05, 0.05),
                      d = c(1, 3, qlogis(0.9), 1, 1))
  for (i in seq_len(nrow(cases))) {
    k <- cases[i, ]
    a <- c(2, k$c, k$d, k$v, 0.1, 0.5, 8)
    obj <- probe("bmdqe", c(k$def, 1, k$clink), a)
    be <- obj$report()$be
    expect_equal(obj$fn(a), sum(be), tolerance = 1e-14, info = i)
    # the level P of the target from c, and the share q = exp(-exp(v)) of
    # the quadratic term at the dose scale 8
    target <- ref_target(k$def, 1, c(0.1, ref_linkinv(k$clink, k$c), 0.5))
    P <- (ref_linkfwd(k$clink, target) - k$c) / (k$d - k$c)
    expect_equal(be[1] * 2 + be[2] * 4, -log(1 - P), tolerance = 1e-12, info = i)
    expect_equal(be[2] * 64 / (be[1] * 8 + be[2] * 64), exp(-exp(k$v)), tolerance = 1e-12,
                 info = i)
    expect_true(all(be >= 0), info = i)
    expect_equal(as.vector(obj$gr(a)), numDeriv::grad(obj$fn, a), tolerance = 1e-6, info = i)
  }
  # the limits: b near 0 for very negative v, e near 0 for very positive v
  expect_lt(probe("bmdqe", c(1, 1, 1), c(2, 0.05, 1, -30, 0.1, 0.5, 8))$report()$be[1], 1e-12)
  expect_lt(probe("bmdqe", c(1, 1, 1), c(2, 0.05, 1, 5, 0.1, 0.5, 8))$report()$be[2], 1e-60)
})

# ---- In the fitting model ----------------------------------------------------

# Normal 4-parameter log-logistic lists on a small data set (fixed seed), with
# identity links for c, d, b; "b4" the log of e or, with "bmdpar" 1, the log BMD.
bmd_data <- local({
  set.seed(8)
  x <- rep(c(0.5, 1, 2, 4, 8), each = 2)
  list(x = x, y = 1 + 4 / (1 + (x / 2)^-1.3) + rnorm(10, 0, 0.3))
})
bmd_lists <- function(mod = 2, b4 = log(1.5), X4 = matrix(1, 10, 1), ...) {
  one <- matrix(1, 10, 1)
  zelmod_lists(bmd_data$y, bmd_data$x, fam = 1, mod = mod, lnk = c(1, 1, 1, 2, 1),
               X = list(X1 = one, X2 = one, X3 = one, X4 = X4, X5 = one),
               b = list(b1 = 1.2, b2 = 4.8, b3 = 1.1, b4 = b4, b5 = 1),
               log_sigma = log(0.4), ...)
}

test_that("every mean uses the derived e; X4 and the rest of b4 have no effect", {
  settings <- list(bmdpar = 1, b4role = 1, bdef = 4, bbmr = 1, binc = 1)
  obj <- zel_fit_fun(do.call(bmd_lists, settings))
  e <- obj$report()$f4bmd
  # one sd above c at the BMD 1.5: 1.2 + 0.4 = c + (d - c)/(1 + (1.5/e)^-1.1)
  expect_equal(e, 1.5 * (3.6 / 0.4 - 1)^(1 / 1.1), tolerance = 1e-12)
  expected <- -sum(dnorm(bmd_data$y, ref_curve(2, bmd_data$x, 1.2, 4.8, 1.1, e, 1), 0.4,
                         log = TRUE))
  expect_equal(c(obj$fn(), double_value(obj)), rep(expected, 2), tolerance = 1e-12)
  expect_null(obj$report()$f3bmd)
  # another design of e with a second coefficient: the same objective
  other <- zel_fit_fun(do.call(bmd_lists, c(list(b4 = c(log(1.5), 3),
                                                 X4 = cbind(1, bmd_data$x)), settings)))
  expect_equal(other$fn(), expected, tolerance = 1e-12)
  expect_equal(other$fn(c(1.2, 4.8, 1.1, log(1.5), -7, 1, log(0.4))), expected,
               tolerance = 1e-12)
})

test_that("kind 5 derives b and e, reports both and every mean uses them", {
  # quadratic multistage with f = 0, added BMR 1 at the BMD 1.5: level
  # P = 1/3.6; "b3" 1.1 is the mixing parameter, dose scale 8
  lists <- bmd_lists(mod = 14, bmdpar = 1, b4role = 5, bdef = 2, bbmr = 1, binc = 1,
                     bdmax = 8)
  lists$parameters$b5 <- 0
  obj <- zel_fit_fun(lists)
  rep <- obj$report()
  b <- rep$f3bmd
  e <- rep$f4bmd
  expect_equal(b * 1.5 + e * 1.5^2, -log(1 - 1 / 3.6), tolerance = 1e-12)
  expect_equal(e * 64 / (b * 8 + e * 64), exp(-exp(1.1)), tolerance = 1e-12)
  expected <- -sum(dnorm(bmd_data$y, ref_curve(14, bmd_data$x, 1.2, 4.8, b, e, 0), 0.4,
                         log = TRUE))
  expect_equal(c(obj$fn(), double_value(obj)), rep(expected, 2), tolerance = 1e-12)
})

test_that("the parametrisation is off unless bmdpar is 1, and kinds 0 and 6 give e = 0", {
  ordinary <- zel_fit_fun(bmd_lists())
  for (bmdpar in c(0, 2)) {
    obj <- zel_fit_fun(bmd_lists(bmdpar = bmdpar, b4role = 1, b4pos = 1))
    expect_identical(obj$fn(), ordinary$fn(), info = bmdpar)
    expect_null(obj$report()$f4bmd)
    expect_null(obj$report()$f3bmd)
  }
  # multistage curve with e = 0: 1 - exp(-(b*x + f*x^3)); "b4pos" keeps the sum
  expected <- -sum(dnorm(bmd_data$y, ref_curve(14, bmd_data$x, 1.2, 4.8, 1.1, 0, 1), 0.4,
                         log = TRUE))
  for (kind in c(0, 6)) {
    obj <- zel_fit_fun(bmd_lists(mod = 14, bmdpar = 1, b4role = kind, b4pos = 1))
    expect_identical(obj$report()$f4bmd, 0, info = kind)
    expect_equal(c(obj$fn(), double_value(obj)), rep(expected, 2), tolerance = 1e-12,
                 info = kind)
  }
})

test_that("b4pos makes the objective Inf where the derived e is negative", {
  # cubic multistage, kind 4: e = (-log(1 - r) - b*bmd - f*bmd^3)/bmd^2 with
  # added BMR 1 (r = 1/3.6) and bmd 1.5: negative for b above about 0.07
  lists <- bmd_lists(mod = 14, bmdpar = 1, b4role = 4, bdef = 2, bbmr = 1, binc = 1,
                     b4pos = 1)
  lists$parameters$b3 <- 0.01
  lists$parameters$b5 <- 0.001
  obj <- zel_fit_fun(lists)
  expect_gt(obj$report()$f4bmd, 0)
  expect_true(is.finite(obj$fn()))
  p <- obj$par
  p[3] <- 0.5  # b = 0.5: e < 0
  expect_identical(obj$fn(p), Inf)  # recorded at e > 0
  expect_identical(double_value(obj, p), Inf)
  expect_lt(obj$report(p)$f4bmd, 0)
  # without the rule the sum is returned
  lists$data$b4pos <- 0
  expect_true(is.finite(zel_fit_fun(lists)$fn(p)))
  # power curve, kind 3: e = r/bmd^b with r = dir*bmr for the added BMR and
  # c = 0: exactly 0 keeps the sum, just below 0 is Inf
  power <- function(dir, bbmr) {
    l <- bmd_lists(mod = 18, bmdpar = 1, b4role = 3, bdef = 2, bbmr = bbmr, binc = dir,
                   b4pos = 1)
    l$parameters$b1 <- 0
    zel_fit_fun(l)
  }
  at_zero <- power(0, 0.1)
  expect_identical(at_zero$report()$f4bmd, 0)
  expected <- -sum(dnorm(bmd_data$y, 0, 0.4, log = TRUE))  # c + 0*x^b
  expect_equal(c(at_zero$fn(), double_value(at_zero)), rep(expected, 2), tolerance = 1e-12)
  below <- power(-1, 1e-300)
  expect_lt(below$report()$f4bmd, 0)
  expect_identical(c(below$fn(), double_value(below)), c(Inf, Inf))
  # a NaN e (d = c makes the level 0/0) keeps the sum, itself NaN
  nan <- bmd_lists(bmdpar = 1, b4role = 1, bdef = 2, b4pos = 1)
  nan$parameters$b2 <- nan$parameters$b1
  nan <- zel_fit_fun(nan)
  expect_identical(c(nan$fn(), double_value(nan)), c(NaN, NaN))
})

# Maximum-likelihood fit with the exact Hessian for the covariance.
bmd_optimise <- function(obj) {
  opt <- nlminb(obj$par, obj$fn, obj$gr, obj$he,
                control = list(rel.tol = 1e-14, x.tol = 1e-12, eval.max = 500, iter.max = 300))
  rep <- TMB::sdreport(obj, par.fixed = opt$par, hessian.fixed = obj$he(opt$par))
  list(par = opt$par, loglik = -opt$objective, cov = rep$cov.fixed, obj = obj)
}

test_that("a reparametrised fit estimates log BMD with the delta-method SE", {
  # Each case: the ordinary lists, the BMD as a function of the ordinary
  # parameters (from the curve's closed-form dose), and the settings of the
  # reparametrised fit, whose "b4"[1] is the log BMD at the same optimum.
  # Fixed curve parameters are mapped coefficients of a column of ones (the
  # parametrisation reads the first elements of "b1" to "b4", and of "b5"
  # but for kind 5): c = 0 on the identity link, d = f = 1 on the log link.
  dnase <- DNase[DNase$Run == 1, ]
  one16 <- matrix(1, 16, 1)
  # Budworm moths (male), Venables and Ripley, MASS 4th ed. section 7.2
  dose <- 2^(0:5)
  dead <- c(1, 4, 9, 13, 18, 20)
  one6 <- matrix(1, 6, 1)
  # seeded quantal data from 1 - exp(-(0.02*x + 0.01*x^2)) at 25 per dose
  set.seed(21)
  qdose <- c(0, 1, 2, 4, 8, 12)
  qdead <- rbinom(6, 25, 1 - exp(-(0.02 * qdose + 0.01 * qdose^2)))
  cases <- list(
    # DNase run 1, normal log-logistic, 1 sd above c: the level sigma/(d - c)
    dnase = list(
      lists = zelmod_lists(dnase$density, dnase$conc, fam = 1, mod = 2, lnk = c(1, 1, 1, 2, 2),
                           X = list(X1 = one16, X2 = one16, X3 = one16, X4 = one16, X5 = one16),
                           b = list(b1 = 0, b2 = 2, b3 = 1, b4 = log(3)), log_sigma = log(0.1)),
      bmd = function(t) exp(t[4]) * (1 / (exp(t[5]) / (t[2] - t[1])) - 1)^(-1 / t[3]),
      bmd_items = list(bmdpar = 1, b4role = 1, bdef = 4, bbmr = 1, binc = 1),
      fixed = "b5"),
    # budworm, binomial Weibull (type 4, c = 0, d = 1), extra risk 10%:
    # bmd = e*(-log(0.9))^(1/b); b on the log link
    budworm = list(
      lists = zelmod_lists(dead, dose, fam = 3, mod = 4, lnk = c(1, 2, 2, 2, 2),
                           X = list(X1 = one6, X2 = one6, X3 = one6, X4 = one6, X5 = one6),
                           b = list(b3 = 0, b4 = 2), bn = rep(20, 6)),
      bmd = function(t) exp(t[2]) * (-log(0.9))^(1 / exp(t[1])),
      bmd_items = list(bmdpar = 1, b4role = 1, bdef = 1, bbmr = 0.1, binc = 1),
      fixed = c("b1", "b2", "b5", "log_sigma")),
    # binomial quadratic multistage (type 14, c = f = 0, d = 1), extra risk 10%:
    # b*x + e*x^2 = -log(0.9); b and e on the log link, derived from the log
    # BMD and the mixing parameter in "b3" (dose scale 12)
    multistage = list(
      lists = zelmod_lists(qdead, qdose, fam = 3, mod = 14, lnk = c(1, 2, 2, 2, 1),
                           X = list(X1 = one6, X2 = one6, X3 = one6, X4 = one6),
                           b = list(b3 = log(0.02), b4 = log(0.01)), bn = rep(25, 6)),
      bmd = function(t) {
        b <- exp(t[1]); e <- exp(t[2])
        (-b + sqrt(b^2 + 4 * e * -log(0.9))) / (2 * e)
      },
      bmd_items = list(bmdpar = 1, b4role = 5, bdef = 1, bbmr = 0.1, binc = 1, bdmax = 12),
      fixed = c("b1", "b2", "log_sigma")))
  for (name in names(cases)) {
    k <- cases[[name]]
    map <- lapply(setNames(k$fixed, k$fixed), function(item) factor(NA))
    ordinary <- bmd_optimise(zel_fit_fun(k$lists, map = map))
    bmd <- k$bmd(unname(ordinary$par))
    g <- numDeriv::grad(function(t) log(k$bmd(t)), ordinary$par)
    se_delta <- sqrt(drop(t(g) %*% ordinary$cov %*% g))
    lists <- k$lists
    for (item in names(k$bmd_items)) lists$data[[item]] <- k$bmd_items[[item]]
    lists$parameters$b4 <- log(bmd) + 0.2  # start away from the optimum
    obj <- zel_fit_fun(lists, map = map)
    # derivatives of the reparametrised objective
    p <- obj$par
    expect_equal(as.vector(obj$gr(p)), numDeriv::grad(obj$fn, p), tolerance = 1e-6, info = name)
    expect_equal(unname(obj$he(p)), numDeriv::hessian(obj$fn, p), tolerance = 1e-4, info = name)
    fit <- bmd_optimise(obj)
    at <- which(names(fit$par) == "b4")
    expect_equal(fit$loglik, ordinary$loglik, tolerance = 1e-10, info = name)
    expect_equal(unname(fit$par[at]), log(bmd), tolerance = 1e-6, info = name)
    expect_equal(sqrt(fit$cov[at, at]), se_delta, tolerance = 1e-5, info = name)
  }
})

test_that("empty coefficient vectors stop the parametrisation with an error", {
  for (item in c("b1", "b2", "b3", "b4", "b5")) {
    lists <- bmd_lists(mod = 14, bmdpar = 1, b4role = 1, bdef = 2, bbmr = 1)
    lists$data[[sub("b", "X", item)]] <- matrix(0, 10, 0)
    lists$parameters[[item]] <- numeric(0)
    expect_error(zel_fit_fun(lists), paste0("Item \"", item, "\""), fixed = TRUE, info = item)
    # kind 5 reads no "b5"
    lists$data$b4role <- 5
    if (item == "b5") expect_true(is.finite(zel_fit_fun(lists)$fn()))
  }
})
