# Event-time data of the fitting model ("fam" 9): the interval terms, fits of
# interval-censored survival times against survival::survreg, the
# simulation's chain of binomial draws, derivatives and the size checks.

# Log-logistic distribution function F(x) = 1/(1 + (x/e)^-b) as the curve:
# c = 0 and d = f = 1 from designs without columns, b on the identity link,
# e on the log link. Intervals from x to xe; xinf nonzero: open to the right.
interval_lists <- function(y, x, xe, xinf, b = 1.4, e = 3, w = rep(1, length(y)), ...) {
  one <- matrix(1, length(y), 1)
  zelmod_lists(y, x, fam = 9, mod = 2, lnk = c(1, 2, 1, 2, 2),
               X = list(X3 = one, X4 = one), b = list(b3 = b, b4 = log(e)), w = w,
               xe = xe, xinf = xinf, ...)
}
ll_cdf <- function(x, b, e) 1 / (1 + (x / e)^(-b))

# Each row an interval; the comment says what it exercises.
term_cases <- data.frame(
  x    = c(0.5, 1,  2,  4,   3,   1,  2,   5,   5, 1,   2, 2),
  xe   = c(1,   2,  4,  NaN, NaN, 0.5, 6,  4,   3, NaN, 3, 2),
  xinf = c(0,   0,  0,  1,   -2,  0,  0,   0,   0, 0,   0, 0),
  y    = c(3,   7,  12, 9,   4,   0,  -1,  2,   5, 2,   6, 1),
  w    = c(1,   2,  0.5, 1,  1,   1,  1,   3,   0, 1,   1, 1))
# rows 4, 5: open intervals (xe not read); 6: y = 0 with a negative
# probability; 7: y < 0; 8: a negative probability floored; 9: weight 0 on a
# floored term; 10: a NaN probability floored; 11: an ordinary interval;
# 12: an empty interval, probability 0 floored

# Terms written from the meaning: -w*y*log(F(upper) - F(lower)) for y > 0,
# the probability floored at 1e-300 (NaN included); 0 for y <= 0.
ref_terms <- function(k, b, e) {
  upper <- ifelse(k$xinf != 0, 1, ll_cdf(k$xe, b, e))
  diff <- upper - ll_cdf(k$x, b, e)
  f <- ifelse(!is.na(diff) & diff > 1e-300, diff, 1e-300)
  ifelse(k$y > 0, -k$w * k$y * log(f), 0)
}

test_that("interval terms agree with the multinomial kernel written in R", {
  k <- term_cases
  obj <- zel_fit_fun(interval_lists(k$y, k$x, k$xe, k$xinf, w = k$w, scores = 1))
  expected <- ref_terms(k, 1.4, 3)
  expect_equal(unname(TMB::sdreport(obj)$value), expected, tolerance = 1e-12)
  expect_equal(obj$fn(), sum(expected), tolerance = 1e-12)
  expect_equal(double_value(obj), sum(expected), tolerance = 1e-12)
  # the floor of rows 8 and 12: -log(1e-300)*w*y exactly
  expect_identical(expected[c(8, 12)], -log(1e-300) * c(3 * 2, 1))
  # on replay with b < 0 the curve falls and every closed interval's
  # probability turns negative: the floor is a taped test
  p <- c(-0.8, log(2), 0)  # b, log e, log_sigma (unused)
  expect_equal(obj$fn(p), sum(ref_terms(k, -0.8, 2)), tolerance = 1e-12)
  expect_equal(double_value(obj, p), sum(ref_terms(k, -0.8, 2)), tolerance = 1e-12)
  # derivatives, with the floor active on some rows. Not with the NaN
  # probability of row 10: its value is floored, but its zero partial meets
  # the NaN derivatives of the curve at xe = NaN, so the gradient is NaN.
  k <- k[-10, ]
  obj <- zel_fit_fun(interval_lists(k$y, k$x, k$xe, k$xinf, w = k$w))
  expect_equal(as.vector(obj$gr(p)), numDeriv::grad(obj$fn, p), tolerance = 1e-6)
  expect_equal(unname(obj$he(p)), numDeriv::hessian(obj$fn, p), tolerance = 1e-4)
})

