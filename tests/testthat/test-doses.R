# Doses at a level (zeled) and levels of curve values (zellevel), through the
# probe: zeled's arguments are a = (p, c, d, b, e, f, s, h), zelmean's
# a = (x, c, d, b, e, f, alpha, smooth), zellevel's a = (y, c, d).

cc <- 1; dd <- 5; bb <- 1.7; ee <- 2.3; ff <- 0.8   # a curve used throughout

zeled_at <- function(type, p, s = 0, h = 0, c = cc, d = dd, b = bb, e = ee, f = ff)
  probe_value("zeled", type, c(p, c, d, b, e, f, s, h))

# Inverse of each curve mean, in R's own functions (qnorm, qgamma, log1p): the
# closed forms obtained by solving F(x) = p' for the fractions of the means.
ref_zeled <- function(type, a) {
  p <- a[1]; c <- a[2]; d <- a[3]; b <- a[4]; e <- a[5]; f <- a[6]; s <- a[7]; h <- a[8]
  q <- p - s / (d - c)
  switch(as.character(type),
         "1" = e - log(q^(-1 / f) - 1) / b,
         "2" = e * (q^(-1 / f) - 1)^(-1 / b),
         "3" = e * (-log(q))^(-1 / b),
         "4" = e * (-log(1 - q))^(1 / b),
         "5" = e * exp(qnorm(q) / b),
         "6" = e * q / (1 - q),
         "7" = , "8" = -e * log(1 - q),
         "9" = e - log(-log(q)) / b,
         "13" = e * qgamma(q, b, 1),
         "15" = {
           r <- (-log(1 - q))^(1 / f) / b
           if (h > 0) r <- r + h * log1p(-exp(-r / h))   # inverse softplus
           e + r
         },
         "17" = , "18" = (p / e)^(1 / b),
         0)
}

# Types with a closed form at three levels; type 15 sharp (h 0, -1) and smooth.
closed <- rbind(
  expand.grid(type = c(1:9, 13, 17, 18), p = c(0.1, 0.5, 0.9), h = 0),
  expand.grid(type = 15, p = c(0.1, 0.5, 0.9), h = c(0, -1, 0.5)))

# The curve value whose level is p: c*exp(p) for 17, c + p for 18, else
# c + (d - c)*p (the definitions of the levels).
value_at_level <- function(type, p)
  if (type == 17) cc * exp(p) else if (type == 18) cc + p else cc + (dd - cc) * p

test_that("the mean at zeled's dose gives back the level for every closed form", {
  for (i in seq_len(nrow(closed))) {
    k <- closed[i, ]
    info <- sprintf("type %d, p %g, h %g", k$type, k$p, k$h)
    x <- zeled_at(k$type, k$p, h = k$h)
    expect_equal(x[["double"]], x[["tape"]], tolerance = 1e-14, info = info)
    m <- probe_value("zelmean", k$type, c(x[["double"]], cc, dd, bb, ee, ff, 0, k$h))
    expect_equal(m, c(double = 1, tape = 1) * value_at_level(k$type, k$p),
                 tolerance = 1e-10, info = info)
  }
})

test_that("zeled matches the closed forms in value, gradient and Hessian", {
  for (i in seq_len(nrow(closed))) {
    k <- closed[i, ]
    info <- sprintf("type %d, p %g, h %g", k$type, k$p, k$h)
    a <- c(k$p, cc, dd, bb, ee, ff, 0.3, k$h)   # with a shift of 0.3
    obj <- probe("zeled", k$type, a)
    ref <- function(a) ref_zeled(k$type, a)
    expect_equal(obj$fn(a), ref(a), tolerance = 1e-10, info = info)
    expect_equal(as.vector(obj$gr(a)), numDeriv::grad(ref, a), tolerance = 1e-6, info = info)
  }
  # Hessians where TMB's atomics (qnorm, qgamma, logspace_sub) carry them
  for (type in c(2, 5, 13, 15)) {
    a <- c(0.4, cc, dd, bb, ee, ff, 0.3, 0.5)
    obj <- probe("zeled", type, a)
    expect_equal(obj$he(a), numDeriv::hessian(function(a) ref_zeled(type, a), a),
                 tolerance = 1e-4, info = paste("type", type))
  }
})

