# Residual variance functions and correlation structures of the fitting model
# (src/models/residuals.hpp): the SD factor and the correlation of a pair
# against closed forms, the structured residual step against a plain R
# reference, fits against nlme's gnls and gls, derivatives, simulation and the
# data checks.

# ---- References written out in R ---------------------------------------------

# SD factor of variance function vtype at covariate v and group g.
ref_varfun <- function(vtype, v, g, vpar) {
  if (vtype == 1) return(abs(v)^vpar[1])
  if (vtype == 2) return(exp(vpar[1] * v))
  if (vtype == 3) return(ifelse(g >= 1, exp(vpar[pmax(g, 1)]), 1))
  rep(1, length(v))
}

# Correlation of two observations at distance d; the AR(1) lag is d rounded
# with halves away from zero (R's round() takes halves to even).
ref_cor <- function(ctype, d, c0, c1 = 0, cnug = 0, K = 2) {
  if (ctype == 1) return(tanh(c0)^floor(d + 0.5))
  if (ctype == 2) return(plogis(c0)^d)
  if (ctype == 3) {
    lo <- if (K < 2) -1 else -1 / (K - 1)
    return(lo + (1 - lo) * plogis(c0))
  }
  s <- d / exp(c0)
  rho <- if (ctype == 4) exp(-s) else if (ctype == 5) exp(-s^2) else
    if (s < 1) 1 - 1.5 * s + 0.5 * s^3 else 0
  if (cnug == 1) rho * (1 - plogis(c1)) else rho
}

# Negative log density of a zero-mean multivariate normal with covariance S.
mvn_nll <- function(r, S)
  0.5 * sum(r * solve(S, r)) + 0.5 * as.numeric(determinant(S)$modulus) +
    length(r) * 0.5 * log(2 * pi)

# Each observation's term of an armed 4-parameter log-logistic model (e on
# the log link), from its lists: per cluster the multivariate normal term at
# the cluster's first observation, and the log-normal Jacobian w*log(y).
ref_terms <- function(lists) {
  D <- lists$data
  P <- lists$parameters
  mu <- P$b1 + (P$b2 - P$b1) / (1 + exp(-P$b3 * (log(D$x) - P$b4)))
  v <- if (D$vfit == 1) mu else D$vcov
  sd <- exp(P$log_sigma) * (if (D$vtype == 0) rep(1, length(mu)) else
                              ref_varfun(D$vtype, v, D$vstr, P$vpar))
  r <- if (D$fam == 8) log(D$y) - log(mu) else D$y - mu
  nlli <- if (D$ctype == 0) -D$w * dnorm(r, 0, sd, log = TRUE) else numeric(length(r))
  start <- 0
  for (m in if (D$ctype == 0) NULL else D$clen) {
    i <- D$cord[start + seq_len(m)] + 1
    R <- diag(m)
    for (a in seq_len(m)) for (b in seq_len(a - 1)) {
      d <- sqrt(sum((D$cpos[i[a], ] - D$cpos[i[b], ])^2))
      R[a, b] <- R[b, a] <- ref_cor(D$ctype, d, P$cpar[1], P$cpar[2], D$cnug, max(D$clen))
    }
    nlli[i[1]] <- nlli[i[1]] + D$w[i[1]] * mvn_nll(r[i], R * outer(sd[i], sd[i]))
    start <- start + m
  }
  if (D$fam == 8) nlli <- nlli + D$w * log(D$y)
  unname(nlli)
}

# The ADREPORT of "nlli" (the per-observation terms) on the tape.
zel_scores <- function(lists, par = NULL) {
  lists$data$scores <- 1
  obj <- zel_fit_fun(lists, ADreport = TRUE)
  unname(obj$fn(if (is.null(par)) obj$par else par))
}

# ---- A small data set: two clusters, a singleton and an unclustered one -------

sdat <- local({
  x <- c(0.5, 1, 2, 4, 8, 0.5, 1, 2, 4)
  mu <- 1 + 4 / (1 + exp(-1.2 * (log(x) - log(2))))
  set.seed(3)
  list(x = x, y1 = mu + rnorm(9, 0, 0.3), y8 = mu * exp(rnorm(9, 0, 0.2)), mu = mu,
       w = c(1, 2, 0.5, 1, 1.5, 1, 1, 3, 1),
       # clusters (0, 1, 2), (5, 6, 7, 8) and (4); observation 3 in none
       cord = c(0, 1, 2, 5, 6, 7, 8, 4), clen = c(3, 4, 1),
       # positions t*(1, 1/2): distances k*1.118, AR(1) lags k
       cpos = cbind(c(0, 1, 2, 9, 3, 0, 1, 2, 3), c(0, 1, 2, 9, 3, 0, 1, 2, 3) / 2),
       vcov = c(0.3, -0.5, 1, 2, 0.8, 1.5, -1, 0.2, 2.5), vstr = c(0, 1, 2, 1, 0, 2, 1, 0, -1))
})
s_lists <- function(fam = 1, ctype = 0, vtype = 0, cnug = 0, vfit = 0, cpos = sdat$cpos,
                    clen = sdat$clen, cord = sdat$cord, cmaxk = 4, cpar = c(0.4, -1),
                    vpar = c(0.3, -0.2), vcov = sdat$vcov, vstr = sdat$vstr, ...) {
  one <- matrix(1, 9, 1)
  zelmod_lists(if (fam == 8) sdat$y8 else sdat$y1, sdat$x, fam = fam, mod = 2,
               lnk = c(1, 1, 1, 2, 2), X = list(X1 = one, X2 = one, X3 = one, X4 = one),
               b = list(b1 = 1, b2 = 5, b3 = 1.2, b4 = log(2)),
               log_sigma = log(if (fam == 8) 0.2 else 0.3), w = sdat$w, ctype = ctype,
               cnug = cnug, cord = cord, clen = clen, cpos = cpos, cmaxk = cmaxk,
               vtype = vtype, vfit = vfit, vcov = vcov, vstr = vstr, cpar = cpar,
               vpar = vpar, ...)
}

