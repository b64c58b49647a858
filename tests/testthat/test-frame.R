# The frame of the fitting model "Zelmod": the objective as the sum of the
# observations' terms, outputs, routing, simulation, data vectors from the
# parameter list, size checks and the features not yet available.

# A small normal 4-parameter log-logistic data set (fixed seed) and its lists.
frame_data <- local({
  set.seed(5)
  x <- rep(c(0.5, 1, 2, 4, 8), each = 2)
  list(x = x, y = 1 + 4 / (1 + exp(-1.3 * (log(x) - log(2)))) + rnorm(10, 0, 0.3))
})
ll4_lists <- function(y = frame_data$y, x = frame_data$x, ...) {
  one <- matrix(1, length(y), 1)
  zelmod_lists(y, x, fam = 1, mod = 2, lnk = c(1, 1, 1, 2, 2),
               X = list(X1 = one, X2 = one, X3 = one, X4 = one),
               b = list(b1 = 1.2, b2 = 4.8, b3 = 1.1, b4 = log(2.2)),
               log_sigma = log(0.4), ...)
}
# The lists with some items replaced (data or parameter items by name).
with_items <- function(lists, items) {
  for (item in names(items)) {
    if (item %in% names(lists$parameters)) lists$parameters[[item]] <- items[[item]]
    else lists$data[[item]] <- items[[item]]
  }
  lists
}
ll4_mean <- function(x) 1.2 + (4.8 - 1.2) / (1 + exp(-1.1 * (log(x) - log(2.2))))

test_that("the objective is the sum of -w times each log-density; nlprior is 0", {
  w <- c(1, 2, 0.5, 0, 1, 3, 1, 1, 0.25, 1)
  obj <- zel_fit_fun(ll4_lists(w = w, scores = 1))
  # terms from R's dnorm at the curve of the starting values
  terms <- -w * dnorm(frame_data$y, ll4_mean(frame_data$x), 0.4, log = TRUE)
  expect_equal(obj$fn(obj$par), sum(terms), tolerance = 1e-12)
  expect_equal(double_value(obj), sum(terms), tolerance = 1e-12)
  expect_identical(obj$report()$nlprior, 0)
  # "scores" 1: the terms are the ADREPORT item "nlli"
  expect_equal(unname(TMB::sdreport(obj)$value), terms, tolerance = 1e-12)
  expect_identical(names(obj$env$ADreportDims), "nlli")
})

test_that("switch values other than 1 are off", {
  base <- zel_fit_fun(ll4_lists())$fn()
  cases <- list(scores_2 = list(scores = 2), bmdpar_2 = list(bmdpar = 2),
                ctype_negative = list(ctype = -1), vtype_negative = list(vtype = -2),
                b4pos_1_without_bmdpar = list(b4pos = 1))
  for (name in names(cases)) {
    obj <- zel_fit_fun(with_items(ll4_lists(), cases[[name]]))
    expect_identical(obj$fn(), base, info = name)
    expect_length(obj$env$ADreportDims, 0)
  }
  # "ctype" applies only to families 1 and 8: a Poisson fit ignores it
  pois <- function(...) zelmod_lists(c(2, 0, 5), c(1, 2, 3), fam = 2, mod = 10, clink = 2,
                                     X = list(X1 = matrix(1, 3, 1)), ...)
  expect_identical(zel_fit_fun(pois(ctype = 3))$fn(), zel_fit_fun(pois())$fn())
})

test_that("no observations: the objective is 0 and scores are an empty nlli", {
  obj <- zel_fit_fun(zelmod_lists(numeric(0), numeric(0), scores = 1))
  expect_identical(obj$fn(), 0)
  expect_identical(double_value(obj), 0)
  expect_equal(obj$env$ADreportDims, list(nlli = 0))
})

test_that("a design without columns gives the inverse link of 0", {
  # c from no columns: 0 on the identity link, 1 on the log link
  for (link in 1:2) {
    lists <- ll4_lists()
    lists$data$X1 <- matrix(0, 10, 0)
    lists$parameters$b1 <- numeric(0)
    lists$data$lnk[1] <- link
    c0 <- c(0, 1)[link]
    mu <- c0 + (4.8 - c0) / (1 + exp(-1.1 * (log(frame_data$x) - log(2.2))))
    expected <- -sum(dnorm(frame_data$y, mu, 0.4, log = TRUE))
    expect_equal(zel_fit_fun(lists)$fn(), expected, tolerance = 1e-12, info = link)
  }
})

