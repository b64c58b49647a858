# R CMD check runs the testthat suite through this file (./run.sh test runs
# it through tools/run_tests.R).
library(testthat)
library(Zelmod)
test_check("Zelmod")
