# Random-effect terms of the fitting model: the layouts of "u", "theta" and
# "corr", the densities and the contributions to the curve parameters against
# an R reference, simulation, derivatives, Laplace fits against exact marginal
# likelihoods and nlme, and the size checks.

# A small normal log-logistic data set: 12 observations, grouping factors of
# 3 and 4 levels.
re_set <- local({
  set.seed(11)
  x <- rep(c(0.5, 1, 2, 4), 3)
  list(x = x, y = 1 + 4 / (1 + (x / 2)^-1.3) + rnorm(12, 0, 0.3),
       g3 = rep(1:3, each = 4), g4 = rep(1:4, 3))
})
n_re <- 12
# Columns 1-3: the levels of g3, holding a covariate (so values other than 1
# are multiplied in); columns 4-7: the levels of g4.
re_Z <- local({
  Z <- matrix(0, n_re, 7)
  Z[cbind(1:n_re, re_set$g3)] <- 1 + 0.1 * (1:n_re)
  Z[cbind(1:n_re, 3 + re_set$g4)] <- 1
  Z
})

# Curve type 2 with c, d, b on identity links and e, f on log links (f = 1).
# By default two terms: (effects on d and e) by g3 and (an effect on d) by g4,
# so that two effects share the column of d.
re_lists <- function(tnp = c(2, 1), tnl = c(3, 4), tpar = c(1, 3, 1), tzb = c(0, 0, 3),
                     u = 0.3 * cos(seq_len(sum(tnp * tnl))),
                     theta = c(log(0.5), log(0.2), 0.7, log(0.3)), Z = re_Z, ...) {
  one <- matrix(1, n_re, 1)
  zelmod_lists(re_set$y, re_set$x, fam = 1, mod = 2, lnk = c(1, 1, 1, 2, 2),
               X = list(X1 = one, X2 = one, X3 = one, X4 = one),
               b = list(b1 = 1.2, b2 = 4.8, b3 = 1.1, b4 = log(2.2)), log_sigma = log(0.4),
               tnp = tnp, tnl = tnl, tpar = tpar, tzb = tzb, Z = as_dgT(Z), u = u,
               theta = theta, ...)
}

# ---- R reference, from the layouts: each term's block of "u" is nl levels by
# np effects with the level running fastest.
ref_blocks <- function(u, tnp, tnl) {
  off <- cumsum(c(0, tnp * tnl))
  lapply(seq_along(tnp), function(k)
    matrix(u[off[k] + seq_len(tnp[k] * tnl[k])], tnl[k], tnp[k]))
}
ref_P <- function(blocks, d, n) {
  P <- matrix(0, n, 5)
  Z <- as.matrix(d$Z)
  e <- 0
  for (k in seq_along(d$tnp)) for (i in seq_len(d$tnp[k])) {
    e <- e + 1
    v <- Z[, d$tzb[e] + seq_len(d$tnl[k]), drop = FALSE] %*% blocks[[k]][, i]
    P[, d$tpar[e] + 1] <- P[, d$tpar[e] + 1] + v[1:n]
  }
  P
}
ref_re_nll <- function(blocks, theta, tnp) {
  off <- ref_theta_offsets(tnp)
  total <- 0
  for (k in seq_along(tnp)[tnp > 0]) {
    S <- ref_cov(theta[off[k] + seq_len(ref_theta_size(tnp[k]))], tnp[k])
    for (l in seq_len(nrow(blocks[[k]]))) {
      x <- blocks[[k]][l, ]
      total <- total + 0.5 * drop(x %*% solve(S, x)) + 0.5 * log(det(S)) +
        tnp[k] * log(2 * pi) / 2
    }
  }
  total
}
# Parameters by name, in their order ("u" and "theta" as vectors).
unpack <- function(p) split(p, factor(names(p), levels = unique(names(p))))
ref_means <- function(s, P, d) {
  eta <- P + vapply(1:5, function(j) {
    X <- d[[paste0("X", j)]]
    if (ncol(X) == 0) rep(0, nrow(P)) else drop(X %*% s[[paste0("b", j)]])
  }, numeric(nrow(P)))
  p <- matrix(vapply(1:5, function(j) ref_linkinv(d$lnk[j], eta[, j]), numeric(nrow(P))), ncol = 5)
  ref_linkinv(d$clink, ref_curve(d$mod, d$x, p[, 1], p[, 2], p[, 3], p[, 4], p[, 5]))
}
# The joint negative log-likelihood of data and random effects.
ref_joint <- function(p, lists) {
  d <- lists$data
  s <- unpack(p)
  blocks <- ref_blocks(s$u, d$tnp, d$tnl)
  mu <- ref_means(s, ref_P(blocks, d, length(d$y)), d)
  -sum(dnorm(d$y, mu, exp(s$log_sigma), log = TRUE)) + ref_re_nll(blocks, s$theta, d$tnp)
}

