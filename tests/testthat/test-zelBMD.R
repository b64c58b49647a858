# Model "zelBMD": conditional benchmark doses against uniroot on the R
# curves, marginal benchmark doses against a quadrature mean computed in R,
# standard errors against the delta method, edge cases and size checks.

bmd_data <- function(mod, def = 3, bmr = 0.1, inc = 1, sfac = 1, x0 = 1, lnk = rep(1, 5),
                     clink = 1, alpha = 1, smooth = 0, tnp = numeric(0), A = matrix(0, 0, 0),
                     E = matrix(0, 0, 0), wq = numeric(0))
  list(model = "zelBMD", mod = mod, lnk = lnk, clink = clink, alpha = alpha, smooth = smooth,
       def = def, bmr = bmr, inc = inc, sfac = sfac, x0 = x0, tnp = tnp, A = A, E = E, wq = wq)
bmd_pars <- function(b, theta = numeric(0), log_sigma = 0, u = rep(0, length(b)))
  list(b = b, u = u, theta = theta, log_sigma = log_sigma)

# "bmd" on the tape (TMB's ADreport function object).
bmd_obj <- function(data, ...) zel_fun(data, bmd_pars(...), ADreport = TRUE)
bmd_value <- function(data, ...) unname(bmd_obj(data, ...)$fn())

# Feeds "bmd" back as "x0" until it no longer changes.
converge_x0 <- function(data, ...) {
  for (i in 1:200) {
    x1 <- bmd_value(data, ...)
    if (abs(x1 - data$x0) <= 1e-15 * abs(x1)) break
    data$x0 <- x1
  }
  data$x0 <- x1
  data
}

# ---- conditional: the dose where the R curve (helper-curves.R) reaches the
# target set from its value at dose 0
ref_conditional <- function(k, eta, log_sigma = k$log_sigma) {
  mean_at <- function(x) ref_mean(k$mod, x, eta, k$lnk, k$clink, smooth = k$smooth)
  t <- ref_target(k$def, k$inc, c(k$bmr, mean_at(0), exp(log_sigma) * k$sfac))
  uniroot(function(x) mean_at(x) - t, k$range, tol = 1e-15)$root
}

cond_cases <- list(
  # type 2, extra risk up and down, with c, d, b, e on identity links
  list(mod = 2, def = 1, bmr = 0.1, inc = 1, eta = c(0.05, 0.9, 1.3, 2, 1)),
  list(mod = 2, def = 1, bmr = 0.1, inc = 0, eta = c(0.9, 0.1, 1.3, 2, 1)),
  list(mod = 2, def = 2, bmr = 0.5, inc = 1, eta = c(1, 5, log(1.3), log(2), 0.7),
       lnk = c(1, 1, 2, 2, 1)),
  list(mod = 5, def = 2, bmr = 0.5, inc = -1, eta = c(5, 1, 2, 1.5, 1)),
  list(mod = 3, def = 3, bmr = 0.2, inc = 1, eta = c(1, 3, 1.1, 2, 1)),
  list(mod = 4, def = 3, bmr = 0.2, inc = 1, eta = c(1, 3, 1.1, 2, 1)),
  list(mod = 7, def = 3, bmr = 0.1, inc = 1, eta = c(0.5, 2, 1, 3, 1), clink = 2),
  list(mod = 9, def = 4, bmr = 1, inc = 1, sfac = 1.5, log_sigma = log(0.3),
       eta = c(1, 4, 0.8, 3, 1)),
  list(mod = 13, def = 5, bmr = 1, inc = 1, log_sigma = log(0.2), eta = c(1, 4, 2, 1.5, 1)),
  list(mod = 15, def = 2, bmr = 0.5, inc = 1, smooth = 0.5, eta = c(1, 4, 0.7, 1, 1.5)),
  list(mod = 1, def = 2, bmr = 0.5, inc = 1, eta = c(1, 4, 1.5, 2, 0.8)),
  list(mod = 6, def = 3, bmr = 0.1, inc = 1, eta = c(1, 4, 1, 2, 1)),
  # types 17 and 18: levels log(z/c) and z - c, here with the response link log
  list(mod = 17, def = 3, bmr = 0.1, inc = 1, eta = c(2, 0, 1.5, 0.3, 0)),
  list(mod = 18, def = 2, bmr = 0.5, inc = 1, eta = c(0.5, 0, 1.5, 0.3, 0), clink = 2))
