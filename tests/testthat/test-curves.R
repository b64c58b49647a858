# Curve means and links, through model zelMean (one dose per case, identity
# links, so the value is the curve value itself) and the test-only probe.

# One dose, raw curve parameters: value of the plain evaluation and of the tape.
mean_at <- function(type, x, c, d, b, e, f, alpha = 1, smooth = 0) {
  obj <- zel_fun(zelmean_data(type, x, alpha = alpha, smooth = smooth),
                 list(eta = matrix(c(c, d, b, e, f), 1)))
  c(double = double_value(obj), tape = obj$fn(obj$par))
}

test_that("every curve type matches its closed form at positive doses", {
  # parameters c, d, b, e, f = 0.5, 3, 1.7, 2, 0.8; alpha 0.6, smooth 0.3
  cases <- expand.grid(type = c(0:19, -1), x = c(0.4, 1.9, 5.5))
  for (i in seq_len(nrow(cases))) {
    type <- cases$type[i]
    x <- cases$x[i]
    # keep the cubic of type 14 moderate
    e <- if (type == 14) 0.2 else 2
    want <- ref_curve(type, x, 0.5, 3, 1.7, e, 0.8, alpha = 0.6, smooth = 0.3)
    got <- mean_at(type, x, 0.5, 3, 1.7, e, 0.8, alpha = 0.6, smooth = 0.3)
    expect_equal(got[["double"]], want, tolerance = 1e-10, info = paste(type, x))
    expect_equal(got[["tape"]], got[["double"]], tolerance = 1e-14, info = paste(type, x))
  }
})

