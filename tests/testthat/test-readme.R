# The worked fits of README.md: its ```r blocks run in order in one fresh
# environment with the checkout as working directory, as a reader would run
# them, and the values they leave behind are checked against R's own fits.

readme_path <- file.path("..", "..", "README.md")  # the tests run in tests/testthat
readme_absent <- paste("no README.md two levels up (R CMD check copies tests/ alone):",
                       "the worked fits are checked from a checkout")

# The code of each ```r block of a Markdown file, one string per block.
readme_blocks <- function(path) {
  lines <- readLines(path, warn = FALSE)
  opens <- grep("^```r[[:space:]]*$", lines)
  closes <- grep("^```[[:space:]]*$", lines)
  vapply(opens, function(o) {
    cl <- closes[closes > o][1]
    if (is.na(cl)) stop("README.md: the ```r block of line ", o, " is not closed")
    paste(lines[seq_len(cl - o - 1) + o], collapse = "\n")
  }, "")
}

# Filled by the first test; the others skip, with its reason, when it could
# not run every block.
readme <- new.env(parent = globalenv())
readme_not_run <- if (file.exists(readme_path)) "a README block failed (see the first test)" else
  readme_absent
skip_unless_ran <- function() if (!is.null(readme_not_run)) skip(readme_not_run)

test_that("every ```r block of the README runs, in order, in one environment", {
  skip_if_not(file.exists(readme_path), readme_absent)
  blocks <- readme_blocks(readme_path)
  expect_gte(length(blocks), 10)  # the blocks of "Worked fits"
  # The blocks source the list builder into the global environment, as a
  # script does; it is removed afterwards unless it was there before.
  had_builder <- exists("zelmod_lists", envir = globalenv(), inherits = FALSE)
  old <- setwd(file.path("..", ".."))
  on.exit({
    setwd(old)
    if (!had_builder && exists("zelmod_lists", envir = globalenv(), inherits = FALSE))
      rm("zelmod_lists", envir = globalenv())
  })
  ok <- TRUE
  for (k in seq_along(blocks)) {
    res <- tryCatch({
      eval(parse(text = blocks[k], keep.source = FALSE), readme)
      NULL
    }, error = function(e) conditionMessage(e))
    expect_null(res, info = paste0("block ", k, ":\n", blocks[k]))
    if (!is.null(res)) {
      ok <- FALSE
      break  # later blocks use the values of this one
    }
  }
  if (ok) readme_not_run <<- NULL
})

test_that("the ryegrass fit falls (b < 0) and its ED10 is level 0.9", {
  skip_unless_ran()
  r <- readme
  expect_equal(r$rye_opt$convergence, 0)
  expect_true(is.finite(r$rye_opt$objective))
  p <- unname(r$rye_opt$par)  # c, d, b, e, log sigma
  expect_lt(p[3], 0)
  expect_gt(p[2], p[1])  # from d at dose 0 down to c
  # nls on the common form: the same c, d, e and the opposite b (nls stops
  # at its default relative offset 1e-5)
  expect_equal(p[1:4], unname(coef(r$rye_nls)) * c(1, 1, -1, 1), tolerance = 1e-5)
  # dose at level q of type 2: e (1/q - 1)^(-1/b); a 10% fall from d is the
  # level 0.9 from c
  b <- p[3]
  e <- p[4]
  expect_equal(r$rye_ed10[["Estimate"]], e * (1 / 0.9 - 1)^(-1 / b), tolerance = 1e-10)
  expect_equal(r$rye_ed90[["Estimate"]], e * (1 / 0.1 - 1)^(-1 / b), tolerance = 1e-10)
  fall <- function(x) (p[2] - (p[1] + (p[2] - p[1]) / (1 + (x / e)^(-b)))) / (p[2] - p[1])
  expect_equal(fall(r$rye_ed10[["Estimate"]]), 0.1, tolerance = 1e-10)
  expect_true(all(is.finite(c(r$rye_ed10, r$rye_ed90))))
})