test_that("a weight of 0 on an interval follows its term on replay, as in double", {
  # curve type 18 (c + e*x^b) on the log response link: the upper end of the
  # second interval overflows once e is large, and 0 times an infinite term
  # is NaN; recorded where it is finite, the tape must not keep the 0
  one <- matrix(1, 2, 1)
  lists <- function(e)
    zelmod_lists(y = c(3, 2), x = c(1, 1), fam = 9, mod = 18, lnk = rep(1, 5), clink = 2,
                 X = list(X1 = one, X3 = one, X4 = one), b = list(b1 = -5, b3 = 1, b4 = e),
                 w = c(1, 0), xe = c(2, 1000), xinf = c(0, 0))
  for (recorded in c(0.001, 1)) {
    obj <- zel_fit_fun(lists(recorded))
    for (e in c(0.001, 1)) {
      p <- c(-5, 1, e, 0)  # b1, b3, b4, log_sigma
      expect_identical(obj$fn(p), double_value(obj, p),
                       info = paste("recorded at", recorded, "replayed at", e))
    }
  }
  expect_true(is.nan(double_value(zel_fit_fun(lists(1)))))
})

test_that("interval-censored fits agree with survreg for three distributions", {
  # Lung cancer survival (survival::lung): deaths grouped into 100-day
  # intervals, censored times open to the right; identical rows counted.
  # The location of log time depends on sex.
  lung <- survival::lung
  dead <- lung$status == 2
  lower <- ifelse(dead, floor(lung$time / 100) * 100, lung$time)
  upper <- ifelse(dead, lower + 100, Inf)
  d <- aggregate(list(count = rep(1, nrow(lung))),
                 list(sex = lung$sex, lower = lower, upper = upper), sum)
  n <- nrow(d)
  # survreg's log T = mu + sigma*W: F(t) = G((log t - mu)/sigma), the curve
  # type's fraction with b = 1/sigma and e = exp(mu) (log link: log e = mu)
  cases <- data.frame(dist = c("weibull", "loglogistic", "lognormal"), mod = c(4, 2, 5))
  for (k in seq_len(nrow(cases))) {
    r <- cases[k, ]
    s <- survival::survreg(
      survival::Surv(ifelse(d$lower == 0, NA, d$lower), ifelse(is.finite(d$upper), d$upper, NA),
                     type = "interval2") ~ factor(sex),
      data = d, weights = count, dist = r$dist,
      control = survival::survreg.control(rel.tolerance = 1e-13, iter.max = 100))
    # b on the log link: log b = -log(sigma)
    lists <- zelmod_lists(d$count, d$lower, fam = 9, mod = r$mod, lnk = c(1, 2, 2, 2, 2),
                          X = list(X3 = matrix(1, n, 1), X4 = model.matrix(~ factor(sex), d)),
                          b = list(b3 = 0, b4 = c(log(300), 0)),
                          xe = ifelse(is.finite(d$upper), d$upper, 0),
                          xinf = as.numeric(!is.finite(d$upper)))
    obj <- zel_fit_fun(lists, map = list(log_sigma = factor(NA)))
    opt <- nlminb(obj$par, obj$fn, obj$gr, obj$he, control = list(rel.tol = 1e-14))
    se <- sqrt(diag(TMB::sdreport(obj, par.fixed = opt$par,
                                  hessian.fixed = obj$he(opt$par))$cov.fixed))
    expect_equal(unname(opt$par), unname(c(-log(s$scale), coef(s))), tolerance = 1e-6,
                 info = r$dist)
    # the multinomial kernel is the interval-censored log-likelihood
    expect_equal(-opt$objective, as.numeric(logLik(s)), tolerance = 1e-10, info = r$dist)
    expect_equal(unname(se), unname(sqrt(diag(vcov(s)))[c(3, 1, 2)]), tolerance = 1e-4,
                 info = r$dist)
  }
})

# Simulation data: the power curve c + e*x^b with c = 0, b = 1, e = 1/16, so
# that F(x) = x/16 and every probability is exact. Each row an interval.
sim_cases <- data.frame(
  x    = c(0, 2, 4, 8,   0, 0,  4,   0, 2,    8, 0, 4,   4, 1),
  xe   = c(2, 4, 8, 0,   8, 16, 8,   2, NaN,  4, 4, NaN, 8, 2),
  xinf = c(0, 0, 0, 1,   0, 0,  0,   0, 0,    0, 0, 0,   0, 0),
  y    = c(10, 20, 5, 15, 3, 4, 5,   0, 0,    2, 3, 2,   0, 7))
# groups, in the order of "elen":
#   A: rows 3, 2, 1, 0 (a partition, 50 events; last member q = 1)
#   B: empty
#   C: rows 4, 5, 6: q = 1/0.5 > 1 takes every event left; then rest < 0
#   D: rows 7, 8: total 0 beside a NaN probability
#   E: rows 9 to 12: a negative probability (q < 0), then q = 0.25/1.25, a
#      NaN probability with events left, and a member after it
# row 13 is in no group
sim_eord <- c(3, 2, 1, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12)
sim_elen <- c(4, 0, 3, 2, 4)
sim_lists <- function(eord = sim_eord, elen = sim_elen, ...) {
  k <- sim_cases
  one <- matrix(1, nrow(k), 1)
  zelmod_lists(k$y, k$x, fam = 9, mod = 18, X = list(X3 = one, X4 = one),
               b = list(b3 = 1, b4 = 1 / 16), xe = k$xe, xinf = k$xinf,
               eord = eord, elen = elen, ...)
}

