# One-step Newton solvers, through the probe:
#   msed      a = (p, c, d, b, e, f, s, x)
#   hormed    code = type, a = (p, c, d, b, e, f, s, alpha, lx)
#   hormpeak  code = type, a = (c, d, b, e, f, alpha, lx)
# The start value is the last entry of a. Exact roots come from uniroot on
# curves written here in R; the derivatives of the hormesis curves come from
# R's symbolic D(), not from the formulas of the steps.

# Relative response (mean - c)/(d - c) of the hormesis types at log dose lx.
horm_G <- list(
  "11" = quote((1 + f / (d - c) * exp(lx)) / (1 + exp(-b * (lx - log(e))))),
  "12" = quote((1 + f / (d - c) * exp(-exp(lx)^(-alpha))) / (1 + exp(-b * (lx - log(e))))))
horm_dG <- lapply(horm_G, D, "lx")

# Roots from the step's arguments a (the start value, last, is not used).
root_msed <- function(a) {
  L <- -log(1 - (a[1] - a[7] / (a[3] - a[2])))
  uniroot(function(x) a[4] * x + a[5] * x^2 + a[6] * x^3 - L, c(0, 100), tol = 1e-15)$root
}
root_hormpeak <- function(type, a, range) {
  at <- function(lx) list(c = a[1], d = a[2], b = a[3], e = a[4], f = a[5], alpha = a[6], lx = lx)
  uniroot(function(lx) eval(horm_dG[[type]], at(lx)), range, tol = 1e-15)$root
}
root_hormed <- function(type, a, range) {
  q <- a[1] - a[7] / (a[3] - a[2])
  at <- function(lx) list(c = a[2], d = a[3], b = a[4], e = a[5], f = a[6], alpha = a[8], lx = lx)
  exp(uniroot(function(lx) eval(horm_G[[type]], at(lx)) - q, range, tol = 1e-15)$root)
}

# Iterates a step on one tape (the start value is a parameter of the probe),
# feeding back each result; from_log: the step returns a dose, the start is a
# log dose.
iterate <- function(obj, a, from_log = FALSE, n = 100) {
  k <- length(a)
  for (i in seq_len(n)) {
    nxt <- obj$fn(a)
    if (from_log) nxt <- log(nxt)
    if (abs(nxt - a[k]) <= 1e-14 * max(1, abs(nxt))) break
    a[k] <- nxt
  }
  a[k]
}

# Cases: rising (d > c) and falling curves, with and without a shift; hormesis
# curves of both terms, with their peak inside `range` of log doses.
ms_cases <- data.frame(p = c(0.3, 0.6, 0.4), c = c(1, 1, 5), d = c(5, 5, 1),
                       b = c(0.2, 0.1, 0.3), e = c(0.05, 0.02, 0.01), f = c(0.01, 0.003, 0.002),
                       s = c(0, 0.4, -0.3), x0 = c(1, 10, 0.5))
horm_cases <- data.frame(type = c(11, 12, 12), p = c(0.3, 0.2, 0.25),
                         c = c(0, 0, 2), d = c(10, 10, 12), b = c(2, 2, 3), e = c(5, 5, 4),
                         f = c(-0.5, -8, -6), s = c(0, 0.5, 0.3), alpha = c(1, 0.5, 0.7),
                         lo = log(0.01), peak_lo = log(6), peak_hi = log(200))

test_that("msed: at the root it returns the root, with the root's derivatives", {
  for (i in seq_len(nrow(ms_cases))) {
    k <- ms_cases[i, ]
    info <- paste("msed case", i)
    a <- c(k$p, k$c, k$d, k$b, k$e, k$f, k$s, NA)
    a[8] <- root_msed(a)
    obj <- probe("msed", 0, a)
    expect_equal(c(double_value(obj), obj$fn(a)), rep(a[8], 2), tolerance = 1e-12, info = info)
    expect_equal(as.vector(obj$gr(a)), numDeriv::grad(root_msed, a), tolerance = 1e-6, info = info)
    a[8] <- k$x0
    expect_equal(iterate(obj, a), root_msed(a), tolerance = 1e-12, info = info)
  }
})

test_that("msed with e = f = 0 lands on -log(1 - p')/b in one step", {
  for (x0 in c(0.1, 3, 50)) {
    a <- c(0.6, 1, 5, 0.2, 0, 0, 0.4, x0)
    expect_equal(probe_value("msed", 0, a),
                 c(double = 1, tape = 1) * -log(1 - (0.6 - 0.4 / 4)) / 0.2,
                 tolerance = 1e-12, info = paste("start", x0))
  }
})