cond_defaults <- list(lnk = rep(1, 5), clink = 1, smooth = 0, sfac = 1, log_sigma = 0,
                      range = c(1e-9, 50))
cond_case <- function(k) modifyList(cond_defaults, k)

test_that("conditional BMD: the dose of the target on the curve, for many types", {
  for (k in lapply(cond_cases, cond_case)) {
    info <- sprintf("type %d, definition %d, direction %d", k$mod, k$def, k$inc)
    data <- bmd_data(k$mod, k$def, k$bmr, k$inc, k$sfac, lnk = k$lnk, clink = k$clink,
                     smooth = k$smooth)
    expect_equal(bmd_value(data, k$eta, log_sigma = k$log_sigma), ref_conditional(k, k$eta),
                 tolerance = 1e-10, info = info)
  }
})

test_that("conditional BMD: x0 is the start of the multistage step, not used elsewhere", {
  k <- cond_case(list(mod = 14, def = 1, bmr = 0.1, inc = 1, eta = c(0.05, 1, 0.2, 0.05, 0.01)))
  exact <- ref_conditional(k, k$eta)
  data <- converge_x0(bmd_data(14, 1, 0.1, 1, x0 = 3), k$eta)
  expect_equal(data$x0, exact, tolerance = 1e-12)
  # one step from the dose itself stays there; x0 is a dose, not a log dose
  data$x0 <- exact
  expect_equal(bmd_value(data, k$eta), exact, tolerance = 1e-14)
  # by hand: x - g/g' with g = b x + e x^2 + f x^3 + log(1 - p) at x = 2
  p <- 0.1  # extra risk: the level of the target is the BMR
  g <- 0.2 * 2 + 0.05 * 4 + 0.01 * 8 + log(1 - p)
  expect_equal(bmd_value(modifyList(data, list(x0 = 2)), k$eta),
               2 - g / (0.2 + 2 * 0.05 * 2 + 3 * 0.01 * 4), tolerance = 1e-14)
  # other types ignore x0; types without a dose formula give 0
  k2 <- bmd_data(2, x0 = 7)
  expect_identical(bmd_value(k2, c(1, 5, 1.3, 2, 1)),
                   bmd_value(modifyList(k2, list(x0 = 0.1)), c(1, 5, 1.3, 2, 1)))
  for (mod in c(10, 11, 12, 16, 0, 19))
    expect_identical(bmd_value(bmd_data(mod), c(1, 5, 1.3, 2, 1)), 0, info = paste("type", mod))
})

# ---- marginal: the same quadrature mean computed in R. The factor of each
# block is the lower Cholesky factor of its covariance (helper-random-effects.R).
ref_factor <- function(tnp, theta, N) {
  L <- matrix(0, N, N)
  off <- ref_theta_offsets(tnp)
  pos <- 0
  for (k in seq_along(tnp)[tnp > 0]) {
    m <- tnp[k]
    S <- ref_cov(theta[off[k] + seq_len(ref_theta_size(m))], m)
    L[pos + seq_len(m), pos + seq_len(m)] <- t(chol(S))
    pos <- pos + m
  }
  L
}
ref_margmean <- function(x, k, eta, theta, wq = k$wq) {
  W <- k$A %*% ref_factor(k$tnp, theta, ncol(k$A)) %*% k$E
  sum(vapply(seq_along(wq), function(j)
    wq[j] * ref_mean(k$mod, x, eta + W[1:5, j], k$lnk, k$clink), 0))
}
ref_marginal <- function(k, eta, theta, log_sigma, wq = k$wq) {
  t <- ref_target(k$def, k$inc, c(k$bmr, ref_margmean(0, k, eta, theta, wq),
                                  exp(log_sigma) * k$sfac))
  uniroot(function(x) ref_margmean(x, k, eta, theta, wq) - t, k$range, tol = 1e-15)$root
}

