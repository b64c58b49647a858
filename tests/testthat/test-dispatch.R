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

# Complete lists of each model (every item it reads; values as in the README).
model_lists <- function() {
  x <- c(1, 2, 4)
  curve <- list(mod = 2, lnk = rep(1, 5), clink = 1, alpha = 1, smooth = 0)
  one <- matrix(1, 3, 1)
  fit <- zelmod_lists(c(1.5, 2.5, 3.2), x, lnk = c(1, 1, 1, 2, 2),
                      X = list(X1 = one, X2 = one, X3 = one, X4 = one),
                      b = list(b1 = 1, b2 = 4, b3 = 1, b4 = log(2)))
  list(Zelmod = fit,
       zelED = list(data = c(list(model = "zelED"), curve[1:2],
                             list(absolute = 0, q = 0.5, alpha = 1, smooth = 0, s0 = 0,
                                  target = 0, clink = 1)),
                    parameters = list(b = c(1, 4, 1, 2, 1), u = rep(0, 5), r = 0)),
       zelBMD = list(data = c(list(model = "zelBMD"), curve,
                              list(def = 4, bmr = 1, inc = 1, sfac = 1, x0 = 1,
                                   tnp = numeric(0), A = matrix(0, 0, 0), E = matrix(0, 0, 0),
                                   wq = numeric(0))),
                     parameters = list(b = c(1, 4, 1, 2, 1), u = rep(0, 5),
                                       theta = numeric(0), log_sigma = 0)),
       zelMean = list(data = c(list(model = "zelMean"), curve, list(x = x)),
                      parameters = list(eta = matrix(c(1, 4, 1, 2, 1), 3, 5, byrow = TRUE))))
}
# The data vectors a model also takes from the parameter list.
either_list <- c("y", "x", "w", "bn", "vcov", "xe", "wq")

test_that("an item missing from its list stops with an error naming the item and its list", {
  for (model in names(model_lists())) {
    lists <- model_lists()[[model]]
    # each list complete: the model builds
    expect_true(is.finite(zel_fun(lists$data, lists$parameters)$fn()), info = model)
    for (where in c("data", "parameters")) for (item in setdiff(names(lists[[where]]), "model")) {
      less <- lists
      less[[where]][[item]] <- NULL
      list_named <- if (item %in% either_list) "the data list or the parameter list" else
        if (where == "data") "the data list" else "the parameter list"
      expect_error(zel_fun(less$data, less$parameters),
                   paste0("Item \"", item, "\" is missing; it must be "), fixed = TRUE,
                   info = paste(model, item))
      expect_error(zel_fun(less$data, less$parameters), paste0(" in ", list_named, "."),
                   fixed = TRUE, info = paste(model, item))
    }
  }
  # a data item given in the parameter list instead is still missing from
  # the data list
  lists <- model_lists()$Zelmod
  lists$parameters$alpha <- lists$data$alpha
  lists$data$alpha <- NULL
  expect_error(zel_fun(lists$data, lists$parameters),
               "Item \"alpha\" is missing; it must be a single number in the data list.",
               fixed = TRUE)
})

test_that("an item of another kind than its reader takes stops with an error naming it", {
  # the kinds of TMB's readers: one number, a numeric vector or matrix, a
  # "dgTMatrix"; a data vector may stand in the parameter list
  cases <- list(
    list("Zelmod", "data", "X1", c(1, 1, 1), "is not a numeric matrix in the data list"),
    list("Zelmod", "data", "alpha", c(1, 2), "is not a single number in the data list"),
    list("Zelmod", "data", "fam", numeric(0), "is not a single number in the data list"),
    list("Zelmod", "data", "Z", matrix(0, 3, 0), "is not a sparse matrix of class \"dgTMatrix\""),
    list("Zelmod", "parameters", "log_sigma", c(0, 1), "is not a single number in the parameter list"),
    list("Zelmod", "data", "y", "a", "is not a numeric vector in the data list"),
    list("zelMean", "parameters", "eta", rep(1, 5), "is not a numeric matrix in the parameter list"),
    list("zelED", "data", "q", numeric(0), "is not a single number in the data list"),
    list("zelBMD", "data", "A", numeric(0), "is not a numeric matrix in the data list"))
  for (k in cases) {
    lists <- model_lists()[[k[[1]]]]
    lists[[k[[2]]]][[k[[3]]]] <- k[[4]]
    attr(lists$data, "check.passed") <- TRUE  # past TMB's own R-side checks
    expect_error(zel_fun(lists$data, lists$parameters), paste0("Item \"", k[[3]], "\" ", k[[5]]),
                 fixed = TRUE, info = paste(k[[1]], k[[3]]))
  }
})

test_that("an item of the right shape but not stored as double stops with an error naming it", {
  storage <- function(item, mode, what, list = "the data list")
    paste0("Item \"", item, "\" has storage mode \"", mode, "\" in ", list, "; it must be ",
           what, " of storage mode \"double\".")
  # a character matrix passes TMB's R-side checks: every data matrix of
  # every model
  cases <- list(list("Zelmod", "cpos"), list("Zelmod", "X1"), list("Zelmod", "X5"),
                list("Zelmod", "prhyp"), list("zelBMD", "A"), list("zelBMD", "E"))
  for (k in cases) {
    lists <- model_lists()[[k[[1]]]]
    lists$data[[k[[2]]]] <- matrix("a", 1, 1)
    expect_error(zel_fun(lists$data, lists$parameters),
                 storage(k[[2]], "character", "a numeric matrix"), fixed = TRUE,
                 info = paste(k[[1]], k[[2]]))
  }
  # integer and logical storage, past TMB's R-side conversion: the data of a
  # made object changed and retaped, of each reader's kind
  cases <- list(list("Zelmod", "scores", 1L, "a single number"),
                list("Zelmod", "simre", FALSE, "a single number"),
                list("Zelmod", "bbmr", 1L, "a single number"),
                list("Zelmod", "lnk", c(1L, 1L, 1L, 2L, 2L), "a numeric vector"),
                list("Zelmod", "y", c(1L, 2L, 3L), "a numeric vector"),
                list("Zelmod", "cpos", matrix(0L, 3, 0), "a numeric matrix"),
                list("zelED", "q", TRUE, "a single number"),
                list("zelMean", "x", 1:3, "a numeric vector"))
  for (k in cases) {
    lists <- model_lists()[[k[[1]]]]
    obj <- zel_fun(lists$data, lists$parameters)
    obj$env$data[[k[[2]]]] <- k[[3]]
    expect_error(obj$retape(), storage(k[[2]], typeof(k[[3]]), k[[4]]), fixed = TRUE,
                 info = paste(k[[1]], k[[2]]))
    # the same values stored as double are read as a new object reads them
    obj$env$data[[k[[2]]]] <- k[[3]] + 0
    obj$retape()
    lists$data[[k[[2]]]] <- k[[3]]
    expect_identical(obj$fn(), zel_fun(lists$data, lists$parameters)$fn(),
                     info = paste(k[[1]], k[[2]]))
  }
})
