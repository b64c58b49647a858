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

// Residual variance functions of the fitting model ("vtype"): the SD factor
// of one observation (models/residuals.hpp); any other positive code arms the
// structured residual step with factor 1.
enum variance_type {
  no_variance = 0,
  power_variance = 1,         // |v|^vpar[0]
  exp_variance = 2,           // exp(vpar[0]*v)
  group_variance = 3          // exp(vpar[g - 1]) for group g >= 1
};

// Residual correlation structures of the fitting model ("ctype"); any other
// non-zero code is spherical.
enum correlation_type {
  no_correlation = 0,
  ar1_correlation = 1,        // tanh(c0)^lag over integer lags
  car1_correlation = 2,       // invlogit(c0)^distance
  cs_correlation = 3,         // compound symmetry
  exp_correlation = 4,        // exp(-d/range)
  gauss_correlation = 5,      // exp(-(d/range)^2)
  spherical_correlation = 6
};

// Priors of the fitting model (models/priors.hpp). The value a prior names
// ("prwhat"); any other code is an entry of "vpar".
enum prior_target {
  coef_target = 0,            // the fixed effects b1 to b5, one after another
  theta_target = 1,
  sigma_target = 2,           // log_sigma
  cpar_target = 3,
  vpar_target = 4
};

// Transform of the named value onto the prior's scale ("prtrans"); any other
// code is the identity.
enum prior_transform {
  identity_transform = 1,
  exp_transform = 2,          // inverse log link
  logit_transform = 3,        // inverse logit link
  probit_transform = 4,       // inverse probit link
  tanh_transform = 5,
  cs_transform = 6            // onto (lo, 1), the compound-symmetry range
};

// Second transform, after the first ("prpost"); any other code keeps u.
enum prior_post {
  negate_post = 2,
  exp_post = 3,
  probit_post = 4,
  logit_post = 5
};

// Prior densities ("prtype"); any other code has log-density 0.
enum prior_type {
  normal_prior = 1,
  t_prior = 2,                // location-scale t
  lognormal_prior = 3,
  beta_prior = 4,             // on an interval
  halfnormal_prior = 5,
  halft_prior = 6
};

// On/off data items ("bmdpar", "scores", "absolute", ...) are on only at 1.
const int switch_on = 1;

#endif