test_that("dose 0, NaN doses and out-of-range codes give the stated values", {
  # c = 0.5, d = 3 throughout; expected values follow from the curve formulas
  cases <- read.table(header = TRUE, text = "
    type x    b     e   f    smooth want   why
    10   NaN  1     2   1    0      0.5    constant_ignores_dose
    17   0    1     2   1    0      0.5    zero_dose_gives_c
    17   -0   1     2   1    0      0.5    minus_zero_is_zero
    18   0    1     2   1    0      0.5    zero_dose_gives_c
    18   NaN  1     2   1    0      NaN    NaN_goes_through_formula
    2    0    1.5   2   1    0      0.5    b_positive_gives_c
    3    0    0     2   1    0      3      b_zero_gives_d
    4    0    -1    2   1    0      3      b_negative_gives_d
    5    0    NaN   2   1    0      3      b_NaN_gives_d
    11   0    -1    2   1    0      3      hormesis_b_negative_gives_d
    12   0    2     2   1    0      0.5    hormesis_b_positive_gives_c
    6    0    1     2   1    0      0.5    hyperbolic_zero_dose
    13   0    1     2   1    0      0.5    gamma_zero_dose
    6    1    1     0   1    0      3      hyperbolic_e_zero_gives_d
    7    0    1     2   1    0      0.5    exponential_formula_at_0
    8    0    1     2   1    0      0.5    exponential_formula_at_0
    14   0    1     2   1    0      0.5    multistage_formula_at_0
    16   0    1     2   1    0      0.5    substrate_formula_at_0
    15   1    1     2   1    0      0.5    sharp_threshold_below
    15   2    1     2   1    0      0.5    sharp_threshold_at
    15   -8   1     2   1    0.2    0.5    softplus_underflows_exactly
    0    1    1     2   1    0      0.5    unknown_code_gives_c
    19   1    1     2   1    0      0.5    unknown_code_gives_c
    -1   1    1     2   1    0      0.5    unknown_code_gives_c
  ")
  for (i in seq_len(nrow(cases))) {
    r <- cases[i, ]
    got <- mean_at(r$type, r$x, 0.5, 3, r$b, r$e, r$f, smooth = r$smooth)
    expect_identical(unname(got), rep(r$want, 2), info = r$why)
  }
  # at and beyond formula edges: types 1 and 9 go through the formula at 0
  expect_equal(mean_at(1, 0, 0.5, 3, 1, 2, 1)[["double"]], ref_curve(1, 0, 0.5, 3, 1, 2, 1),
               tolerance = 1e-12)
  expect_equal(mean_at(9, 0, 0.5, 3, 1, 2, 1)[["double"]], ref_curve(9, 0, 0.5, 3, 1, 2, 1),
               tolerance = 1e-12)
  # the smoothed threshold at the threshold itself: s = h*log(2)
  expect_equal(mean_at(15, 2, 0.5, 3, 1.5, 2, 0.7, smooth = 0.4)[["double"]],
               0.5 + 2.5 * (1 - exp(-(1.5 * 0.4 * log(2))^0.7)), tolerance = 1e-12)
  # an unknown code is c + (d - c)*0: NaN when d is infinite
  expect_true(all(is.nan(mean_at(0, 1, 0.5, Inf, 1, 2, 1))))
  # types 7 and 8 are one formula
  expect_identical(mean_at(7, 1.3, 0.5, 3, 1, 2, 1), mean_at(8, 1.3, 0.5, 3, 1, 2, 1))
})

test_that("value, gradient and Hessian of zelMean agree with numDeriv on every type and link", {
  x <- c(0.6, 1.4, 3.2)
  # link-scale parameters per dose; natural c in (0, 1), d > c, b, e, f > 0
  links <- list(identity = list(lnk = rep(1, 5), eta = c(0.3, 2.5, 1.6, 1.8, 0.7)),
                mixed = list(lnk = c(3, 2, 2, 2, 4), eta = c(-0.8, 0.9, 0.4, 0.6, 0.3)))
  for (type in c(0:18)) for (ln in names(links)) for (clink in 1:4) {
    if (ln == "identity" && clink > 1) next
    lnk <- links[[ln]]$lnk
    eta <- links[[ln]]$eta
    # keep the cubic of type 14 and the exponential of type 17 moderate
    if (type == 14) eta[4] <- if (ln == "identity") 0.1 else -2
    if (type == 17) eta[4] <- if (ln == "identity") 0.2 else -1.5
    # three doses, each with its own slightly shifted parameters
    E <- rbind(eta, eta + 0.05, eta - 0.05)
    ref <- function(p) {
      P <- matrix(p, 3, 5)
      sum(vapply(1:3, function(i)
        ref_mean(type, x[i], P[i, ], lnk, clink, alpha = 0.6, smooth = 0.3), 0))
    }
    obj <- zel_fun(zelmean_data(type, x, lnk = lnk, clink = clink, alpha = 0.6, smooth = 0.3),
                   list(eta = E))
    p <- as.vector(E)
    what <- paste("type", type, ln, "clink", clink)
    expect_equal(obj$fn(p), ref(p), tolerance = 1e-10, info = what)
    expect_equal(as.vector(obj$gr(p)), numDeriv::grad(ref, p), tolerance = 1e-6, info = what)
    expect_equal(obj$he(p), numDeriv::hessian(ref, p), tolerance = 1e-4, info = what)
  }
})

test_that("at dose 0 the log-dose types follow the sign of b on every replay", {
  # c when b > 0, d otherwise, whatever b was when the tape was recorded; the
  # gradient lies in the column of the end taken
  for (type in c(2, 3, 4, 5, 11, 12)) for (b0 in c(1, -1)) {
    obj <- zel_fun(zelmean_data(type, 0), list(eta = matrix(c(0.5, 3, b0, 2, 1), 1)))
    what <- paste("type", type, "recorded at b =", b0)
    expect_equal(obj$fn(c(0.5, 3, -b0, 2, 1)), if (b0 > 0) 3 else 0.5, info = what)
    expect_equal(as.vector(obj$gr(c(0.5, 3, -b0, 2, 1))),
                 if (b0 > 0) c(0, 1, 0, 0, 0) else c(1, 0, 0, 0, 0), info = what)
    expect_equal(obj$fn(c(0.5, 3, NaN, 2, 1)), 3, info = what)  # NaN b gives d
  }

  # a dose taken from the parameter list: recorded at 0, it stays at the
  # dose-0 branch whatever value it takes later
  no_x <- zelmean_data(2, 0)
  no_x$x <- NULL
  obj <- zel_fun(no_x, list(x = 0, eta = matrix(c(0.5, 3, 1, 2, 1), 1)))
  expect_equal(obj$fn(c(1, 0.5, 3, 1, 2, 1)), 0.5)
  expect_equal(as.vector(obj$gr(c(1, 0.5, 3, 1, 2, 1))), c(0, 1, 0, 0, 0, 0))
  # the same at a positive dose is the formula, with the dose's derivative
  obj <- zel_fun(no_x, list(x = 1, eta = matrix(c(0.5, 3, 1, 2, 1), 1)))
  ref <- function(p) ref_curve(2, p[1], p[2], p[3], p[4], p[5], p[6])
  p <- c(1.5, 0.5, 3, 1, 2, 1)
  expect_equal(obj$fn(p), ref(p), tolerance = 1e-12)
  expect_equal(as.vector(obj$gr(p)), numDeriv::grad(ref, p), tolerance = 1e-6)
})

test_that("the smoothed threshold selects anew on every replay", {
  # recorded below the threshold (x = 1 <= e = 2), replayed above it, and back
  for (smooth in c(0, 0.25)) {
    for (e0 in c(2, 0.5)) {
      obj <- zel_fun(zelmean_data(15, 1, smooth = smooth),
                     list(eta = matrix(c(0.5, 3, 1.3, e0, 0.9), 1)))
      for (e in c(0.5, 2, 1)) {
        p <- c(0.5, 3, 1.3, e, 0.9)
        ref <- function(p) ref_curve(15, 1, p[1], p[2], p[3], p[4], p[5], smooth = smooth)
        what <- paste("smooth", smooth, "recorded at e", e0, "replayed at e", e)
        expect_equal(obj$fn(p), ref(p), tolerance = 1e-12, info = what)
        if (e != 1) expect_equal(as.vector(obj$gr(p)), numDeriv::grad(ref, p),
                                 tolerance = 1e-6, info = what)
      }
    }
  }
})

test_that("links and their inverses", {
  cases <- read.table(header = TRUE, text = "
    fn      code x       want
    linkfwd 1    0.3     0.3
    linkfwd 0    0.3     0.3
    linkfwd 5    0.3     0.3
    linkfwd -1   0.3     0.3
    linkinv 1    -2      -2
    linkinv 0    -2      -2
    linkinv 5    -2      -2
    linkinv -1   -2      -2
    linkinv 4    0       0.5
    linkfwd 3    1       Inf
    linkfwd 3    0       -Inf
    linkinv 3    -800    0
  ")
  for (i in seq_len(nrow(cases))) {
    r <- cases[i, ]
    expect_identical(unname(probe_value(r$fn, r$code, r$x)), rep(r$want, 2),
                     info = paste(r$fn, r$code, r$x))
  }
  # round trips and derivatives against R's own links
  for (code in 2:4) for (x in c(0.25, 0.8)) {
    fwd <- probe("linkfwd", code, x)
    expect_equal(fwd$fn(x), ref_linkfwd(code, x), tolerance = 1e-12)
    expect_equal(as.vector(fwd$gr(x)), numDeriv::grad(function(v) ref_linkfwd(code, v), x),
                 tolerance = 1e-6)
    inv <- probe("linkinv", code, ref_linkfwd(code, x))
    expect_equal(inv$fn(inv$par), x, tolerance = 1e-12)
    expect_equal(as.vector(inv$he(inv$par)),
                 as.vector(numDeriv::hessian(function(v) ref_linkinv(code, v), inv$par)),
                 tolerance = 1e-4)
  }
})

test_that("curvepars replaces b and e unchanged, curveat applies the response link", {
  obj <- probe("curvepars", c(3, 2, 2, 4, 2, 1, 1), c(0.2, 0.5, 7, 7, -1, -4, 9))
  expect_equal(obj$report()$par, c(plogis(0.2), exp(0.5), -4, 9, exp(-1)), tolerance = 1e-14)
  # replaced entries no longer depend on the link-scale values
  expect_equal(as.vector(obj$gr(obj$par))[3:4], c(0, 0))
  obj <- probe("curvepars", c(3, 2, 2, 4, 2, 0, 2), c(0.2, 0.5, 0.1, 0.3, -1, -4, 9))
  expect_equal(obj$report()$par, c(plogis(0.2), exp(0.5), exp(0.1), pnorm(0.3), exp(-1)),
               tolerance = 1e-14)

  a <- c(1.5, 0.5, 3, 1.2, 2, 1)
  at <- probe_value("curveat", c(2, 2), c(a, 1, 0))
  expect_equal(unname(at), rep(exp(ref_curve(2, 1.5, 0.5, 3, 1.2, 2, 1)), 2), tolerance = 1e-12)
})

test_that("the hormesis term is x for type 11 and exp(-x^-alpha) otherwise", {
  for (type in c(11, 12, 0, 17)) {
    want <- if (type == 11) 1.7 else exp(-1.7^-0.6)
    expect_equal(unname(probe_value("hormg", type, c(1.7, 0.6))), rep(want, 2),
                 tolerance = 1e-14, info = type)
  }
})

test_that("zelMean: sizes, empty doses and rows beyond the doses", {
  eta <- matrix(c(0.5, 3, 1, 2, 1), 3, 5, byrow = TRUE)
  obj <- zel_fun(zelmean_data(2, c(1, 2)), list(eta = eta))
  g <- matrix(obj$gr(obj$par), 3, 5)
  expect_equal(g[3, ], rep(0, 5))
  expect_equal(obj$fn(obj$par),
               ref_curve(2, 1, 0.5, 3, 1, 2, 1) + ref_curve(2, 2, 0.5, 3, 1, 2, 1),
               tolerance = 1e-12)

  obj <- zel_fun(zelmean_data(2, numeric(0)), list(eta = matrix(1, 1, 5)))
  expect_identical(obj$fn(obj$par), 0)
  expect_equal(as.vector(obj$gr(obj$par)), rep(0, 5))
  # no parameter at all: CppAD cannot tape that, so the model stops first
  expect_error(zel_fun(zelmean_data(2, numeric(0)), list(eta = matrix(0, 0, 5))),
               "no values")

  expect_error(zel_fun(zelmean_data(2, c(1, 2), lnk = rep(1, 4)), list(eta = eta)),
               "Item \"lnk\"")
  expect_error(zel_fun(zelmean_data(2, c(1, 2, 3, 4)), list(eta = eta)), "Item \"eta\"")
  expect_error(zel_fun(zelmean_data(2, c(1, 2)), list(eta = eta[, 1:4])), "Item \"eta\"")
})

test_that("the logistic fraction of types 1 and 2 is accurate and finite at any o", {
  # Type 1 with b = 1, e = 0, c = 0, d = 1 is F = (1 + exp(-o))^-f at o = x.
  # References in R: exp(-f*log(1 + exp(-o))) with log1p, the logistic plogis
  # for f = 1; derivatives in o: F' = f*F*plogis(-o),
  # F'' = f*F*plogis(-o)*(f*plogis(-o) - plogis(o)).
  o <- c(-745, -700, -300, -40, -36.7, -20, -5.5, -1, -1e-8, 0, 1e-8, 0.3, 1, 7,
         19.9, 37, 50, 300, 700, 745)
  # Relative closeness; Hessians relative to the scale of the first
  # derivative, since F'' cancels to nearly 0 around o = 0.
  close <- function(got, want, tol, scale = abs(want)) all(abs(got - want) <= tol * scale + 1e-300)
  for (f in c(0.5, 1, 2.3)) for (fixed in c(FALSE, TRUE)) {
    # with f fixed by the map, f = 1 takes the plain logistic
    obj <- MakeADFun(list(fn = "zelmean", code = 1), list(a = c(0, 0, 1, 1, 0, f, 1, 0)),
                     map = if (fixed) list(a = factor(c(1:5, NA, 7, 8))),
                     DLL = probe_dll(), silent = TRUE)
    L <- pmax(-o, 0) + log1p(exp(-abs(o)))
    F <- if (f == 1 && fixed) plogis(o) else exp(-f * L)
    d1 <- f * F * plogis(-o)
    d2 <- d1 * (f * plogis(-o) - plogis(o))
    what <- paste("f", f, if (fixed) "fixed" else "free")
    at <- function(x) replace(obj$par, 1, x)
    val <- vapply(o, function(x) obj$fn(at(x)), 0)
    dbl <- vapply(o, function(x) double_value(obj, at(x)), 0)
    gr <- vapply(o, function(x) obj$gr(at(x))[1], 0)
    he <- vapply(o, function(x) obj$he(at(x))[1, 1], 0)
    # F carries f times the last-place rounding of log(1 + exp(-o)), which
    # both forms round independently: up to 3.6e-15 at f = 2.3
    tol <- if (f > 1) 4e-15 else 1e-15
    expect_true(close(val, F, tol), info = what)
    expect_true(close(dbl, F, tol), info = what)
    expect_true(close(gr, d1, 1e-13), info = what)
    expect_true(close(he, d2, 1e-13, abs(d2) + abs(d1)), info = what)
    expect_true(all(is.finite(c(val, gr, he))), info = what)
  }
})

test_that("log(1 + exp(-o)) of types 1 and 2 keeps log1p accuracy on the optimised tapes", {
  # zelMean as MakeADFun builds it (its tapes optimised by CppAD, which folds
  # chains of sums), one row of c = 0, d = 1, b = 1, e, f per dose, at dose
  # arguments o: type 1 at x = o, e = 0; type 2 at x = exp(o), e = 1. With
  # F = (1 + exp(-o))^-f and L = log(1 + exp(-o)) (R's log1p):
  #   dmean/dd = F, dmean/df = -L*F, dmean/de = -f*F*plogis(-o),
  #   d2mean/df2 = L^2*F,
  # read from the gradient (obj$gr) and the Hessian (obj$he) of the sum.
  # Rounding the sum 1 + exp(-o) without its correction loses dF/df from
  # o of about 20 on (to 0 from o = 37), and F at large f; a correction that
  # depends on how the sum is split loses dF/de in the same range.
  o <- c(-30, -12.5, -3, -0.4, 0, 0.4, 1, 3, 7.5, 12, 18, 21, 25, 30, 33.3, 37, 40, 60, 100,
         300)
  L <- pmax(-o, 0) + log1p(exp(-abs(o)))
  rel <- function(got, want) abs(got - want) / abs(want)
  for (type in 1:2) for (f in c(0.3, 2.7, 1000)) {
    x <- if (type == 1) o else exp(o)
    eta <- cbind(0, 1, 1, if (type == 1) 0 else 1, f)
    obj <- zel_fun(zelmean_data(type, x), list(eta = eta[rep(1, length(o)), ]))
    g <- matrix(obj$gr(), length(o), 5)
    F <- exp(-f * L)
    ok <- F > 1e-300  # where neither underflows
    what <- paste("type", type, "f", f)
    expect_lt(max(rel(g[ok, 2], F[ok])), 1e-12, label = paste(what, "F"))
    expect_lt(max(rel(g[ok, 5], -L[ok] * F[ok])), 1e-12, label = paste(what, "dF/df"))
    expect_lt(max(rel(g[ok, 4], -f * F[ok] * plogis(-o[ok]))), 1e-12, label = paste(what, "dF/de"))
    h <- obj$he()
    k <- 5 * length(o) - length(o) + seq_along(o)  # the f entries (column-major eta)
    expect_lt(max(rel(diag(h)[k][ok], L[ok]^2 * F[ok])), 1e-12, label = paste(what, "d2F/df2"))
  }
})

test_that("an infinite dose argument gives F of 0 or 1 with zero derivatives", {
  # type 2 at e = 0 or Inf (fixed with b and f), so o = b*(log x - log e) is
  # infinite while the dose, the tape's variable, is finite
  for (f in c(1, 2.3)) for (e in c(0, Inf)) for (b in c(-1, 1)) {
    obj <- MakeADFun(list(fn = "zelmean", code = 2), list(a = c(1.5, 0, 1, b, e, f, 1, 0)),
                     map = list(a = factor(c(1, rep(NA, 7)))), DLL = probe_dll(), silent = TRUE)
    F <- as.numeric(b * (log(1.5) - log(e)) > 0)
    what <- paste("f", f, "e", e, "b", b)
    expect_identical(c(obj$fn(), double_value(obj)), c(F, F), info = what)
    expect_identical(c(obj$gr()[1], obj$he()[1, 1]), c(0, 0), info = what)
  }
})
