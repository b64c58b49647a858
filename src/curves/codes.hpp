// Integer codes of the data items, named once. Codes arrive from R as numbers;
// every test on them is a plain test, taken when a tape is recorded, and every
// value outside a list falls back to a neutral result (see each function).
#ifndef ZELMOD_CODES_HPP
#define ZELMOD_CODES_HPP

// Curve types ("mod"): the formula of the mean (curves/means.hpp).
enum curve_code {
  logistic_curve = 1,         // asymmetric logistic in the dose
  loglogistic_curve = 2,      // asymmetric log-logistic
  dexp_logdose_curve = 3,     // double exponential in the log dose
  cdexp_logdose_curve = 4,    // complementary double exponential in the log dose
  lognormal_curve = 5,        // normal distribution function of the log dose
  hyperbolic_curve = 6,       // x/(x + e)
  exponential_curve = 7,      // 1 - exp(-x/e)
  exponential2_curve = 8,     // the formula of type 7
  dexp_dose_curve = 9,        // double exponential in the dose
  constant_curve = 10,
  hormesis_linear_curve = 11, // log-logistic with hormesis term x
  hormesis_exp_curve = 12,    // log-logistic with hormesis term exp(-x^-alpha)
  gamma_curve = 13,           // gamma distribution function of x/e
  multistage_curve = 14,      // cubic multistage
  threshold_curve = 15,       // smoothed threshold
  substrate_curve = 16,       // substrate inhibition
  exppower_curve = 17,        // c*exp(e*x^b)
  power_curve = 18            // c + e*x^b
};

// Links ("lnk", "clink"); any other code is the identity.
enum link_code {
  identity_link = 1,
  log_link = 2,
  logit_link = 3,
  probit_link = 4
};

// Observation families of the fitting model ("fam"); any other code scores 0.
enum family_code {
  normal_family = 1,
  poisson_family = 2,
  binomial_family = 3,
  beta_family = 4,
  nbinom_size_family = 5,     // variance mu + mu^2/phi
  nbinom_factor_family = 6,   // variance mu*(1 + phi)
  betabinomial_family = 7,
  lognormal_family = 8,       // median mu
  eventtime_family = 9        // interval counts of event times
};

// Benchmark response definitions ("bdef", "def"); any other code keeps p0.
enum bmr_code {
  extra_risk_bmr = 1,
  added_bmr = 2,
  relative_bmr = 3,
  sd_bmr = 4,                 // standard-deviation units
  logsd_bmr = 5               // log standard-deviation units
};

// "target" of model zelED: 0 or below the dose at a level, 1 the peak dose,
// above 1 the mean response at the peak.
enum ed_target_code {
  ed_peak_dose = 1
};

// Roles of the benchmark-dose parameter of the fitting model ("b4role"):
// which curve parameters follow from the benchmark dose, and how.
enum bmd_kind {
  bmd_scale_kind = 1,         // e = BMD/D(1): dose at a level is e times a factor
  bmd_shift_kind = 2,         // e = BMD - D(0): dose at a level is e plus a term
  bmd_power_kind = 3,         // types 17 and 18
  bmd_cubic_kind = 4,         // cubic multistage
  bmd_quadratic_kind = 5      // quadratic multistage: b and e both derived
};

// On/off data items ("bmdpar", "scores", "absolute", ...) are on only at 1.
const int switch_on = 1;

#endif