test_that("a weight of 0 on a log-density of -Inf gives NaN, also on replay", {
  # beta family with identity links: mean c + (d - c)*F leaves (0, 1) when d > 1
  x <- c(1, 2, 4)
  lists <- zelmod_lists(c(0.3, 0.5, 0.7), x, fam = 4, mod = 2, lnk = c(1, 1, 1, 1, 2),
                        X = list(X1 = matrix(1, 3, 1), X2 = matrix(1, 3, 1),
                                 X3 = matrix(1, 3, 1), X4 = matrix(1, 3, 1)),
                        b = list(b1 = 0.2, b2 = 0.8, b3 = 2, b4 = 2),
                        log_sigma = log(5), w = c(1, 1, 0))
  inside <- zel_fit_fun(lists)
  outside_par <- inside$par
  outside_par[2] <- 1.5  # d = 1.5: the mean of dose 4 lies above 1
  expect_true(is.finite(inside$fn()))
  expect_identical(inside$fn(outside_par), NaN)
  expect_identical(double_value(inside, outside_par), NaN)
  # recorded outside, replayed inside: finite again
  lists$parameters$b2 <- 1.5
  outside <- zel_fit_fun(lists)
  expect_identical(double_value(outside), NaN)
  expect_identical(outside$fn(), NaN)
  expect_equal(outside$fn(inside$par), inside$fn(inside$par), tolerance = 1e-14)
})

test_that("a simulating evaluation returns the same objective and reports new y", {
  obj <- zel_fit_fun(ll4_lists())
  p <- obj$par
  plain <- obj$env$f(p, order = 0, type = "double")
  set.seed(1)
  simulating <- obj$env$f(p, order = 0, type = "double", do_simulate = TRUE)
  expect_identical(simulating, plain)
  set.seed(2)
  y <- obj$simulate()$y
  set.seed(2)
  expect_equal(y, rnorm(10, ll4_mean(frame_data$x), 0.4), tolerance = 1e-12)
  expect_identical(double_value(obj, p), plain)  # the data are unchanged
})

test_that("data vectors from the parameter list are tape variables in read order", {
  data_obj <- zel_fit_fun(ll4_lists())
  obj <- zel_fit_fun(ll4_lists(vcov = rep(1, 10), xe = rep(2, 10),
                               in_parameters = c("xe", "vcov", "bn", "w", "x", "y")))
  expect_identical(unique(names(obj$par)),
                   c("y", "x", "w", "bn", "vcov", "xe", "b1", "b2", "b3", "b4", "log_sigma"))
  p <- obj$par
  expect_equal(obj$fn(p), data_obj$fn(), tolerance = 1e-14)
  expect_equal(as.vector(obj$gr(p)), numDeriv::grad(obj$fn, p), tolerance = 1e-6)
  # negative binomial responses of 0 on the tape: the tape serves other counts
  nb <- function(y, ...) zelmod_lists(y, c(1, 2, 3), fam = 5, mod = 10, clink = 2,
                                      X = list(X1 = matrix(1, 3, 1)), b = list(b1 = 1),
                                      log_sigma = log(2), ...)
  obj <- zel_fit_fun(nb(c(0, 3, 0), in_parameters = "y"))
  expect_equal(obj$fn(), zel_fit_fun(nb(c(0, 3, 0)))$fn(), tolerance = 1e-12)
  expect_equal(obj$fn(c(4, 3, 1, 1, log(2))), zel_fit_fun(nb(c(4, 3, 1)))$fn(),
               tolerance = 1e-12)
})