test_that("two terms: the objective and corr agree with R; corr comes before nlli", {
  lists <- re_lists(scores = 1)
  obj <- zel_fit_fun(lists)
  expected <- ref_joint(obj$par, lists)
  expect_equal(double_value(obj), expected, tolerance = 1e-12)
  expect_equal(obj$fn(), expected, tolerance = 1e-12)
  expect_identical(names(obj$env$ADreportDims), c("corr", "nlli"))
  # "corr": term 0's 2-by-2 matrix column by column, then term 1's single 1
  reported <- zel_fit_fun(lists, ADreport = TRUE)$fn()
  r <- 0.7 / sqrt(1 + 0.7^2)
  expect_equal(unname(reported[names(reported) == "corr"]), c(1, r, r, 1, 1),
               tolerance = 1e-14)
})

test_that("one value of u moves only the curve parameter of its level and effect", {
  # tnp (2, 1), tnl (3, 4): term 0 holds u[1:6] (R indices), effect 0 then 1,
  # the level fastest; term 1 starts at u[7]. Effect 1 of term 0 is e (log link).
  cases <- data.frame(index = c(2, 6, 7, 10),
                      column = c(2, 4, 2, 2),     # curve parameter d or e (1-based)
                      zcol = c(2, 3, 4, 7))       # its column of Z
  for (k in seq_len(nrow(cases))) {
    u <- rep(0, 10)
    u[cases$index[k]] <- 0.25
    ad <- zel_fit_fun(re_lists(u = u, scores = 1), ADreport = TRUE)
    nlli <- unname(ad$fn()[names(ad$fn()) == "nlli"])
    eta <- matrix(c(1.2, 4.8, 1.1, log(2.2), 0), n_re, 5, byrow = TRUE)
    eta[, cases$column[k]] <- eta[, cases$column[k]] + 0.25 * re_Z[, cases$zcol[k]]
    mu <- vapply(1:n_re, function(i) ref_mean(2, re_set$x[i], eta[i, ], c(1, 1, 1, 2, 2), 1), 0)
    expect_equal(nlli, -dnorm(re_set$y, mu, 0.4, log = TRUE), tolerance = 1e-12,
                 info = paste("u index", cases$index[k]))
  }
})

test_that("correlation matrices for np = 1, 2, 3 and the normal density of np = 1", {
  a <- 0.5; b <- -1.2; c <- 0.9
  r10 <- a / sqrt(1 + a^2)
  r20 <- b / sqrt(1 + b^2 + c^2)
  r21 <- (a * b + c) / sqrt((1 + a^2) * (1 + b^2 + c^2))
  cases <- list(
    list(tnp = 1, tpar = 1, theta = 0.3, corr = 1),
    list(tnp = 2, tpar = c(1, 3), theta = c(0.1, -0.4, a), corr = c(1, r10, r10, 1)),
    list(tnp = 2, tpar = c(1, 3), theta = c(0.1, -0.4, -a), corr = c(1, -r10, -r10, 1)),
    list(tnp = 3, tpar = c(0, 1, 3), theta = c(0.1, -0.4, 0.2, a, b, c),
         corr = c(1, r10, r20, r10, 1, r21, r20, r21, 1)))
  for (k in cases) {
    info <- paste("np", k$tnp, "theta", paste(k$theta, collapse = " "))
    lists <- re_lists(tnp = k$tnp, tnl = 3, tpar = k$tpar, tzb = rep(0, k$tnp),
                      theta = k$theta)
    reported <- zel_fit_fun(lists, ADreport = TRUE)$fn()
    expect_equal(unname(reported), k$corr, tolerance = 1e-14, info = info)
    obj <- zel_fit_fun(lists)
    expect_equal(obj$fn(), ref_joint(obj$par, lists), tolerance = 1e-12, info = info)
  }
  # np = 1: each level adds the normal term with sd exp(theta)
  lists <- re_lists(tnp = 1, tnl = 3, tpar = 1, tzb = 0, theta = 0.3)
  u <- lists$parameters$u
  without <- zel_fit_fun(re_lists(tnp = 1, tnl = 3, tpar = 1, tzb = 0, theta = 0.3,
                                  scores = 1), ADreport = TRUE)$fn()
  expect_equal(double_value(zel_fit_fun(lists)),
               sum(without[names(without) == "nlli"]) - sum(dnorm(u, 0, exp(0.3), log = TRUE)),
               tolerance = 1e-12)
})

