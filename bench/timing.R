# Timing helpers of the benchmarks (sourced from the checkout root).

# Elapsed seconds of evaluating expr.
elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}

# Seconds per call of f, over enough repetitions to last about 0.5 s.
per_call <- function(f) {
  reps <- 1
  repeat {
    t <- elapsed(for (k in seq_len(reps)) f())
    if (t > 0.5 || reps > 1e6) return(t / reps)
    reps <- reps * 4
  }
}