test_that("at the shifted level 0.5 with f = 1 the dose is e or e*log(2)", {
  # d - c = 4, so p = 0.7 with s = 0.8 is the shifted level 0.5
  cases <- data.frame(type = c(1, 2, 5, 6, 7, 8),
                      dose = ee * c(1, 1, 1, 1, log(2), log(2)))
  for (i in seq_len(nrow(cases))) {
    for (ps in list(c(0.5, 0), c(0.7, 0.8))) {
      info <- sprintf("type %d, p %g, s %g", cases$type[i], ps[1], ps[2])
      expect_equal(zeled_at(cases$type[i], ps[1], ps[2], f = 1),
                   c(double = 1, tape = 1) * cases$dose[i], tolerance = 1e-10, info = info)
    }
  }
})

test_that("a shift acts through the shifted level alone; types 17 and 18 ignore it", {
  s <- 0.6; p <- 0.55
  for (type in c(0:19, -1)) {
    info <- paste("type", type)
    unshifted <- if (type %in% c(17, 18)) p else p - s / (dd - cc)
    expect_equal(zeled_at(type, p, s, h = 0.5), zeled_at(type, unshifted, 0, h = 0.5),
                 tolerance = 1e-14, info = info)
  }
})

test_that("types without a closed form give exactly 0 with zero derivatives", {
  a <- c(0.3, NaN, NaN, NaN, NaN, NaN, NaN, NaN)
  for (type in c(10, 11, 12, 14, 16, 0, -1, 19)) {
    info <- paste("type", type)
    obj <- probe("zeled", type, a)
    expect_identical(c(double_value(obj), obj$fn(a)), c(0, 0), info = info)
    expect_identical(as.vector(obj$gr(a)), rep(0, 8), info = info)
  }
})

test_that("type 15: sharp threshold for h <= 0, smaller dose and -Inf at 0 for h > 0", {
  p <- 0.35
  sharp <- ee + (-log(1 - p))^(1 / ff) / bb   # the sharp inverse, in closed form
  for (h in c(0, -1, NaN))
    expect_equal(zeled_at(15, p, h = h), c(double = sharp, tape = sharp),
                 tolerance = 1e-12, info = paste("h", h))
  expect_true(all(zeled_at(15, p, h = 0.5) < sharp))
  expect_identical(zeled_at(15, 0, h = 0.5), c(double = -Inf, tape = -Inf))
})

test_that("d = c with s = 0 gives NaN except for types 17 and 18", {
  for (type in c(1:9, 13, 15))
    expect_true(all(is.nan(zeled_at(type, 0.4, d = cc))), info = paste("type", type))
  for (type in c(17, 18))
    expect_equal(zeled_at(type, 0.4, d = cc), c(double = 1, tape = 1) * (0.4 / ee)^(1 / bb),
                 tolerance = 1e-12, info = paste("type", type))
})

test_that("zellevel: log(y/c), y - c, or the relative level", {
  # expected values from the definitions of the levels
  cases <- data.frame(type = c(17, 18, 17, 18, 2, 2, 2, 0, 15),
                      y = c(cc, cc, 3, 3, dd, cc, 3, dd, cc),
                      level = c(0, 0, log(3 / cc), 3 - cc, 1, 0, (3 - cc) / (dd - cc), 1, 0))
  for (i in seq_len(nrow(cases))) {
    k <- cases[i, ]
    expect_equal(probe_value("zellevel", k$type, c(k$y, cc, dd)),
                 c(double = k$level, tape = k$level), tolerance = 1e-14,
                 info = sprintf("type %d, y %g", k$type, k$y))
  }
})
