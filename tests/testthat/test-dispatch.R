# The dispatcher: data item "model" selects the model.

eta2 <- matrix(c(1, 0, 0.5, 2, 0,
                 1, 0, 0.5, 2, 0), 2, 5, byrow = TRUE)

test_that("names that are not models stop with Unknown model.", {
  for (name in c("zelmean", "ZELMEAN", "zelMean ", " zelMean", "", "NA", "zelBmd")) {
    d <- zelmean_data(18, c(1, 2))
    d$model <- name
    expect_error(zel_fun(d, list(eta = eta2)),
                 "^Unknown model\\.$", info = name)
  }
})

test_that("a missing or malformed model item stops with an R error", {
  d <- zelmean_data(18, c(1, 2))
  bad <- list(missing = NULL, numeric = 1, empty = character(0), list = list("zelMean"))
  for (case in names(bad)) {
    dd <- d
    dd["model"] <- list(bad[[case]])
    if (is.null(bad[[case]])) dd$model <- NULL
    attr(dd, "check.passed") <- TRUE  # past TMB's own R-side checks
    expect_error(zel_fun(dd, list(eta = eta2)), "Item \"model\"", info = case)
  }
})

test_that("only the first string of model counts", {
  d <- zelmean_data(18, c(1, 2))
  d$model <- c("zelMean", "Zelmod")
  attr(d, "check.passed") <- TRUE
  obj <- zel_fun(d, list(eta = eta2))
  expect_equal(obj$fn(obj$par), (1 + 2 * 1^0.5) + (1 + 2 * 2^0.5), tolerance = 1e-12)
})

test_that("the plain evaluation returns the model's value unchanged", {
  # zelMean, type 18 (c + e*x^b) at doses 1 and 2, summed from 0 in dose order
  obj <- zel_fun(zelmean_data(18, c(1, 2)), list(eta = eta2))
  expected <- 0 + (1 + 2 * 1^0.5) + (1 + 2 * 2^0.5)
  expect_identical(double_value(obj), expected)
  expect_identical(obj$fn(obj$par), expected)
})