# Nodes: independent standard normal values (any rule is data to the model).
set.seed(21)
nodes <- matrix(rnorm(3 * 12), 3, 12)
weights <- rep(1 / 12, 12)
# A maps three random effects to d, b and e (rows c, d, b, e, f).
A3 <- rbind(0, c(1, 0, 0), c(0, 1, 0), c(0, 0, 1), 0)
marg_cases <- list(
  # block sizes 1 and 2; type 2 with b and e on log links
  list(mod = 2, def = 3, tnp = c(1, 2), theta = c(log(0.4), log(0.2), log(0.3), 0.6),
       eta = c(1, 5, log(1.3), log(2), 1), lnk = c(1, 1, 2, 2, 1), x0 = 0.2),
  # one block of 3, added risk on the log response link
  list(mod = 2, def = 2, bmr = 0.5, clink = 2, tnp = 3,
       theta = c(log(0.1), log(0.2), log(0.3), 0.5, -0.4, 0.8),
       eta = c(0.2, 1.5, log(1.3), log(2), 1), lnk = c(1, 1, 2, 2, 1)),
  # a block of 0, then 2 effects of 3 (the third moves nothing); multistage
  list(mod = 14, def = 1, tnp = c(0, 2), theta = c(log(0.2), log(0.3), -0.5),
       eta = c(0.05, 0.9, log(0.2), log(0.05), log(0.01)), lnk = c(1, 1, 2, 2, 2)),
  # three blocks of 1, sd units with a factor on sigma
  list(mod = 5, def = 4, bmr = 1, sfac = 2, log_sigma = log(0.25), tnp = c(1, 1, 1),
       theta = log(c(0.3, 0.2, 0.1)), eta = c(1, 5, log(2), log(3), 1),
       lnk = c(1, 1, 2, 2, 1)))
marg_defaults <- list(bmr = 0.1, inc = 1, sfac = 1, log_sigma = 0, clink = 1, A = A3, x0 = 1,
                      E = nodes, wq = weights, range = c(1e-6, 50))
marg_case <- function(k) modifyList(marg_defaults, k)
marg_data <- function(k, x0 = 1)
  bmd_data(k$mod, k$def, k$bmr, k$inc, k$sfac, x0 = x0, lnk = k$lnk, clink = k$clink,
           tnp = k$tnp, A = k$A, E = k$E, wq = k$wq)

test_that("marginal BMD: at a converged x0 the root of the quadrature mean computed in R", {
  for (k in lapply(marg_cases, marg_case)) {
    info <- sprintf("type %d, blocks %s", k$mod, paste(k$tnp, collapse = " "))
    data <- converge_x0(marg_data(k, k$x0), k$eta, k$theta, k$log_sigma)
    expect_equal(data$x0, ref_marginal(k, k$eta, k$theta, k$log_sigma), tolerance = 1e-10,
                 info = info)
  }
})

test_that("marginal BMD: one step with the central difference, also from x0 < 0", {
  k <- marg_case(list(mod = 1, def = 2, bmr = 0.5, tnp = c(1, 2),
                      theta = c(log(0.4), log(0.2), log(0.3), 0.6), eta = c(1, 4, 1.5, 2, 0.8),
                      lnk = rep(1, 5)))
  step <- function(x0) {  # x0 - g/slope with the step |1e-5*x0|
    h <- abs(1e-5 * x0)
    m <- function(x) ref_margmean(x, k, k$eta, k$theta)
    g <- m(x0) - ref_target(2, 1, c(0.5, m(0), 1))
    x0 - g / ((m(x0 + h) - m(x0 - h)) / (2 * h))
  }
  for (x0 in c(0.7, -0.5))
    expect_equal(bmd_value(marg_data(k, x0), k$eta, k$theta), step(x0), tolerance = 1e-8,
                 info = paste("x0", x0))
  # x0 = 0, or so small that h underflows: the step is 0 and the slope 0/0
  for (x0 in c(0, 1e-320))
    expect_true(is.nan(bmd_value(marg_data(k, x0), k$eta, k$theta)), info = paste("x0", x0))
  expect_true(is.nan(bmd_value(marg_data(modifyList(k, list(mod = 10)), 0), k$eta, k$theta)))
  # a mean flat in the dose (constant curve): the slope is exactly 0 on the
  # optimised tape too, and with g = -0.5 the step is x0 + Inf
  expect_identical(bmd_value(marg_data(modifyList(k, list(mod = 10)), 1), k$eta, k$theta), Inf)
})