test_that("malformed sizes stop with an error naming the item", {
  cases <- list(
    lnk = function(l) { l$data$lnk <- c(1, 1, 1, 2); l },
    x = function(l) { l$data$x <- l$data$x[-1]; l },
    w = function(l) { l$data$w <- numeric(0); l },
    bn = function(l) { l$data$bn <- 1; l },
    X3 = function(l) { l$data$X3 <- matrix(1, 4, 1); l },
    X2 = function(l) { l$parameters$b2 <- c(4.8, 0); l },
    X5 = function(l) { l$data$X5 <- matrix(1, 10, 1); l })
  for (item in names(cases)) {
    lists <- cases[[item]](ll4_lists())
    expect_error(zel_fit_fun(lists), paste0("Item \"", item, "\""), fixed = TRUE, info = item)
  }
  # a design with more rows than observations is read over its first n rows
  lists <- ll4_lists()
  lists$data$X1 <- matrix(1, 12, 1)
  expect_identical(zel_fit_fun(lists)$fn(), zel_fit_fun(ll4_lists())$fn())
})

test_that("missing or infinite integer items stop with an error naming the item", {
  # integer codes, switches and indices of every model; NA would otherwise be
  # truncated to an arbitrary int and pass as an unknown code
  cases <- list(fam = NA, mod = NaN, lnk = c(1, 1, NA, 2, 2), clink = Inf, scores = NA,
                ctype = NA, vtype = -Inf, xinf = NA, bmdpar = NA, fam = 2^31)
  for (k in seq_along(cases)) {
    item <- names(cases)[k]
    lists <- ll4_lists()
    lists$data[[item]] <- cases[[k]]
    expect_error(zel_fit_fun(lists), paste0("Item \"", item, "\" holds"), fixed = TRUE,
                 info = paste(item, cases[[k]][1]))
  }
  # an integer item given with integer storage holding NA
  lists <- ll4_lists()
  lists$data$fam <- NA_integer_
  expect_error(zel_fit_fun(lists), "Item \"fam\" holds NA at entry 1", fixed = TRUE)
  expect_error(zel_fun(list(model = "zelMean", mod = 2, lnk = c(1, 1, 1, 1, NA), clink = 1,
                            alpha = 1, smooth = 0, x = 1),
                       list(eta = matrix(c(0.5, 3, 1, 2, 1), 1))),
               "Item \"lnk\" holds NA at entry 5", fixed = TRUE)
})

test_that("a sparse Z with malformed slots stops with an error naming Z", {
  n <- length(frame_data$y)
  Z <- Matrix::sparseMatrix(i = 1, j = 1, x = 1, dims = c(n, 1), repr = "T")
  bad <- list(row = function(Z) { Z@i <- 99L; Z },
              negative = function(Z) { Z@j <- -1L; Z },
              lengths = function(Z) { Z@x <- c(1, 2); Z },
              dim = function(Z) { Z@Dim <- c(n, -1L); Z })
  for (k in names(bad)) {
    lists <- ll4_lists(Z = bad[[k]](Z))
    expect_error(zel_fit_fun(lists), "Item \"Z\"", fixed = TRUE, info = k)
  }
  # the valid matrix is read as before (no random-effect term uses it)
  expect_identical(zel_fit_fun(ll4_lists(Z = Z))$fn(), zel_fit_fun(ll4_lists())$fn())
})

test_that("a rejected input releases what the model had read", {
  # R's error would jump past the destructors of every item already read; in
  # a loop of rejected lists the process would grow by their size each time
  # (about 12 MB a call at 200,000 observations). Measured in a fresh R
  # process (rejected_memory.R) whose allocator returns large blocks to the
  # system when they are freed: this process's pools, grown by the other
  # tests, would hide or feign growth.
  skip_if_not(file.exists("/proc/self/status"), "needs /proc to read the memory in use")
  out <- system2(file.path(R.home("bin"), "Rscript"), "rejected_memory.R", stdout = TRUE,
                 stderr = TRUE,
                 env = c(paste0("R_LIBS=", paste(.libPaths(), collapse = ":")),
                         "MALLOC_MMAP_THRESHOLD_=65536", "MALLOC_TRIM_THRESHOLD_=0"))
  growth <- read.table(text = grep("^growth ", out, value = TRUE),
                       col.names = c("tag", "case", "bytes"))
  expect_identical(growth$case, c("no_clusters", "scores_missing", "log_sigma_not_a_number",
                                  "cpos_character"),
                   info = paste(out, collapse = "\n"))
  # under 1 MB per rejected call, over 20 calls
  for (k in seq_len(nrow(growth)))
    expect_lt(growth$bytes[k], 20e6, label = growth$case[k])
})
