// Observation families of the fitting model: the log-density of one response
// and one simulated draw of it, side by side for each family.
//
// Conventions of this header:
// - loglik(fam, y, mu, n, phi) is the log-density (not its negative) of the
//   response y given its mean mu on the response scale, its number of trials
//   n (families 3 and 7 only) and the dispersion phi, one value for the whole
//   data set (the model's sigma). The model adds -w*loglik per observation.
// - simobs(fam, mu, n, phi) is one draw from R's generator; it runs only in
//   the plain double evaluation (simulation). Each call makes one generator
//   call, the beta-binomial two (the beta probability, then the count). mu
//   is used as it is: no clamp and no support test.
// - A family code outside 1 to 8 gives a log-density of 0 and a draw of 0,
//   and draws nothing.
// - Guards on parameter-dependent values (the clamp of the mean into the unit
//   interval and the support test of families 4 and 7, the terms y*log(mu)
//   of the Poisson and the two log terms of the binomial) are taped: they
//   follow the parameters on every replay. Tests on the family code are plain.
// - In double, log-gamma is the C library's lgamma and log-beta R's Rf_lbeta;
//   the AD types use TMB's atomic functions (R's lgammafn and lbeta, equal
//   to the last bits). TMB's dnorm and dbinom serve all four types: in
//   double they are the same formulas written out, with the C lgamma.
//
//  fam | family                                | y         | mu          | n      | phi
//   1  | normal                                | real      | mean        |        | sd
//   2  | Poisson                               | count     | mean        |        |
//   3  | binomial                              | successes | probability | trials |
//   4  | beta                                  | in (0, 1) | mean        |        | precision
//   5  | negative binomial, var mu + mu^2/phi  | count     | mean        |        | size
//   6  | negative binomial, var mu*(1 + phi)   | count     | mean        |        | variance factor
//   7  | beta-binomial                         | successes | mean prob.  | trials | precision
//   8  | log-normal                            | positive  | median      |        | sd of log y
#ifndef ZELMOD_FAMILIES_HPP
#define ZELMOD_FAMILIES_HPP

#include <cmath>
#include "../curves/codes.hpp"
#include "../curves/scalar.hpp"

// ---- Log-gamma and log-beta ----------------------------------------------

// R's log-beta function (Rmath), declared alone: Rmath.h would rename
// dnorm and others by macro.
extern "C" double Rf_lbeta(double a, double b);

// log Gamma(x): the C library's in double, TMB's atomic in the AD types.
inline double log_gamma(double x) { return std::lgamma(x); }
template<class Type>
Type log_gamma(const Type& x) { return lgamma(x); }

#ifndef ZELMOD_TMB_HAS_LBETA
// TMB releases without an atomic log-beta: this one has R's Rf_lbeta as its
// value and the digamma differences as its derivatives,
//   d/da lbeta(a, b) = psi(a) - psi(a + b),  d/db = psi(b) - psi(a + b),
// formed with TMB's atomic D_lgamma of order 1, which has derivatives of
// every order itself; so gradient and Hessian tapes both work.
namespace zelatomic {
TMB_ATOMIC_STATIC_FUNCTION(
  logbeta,
  2,
  ty[0] = Rf_lbeta(tx[0], tx[1]);
  ,
  Type arg[2];
  arg[1] = Type(1);  // order of the derivative of log-gamma: digamma
  arg[0] = tx[0] + tx[1];
  Type psi_ab = atomic::D_lgamma(arg);
  arg[0] = tx[0];
  px[0] = (atomic::D_lgamma(arg) - psi_ab) * py[0];
  arg[0] = tx[1];
  px[1] = (atomic::D_lgamma(arg) - psi_ab) * py[0];
)
}  // namespace zelatomic
#endif

// log Beta(a, b): R's Rf_lbeta in double, an atomic function in the AD types.
inline double log_beta(double a, double b) { return Rf_lbeta(a, b); }
template<class Type>
Type log_beta(const Type& a, const Type& b) {
#ifdef ZELMOD_TMB_HAS_LBETA
  return atomic::lbeta(a, b);
#else
  CppAD::vector<Type> tx(2);
  tx[0] = a;
  tx[1] = b;
  return zelatomic::logbeta(tx)[0];
#endif
}

// ---- Helpers of families 4 to 7 ------------------------------------------

// Negative binomial log-density (density when give_log is 0) of the count x
// with the given size and the logit of the success probability p:
//   size*log(p) + lgamma(x + size) - lgamma(size) - lgamma(x + 1) + x*log(1 - p),
// the last four terms as -lbeta(size, x + 1) - log(size + x) + x*log(1 - p).
// They are 0 at x = 0 and are then left out (a plain test; NaN counts as
// nonzero), except where x is itself a variable of the tape being recorded,
// so that the tape serves every value of x.
template<class Type>
Type dnbinom_logit(const Type& x, const Type& size, const Type& logit_p,
                   int give_log) {
  Type lp = -logspace_add(Type(0), Type(-logit_p));  // log(p)
  Type res = size * lp;
  if (x != Type(0) || on_tape(x))
    res = res + ((-log_beta(size, Type(x + 1)) - log(size + x)) +
                 x * (lp - logit_p));  // lp - logit_p = log(1 - p)
  return give_log ? res : exp(res);
}