test_that("marginal BMD: no random effects, extra rows and columns, unnormalised weights", {
  eta <- c(1, 5, 1.3, 2, 1)
  cond <- bmd_value(bmd_data(2), eta)
  # N = 0 (and an empty "tnp" or a block of 0): every node is the curve at b,
  # and at a converged x0 the marginal BMD is the conditional one
  for (tnp in list(numeric(0), 0)) {
    data <- converge_x0(bmd_data(2, x0 = 0.5, tnp = tnp, A = matrix(0, 5, 0),
                                 E = matrix(0, 0, 3), wq = c(0.2, 0.3, 0.5)), eta)
    expect_equal(data$x0, cond, tolerance = 1e-12, info = length(tnp))
  }
  # rows of A past the fifth and columns of E past the last weight are not read
  k <- marg_case(marg_cases[[1]])
  base <- bmd_value(marg_data(k, 0.3), k$eta, k$theta)
  wider <- modifyList(k, list(A = rbind(A3, 9, -9), E = cbind(nodes, 7)))
  expect_identical(bmd_value(marg_data(wider, 0.3), k$eta, k$theta), base)
  # weights that do not sum to 1 scale every mean: the relative target is
  # unchanged, the added one is not
  doubled <- modifyList(k, list(wq = 2 * weights))
  expect_equal(bmd_value(marg_data(doubled, 0.3), k$eta, k$theta), base, tolerance = 1e-12)
  added <- modifyList(k, list(def = 2, bmr = 0.5))
  expect_false(isTRUE(all.equal(bmd_value(marg_data(added, 0.3), k$eta, k$theta),
                                bmd_value(marg_data(modifyList(added, list(wq = 2 * weights)),
                                                    0.3), k$eta, k$theta))))
})

test_that("marginal BMD: at dose 0 each node of a log-dose curve takes c or d by its own b", {
  # b on the identity link with a large spread: some nodes have b < 0
  k <- marg_case(list(mod = 2, def = 2, bmr = 0.2, tnp = c(1, 2),
                      theta = c(log(0.2), log(2), log(0.1), 0), eta = c(1, 3, 0.5, 2, 1),
                      lnk = rep(1, 5)))
  W <- A3 %*% ref_factor(k$tnp, k$theta, 3) %*% nodes
  expect_true(any(0.5 + W[3, ] < 0) && any(0.5 + W[3, ] > 0))
  m0 <- sum(weights * ifelse(0.5 + W[3, ] > 0, 1, 3 + W[2, ]))
  expect_equal(ref_margmean(0, k, k$eta, k$theta), m0, tolerance = 1e-14)  # the reference
  step <- function(x0) {
    h <- 1e-5 * x0
    m <- function(x) ref_margmean(x, k, k$eta, k$theta)
    x0 - (m(x0) - (m0 + 0.2)) / ((m(x0 + h) - m(x0 - h)) / (2 * h))
  }
  expect_equal(bmd_value(marg_data(k, 1.5), k$eta, k$theta), step(1.5), tolerance = 1e-10)
})

# A covariance of the link-scale parameters (b, then theta, then log_sigma).
set.seed(3)
cov_of <- function(p) {
  A <- matrix(rnorm(p * p, sd = 0.05), p)
  crossprod(A) + diag(1e-3, p)
}

# Delta-method SE of "bmd" from sdreport (with "u" fixed at 0) and the
# gradient of "bmd" in every parameter, both at the converged data.
bmd_se <- function(data, b, theta, log_sigma, V) {
  pars <- bmd_pars(b, theta, log_sigma)
  obj <- zel_fun(data, pars, map = list(u = factor(rep(NA, length(b)))))
  rep <- sdreport(obj, hessian.fixed = solve(V))
  summary(rep, "report")["bmd", "Std. Error"]
}