test_that("an empty term changes nothing; rows of Z past n are not used", {
  base <- zel_fit_fun(re_lists())
  lists <- re_lists(tnp = c(0, 2, 1), tnl = c(0, 3, 4))
  obj <- zel_fit_fun(lists)
  expect_equal(obj$fn(), base$fn(), tolerance = 1e-14)
  expect_equal(unname(zel_fit_fun(lists, ADreport = TRUE)$fn()),
               unname(zel_fit_fun(re_lists(), ADreport = TRUE)$fn()), tolerance = 1e-14)
  taller <- re_lists(Z = rbind(re_Z, matrix(3, 2, 7)))
  expect_equal(zel_fit_fun(taller)$fn(), base$fn(), tolerance = 1e-14)
  # with no terms, "Z" is not read: any shape will do
  none <- re_lists(tnp = numeric(0), tnl = numeric(0), tpar = numeric(0), tzb = numeric(0),
                   u = numeric(0), theta = numeric(0), Z = matrix(0, 0, 0))
  expect_true(is.finite(zel_fit_fun(none)$fn()))
  expect_length(zel_fit_fun(none)$env$ADreportDims, 0)
})

# R's draws of new effects in the model's order: term by term, level by
# level, effect by effect; each level's effects are sd times the lower
# Cholesky factor of R times the standard normal draws.
ref_draws <- function(theta, d) {
  off <- ref_theta_offsets(d$tnp)
  lapply(seq_along(d$tnp), function(k) {
    np <- d$tnp[k]
    block <- theta[off[k] + seq_len(ref_theta_size(np))]
    L <- t(chol(ref_corr(block[-seq_len(np)], np)))
    B <- matrix(0, d$tnl[k], np)
    for (l in seq_len(d$tnl[k])) B[l, ] <- exp(block[seq_len(np)]) * drop(L %*% rnorm(np))
    B
  })
}

test_that("simulation with simre 1 redraws the effects first; otherwise it uses u", {
  lists <- re_lists(simre = 1)
  d <- lists$data
  obj <- zel_fit_fun(lists)
  p <- obj$par
  s <- unpack(p)
  # the densities come from "u", the means (of the data "y") from the draws,
  # which precede the draws of the responses
  set.seed(4)
  value <- obj$env$f(p, order = 0, type = "double", do_simulate = TRUE)
  set.seed(4)
  y <- obj$simulate()$y
  set.seed(4)
  mu <- ref_means(s, ref_P(ref_draws(s$theta, d), d, n_re), d)
  expect_equal(y, rnorm(n_re, mu, 0.4), tolerance = 1e-12)
  # the same order when the structured residual step draws the responses (a
  # variance function of factor 1 arms it; its residual draws follow the effects)
  armed <- zel_fit_fun(re_lists(simre = 1, vtype = 3, vstr = rep(0, n_re), vcov = rep(0, n_re)))
  set.seed(4)
  expect_equal(armed$simulate(p)$y, y, tolerance = 1e-12)
  expect_equal(value, ref_re_nll(ref_blocks(s$u, d$tnp, d$tnl), s$theta, d$tnp) -
                 sum(dnorm(d$y, mu, 0.4, log = TRUE)), tolerance = 1e-12)
  expect_identical(double_value(obj, p), double_value(zel_fit_fun(re_lists())))
  # "simre" 0 and 2: no draws of effects; the means come from "u"
  mu_u <- ref_means(s, ref_P(ref_blocks(s$u, d$tnp, d$tnl), d, n_re), d)
  for (simre in c(0, 2)) {
    obj <- zel_fit_fun(re_lists(simre = simre))
    set.seed(4)
    expect_identical(obj$env$f(p, order = 0, type = "double", do_simulate = TRUE),
                     double_value(obj), info = paste("simre", simre))
    set.seed(4)
    y <- obj$simulate()$y
    set.seed(4)
    expect_equal(y, rnorm(n_re, mu_u, 0.4), tolerance = 1e-12, info = paste("simre", simre))
  }
})

