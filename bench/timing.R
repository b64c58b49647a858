# Helpers shared by the benchmarks (sourced from the checkout root).

# Elapsed (wall-clock) seconds of evaluating expr, to the microsecond
# (proc.time() counts milliseconds).
elapsed <- function(expr) {
  t0 <- Sys.time()
  force(expr)
  as.numeric(Sys.time()) - as.numeric(t0)
}

# Seconds per call of f, over enough repetitions to last about `least` seconds.
per_call <- function(f, least = 0.5) {
  reps <- 1
  repeat {
    t <- elapsed(for (k in seq_len(reps)) f())
    if (t > least || reps > 1e6) return(t / reps)
    reps <- reps * 4
  }
}

# Interleaved timings: in each of `repeats` rounds every function of the
# named list fns runs once (or `batch[[name]]` times in a row), the order of
# the functions rotated from round to round, after a garbage collection that
# is not timed. Returns a repeats-by-functions matrix of seconds per call.
interleaved <- function(fns, repeats, batch = NULL) {
  times <- matrix(NA_real_, repeats, length(fns), dimnames = list(NULL, names(fns)))
  for (r in seq_len(repeats)) {
    for (k in (seq_along(fns) + r - 2) %% length(fns) + 1) {
      reps <- if (is.null(batch)) 1 else batch[[names(fns)[k]]]
      f <- fns[[k]]
      gc()
      times[r, k] <- elapsed(for (j in seq_len(reps)) f()) / reps
    }
  }
  times
}

# A memory figure of this process in kB from /proc/self/status (Linux; NA
# elsewhere), e.g. "VmRSS" (resident size) or "VmHWM" (its high-water mark).
memory_kb <- function(field) {
  if (!file.exists("/proc/self/status")) return(NA_real_)
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  if (length(line) == 0) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line))
}

# Resets the high-water mark of the resident size to the current size (Linux
# 4.0 and later); without it VmHWM keeps the peak since the process started.
reset_peak_memory <- function()
  invisible(try(cat("5", file = "/proc/self/clear_refs"), silent = TRUE))

# Peak resident memory (bytes) above the resident size before evaluating
# expr, which a fresh process should evaluate: freed memory kept by the
# allocators hides later peaks.
peak_bytes <- function(expr) {
  gc()
  reset_peak_memory()
  before <- memory_kb("VmRSS")
  force(expr)
  1024 * (memory_kb("VmHWM") - before)
}

# Compiles bench/minimal.cpp, the minimal hand-written TMB models, in a new
# temporary directory with TMB's defaults at -O2 (in a child R process whose
# output goes to compile.log there), loads it and returns its DLL name,
# "minimal", with the directory as attribute "dir".
compile_minimal <- function() {
  dir <- tempfile("minimal")
  dir.create(dir)
  file.copy(file.path("bench", "minimal.cpp"), dir)
  log <- file.path(dir, "compile.log")
  code <- sprintf("TMB::compile(%s, flags = '-O2 -Wno-ignored-attributes')",
                  deparse(file.path(dir, "minimal.cpp")))
  system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = log, stderr = log)
  if (!file.exists(TMB::dynlib(file.path(dir, "minimal")))) {
    cat(readLines(log), sep = "\n")
    stop("compiling bench/minimal.cpp failed")
  }
  load_minimal(dir)
}

# Loads the minimal models compiled into dir (by compile_minimal, possibly in
# another process).
load_minimal <- function(dir) {
  dyn.load(TMB::dynlib(file.path(dir, "minimal")))
  structure("minimal", dir = dir)
}

# Runs this benchmark script (the file R was started with) again in a fresh R
# process with the given arguments and returns the R value that the child
# prints with dput().
run_child <- function(...) {
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  out <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), ...), stdout = TRUE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  eval(parse(text = out))
}

# The sizes of a TMB tape (CppAD's "Memory" in bytes, "size_op" operations, ...).
tape_info <- function(obj)
  .Call("InfoADFunObject", obj$env$ADFun$ptr, PACKAGE = obj$env$DLL)
