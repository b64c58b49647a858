# Model "zelED": the reported "ed" in every branch, its derivatives, and its
# delta-method standard error against one computed in R.

ed_data <- function(mod, absolute = 0, q = 0.5, target = 0, s0 = 0, smooth = 0,
                    alpha = 1, clink = 1, lnk = rep(1, 5))
  list(model = "zelED", mod = mod, lnk = lnk, absolute = absolute, q = q, alpha = alpha,
       smooth = smooth, s0 = s0, target = target, clink = clink)

# A curve on identity links: c, d, b, e, f.
cc <- 1; dd <- 5; bb <- 1.7; ee <- 2.3; ff <- 0.8
curve <- c(cc, dd, bb, ee, ff)

# "ed" on the tape (a function object of TMB's ADreport kind).
ed_obj <- function(data, b = curve, r = 0, u = rep(0, length(b)))
  zel_fun(data, list(b = b, u = u, r = r), ADreport = TRUE)
ed_value <- function(...) unname(ed_obj(...)$fn())

test_that("closed forms: levels, absolute values, shifts and links", {
  # expected: the inverse of each curve's mean at its shifted level (by hand)
  ll <- function(q) ee * (q^(-1 / ff) - 1)^(-1 / bb)   # type 2 at level q
  rr <- (-log(1 - 0.3))^(1 / ff) / bb                     # type 15, sharp part
  cases <- data.frame(
    mod      = c(2, 2, 2, 2, 2, 2, 2, 4, 4, 18, 17, 18, 17, 7, 15),
    absolute = c(0, 0, 1, 2, -1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0),
    target   = c(0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, -2, 0, 0),
    q        = c(0.3, 0.3, 2.2, 0.3, 0.3, 0.3, 2.2, 2.2, 0.3, 3, 3, 0.7, 0.7, 0.5, 0.3),
    r        = c(0, 0.4, 0.4, 0.4, 0.4, 0.4, 0, 0.4, 0.4, 0.5, 0.5, 0.5, 0.5, 0, 0),
    smooth   = c(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5),
    expected = c(ll(0.3), ll(0.2), ll(0.2), ll(0.2), ll(0.2), ll(0.2), ll(0.3),
                 ee * (-log(0.8))^(1 / bb), ee * (-log(0.8))^(1 / bb),
                 ((3 - 0.5 - cc) / ee)^(1 / bb), (log((3 - 0.5) / cc) / ee)^(1 / bb),
                 (0.7 / ee)^(1 / bb), (0.7 / ee)^(1 / bb),
                 ee * log(2), ee + rr + 0.5 * log(1 - exp(-rr / 0.5))))
  for (i in seq_len(nrow(cases))) {
    k <- cases[i, ]
    info <- sprintf("row %d: type %d, absolute %d, target %d, q %g, r %g",
                    i, k$mod, k$absolute, k$target, k$q, k$r)
    data <- ed_data(k$mod, k$absolute, k$q, k$target, smooth = k$smooth)
    expect_equal(ed_value(data, r = k$r), k$expected, tolerance = 1e-10, info = info)
  }
  # link scales: c and d identity, b and e log; the dose at level 0.5 is e
  data <- ed_data(2, q = 0.5, lnk = c(1, 1, 2, 2, 1))
  expect_equal(ed_value(data, b = c(cc, dd, log(bb), log(ee), 1)), ee, tolerance = 1e-12)
  # "u" adds to "b" before the links
  expect_equal(ed_value(data, b = c(0, 0, 0, 0, 1), u = c(cc, dd, log(bb), log(ee), 0)), ee,
               tolerance = 1e-12)
})

test_that("types without a dose formula give 0 with zero derivatives", {
  for (mod in c(10, 16, 0, 19)) {
    obj <- ed_obj(ed_data(mod, q = 0.3), r = 0.2)
    expect_identical(unname(obj$fn()), 0, info = paste("type", mod))
    expect_identical(as.vector(obj$gr()), rep(0, 11), info = paste("type", mod))
  }
})