// x moved into [1e-12, 0.999999999999] (taped tests on the unclamped x;
// NaN passes unchanged).
template<class Type>
Type unitclamp(Type x) {
  const Type lo(1e-12), hi(0.999999999999);
  Type t = if_gt(x, hi, hi, x);
  return if_lt(x, lo, lo, t);
}

// y when 0 < x < 1, else -Inf (taped tests; a NaN x gives y).
template<class Type>
Type inunit(Type x, Type y) {
  const Type ninf(-INFINITY);
  Type t = if_ge(x, Type(1), ninf, y);
  return if_le(x, Type(0), ninf, t);
}

// ---- The families ----------------------------------------------------------

// A constant zero weight on a taped log-density l. CppAD records no product
// with a constant zero (it keeps the product's value at recording), so such a
// term is taped as l - l instead: 0 where l is finite and NaN elsewhere on
// every replay, as 0 times l is in double.
template<class Type>
bool zero_weight_on_tape(const Type& w, const Type& l) {
  return !on_tape(w) && w == Type(0) && on_tape(l);
}

// An observation's term -w*l of the objective, for log-density l and weight w.
template<class Type>
Type weighted_term(const Type& w, const Type& l) {
  if (zero_weight_on_tape(w, l)) return l - l;
  return -w * l;
}

// A mean below 0 makes the log-density of a count NaN in every evaluation.
// A response of 0 (data) would otherwise tape y*log(mu) as a constant 0 and
// leave a finite, unbounded term.
template<class Type>
Type count_mean_guard(Type mu, Type value) {
  return if_lt(mu, Type(0), Type(R_NaN), value);
}

// Negative binomial families in the form of dnbinom_logit. The success
// probability p has odds size/mu: logit_p = log(size) - log(mu), with
// size = phi (family 5, variance mu + mu^2/phi) or mu/phi (family 6,
// variance mu*(1 + phi), odds 1/phi). Formed so that a mean of 0 gives the
// point mass at 0 (log-density 0 at y = 0, -Inf above) rather than the NaN
// of -Inf - (-Inf).
template<class Type>
Type dnbinom_mean(int fam, Type y, Type mu, Type phi) {
  if (fam == nbinom_size_family)
    return dnbinom_logit(y, phi, Type(log(phi) - log(mu)), 1);
  return count_mean_guard(mu, dnbinom_logit(y, Type(mu / phi), Type(-log(phi)), 1));
}

// Log-density of the response y (see the table at the top).
template<class Type>
Type loglik(int fam, Type y, Type mu, Type n, Type phi) {
  switch (fam) {
  case normal_family:
    return dnorm(y, mu, phi, true);
  case poisson_family:
    // y*log(mu) left out at y = 0 (taped), so that mu = 0 gives the point
    // mass at 0: log-density 0 at y = 0, not 0*log(0).
    return count_mean_guard(mu, Type(if_eq(y, Type(0), Type(0), Type(y * log(mu))) - mu -
                                     log_gamma(Type(y + 1))));
  case binomial_family:
    // TMB's dbinom adds y*log(mu) only for y > 0 and (n - y)*log(1 - mu)
    // only for n > y, by taped tests; in double it uses the C lgamma.
    return dbinom(y, n, mu, true);
  case beta_family: {
    Type m = unitclamp(mu), a = phi * m, b = phi * (1 - m);
    Type value = log_gamma(phi) - log_gamma(a) - log_gamma(b) +
                 (a - 1) * log(y) + (b - 1) * log(1 - y);
    return inunit(mu, value);
  }
  case nbinom_size_family:
  case nbinom_factor_family:
    return dnbinom_mean(fam, y, mu, phi);
  case betabinomial_family: {
    Type m = unitclamp(mu), a = phi * m, b = phi * (1 - m);
    Type value = log_gamma(Type(n + 1)) - log_gamma(Type(y + 1)) -
                 log_gamma(Type(n - y + 1)) + log_gamma(Type(y + a)) +
                 log_gamma(Type(n - y + b)) - log_gamma(Type(n + phi)) -
                 log_gamma(a) - log_gamma(b) + log_gamma(phi);
    return inunit(mu, value);
  }
  case lognormal_family: {
    Type logy = log(y);
    return dnorm(logy, Type(log(mu)), phi, true) - logy;
  }
  default:
    return Type(0);
  }
}

// One draw of a response (see the table at the top), from R's generator.
template<class Type>
Type simobs(int fam, Type mu, Type n, Type phi) {
  const double m = asDouble(mu), k = asDouble(n), s = asDouble(phi);
  switch (fam) {
  case normal_family:
    return Rf_rnorm(m, s);
  case poisson_family:
    return Rf_rpois(m);
  case binomial_family:
    return Rf_rbinom(k, m);
  case beta_family:
    return Rf_rbeta(m * s, (1 - m) * s);
  case nbinom_size_family:
  case nbinom_factor_family: {
    double v = fam == nbinom_size_family ? (m / s + 1) * m : (s + 1) * m;
    double p = m / v;  // success probability; size = mean*p/(1 - p)
    return Rf_rnbinom(m * p / (1 - p), p);
  }
  case betabinomial_family: {
    double q = Rf_rbeta(m * s, (1 - m) * s);
    return Rf_rbinom(k, q);
  }
  case lognormal_family:
    return exp(Rf_rnorm(log(m), s));
  default:
    return Type(0);
  }
}

#endif