test_that("standard errors at a converged x0 agree with the delta method in R", {
  cases <- list(
    cond = list(k = cond_case(list(mod = 2, def = 4, bmr = 1, inc = 1, sfac = 1,
                                   log_sigma = log(0.3), eta = c(1, 5, log(1.3), log(2), 1),
                                   lnk = c(1, 1, 2, 2, 1))), marginal = FALSE),
    cond14 = list(k = cond_case(list(mod = 14, def = 1, bmr = 0.1, inc = 1,
                                     eta = c(0.05, 1, log(0.2), log(0.05), log(0.01)),
                                     lnk = c(1, 1, 2, 2, 2))), marginal = FALSE),
    marg = list(k = marg_case(modifyList(marg_cases[[4]], list(def = 4))), marginal = TRUE))
  for (name in names(cases)) {
    k <- cases[[name]]$k
    theta <- if (cases[[name]]$marginal) k$theta else numeric(0)
    p <- c(k$eta, theta, k$log_sigma)
    nb <- length(k$eta)
    exact <- function(q) {
      eta <- q[1:nb]
      if (cases[[name]]$marginal) ref_marginal(k, eta, q[nb + seq_along(theta)], q[length(q)])
      else ref_conditional(k, eta, q[length(q)])
    }
    data <- if (cases[[name]]$marginal) marg_data(k) else
      bmd_data(k$mod, k$def, k$bmr, k$inc, k$sfac, x0 = 2, lnk = k$lnk, clink = k$clink)
    data <- converge_x0(data, k$eta, theta, k$log_sigma)
    g <- numDeriv::grad(exact, p)
    obj <- bmd_obj(data, k$eta, theta, k$log_sigma)
    jac <- obj$gr()
    expect_equal(as.vector(jac)[c(1:nb, 2 * nb + seq_len(length(theta) + 1))], g,
                 tolerance = 1e-6, info = name)
    expect_equal(as.vector(jac)[nb + 1:nb], g[1:nb], tolerance = 1e-6, info = name)  # u
    V <- cov_of(length(p))
    expect_equal(bmd_se(data, k$eta, theta, k$log_sigma, V), sqrt(drop(t(g) %*% V %*% g)),
                 tolerance = 1e-6, info = name)
  }
})

test_that("weights in the parameter list come first and carry derivatives", {
  k <- marg_case(marg_cases[[1]])
  data <- marg_data(k, 0.8)
  data$wq <- NULL
  obj <- zel_fun(data, c(list(wq = weights), bmd_pars(k$eta, k$theta)), ADreport = TRUE)
  expect_identical(unique(names(obj$par)), c("wq", "b", "u", "theta", "log_sigma"))
  expect_equal(unname(obj$fn()), bmd_value(marg_data(k, 0.8), k$eta, k$theta),
               tolerance = 1e-14)
  # the step x0 - g/s is linear in the weights through g = sum w_j g_j and
  # s = sum w_j s_j (node j's mean at x0 less 1.1 times at 0, and its central
  # difference), so its derivative in w_j is -g_j/s + g*s_j/s^2
  h <- 1e-5 * 0.8
  node <- function(x) vapply(1:12, function(j) ref_margmean(x, k, k$eta, k$theta,
                                                           replace(0 * weights, j, 1)), 0)
  gj <- node(0.8) - 1.1 * node(0)
  sj <- (node(0.8 + h) - node(0.8 - h)) / (2 * h)
  g <- sum(weights * gj)
  s <- sum(weights * sj)
  expect_equal(as.vector(obj$gr())[1:12], -gj / s + g * sj / s^2, tolerance = 1e-8)
})

test_that("the objective is 0 with zero gradient", {
  k <- marg_case(marg_cases[[1]])
  obj <- zel_fun(marg_data(k), bmd_pars(k$eta, k$theta))
  expect_identical(c(double_value(obj), obj$fn()), c(0, 0))
  expect_identical(as.vector(obj$gr()), rep(0, length(obj$par)))
})

test_that("broken sizes stop with an error naming the item", {
  k <- marg_case(marg_cases[[1]])
  pars <- bmd_pars(k$eta, k$theta)
  cases <- list(
    lnk = list(data = list(lnk = rep(1, 4))),
    b = list(pars = list(b = c(1, 5, 1.3, 2), u = rep(0, 4))),
    u = list(pars = list(u = rep(0, 6))),
    A = list(data = list(A = A3[1:4, ])),
    tnp = list(data = list(tnp = c(-1, 2))),
    tnp = list(data = list(tnp = c(2, 2))),
    theta = list(pars = list(theta = k$theta[1:3])),
    E = list(data = list(E = nodes[1:2, ])),
    E = list(data = list(E = nodes[, 1:11])))
  for (i in seq_along(cases)) {
    item <- names(cases)[i]
    data <- modifyList(marg_data(k), as.list(cases[[i]]$data))
    expect_error(zel_fun(data, modifyList(pars, as.list(cases[[i]]$pars))),
                 paste0("Item \"", item, "\""), fixed = TRUE, info = paste(item, i))
  }
  # the conditional variant reads none of them: empty or malformed, all fine
  bad <- modifyList(marg_data(k), list(wq = numeric(0), A = A3[1:4, ], E = nodes[1:2, ],
                                       tnp = c(-1, 9)))
  expect_equal(bmd_value(bad, k$eta, numeric(0)), bmd_value(bmd_data(2, lnk = k$lnk), k$eta),
               tolerance = 1e-14)
})