test_that("peak branches: substrate inhibition, other codes, response at the peak", {
  # type 16: the maximum of x/(e + x + f*x^2) is at sqrt(e/f), whatever "s0"
  for (s0 in c(0, 3))
    expect_equal(ed_value(ed_data(16, target = 1, s0 = s0)), sqrt(ee / ff), tolerance = 1e-14,
                 info = paste("s0", s0))
  expect_true(is.nan(ed_value(ed_data(16, target = 1), b = c(cc, dd, bb, ee, -ff))))
  # the mean at that peak, on the response scale of "clink" (2: exp)
  x <- sqrt(ee / ff)
  expect_equal(ed_value(ed_data(16, target = 2, clink = 2)),
               exp(cc + (dd - cc) * x / (ee + x + ff * x^2)), tolerance = 1e-12)
  # codes other than 11, 12 and 16 take a peak step with the term of type 12;
  # "target" above 1 all give the response; q, "absolute" and r play no part
  hc <- c(0, 10, 2, 5, -8)
  ref <- ed_value(ed_data(12, target = 1, s0 = log(12), alpha = 0.5), b = hc)
  for (mod in c(17, 18, 13, 0))
    expect_identical(ed_value(ed_data(mod, target = 1, s0 = log(12), alpha = 0.5), b = hc), ref,
                     info = paste("type", mod))
  resp <- ed_value(ed_data(12, target = 2, s0 = log(12), alpha = 0.5), b = hc)
  expect_identical(ed_value(ed_data(12, target = 3, s0 = log(12), alpha = 0.5, q = 7,
                                    absolute = 1), b = hc, r = 0.3), resp)
})

test_that("the objective is 0 with zero gradient", {
  obj <- zel_fun(ed_data(12, q = 0.2, alpha = 0.5, s0 = log(3)),
                 list(b = c(0, 10, 2, 5, -8), u = rep(0, 5), r = 0.1))
  expect_identical(c(double_value(obj), obj$fn()), c(0, 0))
  expect_identical(as.vector(obj$gr()), rep(0, 11))
})

test_that("sizes of lnk, b and u are checked with an error naming the item", {
  pars <- list(b = curve, u = rep(0, 5), r = 0)
  expect_error(zel_fun(ed_data(2, lnk = rep(1, 4)), pars), "Item \"lnk\" has 4 entries")
  expect_error(zel_fun(ed_data(2), modifyList(pars, list(b = curve[1:4], u = rep(0, 4)))),
               "Item \"b\" has 4 entries")
  expect_error(zel_fun(ed_data(2), modifyList(pars, list(u = rep(0, 6)))),
               "Item \"u\" has 6 entries; it needs as many as \"b\" \\(5\\)")
})

# ---- delta method against R
# Means of the curves on the dose scale, written from the curve definitions;
# exact doses come from uniroot on them and exact peaks from uniroot on their
# symbolic derivative (R's D()).
means <- list(
  "2"  = quote(c + (d - c) * (1 + exp(-b * (log(x) - log(e))))^(-f)),
  "11" = quote(c + (d - c + f * x) / (1 + exp(-b * (log(x) - log(e))))),
  "12" = quote(c + (d - c + f * exp(-x^(-alpha))) / (1 + exp(-b * (log(x) - log(e))))),
  "14" = quote(c + (d - c) * (1 - exp(-(b * x + e * x^2 + f * x^3)))))
mean_at <- function(mod, x, par, alpha)
  eval(means[[as.character(mod)]],
       list(x = x, c = par[1], d = par[2], b = par[3], e = par[4], f = par[5], alpha = alpha))
peak_at <- function(mod, par, alpha, range) {
  slope <- D(means[[as.character(mod)]], "x")
  at <- function(x) list(x = x, c = par[1], d = par[2], b = par[3], e = par[4], f = par[5],
                         alpha = alpha)
  uniroot(function(x) eval(slope, at(x)), range, tol = 1e-15)$root
}

