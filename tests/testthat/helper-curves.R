# Independent closed forms of the curve means, written from the textbook
# formulas (not from the library's operation order), for reference values.

# Curve value of each type at dose x > 0 (dose 0 is tested case by case).
ref_curve <- function(type, x, c, d, b, e, f, alpha = 1, smooth = 0) {
  F <- switch(as.character(type),
    "1"  = 1 / (1 + exp(-b * (x - e)))^f,
    "2"  = 1 / (1 + (x / e)^(-b))^f,
    "3"  = exp(-(x / e)^(-b)),
    "4"  = 1 - exp(-(x / e)^b),
    "5"  = pnorm(b * log(x / e)),
    "6"  = x / (x + e),
    "7"  = , "8" = 1 - exp(-x / e),
    "9"  = exp(-exp(-b * (x - e))),
    "10" = return(c),
    "11" = return(c + (d - c + f * x) / (1 + (x / e)^(-b))),
    "12" = return(c + (d - c + f * exp(-x^(-alpha))) / (1 + (x / e)^(-b))),
    "13" = pgamma(x / e, shape = b),
    "14" = 1 - exp(-(b * x + e * x^2 + f * x^3)),
    "15" = {
      s <- if (smooth > 0) smooth * log1p(exp((x - e) / smooth)) else max(x - e, 0)
      if (s > 0) 1 - exp(-(b * s)^f) else 0
    },
    "16" = x / (e + x + f * x^2),
    "17" = return(c * exp(e * x^b)),
    "18" = return(c + e * x^b),
    0)
  c + (d - c) * F
}

# Inverse links by code (1 identity, 2 log, 3 logit, 4 probit; others identity).
ref_linkinv <- function(code, v)
  switch(as.character(code), "2" = exp(v), "3" = plogis(v), "4" = pnorm(v), v)
ref_linkfwd <- function(code, v)
  switch(as.character(code), "2" = log(v), "3" = qlogis(v), "4" = qnorm(v), v)

# Response-scale mean of one dose from link-scale curve parameters eta.
ref_mean <- function(type, x, eta, lnk, clink, alpha = 1, smooth = 0) {
  p <- mapply(ref_linkinv, lnk, eta)
  ref_linkinv(clink, ref_curve(type, x, p[1], p[2], p[3], p[4], p[5], alpha, smooth))
}

# Data list of model zelMean.
zelmean_data <- function(mod, x, lnk = rep(1, 5), clink = 1, alpha = 1, smooth = 0)
  list(model = "zelMean", mod = mod, lnk = lnk, clink = clink, alpha = alpha,
       smooth = smooth, x = x)

# Benchmark response target of each definition (a = bmr, p0, sd), written
# from its meaning: extra risk
# (t - p0)/(1 - p0) = bmr or relative loss (p0 - t)/p0 = bmr for definition 1,
# t - p0 = dir*bmr (2), t/p0 - 1 = dir*bmr (3), t - p0 = dir*bmr*sd (4),
# log(t) - log(p0) = dir*bmr*sd (5), t = p0 otherwise.
ref_target <- function(def, dir, a) {
  bmr <- a[1]; p0 <- a[2]; sd <- a[3]
  switch(as.character(def),
         "1" = if (dir >= 1) p0 + bmr * (1 - p0) else p0 * (1 - bmr),
         "2" = p0 + dir * bmr,
         "3" = p0 * (1 + dir * bmr),
         "4" = p0 + dir * bmr * sd,
         "5" = p0 * exp(dir * bmr * sd),
         p0)
}