test_that("gradient and Hessian of the joint objective agree with numDeriv", {
  # three terms: correlated (d, e) by g3, d by g4, and (c, d, b) by g3 sharing
  # the columns of the first term
  lists <- re_lists(tnp = c(2, 1, 3), tnl = c(3, 4, 3), tpar = c(1, 3, 1, 0, 1, 2),
                    tzb = c(0, 0, 3, 0, 0, 0), u = 0.2 * sin(1:19),
                    theta = c(log(0.5), log(0.2), 0.7, log(0.3),
                              log(0.4), log(0.3), log(0.2), 0.3, -0.5, 0.8))
  obj <- zel_fit_fun(lists)
  p <- obj$par
  ref <- function(q) ref_joint(setNames(q, names(p)), lists)
  expect_equal(obj$fn(p), ref(p), tolerance = 1e-12)
  g <- numDeriv::grad(ref, p)
  expect_equal(as.vector(obj$gr(p)), g, tolerance = 1e-6)
  expect_equal(unname(obj$he(p)), numDeriv::hessian(ref, p), tolerance = 1e-4)
})

# ---- Laplace fits. With a normal response and random effects that enter c or
# d on identity links, the mean is linear in the effects, so the marginal
# likelihood is exactly normal: y ~ N(mean at u = 0, sigma^2 I + J G J'), J
# the (constant) Jacobian of the means in "u" and G the covariance of "u".
# TMB's Laplace approximation is then exact. nlme's ML fit uses its own
# linearisation and agrees only approximately.
exact_marginal <- function(p, lists) {
  d <- lists$data
  s <- unpack(p)
  n <- length(d$y)
  mean_at <- function(u) ref_means(s, ref_P(ref_blocks(u, d$tnp, d$tnl), d, n), d)
  u0 <- rep(0, length(s$u))
  m0 <- mean_at(u0)
  J <- vapply(seq_along(u0), function(j) mean_at(replace(u0, j, 1)) - m0, numeric(n))
  off <- ref_theta_offsets(d$tnp)
  G <- as.matrix(Matrix::bdiag(lapply(seq_along(d$tnp), function(k) {
    np <- d$tnp[k]
    kronecker(ref_cov(s$theta[off[k] + seq_len(ref_theta_size(np))], np), diag(d$tnl[k]))
  })))
  V <- exp(2 * s$log_sigma) * diag(n) + J %*% G %*% t(J)
  R <- chol(V)
  z <- backsolve(R, d$y - m0, transpose = TRUE)
  sum(log(diag(R))) + 0.5 * sum(z^2) + n * log(2 * pi) / 2
}

# Fits the lists with "u" integrated out; the Laplace objective and gradient
# are checked against the exact marginal likelihood at the start and at the
# optimum, where the standard errors of sdreport come from its Hessian.
laplace_fit <- function(lists) {
  obj <- zel_fit_fun(lists, random = "u")
  exact <- function(q) {
    full <- obj$env$par
    full[-obj$env$random] <- q
    exact_marginal(full, lists)
  }
  q <- obj$par * 1.02
  expect_equal(as.numeric(obj$fn(q)), exact(q), tolerance = 1e-9)
  expect_equal(as.vector(obj$gr(q)), numDeriv::grad(exact, q), tolerance = 1e-6)
  opt <- nlminb(obj$par, obj$fn, obj$gr)
  expect_equal(opt$convergence, 0)
  expect_equal(opt$objective, exact(opt$par), tolerance = 1e-9)
  rep <- sdreport(obj, opt$par)
  cov_exact <- solve(numDeriv::hessian(exact, opt$par))
  expect_equal(unname(sqrt(diag(rep$cov.fixed))), sqrt(diag(cov_exact)), tolerance = 1e-4)
  list(par = opt$par, loglik = -opt$objective, rep = rep, cov = cov_exact)
}

# Covariance of one group's random effects in an nlme fit.
nlme_cov <- function(m) nlme::pdMatrix(m$modelStruct$reStruct)[[1]] * m$sigma^2

# Lists of a normal fit: an intercept for each curve parameter named in b
# (b1 to b5, with its starting value) and one term of correlated random
# effects on the curve parameters tpar with a level per group.
grouped_lists <- function(y, x, group, mod, lnk, b, log_sigma, tpar, theta) {
  group <- factor(as.character(group))
  X <- rep(list(matrix(1, length(y), 1)), length(b))
  names(X) <- sub("^b", "X", names(b))
  zelmod_lists(y, x, fam = 1, mod = mod, lnk = lnk, X = X, b = as.list(b),
               log_sigma = log_sigma, tnp = length(tpar), tnl = nlevels(group), tpar = tpar,
               tzb = rep(0, length(tpar)), Z = as_dgT(model.matrix(~ group - 1)),
               u = rep(0, length(tpar) * nlevels(group)), theta = theta)
}