# The exact "ed" of a case as a function of the link-scale "b" (links 1 or 2).
exact_ed <- function(k, eta) {
  par <- ifelse(k$lnk == 2, exp(eta), eta)
  if (k$target == 0) {
    level <- par[1] + (par[2] - par[1]) * (k$q - k$r / (par[2] - par[1]))
    return(uniroot(function(x) mean_at(k$mod, x, par, k$alpha) - level, k$range,
                   tol = 1e-15)$root)
  }
  peak <- peak_at(k$mod, par, k$alpha, k$range)
  if (k$target == 1) peak else exp(mean_at(k$mod, peak, par, k$alpha))  # clink 2
}

# Feeds log("ed") back as "s0" until it no longer changes (for the response at
# the peak, the peak dose), from a start dose near the quantity.
converge <- function(data, b, r) {
  step <- modifyList(data, list(target = min(data$target, 1)))
  for (i in 1:100) {
    s1 <- log(ed_value(step, b = b, r = r))
    if (abs(s1 - step$s0) <= 1e-14 * max(1, abs(s1))) break
    step$s0 <- s1
  }
  modifyList(data, list(s0 = s1))
}

delta_cases <- list(
  list(mod = 2, target = 0, q = 0.1, r = 0, alpha = 1, lnk = c(1, 1, 2, 2, 1),
       eta = c(1, 5, log(1.7), log(2.3), 0.8), range = c(1e-6, 1e3), start = 1),
  list(mod = 12, target = 0, q = 0.2, r = 0.5, alpha = 0.5, lnk = c(1, 1, 2, 2, 1),
       eta = c(0, 10, log(2), log(5), -8), range = c(1e-3, 10), start = 5),
  list(mod = 11, target = 1, q = 0, r = 0, alpha = 1, lnk = c(1, 1, 2, 2, 1),
       eta = c(0, 10, log(2), log(5), -0.5), range = c(6, 50), start = 8),
  list(mod = 12, target = 2, q = 0, r = 0, alpha = 0.5, lnk = c(1, 1, 2, 2, 1),
       eta = c(0, 10, log(2), log(5), -8), range = c(6, 200), start = 8),
  list(mod = 14, target = 0, q = 0.3, r = 0.2, alpha = 1, lnk = c(1, 1, 2, 2, 2),
       eta = c(1, 5, log(0.2), log(0.05), log(0.01)), range = c(0, 100), start = 1))

set.seed(1)
A <- matrix(rnorm(25, sd = 0.05), 5)
V <- crossprod(A) + diag(1e-3, 5)   # a covariance of the five link-scale values

test_that("at a converged start, ed, its gradient and its standard error are the exact ones", {
  for (k in delta_cases) {
    info <- sprintf("type %d, target %d", k$mod, k$target)
    data <- converge(ed_data(k$mod, q = k$q, target = k$target, alpha = k$alpha, clink = 2,
                             lnk = k$lnk, s0 = log(k$start)), k$eta, k$r)
    exact <- function(eta) exact_ed(k, eta)
    g <- numDeriv::grad(exact, k$eta)
    obj <- ed_obj(data, b = k$eta, r = k$r)
    expect_equal(unname(obj$fn()), exact(k$eta), tolerance = 1e-10, info = info)
    expect_equal(as.vector(obj$gr())[1:5], g, tolerance = 1e-6, info = info)
    fixed <- zel_fun(data, list(b = k$eta, u = rep(0, 5), r = k$r),
                     map = list(u = factor(rep(NA, 5)), r = factor(NA)))
    se <- summary(sdreport(fixed, hessian.fixed = solve(V)), "report")["ed", "Std. Error"]
    expect_equal(se, sqrt(drop(t(g) %*% V %*% g)), tolerance = 1e-6, info = info)
  }
})
