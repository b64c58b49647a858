# Fits of the fitting model "Zelmod" against trusted R fits on the same data,
# and its gradient and Hessian against numerical derivatives for every family.

# Tolerances: nls stops at a relative offset of 1e-6 (the tightest at which
# it converges on these data), glm and glm.nb at 1e-14; the numerical Hessian
# of the reference standard errors is good to about 1e-6.
est_tol <- 1e-6
se_tol <- 1e-4

test_that("normal 4-parameter log-logistic fit of DNase agrees with nls", {
  d <- DNase[DNase$Run == 1, ]
  ll4 <- function(p, x) p[1] + (p[2] - p[1]) / (1 + exp(p[3] * (log(p[4]) - log(x))))
  m <- nls(density ~ c + (d - c) / (1 + exp(b * (log(e) - log(conc)))), data = d,
           start = list(c = 0, d = 2, b = 1, e = 3), control = nls.control(tol = 1e-6))
  n <- nrow(d)
  theta <- c(coef(m), log_sigma = log(sqrt(sum(resid(m)^2) / n)))  # ML sigma
  one <- matrix(1, n, 1)
  lists <- zelmod_lists(d$density, d$conc, fam = 1, mod = 2, lnk = c(1, 1, 1, 1, 2),
                        X = list(X1 = one, X2 = one, X3 = one, X4 = one),
                        b = list(b1 = 0, b2 = 2, b3 = 1, b4 = 3), log_sigma = log(0.1))
  fit <- zel_optimise(zel_fit_fun(lists))
  expect_equal(fit$convergence, 0)
  expect_equal(unname(fit$par), unname(theta), tolerance = est_tol)
  expect_equal(fit$loglik, as.numeric(logLik(m)), tolerance = 1e-10)
  loglik <- function(t) sum(dnorm(d$density, ll4(t, d$conc), exp(t[5]), log = TRUE))
  expect_equal(unname(fit$se), observed_se(loglik, theta), tolerance = se_tol)
})

test_that("binomial log-logistic fit with c = 0, d = 1 agrees with glm on log dose", {
  # Budworm moths (male), Venables and Ripley, Modern Applied Statistics
  # with S, 4th ed., section 7.2: 20 moths per dose 2^ldose.
  ldose <- 0:5
  dead <- c(1, 4, 9, 13, 18, 20)
  dose <- 2^ldose
  g <- glm(cbind(dead, 20 - dead) ~ log(dose), family = binomial,
           control = glm.control(epsilon = 1e-14, maxit = 100))
  b0 <- coef(g)[[1]]
  b1 <- coef(g)[[2]]
  # logit mu = b*(log x - log e): b = b1, log e = -b0/b1; delta method for SEs
  J <- rbind(c(0, 1), c(-1 / b1, b0 / b1^2))
  se_glm <- sqrt(diag(J %*% vcov(g) %*% t(J)))
  one <- matrix(1, 6, 1)
  # c: no columns, identity link -> 0; d and f: no columns, log link -> 1
  lists <- zelmod_lists(dead, dose, fam = 3, mod = 2, lnk = c(1, 2, 1, 2, 2),
                        X = list(X3 = one, X4 = one), b = list(b3 = 1, b4 = 2),
                        bn = rep(20, 6))
  lists$parameters$log_sigma <- 0
  obj <- zel_fit_fun(lists, map = list(log_sigma = factor(NA)))
  fit <- zel_optimise(obj)
  expect_equal(unname(fit$par), c(b1, -b0 / b1), tolerance = est_tol)
  expect_equal(fit$loglik, as.numeric(logLik(g)), tolerance = 1e-10)
  expect_equal(unname(fit$se), se_glm, tolerance = se_tol)
})

test_that("types 5, 4 and 3 on log dose are glm's probit, complementary log-log and log-log", {
  # with c = 0 and d = 1: link(F) = b (log x - log e) for type 5 (probit) and
  # type 4 (cloglog); type 3 is the log-log curve, the complementary log-log
  # of the failures with slope -b
  ldose <- 0:5
  dead <- c(1, 4, 9, 13, 18, 20)
  dose <- 2^ldose
  one <- matrix(1, 6, 1)
  cases <- list(list(mod = 5, link = "probit", failures = FALSE),
                list(mod = 4, link = "cloglog", failures = FALSE),
                list(mod = 3, link = "cloglog", failures = TRUE))
  for (k in cases) {
    y <- if (k$failures) cbind(20 - dead, dead) else cbind(dead, 20 - dead)
    g <- glm(y ~ log(dose), family = binomial(k$link),
             control = glm.control(epsilon = 1e-14, maxit = 100))
    slope <- coef(g)[[2]] * if (k$failures) -1 else 1
    lists <- zelmod_lists(dead, dose, fam = 3, mod = k$mod, lnk = c(1, 2, 1, 2, 2),
                          X = list(X3 = one, X4 = one), b = list(b3 = 1, b4 = 2),
                          bn = rep(20, 6))
    fit <- zel_optimise(zel_fit_fun(lists, map = list(log_sigma = factor(NA))))
    expect_equal(unname(fit$par), c(slope, -coef(g)[[1]] / coef(g)[[2]]), tolerance = est_tol,
                 info = k$mod)
    expect_equal(fit$loglik, as.numeric(logLik(g)), tolerance = 1e-10, info = k$mod)
  }
})

