# Benchmark response target (bmdtarget), through the probe: code = (definition,
# direction), a = (bmr, p0, sd).

# Definitions by directions, and the examples with known results.
cases <- rbind(
  expand.grid(def = c(-1, 0:6), dir = c(-3, -1, 0, 1, 2), bmr = 0.1, p0 = 0.2, sd = 0.7,
              expected = NA),
  data.frame(def = c(1, 1, 1, 1, 2, 3, 4, 5, 5),
             dir = c(1, 0, 0, 1, -1, -1, 1, 1, -2),
             bmr = c(0.1, 0.1, 1, 0.3, 0.5, 0.5, 0.4, 0.4, 0.4),
             p0 = c(0.2, 0.2, 0.2, 1, 2, 2, 2, 2, 0),
             sd = c(0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0, 0, 0.7),
             # by hand: 0.2 + 0.1*0.8, 0.2*0.9, 0.2*(1 - 1), 1 + 0.3*0,
             # 2 - 0.5, 2*(1 - 0.5), sd 0 and p0 0 keep p0
             expected = c(0.28, 0.18, 0, 1, 1.5, 1, 2, 2, 0)))

test_that("bmdtarget gives the target of each definition and direction", {
  for (i in seq_len(nrow(cases))) {
    k <- cases[i, ]
    info <- sprintf("definition %d, direction %d, bmr %g, p0 %g, sd %g",
                    k$def, k$dir, k$bmr, k$p0, k$sd)
    a <- c(k$bmr, k$p0, k$sd)
    ref <- function(a) ref_target(k$def, k$dir, a)
    expected <- if (is.na(k$expected)) ref(a) else k$expected
    obj <- probe("bmdtarget", c(k$def, k$dir), a)
    expect_equal(c(double_value(obj), obj$fn(a)), rep(expected, 2),
                 tolerance = 1e-14, info = info)
    expect_equal(as.vector(obj$gr(a)), numDeriv::grad(ref, a), tolerance = 1e-6, info = info)
  }
})

test_that("definition 1 reads only the sign of the direction", {
  a <- c(0.1, 0.2, 0.7)
  same <- list(c(2, 1), c(5, 1), c(-3, 0), c(-1, 0))
  for (dirs in same)
    expect_identical(probe_value("bmdtarget", c(1, dirs[1]), a),
                     probe_value("bmdtarget", c(1, dirs[2]), a),
                     info = sprintf("directions %d and %d", dirs[1], dirs[2]))
})

test_that("other definitions return p0 exactly whatever the rest", {
  for (def in c(0, 6, -1))
    expect_identical(probe_value("bmdtarget", c(def, 3), c(NaN, 0.3, NaN)),
                     c(double = 0.3, tape = 0.3), info = paste("definition", def))
})

test_that("NaN reaches the target only through the values its form reads", {
  for (def in 1:3)
    expect_false(any(is.nan(probe_value("bmdtarget", c(def, 1), c(0.1, 0.2, NaN)))),
                 info = paste("definition", def, "with NaN sd"))
  for (def in 1:5) {
    expect_true(all(is.nan(probe_value("bmdtarget", c(def, 1), c(NaN, 0.2, 0.7)))),
                info = paste("definition", def, "with NaN bmr"))
    expect_true(all(is.nan(probe_value("bmdtarget", c(def, 1), c(0.1, NaN, 0.7)))),
                info = paste("definition", def, "with NaN p0"))
  }
  for (def in 4:5)
    expect_true(all(is.nan(probe_value("bmdtarget", c(def, 1), c(0.1, 0.2, NaN)))),
                info = paste("definition", def, "with NaN sd"))
})
