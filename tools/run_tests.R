# Runs the testthat suite against the installed package and ends with one line
# "N passed, N failed, N skipped"; the exit status is non-zero on any failure
# or error.
library(testthat)
results <- test_dir("tests/testthat", reporter = "summary", stop_on_failure = FALSE)
kinds <- unlist(lapply(results, function(test)
  vapply(test$results, function(e) class(e)[1], "")))
passed <- sum(kinds == "expectation_success")
failed <- sum(kinds %in% c("expectation_failure", "expectation_error"))
skipped <- sum(kinds == "expectation_skip")
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1 else 0)