test_that("hormed: at the root it returns the root, with the root's derivatives", {
  for (i in seq_len(nrow(horm_cases))) {
    k <- horm_cases[i, ]
    info <- paste("hormed case", i, "type", k$type)
    type <- as.character(k$type)
    peak <- root_hormpeak(type, c(k$c, k$d, k$b, k$e, k$f, k$alpha), c(k$peak_lo, k$peak_hi))
    root <- function(a) root_hormed(type, a, c(k$lo, peak))
    a <- c(k$p, k$c, k$d, k$b, k$e, k$f, k$s, k$alpha, NA)
    a[9] <- log(root(a))
    obj <- probe("hormed", k$type, a)
    expect_equal(c(double_value(obj), obj$fn(a)), rep(exp(a[9]), 2), tolerance = 1e-12, info = info)
    expect_equal(as.vector(obj$gr(a)), numDeriv::grad(root, a), tolerance = 1e-6, info = info)
    a[9] <- log(k$e)
    expect_equal(exp(iterate(obj, a, from_log = TRUE)), root(a), tolerance = 1e-12, info = info)
  }
})

test_that("hormpeak: at the peak it returns the peak, with the peak's derivatives", {
  for (i in seq_len(nrow(horm_cases))) {
    k <- horm_cases[i, ]
    info <- paste("hormpeak case", i, "type", k$type)
    root <- function(a) root_hormpeak(as.character(k$type), a, c(k$peak_lo, k$peak_hi))
    a <- c(k$c, k$d, k$b, k$e, k$f, k$alpha, NA)
    a[7] <- root(a)
    obj <- probe("hormpeak", k$type, a)
    expect_equal(c(double_value(obj), obj$fn(a)), rep(a[7], 2), tolerance = 1e-12, info = info)
    expect_equal(as.vector(obj$gr(a)), numDeriv::grad(root, a), tolerance = 1e-6, info = info)
    a[7] <- log(k$e) + 0.5
    expect_equal(iterate(obj, a), root(a), tolerance = 1e-12, info = info)
  }
})

test_that("hormed with f = 0 steps on the weight alone, to e*(p'/(1 - p'))^(1/b)", {
  q <- 0.3 - 0.4 / 8
  fixed <- 5 * (q / (1 - q))^(1 / 2)   # the weight's inverse at q
  for (type in c(11, 12)) {
    a <- c(0.3, 2, 10, 2, 5, 0, 0.4, 0.7, log(fixed))
    expect_equal(probe_value("hormed", type, a), c(double = fixed, tape = fixed),
                 tolerance = 1e-12, info = paste("type", type))
    a[9] <- log(5)
    expect_equal(exp(iterate(probe("hormed", type, a), a, from_log = TRUE)), fixed,
                 tolerance = 1e-12, info = paste("type", type, "from dose e"))
  }
})

test_that("codes other than 11 take the hormesis term of type 12", {
  a_ed <- c(0.2, 0, 10, 2, 5, -8, 0.5, 0.5, log(3))
  a_pk <- c(0, 10, 2, 5, -8, 0.5, log(12))
  for (type in c(0, -1, 17, 19)) {
    info <- paste("code", type)
    expect_identical(probe_value("hormed", type, a_ed), probe_value("hormed", 12, a_ed), info = info)
    expect_identical(probe_value("hormpeak", type, a_pk), probe_value("hormpeak", 12, a_pk), info = info)
  }
  expect_false(identical(probe_value("hormpeak", 11, a_pk), probe_value("hormpeak", 12, a_pk)))
})

test_that("a shift acts through the shifted level alone", {
  # (p, s) against (p - s/(d - c), 0), with d - c = 10
  a_ms <- c(0.6, 1, 11, 0.1, 0.02, 0.003, 0.4, 5)
  a_hd <- c(0.3, 1, 11, 2, 5, -0.5, 0.4, 1, log(3))
  b_ms <- replace(a_ms, c(1, 7), c(0.6 - 0.04, 0))
  b_hd <- replace(a_hd, c(1, 7), c(0.3 - 0.04, 0))
  expect_equal(probe_value("msed", 0, a_ms), probe_value("msed", 0, b_ms), tolerance = 1e-14)
  expect_equal(probe_value("hormed", 11, a_hd), probe_value("hormed", 11, b_hd), tolerance = 1e-14)
})