test_that("the binomial ED50 and log-likelihood are glm's", {
  skip_unless_ran()
  r <- readme
  expect_equal(r$bud_opt$convergence, 0)
  expect_true(is.finite(r$bud_opt$objective))
  co <- coef(r$bud_glm)
  # logit mu = b (log x - log e): b is glm's slope, ED50 = e = exp(-intercept/slope);
  # to the optimisers' tolerances (nlminb's default: a relative change of 1e-10
  # in the objective)
  expect_equal(unname(r$bud_opt$par), c(co[[2]], -co[[1]] / co[[2]]), tolerance = 1e-6)
  expect_equal(r$bud_ed50, exp(-co[[1]] / co[[2]]), tolerance = 1e-6)
  # the full log-likelihood, binomial coefficients included
  expect_equal(-r$bud_opt$objective, as.numeric(logLik(r$bud_glm)), tolerance = 1e-10)
  expect_equal(-r$rye_opt$objective, as.numeric(logLik(r$rye_nls)), tolerance = 1e-8)
  # "bn" left at 1: impossible data, +Inf at the start, reported as converged
  expect_identical(r$bad_opt$objective, Inf)
  expect_equal(r$bad_opt$convergence, 0)
})

test_that("the random-effect fit is finite and a surplus entry of u gives NaN", {
  skip_unless_ran()
  r <- readme
  expect_equal(r$dn_opt$convergence, 0)
  expect_true(is.finite(r$dn_opt$objective))
  # nlme's ML fit of the same model (random = le ~ 1 | Run) puts the SD of
  # log e at 0.0758 with its own approximation of the likelihood
  expect_equal(exp(r$dn_opt$par[["theta"]]), 0.0758, tolerance = 0.01)
  expect_true(is.nan(r$dn_nan))
  expect_equal(as.numeric(r$dn_mapped), r$dn_opt$objective, tolerance = 1e-8)
  # with new random effects in every draw ("simre" 1) the simulated scores
  # show no bias
  expect_gt(r$dn_check$p.value, 0.01)
  expect_lt(abs(r$dn_check$bias[["theta"]]), 0.2)
})

test_that("the event-time fit is survreg's interval-censored log-logistic fit", {
  skip_unless_ran()
  r <- readme
  expect_equal(r$ev_opt$convergence, 0)
  expect_true(is.finite(r$ev_opt$objective))
  g <- r$germ
  # survreg: log T = mu + scale W, W logistic: F(t) = 1/(1 + (t/e)^-b) with
  # e = exp(mu), b = 1/scale; a first interval from 0 is left-censored
  s <- survival::survreg(survival::Surv(ifelse(g$from == 0, NA, g$from), g$to,
                                        type = "interval2") ~ 1,
                         weights = g$count, dist = "loglogistic",
                         control = survival::survreg.control(rel.tolerance = 1e-12))
  expect_equal(unname(r$ev_opt$par), c(1 / s$scale, coef(s)[[1]]), tolerance = 1e-6)
  expect_equal(-r$ev_opt$objective, as.numeric(logLik(s)), tolerance = 1e-10)
  # "eord" and "elen" do not change the objective
  lists <- r$ev_lists
  lists$data$eord <- numeric(0)
  lists$data$elen <- numeric(0)
  ungrouped <- zel_fun(lists$data, lists$parameters, map = list(log_sigma = factor(NA)))
  expect_identical(ungrouped$fn(r$ev_opt$par), r$ev_obj$fn(r$ev_opt$par))
  # the group's draw: new whole counts of the same 100 seeds; without the
  # group the data come back unchanged
  expect_false(identical(r$ev_draw, g$count))
  expect_identical(sum(r$ev_draw), sum(g$count))
  expect_true(all(r$ev_draw >= 0 & r$ev_draw == round(r$ev_draw)))
  expect_identical(ungrouped$simulate(r$ev_opt$par)$y, g$count)
})