test_that("the lag table ends at the largest lag read, whatever cmaxk bounds it by", {
  # "cmaxk" far above every lag (up to the largest int) changes nothing
  base <- zel_fit_fun(s_lists(ctype = 1))
  for (cmaxk in c(50, 2147483647)) {
    obj <- zel_fit_fun(s_lists(ctype = 1, cmaxk = cmaxk))
    expect_equal(obj$fn(), base$fn(), tolerance = 1e-14, info = cmaxk)
  }
  obj <- zel_fit_fun(s_lists(ctype = 2, cmaxk = 2147483647))
  expect_equal(obj$fn(), zel_fit_fun(s_lists(ctype = 2))$fn(), tolerance = 1e-14)
})

# ---- The two helpers ------------------------------------------------------------

test_that("varfun gives each SD factor, with 0, NaN or Inf at a power of |v| = 0", {
  cases <- read.table(header = TRUE, text = "
    case               type  g   v     vpar1  expected
    power              1     0   2     0.5    1.414213562373095
    power_negative_v   1     0  -2     0.5    1.414213562373095
    power_zero_pos     1     0   0     0.5    0
    power_zero_zero    1     0   0     0      NaN
    power_zero_neg     1     0   0    -0.5    Inf
    exponential        2     0   1.5   0.4    1.822118800390509
    group_2            3     2   9     0.1    0.7408182206817179
    group_1            3     1   9     0.1    1.105170918075648
    group_reference    3     0   9     0.1    1
    group_negative     3    -1   9     0.1    1
    unknown            4     2   9     0.1    1
    unknown_negative  -1     2   9     0.1    1
  ")
  # expected: sqrt(2), exp(0.6), exp(-0.3), exp(0.1); 0^-0.5 = Inf, exp(0*-Inf) = NaN
  for (k in seq_len(nrow(cases))) {
    r <- cases[k, ]
    got <- probe_value("varfun", c(r$type, r$g), c(r$v, r$vpar1, -0.3))
    expect_equal(got, c(double = r$expected, tape = r$expected), tolerance = 1e-12, info = r$case)
  }
})

test_that("corvalue gives each correlation, the nugget only where it applies", {
  # positions p and q have `dims` coordinates; d = |p - q|
  cases <- read.table(header = TRUE, text = "
    case                    type nug K   dims cmaxk c0     c1    p1   p2   q1   q2
    ar1_lag2                1    0   2   1    3     0.4    0     0    0    2    0
    ar1_half_lag_up         1    0   2   1    3     0.4    0     0    0    1.5  0
    ar1_2d                  1    0   2   2    3     0.4    0     0    0    1    0.5
    ar1_cmaxk0              1    0   2   1    0     0.4    0     0    0    0.3  0
    ar1_nugget_ignored      1    1   2   1    3     0.4    2     0    0    2    0
    car1                    2    0   2   1    0     0.7    0     1    0    3.5  0
    car1_nugget_ignored     2    1   2   1    0     0.7    2     1    0    3.5  0
    cs_K1                   3    0   1   1    0     0.3    0     0    0    1    0
    cs_K2                   3    0   2   1    0     0.3    0     0    0    1    0
    cs_K3                   3    0   3   1    0     0.3    0     0    0    1    0
    cs_K16_nugget_ignored   3    1   16  1    0     0.3    2     0    0    7    0
    exponential             4    0   2   2    0     0.2    0     0    0    1    1
    exponential_nugget      4    1   2   2    0     0.2   -0.5   0    0    1    1
    exponential_nugget_2    4    2   2   2    0     0.2   -0.5   0    0    1    1
    gaussian                5    0   2   1    0     0.2    0     0    0    1.3  0
    gaussian_nugget         5    1   2   1    0     0.2    1     0    0    1.3  0
    spherical_inside        6    0   2   1    0     0      0     0    0    0.5  0
    spherical_at_range      6    0   2   1    0     0      0     0    0    1    0
    spherical_beyond        6    0   2   1    0     0      0     0    0    1.7  0
    spherical_nugget        6    1   2   1    0     0.5    0.3   0    0    0.9  0
    negative_is_spherical  -1    1   2   1    0     0.5    0.3   0    0    0.9  0
    other_is_spherical      7    0   2   1    0     0.5    0     0    0    0.9  0
    no_coordinates_ar1      1    0   2   0    0     0.4    0     0    0    0    0
    no_coordinates_car1     2    0   2   0    0     0.4    0     0    0    0    0
    no_coordinates_exp_nug  4    1   2   0    0     0.4    0.6   0    0    0    0
    no_coordinates_spher    6    0   2   0    0     0.4    0     0    0    0    0
  ")
  for (k in seq_len(nrow(cases))) {
    r <- cases[k, ]
    p <- c(r$p1, r$p2)[seq_len(r$dims)]
    q <- c(r$q1, r$q2)[seq_len(r$dims)]
    d <- sqrt(sum((p - q)^2))
    type <- if (r$type %in% 1:5) r$type else 6
    expected <- ref_cor(type, d, r$c0, r$c1, r$nug, r$K)
    got <- probe_value("corvalue", c(r$type, r$nug, r$K, r$dims, r$cmaxk), c(r$c0, r$c1, p, q))
    expect_equal(got, c(double = expected, tape = expected), tolerance = 1e-12, info = r$case)
  }
  # spot values: lag 1.5 reads tanh(0.4)^2; the compound-symmetry bounds
  expect_equal(probe_value("corvalue", c(1, 0, 2, 1, 3), c(0.4, 0, 0, 1.5))[["tape"]],
               tanh(0.4)^2, tolerance = 1e-12)
  lo <- c(K1 = -1, K2 = -1, K3 = -0.5)
  for (K in 1:3)
    expect_equal(probe_value("corvalue", c(3, 0, K, 0, 0), c(0, 0))[["double"]],
                 lo[[K]] + (1 - lo[[K]]) * 0.5, tolerance = 1e-15, info = K)
  expect_identical(probe_value("corvalue", c(6, 0, 2, 1, 0), c(0, 0, 0, 1)),
                   c(double = 0, tape = 0))  # s = 1 exactly: the strict test gives 0
})

test_that("the spherical test follows the range on replay", {
  poly <- function(s) 1 - 1.5 * s + 0.5 * s^3
  # recorded inside the range (s = 0.5), replayed beyond it and back
  obj <- probe("corvalue", c(6, 0, 2, 1, 0), c(0, 0, 0, 0.5))
  expect_identical(obj$fn(c(log(0.25), 0, 0, 0.5)), 0)  # s = 2
  expect_equal(obj$fn(c(log(2), 0, 0, 0.5)), poly(0.25), tolerance = 1e-14)
  expect_identical(obj$fn(c(NaN, 0, 0, 0.5)), 0)  # NaN s selects 0
  # recorded beyond the range, replayed inside it, with its derivative in c0
  obj <- probe("corvalue", c(6, 0, 2, 1, 0), c(log(0.25), 0, 0, 0.5))
  expect_identical(obj$fn(), 0)
  expect_equal(obj$fn(c(log(2), 0, 0, 0.5)), poly(0.25), tolerance = 1e-14)
  f <- function(c0) poly(0.5 / exp(c0))
  expect_equal(obj$gr(c(log(2), 0, 0, 0.5))[1], numDeriv::grad(f, log(2)), tolerance = 1e-8)
  expect_identical(probe_value("corvalue", c(6, 0, 2, 1, 0), c(NaN, 0, 0, 0.5)),
                   c(double = 0, tape = 0))
})

# ---- The structured residual step -------------------------------------------------

test_that("each term, the objective and its derivatives match the R reference", {
  cases <- read.table(header = TRUE, text = "
    fam ctype cnug vtype vfit
    1   0     0    1     0
    1   0     0    2     0
    1   0     0    3     0
    1   0     0    1     1
    1   1     0    0     0
    1   1     0    3     0
    1   2     0    1     0
    1   3     0    2     0
    1   4     0    3     0
    1   4     1    1     0
    1   5     0    0     0
    1   5     1    2     0
    1   6     0    1     0
    1   6     1    0     0
    1   2     0    1     1
    8   0     0    2     0
    8   1     0    1     0
    8   3     0    3     0
    8   6     1    1     1
  ")
  for (k in seq_len(nrow(cases))) {
    r <- cases[k, ]
    info <- paste(names(r), r, collapse = " ")
    lists <- s_lists(r$fam, r$ctype, r$vtype, r$cnug, r$vfit)
    expected <- ref_terms(lists)
    expect_equal(zel_scores(lists), expected, tolerance = 1e-10, info = info)
    obj <- zel_fit_fun(lists)
    expect_equal(double_value(obj), sum(expected), tolerance = 1e-12, info = info)
    expect_equal(obj$fn(), sum(expected), tolerance = 1e-12, info = info)
    if (r$ctype != 0 && r$fam == 1)  # the terms sit at each cluster's first observation
      expect_identical(zel_scores(lists)[c(2, 3, 4, 7, 8, 9)], rep(0, 6), info = info)
    p <- obj$par * 1.02  # away from the recording values
    expect_equal(as.vector(obj$gr(p)), numDeriv::grad(obj$fn, p), tolerance = 1e-6, info = info)
    h_num <- numDeriv::hessian(obj$fn, p)
    expect_equal(unname(obj$he(p)), h_num, tolerance = 1e-4, info = info)
    expect_equal(hessian_tape(obj, p), h_num, tolerance = 1e-4, info = paste(info, "(Hessian tape)"))
  }
})

test_that("clusters laid out alike give the terms of the R reference", {
  # (0, 1, 2) and (7, 6, 5) have the same pairwise distances in cluster order,
  # (3, 4) and (8) others; each term against the reference, with derivatives
  for (ctype in 1:6) {
    lists <- s_lists(ctype = ctype, vtype = 1, cnug = 1, cord = c(0, 1, 2, 7, 6, 5, 3, 4, 8),
                     clen = c(3, 3, 2, 1), cmaxk = 8)
    expect_equal(zel_scores(lists), ref_terms(lists), tolerance = 1e-10, info = ctype)
    obj <- zel_fit_fun(lists)
    p <- obj$par * 1.02
    expect_equal(as.vector(obj$gr(p)), numDeriv::grad(obj$fn, p), tolerance = 1e-6, info = ctype)
  }
  # clusters of 12: two of one layout (its factor on the tape), two of their
  # own (each through MVNORM_t), with draws from the covariance's factor
  t <- c(0, 1, 3, 4, 7, 8, 9, 12, 13, 15, 17, 18)
  x <- rep(c(0.5, 1, 2, 4, 8, 16), 8)
  mu <- 1 + 4 / (1 + exp(-1.2 * (log(x) - log(2))))
  set.seed(4)
  y <- mu + rnorm(48, 0, 0.3)
  cpos <- matrix(c(t, t, t + c(0, 0.5), sqrt(t)))
  one <- matrix(1, 48, 1)
  for (ctype in c(2, 4)) {
    lists <- zelmod_lists(y, x, fam = 1, mod = 2, lnk = c(1, 1, 1, 2, 2),
                          X = list(X1 = one, X2 = one, X3 = one, X4 = one),
                          b = list(b1 = 1, b2 = 5, b3 = 1.2, b4 = log(2)), log_sigma = log(0.3),
                          ctype = ctype, cord = 0:47, clen = rep(12, 4), cpos = cpos, vtype = 2,
                          vcov = x / 10, vstr = rep(0, 48), cpar = 0.5, vpar = 0.2)
    expect_equal(zel_scores(lists), ref_terms(lists), tolerance = 1e-10, info = ctype)
    obj <- zel_fit_fun(lists)
    p <- obj$par * 1.02
    expect_equal(as.vector(obj$gr(p)), numDeriv::grad(obj$fn, p), tolerance = 1e-6, info = ctype)
    set.seed(24)
    sim <- obj$simulate(obj$par)$y
    set.seed(24)
    sd <- 0.3 * exp(0.2 * x / 10)
    r <- unlist(lapply(0:3, function(g) {
      i <- 12 * g + 1:12
      d <- as.matrix(dist(cpos[i, ]))
      R <- if (ctype == 2) plogis(0.5)^d else exp(-d / exp(0.5))
      t(chol(R * outer(sd[i], sd[i]))) %*% rnorm(12)
    }))
    expect_equal(sim, mu + r, tolerance = 1e-12, info = ctype)
  }
})

test_that("a cluster with a NaN position shares no factor: its term is what it gives alone", {
  # Two clusters of four, positions (0, 1, 2, 3) and (0, NaN, 2, 3). A NaN
  # distance matches no other layout, so each cluster's term, in either
  # order, equals that of the cluster evaluated without the other: NaN for
  # the exponential correlation, a finite value for the spherical one (s < 1
  # fails for a NaN s: correlation 0).
  y <- c(1.1, 2.3, 2.8, 4.2, 0.9, 2.1, 3.2, 3.9)
  x <- c(1, 2, 4, 8, 1, 2, 4, 8)
  finite <- c(0, 1, 2, 3)
  nan <- c(0, NaN, 2, 3)
  lists <- function(ctype, pos, cord, clen)
    zelmod_lists(y, x, mod = 2, lnk = c(1, 1, 1, 2, 2), ctype = ctype, cpos = matrix(pos),
                 cord = cord, clen = clen, cpar = 0.5,
                 X = list(X1 = matrix(1, 8), X2 = matrix(1, 8), X3 = matrix(1, 8),
                          X4 = matrix(1, 8)),
                 b = list(b1 = 0.5, b2 = 4.5, b3 = 1, b4 = log(2)), log_sigma = log(0.4))
  for (ctype in c(4, 6)) for (first in c("finite", "nan")) {
    pos <- if (first == "finite") c(finite, nan) else c(nan, finite)
    both <- zel_scores(lists(ctype, pos, 0:7, c(4, 4)))
    alone <- zel_scores(lists(ctype, pos, 0:3, 4)) + zel_scores(lists(ctype, pos, 4:7, 4))
    what <- paste("ctype", ctype, "first", first)
    expect_identical(both, alone, info = what)
    nan_term <- both[if (first == "nan") 1 else 5]
    if (ctype == 4) expect_true(is.nan(nan_term), info = what) else
      expect_true(is.finite(nan_term), info = what)
    expect_true(is.finite(both[if (first == "nan") 5 else 1]), info = what)
  }
})

test_that("positions that are not finite stop the AR(1) correlation over lags", {
  # the lag index round(d) of a NaN or infinite distance has no entry in the
  # lag table, in any cluster
  reproducer <- zelmod_lists(y = c(1, 2, 3, 4), x = c(1, 2, 4, 8), ctype = 1, cord = 0:3,
                             clen = 4, cpos = matrix(c(0, NaN, 2, 3)), cmaxk = 3, cpar = 0.5)
  expect_error(zel_fit_fun(reproducer), "Item \"cpos\" gives observations 0 and 1 of cluster 0 the distance NaN",
               fixed = TRUE)
  for (bad in c(NaN, Inf, -Inf)) {
    cpos <- sdat$cpos
    cpos[7, 2] <- bad  # observation 6, in the second cluster
    expect_error(zel_fit_fun(s_lists(ctype = 1, cpos = cpos, cmaxk = 8)),
                 "of cluster 1 the distance", info = bad)
  }
  # finite positions whose distance overflows
  cpos <- sdat$cpos
  cpos[1:2, 1] <- c(-1e308, 1e308)
  expect_error(zel_fit_fun(s_lists(ctype = 1, cpos = cpos, cmaxk = 8)),
               "of cluster 0 the distance Inf", fixed = TRUE)
})

test_that("a lag whose table cannot be counted stops naming cpos", {
  # the lag table holds lags 0 to the largest read; a lag of 2^31 - 1 would
  # need 2^31 entries, beyond int
  lag_lists <- function(lag, cmaxk = lag)
    zelmod_lists(c(0.1, -0.2), c(1, 1), lnk = c(1, 1, 1, 2, 2), ctype = 1, cord = c(0, 1),
                 clen = 2, cpos = matrix(c(0, lag), 2, 1), cmaxk = cmaxk, cpar = 0.5)
  expect_error(zel_fit_fun(lag_lists(2147483647)),
               paste("Item \"cpos\" gives observations 0 and 1 of cluster 0 the lag 2147483647;",
                     "the AR(1) lag table holds lags up to 2147483646."), fixed = TRUE)
  # a distance that rounds up to it, and a smaller "cmaxk" that names the lag first
  expect_error(zel_fit_fun(lag_lists(2147483646.5, cmaxk = 2147483647)), "the lag 2147483647;",
               fixed = TRUE)
  expect_error(zel_fit_fun(lag_lists(2147483647, cmaxk = 10)), "Item \"cmaxk\" is 10;",
               fixed = TRUE)
  # a large lag that can be counted: tanh(0.5)^(10^5) underflows to 0, so the
  # two residuals are independent
  expect_equal(zel_fit_fun(lag_lists(1e5))$fn(),
               -sum(dnorm(c(0.1, -0.2), 0, 1, log = TRUE)), tolerance = 1e-14)
})

test_that("members at one position make a cluster singular unless a nugget separates them", {
  # cpos without columns: every distance 0, correlation 1 within a cluster
  at_one <- matrix(0, 9, 0)
  for (ctype in c(1, 2, 4, 5, 6)) {
    f <- zel_fit_fun(s_lists(ctype = ctype, cpos = at_one))$fn()
    expect_true(!is.finite(f) || abs(f) > 1e10, info = ctype)
  }
  # a nugget (codes 4 to 6) or compound symmetry, which ignores positions
  for (ctype in 4:6)
    expect_lt(abs(zel_fit_fun(s_lists(ctype = ctype, cnug = 1, cpos = at_one))$fn()), 100,
              label = paste("ctype", ctype, "with a nugget"))
  expect_lt(abs(zel_fit_fun(s_lists(ctype = 3, cpos = at_one))$fn()), 100)
})

test_that("equivalent data give the same terms", {
  same <- list(
    # factor 1 everywhere: the unarmed families
    "vtype 3, every group the reference" =
      list(s_lists(vtype = 3, vstr = c(0, -1, 0, 0, -2, 0, 0, 0, 0), vpar = numeric(0)), s_lists()),
    "vtype 4 (no such function)" = list(s_lists(vtype = 4), s_lists()),
    "log-normal, vtype 3, reference groups" =
      list(s_lists(8, vtype = 3, vstr = rep(0, 9), vpar = numeric(0)), s_lists(8)),
    # a negative ctype is spherical, with and without the nugget
    "ctype -1" = list(s_lists(ctype = -1, vtype = 1), s_lists(ctype = 6, vtype = 1)),
    "ctype -1, nugget" = list(s_lists(ctype = -1, cnug = 1, vtype = 1),
                              s_lists(ctype = 6, cnug = 1, vtype = 1)),
    # "cnug" 2 is off; codes 1 to 3 ignore the nugget
    "cnug 2" = list(s_lists(ctype = 4, cnug = 2, vtype = 2), s_lists(ctype = 4, vtype = 2)),
    "ar1, cnug 1" = list(s_lists(ctype = 1, cnug = 1, cpar = 0.4), s_lists(ctype = 1)),
    # clusters of one: the independent case; AR(1) with a lag table of entry 0
    "singletons" = list(s_lists(ctype = 4, vtype = 1, cord = 0:8, clen = rep(1, 9)),
                        s_lists(vtype = 1)),
    "ar1 singletons, cmaxk 0, no cpar" =
      list(s_lists(ctype = 1, vtype = 2, cord = 0:8, clen = rep(1, 9), cmaxk = 0,
                   cpar = numeric(0)), s_lists(vtype = 2)))
  for (name in names(same)) {
    a <- zel_fit_fun(same[[name]][[1]])
    b <- zel_fit_fun(same[[name]][[2]])
    expect_equal(a$fn(), b$fn(), tolerance = 1e-14, info = name)
    expect_equal(double_value(a), double_value(b), tolerance = 1e-14, info = name)
    expect_equal(zel_scores(same[[name]][[1]]), zel_scores(same[[name]][[2]]),
                 tolerance = 1e-14, info = name)
  }
  # a family other than 1 and 8 ignores the structures (and their items)
  pois <- function(...) zelmod_lists(c(2, 0, 5), c(1, 2, 3), fam = 2, mod = 10, clink = 2,
                                     X = list(X1 = matrix(1, 3, 1)), ...)
  expect_identical(zel_fit_fun(pois(vtype = 2, ctype = 4))$fn(), zel_fit_fun(pois())$fn())
  # positions without columns: distance 0, correlation 1 - nugget for every pair
  lists <- s_lists(ctype = 4, cnug = 1, vtype = 1, cpos = matrix(0, 0, 0))
  expected <- ref_terms(s_lists(ctype = 4, cnug = 1, vtype = 1, cpos = matrix(0, 9, 0)))
  expect_equal(zel_scores(lists), expected, tolerance = 1e-10)
})

# ---- Simulation -------------------------------------------------------------------

test_that("simulation redraws the residuals in R's order", {
  sd_of <- function(lists) {
    D <- lists$data
    exp(lists$parameters$log_sigma) * ref_varfun(D$vtype, D$vcov, D$vstr, lists$parameters$vpar)
  }
  back <- function(fam, r) if (fam == 8) sdat$mu * exp(r) else sdat$mu + r
  for (fam in c(1, 8)) {
    # independent: one draw per observation in index order
    lists <- s_lists(fam, vtype = 2)
    obj <- zel_fit_fun(lists)
    set.seed(21)
    y <- obj$simulate()$y
    set.seed(21)
    expect_equal(y, back(fam, rnorm(9, 0, sd_of(lists))), tolerance = 1e-12, info = fam)
    # clusters: m draws per cluster, the Cholesky factor applied; observation
    # 3 (in no cluster) keeps its response
    lists <- s_lists(fam, ctype = 4, vtype = 1)
    obj <- zel_fit_fun(lists)
    plain <- double_value(obj)
    set.seed(22)
    y <- obj$simulate()$y
    sd <- sd_of(lists)
    y_data <- lists$data$y
    r <- if (fam == 8) log(y_data) - log(sdat$mu) else y_data - sdat$mu
    set.seed(22)
    start <- 0
    for (m in sdat$clen) {
      i <- sdat$cord[start + seq_len(m)] + 1
      R <- diag(m)
      for (a in seq_len(m)) for (b in seq_len(a - 1))
        R[a, b] <- R[b, a] <- exp(-sqrt(sum((sdat$cpos[i[a], ] - sdat$cpos[i[b], ])^2)) / exp(0.4))
      r[i] <- t(chol(R * outer(sd[i], sd[i]))) %*% rnorm(m)
      start <- start + m
    }
    expect_equal(y, back(fam, r), tolerance = 1e-12, info = fam)
    expect_equal(y[4], y_data[4], tolerance = 1e-14, info = fam)
    # the simulating evaluation returns the same value; the data stay as they were
    set.seed(23)
    expect_identical(obj$env$f(obj$par, order = 0, type = "double", do_simulate = TRUE), plain)
    expect_identical(double_value(obj), plain)
    expect_equal(obj$fn(), plain, tolerance = 1e-14)
  }
})

# ---- Fits against nlme ------------------------------------------------------------

# DNase sorted by run and concentration; idx is the position within a run.
dnase <- local({
  d <- as.data.frame(DNase)
  d$Run <- factor(as.character(d$Run))
  d <- d[order(d$Run, d$conc), ]
  rownames(d) <- NULL
  d$idx <- ave(seq_len(nrow(d)), d$Run, FUN = seq_along)
  d
})
ll4_formula <- density ~ c + (d - c) / (1 + exp(b * (log(e) - log(conc))))
dnase_lists <- function(fam = 1, ...) {
  n <- nrow(dnase)
  one <- matrix(1, n, 1)
  zelmod_lists(dnase$density, dnase$conc, fam = fam, mod = 2, lnk = c(1, 1, 1, 1, 2),
               X = list(X1 = one, X2 = one, X3 = one, X4 = one),
               b = list(b1 = 0.02, b2 = 2, b3 = 1, b4 = 3), log_sigma = log(0.1),
               cord = seq_len(n) - 1, clen = as.numeric(table(dnase$Run)), cmaxk = 15,
               vcov = dnase$conc, vstr = rep(0, n), ...)
}
# gnls's sigma divides by n - p; the likelihood's by n
sigma_ml <- function(g) g$sigma * sqrt((length(resid(g)) - length(coef(g))) / length(resid(g)))
# Compound-symmetry correlation parameter c0 of a correlation rho (clusters of K).
cs_c0 <- function(rho, K) qlogis((rho + 1 / (K - 1)) / (1 + 1 / (K - 1)))

# Tolerances: gnls and gls stop at their convergence tolerances (estimates
# agree to 1e-8 to 1e-6); the log-likelihoods then agree to about 1e-10.
est_tol <- 5e-6
ll_tol <- 1e-9
se_tol <- 1e-4  # the numerical Hessian of the reference is good to about 1e-6

test_that("fits with variance functions and correlations agree with nlme::gnls", {
  ctl <- nlme::gnlsControl(tolerance = 1e-8, nlsTol = 1e-7, msTol = 1e-10)
  ctl_fine <- nlme::gnlsControl(tolerance = 1e-10, msTol = 1e-12)
  K <- 16  # observations per run
  cases <- list(
    "DNase: varPower(conc) + corAR1" = list(
      gnls = function() nlme::gnls(ll4_formula, dnase, start = c(c = 0, d = 2, b = 1, e = 3),
                                   weights = nlme::varPower(form = ~conc),
                                   correlation = nlme::corAR1(form = ~idx | Run), control = ctl),
      lists = dnase_lists(ctype = 1, cpos = matrix(dnase$idx), vtype = 1, cpar = 0, vpar = 0),
      cpar = atanh, vpar = identity),  # phi = tanh(c0); power = vpar[0]
    "DNase: varExp(conc) + corCompSymm" = list(
      gnls = function() nlme::gnls(ll4_formula, dnase, start = c(c = 0, d = 2, b = 1, e = 3),
                                   weights = nlme::varExp(form = ~conc),
                                   correlation = nlme::corCompSymm(form = ~1 | Run), control = ctl),
      lists = dnase_lists(ctype = 3, vtype = 2, cpar = 0, vpar = 0),
      cpar = function(rho) cs_c0(rho, K), vpar = identity),
    "DNase log-normal: varExp(conc) + corAR1 on the log scale" = list(
      gnls = function() nlme::gnls(log(density) ~ log(c + (d - c) / (1 + exp(b * (log(e) - log(conc))))),
                                   dnase, start = c(c = 0.02, d = 2, b = 1, e = 3),
                                   weights = nlme::varExp(form = ~conc),
                                   correlation = nlme::corAR1(form = ~idx | Run), control = ctl_fine),
      lists = dnase_lists(fam = 8, ctype = 1, cpos = matrix(dnase$idx), vtype = 2, cpar = 0, vpar = 0),
      cpar = atanh, vpar = identity, jacobian = -sum(log(dnase$density))),
    "Puromycin: varIdent(state), independent" = list(
      gnls = function() nlme::gnls(rate ~ Vm * conc / (K + conc), Puromycin,
                                   params = list(Vm ~ state, K ~ 1), start = c(210, -50, 0.06),
                                   weights = nlme::varIdent(form = ~1 | state), control = ctl_fine),
      # hyperbolic curve with c = 0: d = Vm by state, e = K
      lists = zelmod_lists(Puromycin$rate, Puromycin$conc, fam = 1, mod = 6, lnk = c(1, 1, 1, 1, 1),
                           X = list(X2 = model.matrix(~state, Puromycin), X4 = matrix(1, 23, 1)),
                           b = list(b2 = c(200, -40), b4 = 0.1), log_sigma = log(10), vtype = 3,
                           vstr = as.numeric(Puromycin$state == "untreated"), vcov = rep(0, 23),
                           vpar = 0),
      cpar = NULL, vpar = log))  # SD ratio of the untreated = exp(vpar[0])
  for (name in names(cases)) {
    case <- cases[[name]]
    g <- case$gnls()
    ms <- g$modelStruct
    theta <- c(coef(g), log(sigma_ml(g)),
               if (!is.null(case$cpar)) case$cpar(coef(ms$corStruct, unconstrained = FALSE)),
               case$vpar(coef(ms$varStruct, unconstrained = FALSE)))
    fit <- zel_optimise(zel_fit_fun(case$lists))
    expect_equal(unname(fit$par), unname(theta), tolerance = est_tol, info = name)
    expect_equal(fit$loglik, as.numeric(logLik(g)) + if (is.null(case$jacobian)) 0 else case$jacobian,
                 tolerance = ll_tol, info = name)
  }
})

test_that("a variance of the fitted mean: gnls's likelihood at its estimates, a higher maximum", {
  # gnls holds the fitted means of the variance fixed between its steps, so
  # its estimates are not the joint maximum: compare the likelihood at them.
  d <- transform(dnase, t = idx / 2)
  g <- nlme::gnls(ll4_formula, d, start = c(c = 0, d = 2, b = 1, e = 3),
                  weights = nlme::varPower(form = ~fitted(.)),
                  correlation = nlme::corCAR1(form = ~t | Run),
                  control = nlme::gnlsControl(tolerance = 1e-8, nlsTol = 1e-7, msTol = 1e-10))
  ms <- g$modelStruct
  theta <- c(coef(g), log(sigma_ml(g)), qlogis(coef(ms$corStruct, unconstrained = FALSE)),
             coef(ms$varStruct, unconstrained = FALSE))  # phi = invlogit(c0)
  obj <- zel_fit_fun(dnase_lists(ctype = 2, cpos = matrix(d$t), vtype = 1, vfit = 1,
                                 cpar = 0, vpar = 0))
  expect_equal(-obj$fn(theta), as.numeric(logLik(g)), tolerance = 1e-12)
  fit <- zel_optimise(obj)
  expect_gt(fit$loglik, as.numeric(logLik(g)))
  expect_equal(unname(fit$par), unname(theta), tolerance = 0.02)  # close, not equal
})

# Linear mean c + e*x: the power curve with b = exp(0) = 1, fitted by gls.
linear_lists <- function(d, y, x, group, ...) {
  n <- nrow(d)
  cl <- split(seq_len(n) - 1, d[[group]])
  zelmod_lists(d[[y]], d[[x]], fam = 1, mod = 18, lnk = c(1, 1, 2, 1, 1),
               X = list(X1 = matrix(1, n, 1), X4 = matrix(1, n, 1)), b = list(b1 = 0, b4 = 1),
               log_sigma = log(sd(d[[y]])), cord = unlist(cl), clen = lengths(cl),
               cpos = matrix(d[[x]]), ...)
}
sorted <- function(d, group, x) {
  d <- as.data.frame(d)
  d[[group]] <- factor(as.character(d[[group]]))
  d <- d[order(d[[group]], d[[x]]), ]
  rownames(d) <- NULL
  d
}
loblolly <- sorted(Loblolly, "Seed", "age")
orange <- sorted(Orange, "Tree", "age")

test_that("spatial correlations with and without nugget agree with nlme::gls (ML)", {
  # gls fits the linear case of gnls; gnls itself mishandles spatial
  # correlation structures in the installed nlme (it reads outside its data).
  cases <- read.table(header = TRUE, stringsAsFactors = FALSE, text = "
    data      y              x    group  structure  ctype  nugget  start
    loblolly  height         age  Seed   corExp     4      0       5
    loblolly  height         age  Seed   corGaus    5      0       5
    loblolly  height         age  Seed   corSpher   6      0       15
    orange    circumference  age  Tree   corExp     4      1       1000
    orange    circumference  age  Tree   corGaus    5      1       1000
    orange    circumference  age  Tree   corSpher   6      1       2000
  ")
  for (k in seq_len(nrow(cases))) {
    r <- cases[k, ]
    d <- get(r$data)
    nug <- r$nugget == 1
    structure <- get(r$structure, asNamespace("nlme"))(form = as.formula(paste("~", r$x, "|", r$group)),
                                                       nugget = nug)
    g <- nlme::gls(as.formula(paste(r$y, "~", r$x)), d, correlation = structure, method = "ML",
                   control = nlme::glsControl(tolerance = 1e-10, msTol = 1e-12))
    cs <- coef(g$modelStruct$corStruct, unconstrained = FALSE)  # range, nugget
    theta <- c(coef(g), log(g$sigma), log(cs[[1]]), if (nug) qlogis(cs[[2]]))
    lists <- linear_lists(d, r$y, r$x, r$group, ctype = r$ctype, cnug = r$nugget,
                          cpar = c(log(r$start), if (nug) -2))
    fit <- zel_optimise(zel_fit_fun(lists))
    expect_equal(unname(fit$par), unname(theta), tolerance = est_tol, info = r$structure)
    expect_equal(fit$loglik, as.numeric(logLik(g)), tolerance = ll_tol, info = r$structure)
  }
})

test_that("standard errors match the observed information of nlme's structures", {
  # R log-likelihood: per group the multivariate normal with nlme's
  # correlation matrix (data sorted by group) and SDs sigma*factor
  nlme_loglik <- function(r, sd, structure, d) {
    start <- 0
    ll <- 0
    for (R in nlme::corMatrix(nlme::Initialize(structure, d))) {
      i <- start + seq_len(nrow(R))
      ll <- ll - mvn_nll(r[i], R * outer(sd[i], sd[i]))
      start <- start + nrow(R)
    }
    ll
  }
  # DNase, varPower(conc) + corAR1: theta = (c, d, b, e, log sigma, atanh phi, power)
  fit <- zel_optimise(zel_fit_fun(dnase_lists(ctype = 1, cpos = matrix(dnase$idx), vtype = 1,
                                              cpar = 0, vpar = 0)))
  loglik <- function(t) {
    mu <- t[1] + (t[2] - t[1]) / (1 + exp(t[3] * (log(t[4]) - log(dnase$conc))))
    nlme_loglik(dnase$density - mu, exp(t[5]) * dnase$conc^t[7],
                nlme::corAR1(tanh(t[6]), form = ~idx | Run), dnase)
  }
  expect_equal(loglik(fit$par), fit$loglik, tolerance = 1e-10)
  expect_equal(unname(fit$se), observed_se(loglik, unname(fit$par)), tolerance = se_tol)
  # Orange, linear mean, corExp with nugget: theta = (c, e, log sigma, log range, logit nugget)
  fit <- zel_optimise(zel_fit_fun(linear_lists(orange, "circumference", "age", "Tree", ctype = 4,
                                               cnug = 1, cpar = c(log(1000), -2))))
  loglik <- function(t)
    nlme_loglik(orange$circumference - t[1] - t[2] * orange$age, rep(exp(t[3]), 35),
                nlme::corExp(c(exp(t[4]), plogis(t[5])), form = ~age | Tree, nugget = TRUE), orange)
  expect_equal(loglik(fit$par), fit$loglik, tolerance = 1e-10)
  expect_equal(unname(fit$se), observed_se(loglik, unname(fit$par)), tolerance = se_tol)
})

# ---- Data checks ------------------------------------------------------------------

test_that("malformed structure items stop with an error naming the item", {
  cases <- list(
    vstr = s_lists(vtype = 1, vstr = numeric(0)),
    vcov = s_lists(vtype = 2, vcov = 1:3),
    vpar = s_lists(vtype = 1, vpar = numeric(0)),
    vpar = s_lists(vtype = 3, vpar = 0.1),  # groups up to 2
    clen = s_lists(ctype = 4, clen = numeric(0)),
    clen = s_lists(ctype = 4, clen = c(3, 0, 4)),
    cord = s_lists(ctype = 4, clen = c(3, 4, 2)),  # 9 > 8 entries
    cord = s_lists(ctype = 4, cord = c(0, 1, 2, 5, 6, 7, 9, 4)),
    cord = s_lists(ctype = 4, cord = c(0, 1, -1, 5, 6, 7, 8, 4)),
    cmaxk = s_lists(ctype = 4, cmaxk = -1),
    cpos = s_lists(ctype = 4, cpos = sdat$cpos[1:8, ]),
    cpar = s_lists(ctype = 2, cpar = numeric(0)),
    cpar = s_lists(ctype = 4, cnug = 1, cpar = 0.4),
    cpar = s_lists(ctype = 1, cmaxk = 1, cpar = numeric(0)),
    cmaxk = s_lists(ctype = 1, cmaxk = 2),  # lag 3 in the second cluster
    # an observation named twice: within a cluster, across clusters
    cord = s_lists(ctype = 4, cord = c(0, 1, 0, 5, 6, 7, 8, 4)),
    cord = s_lists(ctype = 1, cord = c(0, 1, 2, 5, 6, 7, 8, 2)))
  for (k in seq_along(cases)) {
    item <- names(cases)[k]
    expect_error(zel_fit_fun(cases[[k]]), paste0("Item \"", item, "\""), fixed = TRUE,
                 info = paste(k, item))
  }
  expect_error(zel_fit_fun(s_lists(ctype = 4, cord = c(0, 1, 0, 5, 6, 7, 8, 4))),
               "has entry 0 at positions 0 and 2", fixed = TRUE)
  # what the step does not read is not required
  ok <- list(
    "vcov with the fitted mean" = s_lists(vtype = 1, vfit = 1, vcov = numeric(0)),
    "vpar of type 3 up to the largest group" = s_lists(vtype = 3, vpar = c(0.1, 0.2)),
    "cpar of ar1 with cmaxk 0" = s_lists(ctype = 1, cmaxk = 0, cpar = numeric(0),
                                         cord = 0:8, clen = rep(1, 9)),
    "cpar without nugget" = s_lists(ctype = 4, cpar = 0.4),
    "cpos without columns or rows" = s_lists(ctype = 4, cnug = 1, cpos = matrix(0, 0, 0)),
    "cluster items without a correlation" = s_lists(vtype = 1, clen = numeric(0), cmaxk = -1),
    "a repeat beyond the clusters' entries" = s_lists(ctype = 4, cord = c(sdat$cord, 0)))
  for (name in names(ok)) expect_true(is.finite(zel_fit_fun(ok[[name]])$fn()), info = name)
})
