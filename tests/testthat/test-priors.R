# Priors of the fitting model (src/models/priors.hpp): the prior densities
# against R's densities, their taped support tests, every target, transform
# and post-transform with its Jacobian against an R reference, derivatives, a
# penalised fit with a closed-form optimum and the data checks.

# Log prior density of x (R's densities; h0 to h3 the hyperparameters).
ref_lpdf <- function(type, x, h) {
  switch(as.character(type),
    "1" = dnorm(x, h[1], h[2], log = TRUE),
    "2" = dt((x - h[1]) / h[2], h[3], log = TRUE) - log(h[2]),
    "3" = dlnorm(x, h[1], h[2], log = TRUE),
    "4" = if (x > h[1] && x < h[2]) dbeta((x - h[1]) / (h[2] - h[1]), h[3], h[4], log = TRUE) -
            log(h[2] - h[1]) else -Inf,
    "5" = dnorm(abs(x), 0, h[1], log = TRUE) + log(2),          # half-normal, mirrored
    "6" = dt(abs(x) / h[1], h[2], log = TRUE) + log(2) - log(h[1]),  # half-t, mirrored
    0)
}

test_that("each prior density matches R's density, in double and on the tape", {
  cases <- read.table(header = TRUE, text = "
    case                 type  x      h0    h1    h2   h3
    normal               1     0.7    0.2   1.5   0    0
    t                    2    -1.3    0.5   2     3.5  0
    lognormal            3     2.5    0.3   0.8   0    0
    lognormal_at_0       3     0      0.3   0.8   0    0
    lognormal_negative   3    -1      0.3   0.8   0    0
    beta_interval        4     0.3   -1     1     2    3
    beta_unit            4     0.8    0     1     0.5  0.7
    beta_at_lower        4    -1     -1     1     2    3
    beta_at_upper        4     1     -1     1     2    3
    beta_outside         4     1.5   -1     1     2    3
    halfnormal           5     0.6    2     0     0    0
    halfnormal_negative  5    -0.6    2     0     0    0
    halft                6     1.4    0.5   4     0    0
    halft_negative       6    -1.4    0.5   4     0    0
    unknown_0            0     1.4    0.5   4     0    0
    unknown_7            7     1.4    0.5   4     0    0
  ")
  for (k in seq_len(nrow(cases))) {
    r <- cases[k, ]
    h <- c(r$h0, r$h1, r$h2, r$h3, 0)
    expected <- ref_lpdf(r$type, r$x, h)
    expect_equal(probe_value("lpdfprior", r$type, c(r$x, h)), c(double = expected, tape = expected),
                 tolerance = 1e-12, info = r$case)
  }
})

test_that("the support tests of the log-normal and beta priors follow x on replay", {
  cases <- data.frame(type = c(3, 3, 4, 4, 4), inside = c(2.5, 0.4, 0.3, 0.3, 0.3),
                      outside = c(-1, 0, -1, 1, 4), h0 = c(0.3, 0.3, -1, -1, -1),
                      h1 = c(0.8, 0.8, 1, 1, 1), h2 = c(0, 0, 2, 2, 2), h3 = c(0, 0, 3, 3, 3))
  for (k in seq_len(nrow(cases))) {
    r <- cases[k, ]
    h <- c(r$h0, r$h1, r$h2, r$h3, 0)
    # recorded inside the support, replayed outside it
    obj <- probe("lpdfprior", r$type, c(r$inside, h))
    expect_identical(obj$fn(c(r$outside, h)), -Inf, info = k)
    # recorded outside, replayed inside: the density and its derivative
    obj <- probe("lpdfprior", r$type, c(r$outside, h))
    expect_identical(obj$fn(), -Inf, info = k)
    x <- r$inside * 1.1
    expect_equal(obj$fn(c(x, h)), ref_lpdf(r$type, x, h), tolerance = 1e-12, info = k)
    expect_equal(obj$gr(c(x, h))[1], numDeriv::grad(function(z) ref_lpdf(r$type, z, h), x),
                 tolerance = 1e-7, info = k)
  }
})

# ---- The prior passage of the fitting model ---------------------------------------

# u and log-Jacobian j of a named value v after transform and post-transform;
# the prior's contribution to nlprior. K is the largest cluster size.
ref_prior <- function(v, trans, post, type, h, K) {
  u <- v
  j <- 0
  lo <- if (K < 2) -1 else -1 / (K - 1)
  if (trans == 2) { u <- exp(v); j <- v }
  if (trans == 3) { u <- plogis(v); j <- dlogis(v, log = TRUE) }
  if (trans == 4) { u <- pnorm(v); j <- dnorm(v, log = TRUE) }
  if (trans == 5) { u <- tanh(v); j <- -2 * log(cosh(v)) }
  if (trans == 6) { u <- lo + (1 - lo) * plogis(v); j <- log(1 - lo) + dlogis(v, log = TRUE) }
  if (post == 2) u <- -u
  if (post == 3) { j <- j + u; u <- exp(u) }
  if (post == 4) { j <- j + dnorm(u, log = TRUE); u <- pnorm(u) }
  if (post == 5) { j <- j + dlogis(u, log = TRUE); u <- plogis(u) }
  -((j + ref_lpdf(type, u, h)) - h[5])
}

# A 4-parameter log-logistic model whose d has two coefficients, so that the
# fixed effects are b1, b2[0], b2[1], b3, b4 in the concatenation; theta,
# cpar and vpar are read by the priors alone.
pdat <- local({
  x <- c(0.5, 1, 2, 4, 8, 0.5, 1, 2, 4, 8)
  g <- rep(0:1, each = 5)
  set.seed(7)
  list(x = x, X2 = cbind(1, g), y = 1 + (4 + 0.5 * g) / (1 + exp(-1.2 * (log(x) - log(2)))) +
         rnorm(10, 0, 0.3))
})
p_lists <- function(prwhat = numeric(0), pridx = prwhat, prtrans = prwhat, prtype = prwhat,
                    prpost = prwhat, prhyp = matrix(0, length(prwhat), 5), clen = 1, ...) {
  one <- matrix(1, 10, 1)
  zelmod_lists(pdat$y, pdat$x, fam = 1, mod = 2, lnk = c(1, 1, 1, 2, 2),
               X = list(X1 = one, X2 = pdat$X2, X3 = one, X4 = one),
               b = list(b1 = 1.1, b2 = c(4.2, 0.4), b3 = 1.3, b4 = log(2.1)),
               log_sigma = log(0.35), theta = c(0.3, -0.7), cpar = c(0.2, -0.4), vpar = 0,
               prwhat = prwhat, pridx = pridx, prtrans = prtrans, prtype = prtype,
               prpost = prpost, prhyp = prhyp, clen = clen, ...)
}
# the named value of each target (the concatenation of b1 to b5 first)
p_value <- function(target, idx) {
  par <- p_lists()$parameters
  v <- switch(as.character(target), "0" = unlist(par[c("b1", "b2", "b3", "b4", "b5")]),
              "1" = par$theta, "2" = par$log_sigma, "3" = par$cpar, par$vpar)
  unname(if (target == 2) v else v[idx + 1])
}

prior_cases <- read.table(header = TRUE, text = "
  case                           what idx trans post type  h0    h1    h2   h3   h4   K
  b1_normal                      0    0   1     0    1     1     0.5   0    0    0    1
  b2_second_exp_lognormal        0    2   2     0    3    -1     0.4   0    0    0    1
  b3_t                           0    3   1     0    2     1     0.5   5    0    0    1
  b4_exp_post_lognormal          0    4   1     3    3     1     0.6   0    0    0    1
  b2_negated_halfnormal          0    1   1     2    5     2     0     0    0    0    1
  b2_halft                       0    1   1     0    6     3     5     0    0    0    1
  theta0_t                       1    0   1     0    2     0     1.5   4    0    0    1
  theta1_tanh_beta               1    1   5     0    4    -1     1     2    3    0    1
  sigma_exp_halfnormal           2    0   2     0    5     1     0     0    0    0    1
  sigma_exp_halft_constant       2    99  2     0    6     0.5   3     0    0    0.2  1
  cpar0_cs_K1_beta               3    0   6     0    4    -1     1     2    2    0    1
  cpar0_cs_K3_beta               3    0   6     0    4    -1     1     2    2    0    3
  cpar1_logit_beta               3    1   3     0    4     0     1     2    5    0    1
  vpar0_probit_at_0_normal       4    0   4     0    1     0.5   0.2   0    0    0    1
  other_target_probit_post_beta  9    0   1     4    4     0     1     3    2    0    1
  vpar0_logit_post_normal        4    0   1     5    1     0.5   0.3   0    0    0    1
  unknown_codes_constant         1    0   0     9    0     0     0     0    0    1.5  1
  unknown_transform_7            1    1   7     0    1     0     1     0    0    0    1
")

test_that("each target, transform and post-transform adds its Jacobian", {
  base <- zel_fit_fun(p_lists())
  p <- base$par
  for (k in seq_len(nrow(prior_cases))) {
    r <- prior_cases[k, ]
    h <- c(r$h0, r$h1, r$h2, r$h3, r$h4)
    expected <- ref_prior(p_value(r$what, r$idx), r$trans, r$post, r$type, h, r$K)
    obj <- zel_fit_fun(p_lists(r$what, r$idx, r$trans, r$type, r$post, matrix(h, 1), clen = r$K))
    expect_equal(obj$report()$nlprior, expected, tolerance = 1e-12, info = r$case)
    expect_equal(obj$fn(p) - base$fn(p), expected, tolerance = 1e-10, info = r$case)
  }
  # spot values: probit at 0 is 0.5 with j = log phi(0); K = 1 and K = 3 bounds
  expect_equal(ref_prior(0, 4, 0, 0, rep(0, 5), 1), 0.9189385332046727, tolerance = 1e-15)
  expect_equal(ref_prior(0, 6, 0, 0, rep(0, 5), 1), -(log(2) + 2 * log(0.5)), tolerance = 1e-15)
  expect_equal(ref_prior(0, 6, 0, 0, rep(0, 5), 3), -(log(1.5) + 2 * log(0.5)), tolerance = 1e-15)
})

test_that("all priors together: their sum, the tape and its derivatives", {
  r <- prior_cases
  h <- as.matrix(r[, c("h0", "h1", "h2", "h3", "h4")])
  # one largest cluster size for all: 3
  expected <- sum(sapply(seq_len(nrow(r)), function(k)
    ref_prior(p_value(r$what[k], r$idx[k]), r$trans[k], r$post[k], r$type[k], h[k, ], 3)))
  obj <- zel_fit_fun(p_lists(r$what, r$idx, r$trans, r$type, r$post, h, clen = c(2, 3, 1)))
  base <- zel_fit_fun(p_lists())
  expect_equal(obj$report()$nlprior, expected, tolerance = 1e-12)
  expect_equal(double_value(obj) - double_value(base), expected, tolerance = 1e-10)
  p <- obj$par * 0.97
  expect_equal(as.vector(obj$gr(p)), numDeriv::grad(obj$fn, p), tolerance = 1e-6)
  h_num <- numDeriv::hessian(obj$fn, p)
  expect_equal(unname(obj$he(p)), h_num, tolerance = 1e-4)
  expect_equal(hessian_tape(obj, p), h_num, tolerance = 1e-4)  # the third AD level
})

test_that("a value outside a prior's support gives nlprior +Inf, following the parameter", {
  # a prior on b1 (1.1 at the recording), moved to and beyond its support limits
  cases <- list(
    lognormal_negative = list(type = 3, h = c(0, 1, 0, 0, 0), inside = 1.1, outside = -0.2),
    lognormal_zero = list(type = 3, h = c(0, 1, 0, 0, 0), inside = 1.1, outside = 0),
    beta_at_h0 = list(type = 4, h = c(0.5, 2, 2, 2, 0), inside = 1.1, outside = 0.5),
    beta_at_h1 = list(type = 4, h = c(0.5, 2, 2, 2, 0), inside = 1.1, outside = 2))
  for (name in names(cases)) {
    cs <- cases[[name]]
    obj <- zel_fit_fun(p_lists(0, 0, 1, cs$type, 0, matrix(cs$h, 1)))
    p_out <- replace(obj$par, 1, cs$outside)
    expect_identical(obj$fn(p_out), Inf, info = name)
    expect_identical(double_value(obj, p_out), Inf, info = name)
    # recorded outside: nlprior is +Inf; a replay inside is finite again
    lists <- p_lists(0, 0, 1, cs$type, 0, matrix(cs$h, 1))
    lists$parameters$b1 <- cs$outside
    out <- zel_fit_fun(lists)
    expect_identical(out$report()$nlprior, Inf, info = name)
    expect_equal(out$fn(obj$par), obj$fn(obj$par), tolerance = 1e-13, info = name)
  }
})

test_that("a normal prior on the mean and a half-normal on sigma move the optimum as expected", {
  # constant mean c = b1 of sleep$extra; normal prior N(m0, s0) on c with
  # sigma fixed at 1: the optimum is the precision-weighted mean
  y <- sleep$extra
  n <- length(y)
  m0 <- -1
  s0 <- 0.3
  lists <- zelmod_lists(y, rep(1, n), fam = 1, mod = 10, X = list(X1 = matrix(1, n, 1)),
                        prwhat = 0, pridx = 0, prtrans = 1, prtype = 1, prpost = 0,
                        prhyp = matrix(c(m0, s0, 0, 0, 0), 1))
  obj <- zel_fit_fun(lists, map = list(log_sigma = factor(NA)))
  fit <- zel_optimise(obj)
  expect_equal(fit$par[[1]], (sum(y) + m0 / s0^2) / (n + 1 / s0^2), tolerance = 1e-9)
  # half-normal prior (scale h0) on sigma = exp(log_sigma), with the
  # Jacobian of the log: the mean stays at mean(y) and t = sigma^2 solves
  # t^2/h0^2 + (n - 1)*t - SS = 0
  h0 <- 0.8
  lists <- zelmod_lists(y, rep(1, n), fam = 1, mod = 10, X = list(X1 = matrix(1, n, 1)),
                        prwhat = 2, pridx = 0, prtrans = 2, prtype = 5, prpost = 0,
                        prhyp = matrix(c(h0, 0, 0, 0, 0), 1))
  obj <- zel_fit_fun(lists)
  fit <- zel_optimise(obj)
  ss <- sum((y - mean(y))^2)
  t <- h0^2 * (-(n - 1) + sqrt((n - 1)^2 + 4 * ss / h0^2)) / 2
  expect_equal(unname(fit$par), c(mean(y), log(sqrt(t))), tolerance = 1e-9)
  expect_lt(exp(fit$par[[2]]), sqrt(ss / n))  # shrunk below the ML estimate
})

test_that("malformed prior items stop with an error naming the item", {
  one <- function(...) {
    args <- list(prwhat = c(0, 1), pridx = c(0, 1), prtrans = c(1, 1), prtype = c(1, 1),
                 prpost = c(0, 0), prhyp = matrix(c(0, 1, 0, 0, 0), 2, 5, byrow = TRUE))
    do.call(p_lists, modifyList(args, list(...)))
  }
  cases <- list(
    pridx = one(pridx = 0), prtrans = one(prtrans = 1), prtype = one(prtype = numeric(0)),
    prpost = one(prpost = 0), prhyp = one(prhyp = matrix(0, 1, 5)),
    prhyp = one(prhyp = matrix(0, 2, 4)),
    pridx = one(pridx = c(5, 0)),    # five fixed effects: indices 0 to 4
    pridx = one(pridx = c(0, 2)),    # theta has 2 values
    pridx = one(prwhat = c(3, 1), pridx = c(-1, 0)),
    pridx = one(prwhat = c(0, 4), pridx = c(0, 1)),  # vpar has 1 value
    clen = one(prtrans = c(1, 6), clen = numeric(0)))
  for (k in seq_along(cases)) {
    item <- names(cases)[k]
    expect_error(zel_fit_fun(cases[[k]]), paste0("Item \"", item, "\""), fixed = TRUE,
                 info = paste(k, item))
  }
  # accepted: log_sigma takes no index; extra columns and rows are not read
  ok <- list(one(prwhat = c(2, 2), pridx = c(99, -3)),
             one(prhyp = matrix(c(0, 1, 0, 0, 0, 7), 3, 6, byrow = TRUE)),
             one(prtrans = c(6, 1), clen = 4))
  for (k in seq_along(ok)) expect_true(is.finite(zel_fit_fun(ok[[k]])$fn()), info = k)
})