test_that("the benchmark doses follow their definitions and directions", {
  skip_unless_ran()
  r <- readme
  p <- unname(r$rye_opt$par)  # c, d, b, e, log sigma
  # dose of type 2 at response t: e (1/q - 1)^(-1/b), q = (t - c)/(d - c);
  # the background is d (b < 0)
  dose_at <- function(t) {
    q <- (t - p[1]) / (p[2] - p[1])
    p[4] * (1 / q - 1)^(-1 / p[3])
  }
  p0 <- p[2]
  sigma <- exp(p[5])
  expected <- c(extra_down = dose_at(0.9 * p0), added = dose_at(p0 - 0.5),
                added_2 = dose_at(p0 - 0.5), relative = dose_at(0.9 * p0),
                sd = dose_at(p0 - sigma), log_sd = dose_at(p0 * exp(-0.1 * sigma)))
  for (def in names(expected))
    expect_equal(r$rye_bmd[[def]], expected[[def]], tolerance = 1e-10, info = def)
  expect_true(is.nan(r$rye_bmd[["rise"]]))
  # the moths' extra risk of 10% from c = 0, d = 1: the ED10, e 9^(-1/b)
  b <- r$bud_opt$par[["b3"]]
  expect_equal(r$bud_bmd[["extra"]], r$bud_ed50 * 9^(-1 / b), tolerance = 1e-10)
  # a relative BMR from a background of 0: the target is the background,
  # reached at dose 0
  expect_identical(r$bud_bmd[["relative"]], 0)
  # the moths' BMD and its delta-method SE: MASS::dose.p's log dose at p = 0.1
  # and its SE, taken to the dose scale
  dp <- MASS::dose.p(r$bud_glm, p = 0.1)
  expect_equal(r$bud_bmd10[["Estimate"]], r$bud_bmd[["extra"]], tolerance = 1e-12)
  expect_equal(r$bud_bmd10[["Estimate"]], exp(dp[[1]]), tolerance = 1e-6)
  expect_equal(r$bud_bmd10[["Std. Error"]], exp(dp[[1]]) * attr(dp, "SE")[[1]], tolerance = 1e-6)
})

test_that("relative and log-sd BMRs from a background of 0 or below behave as stated", {
  skip_unless_ran()
  r <- readme
  # the benchmark-dose parametrisation on the moths' data (c = 0): with
  # definitions 3 and 5 the target is the background, the derived e infinite
  one <- matrix(1, nrow(r$bud), 1)
  for (def in c(3, 5)) for (inc in c(1, -1)) {
    lists <- zelmod_lists(r$bud$dead, r$bud$dose, fam = 3, mod = 2, lnk = c(1, 2, 1, 2, 2),
                          X = list(X1 = one, X2 = one, X3 = one, X4 = one, X5 = one),
                          b = list(b3 = 1.8, b4 = log(1.4)), bn = r$bud$n,
                          bmdpar = 1, b4role = 1, bdef = def, bbmr = 0.1, binc = inc)
    obj <- zel_fit_fun(lists, map = list(b1 = factor(NA), b2 = factor(NA),
                                         b5 = factor(NA), log_sigma = factor(NA)))
    info <- paste("definition", def, "direction", inc)
    expect_identical(obj$fn(), Inf, info = info)
    expect_identical(obj$report()$f4bmd, Inf, info = info)
  }
  # a curve rising from the background c = -1: direction 1 of definitions 3
  # and 5 asks for a target below it (no dose), -1 for one above
  p <- c(-1, 7.79, 2.98, 3.06, 1)  # c, d, b, e, f
  dose_at <- function(t) p[4] * (1 / ((t - p[1]) / (p[2] - p[1])) - 1)^(-1 / p[3])
  expect_true(is.nan(r$bmd(p, rep(1, 5), 3, 0.1, 1)))
  expect_true(is.nan(r$bmd(p, rep(1, 5), 5, 0.1, 1)))
  expect_equal(r$bmd(p, rep(1, 5), 3, 0.1, -1), dose_at(-0.9), tolerance = 1e-10)
  expect_equal(r$bmd(p, rep(1, 5), 5, 0.1, -1), dose_at(-exp(-0.1)), tolerance = 1e-10)
})

test_that("a factor dose is read as its codes and converts through its labels", {
  skip_unless_ran()
  r <- readme
  expect_identical(as.numeric(as.character(r$dose)), c(0, 0.94, 1.88, 3.75))
  # TMB turns a factor of the data list into its codes from 0
  lists <- r$bud_lists
  lists$data$x <- factor(r$bud$dose)
  obj <- zel_fit_fun(lists, map = list(log_sigma = factor(NA)))
  expect_equal(as.vector(obj$env$data$x), 0:5)
})
