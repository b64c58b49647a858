# Builder of the data and parameter lists of the fitting model "Zelmod" (a
# helper of the tests, benchmarks and examples; not part of the package).
#
# zelmod_lists(y, x, ...) returns list(data =, parameters =) holding all 59
# items with every one defaulted: empty vectors, zero-column matrices, a
# zero-column "dgTMatrix" for "Z", switches off. The designs X1 to X5 default
# to no columns, so that curve parameter is the inverse link of 0: choose
# "lnk" accordingly (a log link gives 1, an identity link 0).
#
#   y, x      responses and doses (n each)
#   fam, mod  observation family and curve type; lnk, clink: links
#   X         named list of designs, any of X1 to X5 (n rows each)
#   b         named list of starting values, any of b1 to b5 (default zeros,
#             one per column of the design)
#   log_sigma starting value of the log dispersion
#   w, bn     weights (default 1) and numbers of trials (default 1)
#   in_parameters  names of data vectors ("y", "x", "w", "bn", "vcov", "xe")
#             to hand over in the parameter list instead of the data list
#   ...       any other item by name (data or parameter), e.g. scores = 1
zelmod_lists <- function(y, x, fam = 1, mod = 2, lnk = rep(1, 5), clink = 1,
                         X = list(), b = list(), log_sigma = 0,
                         w = rep(1, length(y)), bn = rep(1, length(y)),
                         in_parameters = character(0), ...) {
  n <- length(y)
  none <- numeric(0)
  nocols <- matrix(0, n, 0)
  design <- function(j) {
    Xj <- X[[paste0("X", j)]]
    if (is.null(Xj)) nocols else as.matrix(Xj) + 0  # double storage
  }
  Xs <- lapply(1:5, design)
  names(Xs) <- paste0("X", 1:5)
  coef <- function(j) {
    bj <- b[[paste0("b", j)]]
    if (is.null(bj)) rep(0, ncol(Xs[[j]])) else as.numeric(bj)
  }
  data <- c(
    list(model = "Zelmod", fam = fam, mod = mod, lnk = as.numeric(lnk),
         clink = clink, alpha = 1, smooth = 0,
         tnp = none, tnl = none, tpar = none, tzb = none, simre = 0,
         y = as.numeric(y), x = as.numeric(x), w = as.numeric(w),
         bn = as.numeric(bn)),
    Xs,
    list(Z = Matrix::sparseMatrix(i = integer(0), j = integer(0), x = numeric(0),
                                  dims = c(n, 0), repr = "T"),  # a "dgTMatrix"
         bmdpar = 0, b4role = 0, bdef = 1, bbmr = 0.1, binc = 1, b4pos = 0,
         bdmax = 1,
         prwhat = none, pridx = none, prtrans = none, prtype = none,
         prpost = none, prhyp = matrix(0, 0, 5),
         ctype = 0, cnug = 0, cord = none, clen = none, cpos = matrix(0, n, 0),
         cmaxk = 0, vtype = 0, vfit = 0, vcov = none, vstr = none,
         xe = none, xinf = none, eord = none, elen = none, scores = 0))
  parameters <- list(b1 = coef(1), b2 = coef(2), b3 = coef(3), b4 = coef(4),
                     b5 = coef(5), u = none, theta = none, log_sigma = log_sigma,
                     cpar = none, vpar = none)
  extra <- list(...)
  for (item in names(extra)) {
    if (item %in% names(parameters)) parameters[[item]] <- extra[[item]]
    else data[[item]] <- extra[[item]]
  }
  for (item in in_parameters) {
    parameters[[item]] <- data[[item]]
    data[[item]] <- NULL
  }
  list(data = data, parameters = parameters)
}
