# Observation families (src/models/families.hpp): log-densities against R's
# own densities in the double evaluation and on the tape (through the probe),
# the taped guards, and the simulated draws against R's generators.

# Log-density of one response by R's functions; the beta-binomial written
# from lgamma and lbeta.
ref_loglik <- function(fam, y, mu, n, phi) {
  a <- mu * phi
  b <- (1 - mu) * phi
  switch(as.character(fam),
    "1" = dnorm(y, mu, phi, log = TRUE),
    "2" = dpois(y, mu, log = TRUE),
    "3" = dbinom(y, n, mu, log = TRUE),
    "4" = dbeta(y, a, b, log = TRUE),
    "5" = dnbinom(y, size = phi, mu = mu, log = TRUE),
    "6" = dnbinom(y, size = mu / phi, mu = mu, log = TRUE),
    "7" = lgamma(n + 1) - lgamma(y + 1) - lgamma(n - y + 1) +
          lbeta(y + a, n - y + b) - lbeta(a, b),
    "8" = dlnorm(y, log(mu), phi, log = TRUE),
    0)
}

test_that("each family's log-density matches R's density, in double and on the tape", {
  cases <- read.table(header = TRUE, text = "
    case                     fam  y      mu     n   phi
    normal                   1    1.3    0.4    0   0.7
    normal_far               1   -8.0    2.5    0   0.3
    poisson                  2    4      2.7    0   0
    poisson_zero             2    0      0.2    0   0
    binomial                 3    3      0.35   10  0
    binomial_all             3    10     0.9    10  0
    beta                     4    0.3    0.45   0   6
    beta_small_precision     4    0.92   0.6    0   0.8
    nbinom_size              5    7      3.2    0   1.7
    nbinom_size_zero         5    0      3.2    0   1.7
    nbinom_factor            6    2      4.1    0   0.6
    nbinom_factor_zero       6    0      4.1    0   0.6
    betabinomial             7    4      0.3    12  5
    betabinomial_zero        7    0      0.7    12  2.5
    lognormal                8    2.2    1.5    0   0.4
  ")
  for (k in seq_len(nrow(cases))) {
    r <- cases[k, ]
    expected <- ref_loglik(r$fam, r$y, r$mu, r$n, r$phi)
    a <- c(r$y, r$mu, r$n, r$phi)
    # the response as data (a constant of the tape), as the model reads it
    expect_equal(probe_value("loglik", c(r$fam, 1), a), c(double = expected, tape = expected),
                 tolerance = 1e-10, info = r$case)
    # the response as a tape variable (supplied through the parameter list)
    expect_equal(probe_value("loglik", c(r$fam, 0), a), c(double = expected, tape = expected),
                 tolerance = 1e-10, info = paste(r$case, "(y on the tape)"))
  }
})

test_that("log-densities at the support limits and the clamps", {
  m_hi <- 0.999999999999
  b_hi <- 9.999778782798785e-13  # 1 - m_hi in double arithmetic
  # beta log-density written out at the clamped mean, with R's lgamma
  beta_at <- function(y, a, b, phi)
    lgamma(phi) - lgamma(a) - lgamma(b) + (a - 1) * log(y) + (b - 1) * log(1 - y)
  cases <- data.frame(
    case = c("binomial y 0 at mu 0", "binomial y n at mu 1", "binomial y > 0 at mu 0",
             "poisson y 0 at mu 0", "poisson y > 0 at mu 0",
             "beta mu below the lower clamp", "beta mu above the upper clamp",
             "beta mu 0", "beta mu 1", "beta mu below 0", "beta mu above 1",
             "beta y 0 with a > 1", "beta y 0 with a < 1",
             "betabinomial mu 0", "betabinomial mu above 1",
             "nbinom_size y 0", "nbinom_size y 0 at mu 0", "nbinom_size y > 0 at mu 0",
             "nbinom_factor y 0 at mu 0", "nbinom_factor y > 0 at mu 0",
             "lognormal y 0", "unknown family 0", "unknown family 9", "unknown family -1"),
    fam = c(3, 3, 3, 2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 7, 7, 5, 5, 5, 6, 6, 8, 0, 9, -1),
    y   = c(0, 5, 2, 0, 3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0, 0, 2, 2, 0, 0, 2, 0, 2, 0, 1, 1, 1),
    mu  = c(0, 1, 0, 0, 0, 5e-13, 0.9999999999995, 0, 1, -0.2, 1.3, 0.5, 0.1, 0, 1.2,
            2.5, 0, 0, 0, 0, 1, 0.5, 0.5, 0.5),
    n   = c(5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 6, 0, 0, 0, 0, 0, 0, 3, 3, 3),
    phi = c(0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 1.5, 1.5, 1.5, 0.5, 0.5, 1, 1, 1, 1),
    expected = c(
      0, 0, -Inf,                          # dbinom: 0*log(0) terms are left out
      0, -Inf,                             # dpois(0, 0) = 0: the point mass at 0
      beta_at(0.3, 4e-12, 4 * (1 - 1e-12), 4),  # evaluated at m = 1e-12
      beta_at(0.3, 4 * m_hi, 4 * b_hi, 4),      # evaluated at m = 0.999999999999
      -Inf, -Inf, -Inf, -Inf,              # outside (0, 1): the support guard
      -Inf, Inf,                           # dbeta(0, 2, 2), dbeta(0, 0.4, 3.6): no guard on y
      -Inf, -Inf,                          # outside (0, 1)
      1.5 * log(1.5 / 4),                  # size*log(p) alone: dnbinom(0, 1.5, mu = 2.5)
      0, -Inf, 0, -Inf,                    # mean 0: the point mass at 0
      NaN,                                 # log(0) in both terms: -Inf + Inf
      0, 0, 0))                            # no family: log-density 0
  for (k in seq_len(nrow(cases))) {
    r <- cases[k, ]
    got <- probe_value("loglik", c(r$fam, 1), c(r$y, r$mu, r$n, r$phi))
    expect_equal(got, c(double = r$expected, tape = r$expected), tolerance = 1e-10,
                 info = r$case)
  }
})

test_that("a negative count mean gives NaN, also where y = 0 tapes y*log(mu) as 0", {
  # Poisson and the negative binomial of variance mu*(1 + phi): with y = 0 the
  # log term is a constant 0 on the tape, so only the guard gives NaN there
  for (fam in c(2, 6)) for (mu in c(-1, -50)) {
    got <- probe_value("loglik", c(fam, 1), c(0, mu, 0, 2))
    expect_identical(got, c(double = NaN, tape = NaN), info = paste(fam, mu))
  }
  # recorded at a positive mean, replayed below 0
  obj <- probe("loglik", c(2, 1), c(0, 1.5, 0, 0))
  expect_identical(obj$fn(c(0, -2, 0, 0)), NaN)
  expect_equal(obj$fn(c(0, 2, 0, 0)), dpois(0, 2, log = TRUE), tolerance = 1e-14)
  # a negative response keeps the formula y*log(mu) - mu - lgamma(y + 1)
  got <- probe_value("loglik", c(2, 1), c(-0.5, 2, 0, 0))
  expect_equal(got, c(double = 1, tape = 1) * (-0.5 * log(2) - 2 - lgamma(0.5)),
               tolerance = 1e-12)
})

test_that("the clamp and the support guard follow the parameters on replay", {
  # unitclamp: recorded inside the interval, replayed beyond both clamps
  cases <- data.frame(x = c(0.5, 5e-13, -3, 0.9999999999995, 2, NaN),
                      expected = c(0.5, 1e-12, 1e-12, 0.999999999999, 0.999999999999, NaN))
  obj <- probe("unitclamp", 0, 0.5)
  for (k in seq_len(nrow(cases))) {
    x <- cases$x[k]
    expect_identical(probe_value("unitclamp", 0, x),
                     c(double = cases$expected[k], tape = cases$expected[k]), info = x)
    expect_identical(obj$fn(x), cases$expected[k], info = paste("replay at", x))
  }
  # inunit: y inside (0, 1), -Inf at and beyond the limits; NaN passes y
  cases <- data.frame(x = c(0.5, 0, 1, -1, 1.5, NaN),
                      expected = c(7, -Inf, -Inf, -Inf, -Inf, 7))
  obj <- probe("inunit", 0, c(0.5, 7))
  for (k in seq_len(nrow(cases))) {
    x <- cases$x[k]
    expect_identical(probe_value("inunit", 0, c(x, 7)),
                     c(double = cases$expected[k], tape = cases$expected[k]), info = x)
    expect_identical(obj$fn(c(x, 7)), cases$expected[k], info = paste("replay at", x))
  }
  # the beta and beta-binomial families, recorded inside the support
  cases <- data.frame(fam = c(4, 7), y = c(0.3, 2), n = c(0, 6))
  for (k in 1:2) {
    r <- cases[k, ]
    obj <- probe("loglik", c(r$fam, 1), c(r$y, 0.4, r$n, 3))
    expect_identical(obj$fn(c(r$y, 1.2, r$n, 3)), -Inf, info = r$fam)
    expect_equal(obj$fn(c(r$y, 0.7, r$n, 3)), ref_loglik(r$fam, r$y, 0.7, r$n, 3),
                 tolerance = 1e-10, info = r$fam)
  }
})

test_that("dnbinom_logit matches dnbinom with prob = plogis(logit_p)", {
  cases <- data.frame(x = c(0, 3, 12, 0, 5), size = c(2.5, 2.5, 0.4, 7, 1),
                      logit_p = c(0.3, -1.2, 0.8, -2, 4), give_log = c(1, 1, 1, 0, 0))
  for (k in seq_len(nrow(cases))) {
    r <- cases[k, ]
    expected <- dnbinom(r$x, r$size, plogis(r$logit_p), log = r$give_log == 1)
    for (x_data in 0:1) {
      got <- probe_value("dnbinom_logit", c(r$give_log, x_data), c(r$x, r$size, r$logit_p))
      expect_equal(got, c(double = expected, tape = expected), tolerance = 1e-10,
                   info = paste("row", k, "x as data:", x_data))
    }
  }
  # at x = 0 as a tape variable the extra terms add 0 to within the last bits,
  # and the tape serves other x
  obj <- probe("dnbinom_logit", c(1, 0), c(0, 2.5, 0.3))
  expect_equal(obj$fn(c(4, 2.5, 0.3)), dnbinom(4, 2.5, plogis(0.3), log = TRUE),
               tolerance = 1e-10)
})

test_that("simulation reproduces R's draws observation by observation", {
  n <- 7
  x <- c(0.5, 1, 2, 4, 8, 16, 32)
  # a curve with identity links: c + (d - c)/(1 + exp(-b*(log x - log e)))
  cases <- data.frame(
    case = c("normal", "poisson", "binomial", "beta", "nbinom_size", "nbinom_factor",
             "betabinomial", "lognormal"),
    fam = 1:8, c = c(1, 1, 0.1, 0.1, 1, 1, 0.1, 1), d = c(5, 9, 0.9, 0.9, 9, 9, 0.9, 5),
    phi = c(0.5, 1, 1, 6, 2.5, 0.7, 4, 0.3))
  bn <- c(5, 8, 10, 3, 6, 12, 9)
  for (k in seq_len(nrow(cases))) {
    r <- cases[k, ]
    mu <- r$c + (r$d - r$c) / (1 + exp(-1.5 * (log(x) - log(3))))
    lists <- zelmod_lists(y = rep(0.5, n), x = x, fam = r$fam, mod = 2,
                          lnk = c(1, 1, 1, 1, 2),
                          X = list(X1 = matrix(1, n, 1), X2 = matrix(1, n, 1),
                                   X3 = matrix(1, n, 1), X4 = matrix(1, n, 1)),
                          b = list(b1 = r$c, b2 = r$d, b3 = 1.5, b4 = 3),
                          log_sigma = log(r$phi), bn = bn)
    obj <- zel_fit_fun(lists)
    set.seed(17)
    sim <- obj$simulate()
    after_sim <- runif(1)
    set.seed(17)
    s <- r$phi
    expected <- numeric(n)
    for (i in 1:n) {
      m <- mu[i]
      expected[i] <- switch(r$fam,
        rnorm(1, m, s),
        rpois(1, m),
        rbinom(1, bn[i], m),
        rbeta(1, m * s, (1 - m) * s),
        { p <- m / ((m / s + 1) * m); rnbinom(1, m * p / (1 - p), p) },
        { p <- m / ((s + 1) * m); rnbinom(1, m * p / (1 - p), p) },
        { q <- rbeta(1, m * s, (1 - m) * s); rbinom(1, bn[i], q) },
        exp(rnorm(1, log(m), s)))
    }
    after_r <- runif(1)
    expect_equal(sim$y, expected, tolerance = 1e-12, info = r$case)
    # the generator stands at the same place afterwards: no draw more or less
    expect_identical(after_sim, after_r, info = r$case)
  }
  # no family: every draw 0 and the generator untouched
  lists <- zelmod_lists(y = rep(1, n), x = x, fam = 0)
  obj <- zel_fit_fun(lists)
  set.seed(3)
  sim <- obj$simulate()
  after <- runif(1)
  set.seed(3)
  expect_identical(sim$y, rep(0, n))
  expect_identical(after, runif(1))
})