test_that("standard errors of a curve linear in its coefficients are lm's times sqrt((n - p)/n)", {
  # type 18, c + e x^b with b fixed at 1: the observed information of the
  # normal likelihood is J'J/sigma^2 at sigma^2 = RSS/n; lm's covariance
  # takes RSS/(n - p)
  d <- Puromycin[Puromycin$state == "treated", ]
  n <- nrow(d)
  one <- matrix(1, n, 1)
  lists <- zelmod_lists(d$rate, d$conc, fam = 1, mod = 18, X = list(X1 = one, X3 = one, X4 = one),
                        b = list(b1 = 100, b3 = 1, b4 = 100), log_sigma = log(30))
  fit <- zel_optimise(zel_fit_fun(lists, map = list(b3 = factor(NA))))
  m <- lm(rate ~ conc, data = d)
  expect_equal(unname(fit$par[1:2]), unname(coef(m)), tolerance = est_tol)
  expect_equal(unname(fit$se[1:2]) * sqrt(n / (n - 2)),
               unname(sqrt(diag(vcov(m)))), tolerance = 1e-6)
})

test_that("Poisson fit with a design for c on the log scale agrees with glm", {
  X <- model.matrix(~ spray, InsectSprays)
  g <- glm(count ~ spray, family = poisson, data = InsectSprays,
           control = glm.control(epsilon = 1e-14, maxit = 100))
  # constant curve (mean c), response on the log link, c = X*b1
  lists <- zelmod_lists(InsectSprays$count, rep(1, nrow(X)), fam = 2, mod = 10,
                        clink = 2, X = list(X1 = X))
  obj <- zel_fit_fun(lists, map = list(log_sigma = factor(NA)))
  fit <- zel_optimise(obj)
  expect_equal(unname(fit$par), unname(coef(g)), tolerance = est_tol)
  expect_equal(fit$loglik, as.numeric(logLik(g)), tolerance = 1e-10)
  expect_equal(unname(fit$se), unname(sqrt(diag(vcov(g)))), tolerance = se_tol)
})

test_that("negative binomial (variance mu + mu^2/phi) fit agrees with MASS::glm.nb", {
  quine <- MASS::quine
  X <- model.matrix(~ Eth + Sex + Age + Lrn, quine)
  nb <- MASS::glm.nb(Days ~ Eth + Sex + Age + Lrn, data = quine,
                     control = glm.control(epsilon = 1e-14, maxit = 100))
  theta <- c(coef(nb), log(nb$theta))
  lists <- zelmod_lists(quine$Days, rep(1, nrow(X)), fam = 5, mod = 10, clink = 2,
                        X = list(X1 = X), b = list(b1 = c(log(mean(quine$Days)), rep(0, ncol(X) - 1))))
  fit <- zel_optimise(zel_fit_fun(lists))
  expect_equal(unname(fit$par), unname(theta), tolerance = est_tol)
  expect_equal(fit$loglik, as.numeric(logLik(nb)), tolerance = 1e-10)
  # glm.nb's standard errors use the expected information at fixed theta;
  # the reference is the observed information of R's dnbinom
  loglik <- function(t) sum(dnbinom(quine$Days, size = exp(t[length(t)]),
                                    mu = exp(X %*% t[-length(t)]), log = TRUE))
  expect_equal(unname(fit$se), observed_se(loglik, theta), tolerance = se_tol)
})

test_that("log-normal Michaelis-Menten fit of Puromycin agrees with nls on log responses", {
  d <- Puromycin[Puromycin$state == "treated", ]
  m <- nls(log(rate) ~ log(Vm * conc / (K + conc)), data = d,
           start = list(Vm = 200, K = 0.1), control = nls.control(tol = 1e-6))
  n <- nrow(d)
  theta <- c(coef(m)[["Vm"]], log(coef(m)[["K"]]), log(sqrt(sum(resid(m)^2) / n)))
  one <- matrix(1, n, 1)
  # hyperbolic curve c + (d - c)/(1 + e/x) with c = 0 and e on the log link:
  # the median Vm*x/(K + x)
  lists <- zelmod_lists(d$rate, d$conc, fam = 8, mod = 6, lnk = c(1, 1, 1, 2, 1),
                        X = list(X2 = one, X4 = one), b = list(b2 = 150, b4 = log(0.1)))
  fit <- zel_optimise(zel_fit_fun(lists))
  expect_equal(unname(fit$par), theta, tolerance = est_tol)
  # the density of rate is that of log(rate) times the Jacobian 1/rate
  expect_equal(fit$loglik, as.numeric(logLik(m)) - sum(log(d$rate)), tolerance = 1e-10)
  loglik <- function(t) sum(dlnorm(d$rate, log(t[1] * d$conc / (exp(t[2]) + d$conc)),
                                   exp(t[3]), log = TRUE))
  expect_equal(unname(fit$se), observed_se(loglik, theta), tolerance = se_tol)
})