test_that("simulation draws each group's events as a chain of binomials", {
  obj <- zel_fit_fun(sim_lists())
  plain <- double_value(obj)
  set.seed(11)
  y <- obj$simulate()$y
  after <- runif(1)
  # the same draws in R, in order: group A with conditional probabilities
  # 8/16, then 4/8, then 2/4, then 2/2; group C with 8/16 (then 1 and 0);
  # group E with 0 (no draw), then 4/20
  set.seed(11)
  a1 <- rbinom(1, 50, 0.5)
  a2 <- rbinom(1, 50 - a1, 0.5)
  a3 <- rbinom(1, 50 - a1 - a2, 0.5)
  c1 <- rbinom(1, 12, 0.5)
  e2 <- rbinom(1, 7, 0.2)
  expected <- c(50 - a1 - a2 - a3, a3, a2, a1,  # A
                c1, 12 - c1, 0,                 # C
                0, 0,                           # D: 0, not rbinom(0, NaN) = NaN
                0, e2, NaN, 0,                  # E
                7)                              # no group: kept
  expect_identical(y, expected)
  expect_identical(runif(1), after)  # no other draw was made
  # the objective of a simulating evaluation is that of the data
  expect_identical(obj$env$f(obj$par, order = 0, type = "double", do_simulate = TRUE), plain)
  expect_identical(double_value(obj), plain)
})

test_that("groups of size 0 or below draw nothing; a negative size moves back", {
  for (elen in list(numeric(0), c(0, 0))) {
    obj <- zel_fit_fun(sim_lists(eord = numeric(0), elen = elen))
    expect_identical(obj$simulate()$y, sim_cases$y, info = length(elen))
  }
  # a negative size moves the position back: sizes 1, -1 over "eord" = 13
  # leave the next group at position 0 again, so a third group of size 1
  # would name row 13 twice and is rejected; without it nothing moves
  obj <- zel_fit_fun(sim_lists(eord = 13, elen = c(1, -1)))
  set.seed(4)
  y <- obj$simulate()$y
  set.seed(4)
  expect_identical(y, c(sim_cases$y[1:13], rbinom(1, 7, 1 / 16)))
  expect_error(zel_fit_fun(sim_lists(eord = 13, elen = c(1, -1, 1))),
               "Item \"eord\" has entry 13 at positions 0 and 0", fixed = TRUE)
})

test_that("a NaN count gives a NaN term and NaN draws for its group", {
  # any other family scores a NaN response as NaN; an event-time count must
  # not be skipped as if its interval were empty
  y <- sim_cases$y
  y[2] <- NaN
  lists <- sim_lists()
  lists$data$y <- y
  obj <- zel_fit_fun(lists)
  expect_true(is.nan(obj$fn()))
  expect_true(is.nan(double_value(obj)))
  set.seed(3)
  sim <- obj$simulate()$y
  # group A (rows 3, 2, 1, 0) holds the NaN: its total is unknown
  expect_true(all(is.nan(sim[1:4])))
  expect_false(anyNA(sim[5:7]))
})

test_that("malformed event-time items stop with an error naming the item", {
  n <- nrow(sim_cases)
  cases <- list(
    xe = list(xe = sim_cases$xe[-1]),
    xinf = list(xinf = numeric(0)),
    eord = list(eord = c(0, n), elen = 2),               # index n
    eord = list(eord = c(0, -1), elen = 2),              # negative index
    eord = list(eord = c(0, 1, 2), elen = c(2, 2)),      # group beyond "eord"
    eord = list(eord = c(0, 1), elen = c(-1, 2)),        # group before position 0
    eord = list(eord = c(0, 0), elen = 2),               # repeated within a group
    eord = list(eord = c(0, 1, 1), elen = c(2, 1)))      # repeated across groups
  for (k in seq_along(cases)) {
    lists <- sim_lists()
    for (item in names(cases[[k]])) lists$data[[item]] <- cases[[k]][[item]]
    expect_error(zel_fit_fun(lists), paste0("Item \"", names(cases)[k], "\""),
                 fixed = TRUE, info = k)
  }
  # "bn" is not read for event-time data
  lists <- sim_lists()
  lists$data$bn <- numeric(0)
  expect_true(is.finite(zel_fit_fun(lists)$fn()))
})