test_that("Orange: logistic growth with a random asymptote (Laplace) against nlme", {
  # type 1: c + (d - c)/(1 + exp(-b*(x - e)))^f with c = 0 and f = 1, so
  # d = Asym, b = 1/scal (on the log link), e = xmid of
  # Asym/(1 + exp((xmid - age)/scal))
  lists <- grouped_lists(Orange$circumference, Orange$age, Orange$Tree, mod = 1,
                         lnk = c(1, 1, 2, 1, 2), b = c(b2 = 170, b3 = -log(350), b4 = 700),
                         log_sigma = log(8), tpar = 1, theta = log(30))
  fit <- laplace_fit(lists)
  m <- nlme::nlme(circumference ~ Asym / (1 + exp((xmid - age) / scal)), data = Orange,
                  fixed = Asym + xmid + scal ~ 1, random = Asym ~ 1 | Tree,
                  start = c(Asym = 170, xmid = 700, scal = 350), method = "ML")
  ours <- c(fit$par[1], fit$par[3], exp(-fit$par[2]), exp(fit$par[4:5]))
  theirs <- c(nlme::fixef(m), sqrt(nlme_cov(m)), m$sigma)
  # nlme's linearisation moves the estimates by up to about 1%
  expect_equal(unname(ours), unname(theirs), tolerance = 2e-2)
  expect_equal(fit$loglik, as.numeric(logLik(m)), tolerance = 1e-3)
  expect_gte(fit$loglik, as.numeric(logLik(m)) - 1e-8)
})

test_that("DNase: correlated random c and d by run (Laplace) against nlme; SE of corr", {
  # type 2 with e on the log link: c + (d - c)/(1 + exp(b*(log(e) - log(x))))
  lists <- grouped_lists(DNase$density, DNase$conc, DNase$Run, mod = 2, lnk = c(1, 1, 1, 2, 2),
                         b = c(b1 = 0, b2 = 2, b3 = 1, b4 = 1), log_sigma = log(0.05),
                         tpar = c(0, 1), theta = c(log(0.01), log(0.1), 0))
  fit <- laplace_fit(lists)
  m <- nlme::nlme(density ~ c + (d - c) / (1 + exp(b * (le - log(conc)))), data = DNase,
                  fixed = c + d + b + le ~ 1, random = nlme::pdSymm(c + d ~ 1),
                  groups = ~ Run, start = c(c = 0, d = 2, b = 1, le = 1), method = "ML")
  a <- unname(fit$par[7])
  ours <- c(fit$par[1:4], exp(fit$par[5:6]), a / sqrt(1 + a^2), exp(fit$par[8]))
  G <- nlme_cov(m)
  theirs <- c(nlme::fixef(m), sqrt(diag(G)), cov2cor(G)[2, 1], m$sigma)
  expect_equal(unname(ours), unname(theirs), tolerance = 1e-2)
  expect_equal(fit$loglik, as.numeric(logLik(m)), tolerance = 1e-3)
  # "corr" with its delta-method standard error from the exact marginal Hessian
  corr <- summary(fit$rep, "report")
  grad_r <- 1 / (1 + a^2)^1.5
  expect_equal(unname(corr[, "Estimate"]), c(1, a / sqrt(1 + a^2), a / sqrt(1 + a^2), 1),
               tolerance = 1e-12)
  expect_equal(unname(corr[2, "Std. Error"]), abs(grad_r) * sqrt(fit$cov[7, 7]),
               tolerance = 1e-4)
})

test_that("broken sizes and indices stop with an error naming the item", {
  cases <- list(
    tnl = list(tnl = 3),
    tnp = list(tnp = c(-1, 1)),
    tnl = list(tnl = c(3, -4)),
    tnp = list(tnp = c(0, 1), tnl = c(3, 4)),
    tnl = list(tnp = c(2, 1), tnl = c(0, 4)),
    tpar = list(tpar = c(1, 3)),
    tzb = list(tzb = c(0, 0)),
    u = list(u = rep(0, 9)),
    theta = list(theta = c(0, 0, 0)),
    Z = list(Z = re_Z[1:11, ]),
    tpar = list(tpar = c(1, 5, 1)),
    tpar = list(tpar = c(-1, 3, 1)),
    tzb = list(tzb = c(0, -1, 3)),
    tzb = list(tzb = c(0, 0, 4)),
    tzb = list(tzb = c(5, 0, 3)))
  for (k in seq_along(cases)) {
    item <- names(cases)[k]
    lists <- do.call(re_lists, cases[[k]])
    expect_error(zel_fit_fun(lists), paste0("Item \"", item, "\""), fixed = TRUE,
                 info = paste(item, k))
  }
  # the session goes on
  expect_true(is.finite(zel_fit_fun(re_lists())$fn()))
})