test_that("gradient and Hessian of every family agree with numerical derivatives", {
  set.seed(101)
  x <- rep(c(0.5, 1, 2, 4, 8, 16), 2)
  n <- length(x)
  cases <- data.frame(
    case = c("normal", "poisson", "binomial", "beta", "nbinom_size", "nbinom_factor",
             "betabinomial", "lognormal"),
    fam = 1:8, c = c(1, 1, 0.1, 0.1, 1, 1, 0.1, 1), d = c(6, 6, 0.9, 0.9, 6, 6, 0.9, 6),
    phi = c(0.6, 1, 1, 8, 3, 0.8, 5, 0.3))
  one <- matrix(1, n, 1)
  for (k in seq_len(nrow(cases))) {
    r <- cases[k, ]
    mu <- r$c + (r$d - r$c) / (1 + exp(-1.2 * (log(x) - log(3))))^1.1
    bn <- rep(10, n)
    y <- switch(r$fam, rnorm(n, mu, r$phi), rpois(n, mu), rbinom(n, bn, mu),
                rbeta(n, mu * r$phi, (1 - mu) * r$phi), rnbinom(n, size = r$phi, mu = mu),
                rnbinom(n, size = mu / r$phi, mu = mu),
                rbinom(n, bn, rbeta(n, mu * r$phi, (1 - mu) * r$phi)),
                rlnorm(n, log(mu), r$phi))
    # all five curve parameters free: e and f on the log link
    lists <- zelmod_lists(y, x, fam = r$fam, mod = 2, lnk = c(1, 1, 1, 2, 2),
                          X = list(X1 = one, X2 = one, X3 = one, X4 = one, X5 = one),
                          b = list(b1 = r$c * 1.1, b2 = r$d * 0.95, b3 = 1.1,
                                   b4 = log(2.7), b5 = 0.05),
                          log_sigma = log(r$phi) + 0.1, bn = bn)
    obj <- zel_fit_fun(lists)
    p <- obj$par
    expect_equal(as.vector(obj$gr(p)), numDeriv::grad(obj$fn, p), tolerance = 1e-6,
                 info = r$case)
    h_num <- numDeriv::hessian(obj$fn, p)
    expect_equal(unname(obj$he(p)), h_num, tolerance = 1e-4, info = r$case)
    # the Hessian tape (third AD level)
    expect_equal(hessian_tape(obj, p), h_num, tolerance = 1e-4, info = paste(r$case, "(Hessian tape)"))
  }
})

test_that("the ryegrass fit reaches the least-squares optimum from either sign of b", {
  # Root length of ryegrass against ferulic acid concentration; six of the 24
  # observations are at dose 0, where the curve is c for b > 0 and d for
  # b < 0. The end taken there must follow b as the optimiser moves it, or a
  # start of the wrong sign stops at a false optimum. Reference: nls on the
  # same mean (the least-squares optimum, nll 16.155 at the ML sigma).
  rye <- read.csv("ryegrass.csv")
  one <- matrix(1, nrow(rye), 1)
  m <- nls(rootl ~ ifelse(conc == 0, d, c + (d - c) / (1 + exp(b * (log(conc) - log(e))))),
           data = rye, start = list(c = 0, d = 8, b = 2, e = 3))
  for (b0 in c(-2, 2)) {
    lists <- zelmod_lists(rye$rootl, rye$conc, fam = 1, mod = 2, lnk = c(1, 1, 1, 1, 2),
                          X = list(X1 = one, X2 = one, X3 = one, X4 = one),
                          b = list(b1 = 0, b2 = 8, b3 = b0, b4 = 3))
    obj <- zel_fit_fun(lists)
    fit <- nlminb(obj$par, obj$fn, obj$gr)
    what <- paste("start b =", b0)
    expect_equal(fit$convergence, 0, info = what)
    expect_equal(fit$objective, 16.155, tolerance = 1e-4, info = what)
    expect_equal(-fit$objective, as.numeric(logLik(m)), tolerance = 1e-8, info = what)
    # a fresh tape at the optimum agrees with the one that got there
    expect_equal(zel_fit_fun(lists)$fn(fit$par), fit$objective, tolerance = 1e-12, info = what)
  }
})
