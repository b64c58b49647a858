// Curve means and links: the mean of each curve type at a dose, the hormesis
// term, the four links and their inverses, the five curve parameters from
// link-scale values, and the mean on the response scale.
//
// Arguments follow one order: the code, the dose, the curve parameters c, d,
// b, e, f, then the constants alpha (hormesis exponent of type 12) and smooth
// (softplus temperature of type 15). c is the response where the curve
// fraction F is 0, d where it is 1; most types return c + (d - c)*F.
// Every test here is plain except the choice between c and d at dose 0 of the
// log-dose types and the selections of type 15, which are taped.
#ifndef ZELMOD_MEANS_HPP
#define ZELMOD_MEANS_HPP

#include <cmath>
#include "codes.hpp"
#include "scalar.hpp"

// Types whose dose argument is b*(log(x) - log(e)).
inline bool logdose_curve(int type) {
  return type == loglogistic_curve || type == dexp_logdose_curve ||
         type == cdexp_logdose_curve || type == lognormal_curve ||
         type == hormesis_linear_curve || type == hormesis_exp_curve;
}

// Hormesis term H of types 11 and 12: x for type 11, exp(-x^-alpha) for any
// other code (the Newton steps pass their own code).
template<class Type>
Type hormg(int type, Type x, Type alpha) {
  if (type == hormesis_linear_curve) return x;
  return exp(-pow(x, -alpha));
}

// Log-logistic weight W = 1/(1 + exp(-o)) of the hormesis types 11 and 12 at
// the dose argument o = b*(log(x) - log(e)).
template<class Type>
Type hormw(Type o) {
  return 1 / (1 + exp(-o));
}

// z itself for |z| below about 3e82, and +-2^300 at z = +-Inf:
// 2^300*tanh(z/2^300) is the identity in double arithmetic there, with
// derivative exactly 1, and saturates smoothly (derivative 0) beyond.
template<class Type>
Type saturate(Type z) {
  const double k = std::ldexp(1.0, -300);
  return (1 / k) * tanh(k * z);
}

// Dose argument b*(u - v) of the logistic types 1 and 2 (u, v the dose and e,
// or their logarithms) from saturated factors: the same value for any
// realistic b, u, v, and finite (at most 2^601) for infinite ones, as the
// branch-free forms below need. The saturation of b and v is shared by every
// observation with the same curve parameters (CppAD's optimizer merges it),
// and that of a dose from the data is a constant.
template<class Type>
Type logistic_arg(Type b, Type u, Type v) {
  return saturate(b) * (saturate(u) - saturate(v));
}

// The forms below split z at 0 without a taped selection (CppAD's
// conditional expressions are costly in every sweep): with M = max(z, 0)
// = (z + |z|)/2, one of exp(-M), exp(z - M) is 1 and neither overflows, and
// the identities used hold for every M, so the derivatives are exact also at
// z = 0, where |z| has none.

// log(1 + exp(z)) = M + log(s), s = p + q, p = exp(-M), q = exp(z - M),
// without overflow at any finite z (an infinite one gives NaN; see
// logistic_arg). One of p, q is exactly 1, so s lies in [1, 2] and rounds
// where the other is below the precision; its rounding error
//   err = min(p, q) - (s - 1),   s - 1 exact,
// is added back as log(1 + err/s) = err/s, so that the result keeps the
// accuracy of log1p. min(p, q) is p*q exactly, written p*q - (1 - p)*(1 - q),
// whose last term is exactly 0 in value and which is p + q - 1 identically:
// err vanishes as a function of p and q and adds nothing to any derivative.
// Written for the tapes as TMB optimises them: CppAD's optimizer folds a chain
// of additions and subtractions into one sum evaluated in an order of its
// own, which would lose the exact difference. s - 1 therefore has a second
// use, as the divisor 1 + (s - 1) = s, which keeps it a value of its own.
template<class Type>
Type log1pexp(Type z) {
  const Type M = 0.5 * (z + fabs(z));
  const Type p = exp(-M), q = exp(z - M);
  const Type s = p + q, d = s - 1;
  const Type err = (p * q - d) - (1 - p) * (1 - q);
  return M + (log(s) + err / (1 + d));
}

// Logistic 1/(1 + exp(-o)) = exp(m)/(exp(m) + exp(m - o)) with m = min(o, 0),
// without overflow at any finite o (an infinite one gives NaN; see
// logistic_arg) and with full accuracy in both tails.
template<class Type>
Type logistic(Type o) {
  const Type m = 0.5 * (o - fabs(o));
  const Type p = exp(m), q = exp(m - o);
  return p / (p + q);
}

// Fraction (1 + exp(-o))^-f of the logistic types 1 and 2. Where f is 1 and a
// constant of the tape being recorded (fixed by the data or TMB's map: the
// four-parameter curve) it is the plain logistic; otherwise
// exp(-f*log(1 + exp(-o))).
template<class Type>
Type logistic_fraction(Type o, Type f) {
  if (!on_tape(f) && f == 1) return logistic(o);
  return exp(-f * log1pexp(Type(-o)));
}

// Exponent t = b*x + e*x^2 + f*x^3 of the cubic multistage curve (type 14),
// summed left to right as (b*x + (e*x)*x) + ((f*x)*x)*x.
template<class Type>
Type multistage_exponent(Type x, Type b, Type e, Type f) {
  return (b * x + (e * x) * x) + ((f * x) * x) * x;
}

// Fraction of the smoothed threshold (type 15) at m = x - e. With h > 0 the
// threshold is the softplus s = h*log(1 + exp(m/h)), formed stably from
// max(m, 0) and |m|; with h <= 0 (or NaN) it is the sharp max(m, 0). The power
// is taken of b*1 wherever the selection discards it, never of b*0.
template<class Type>
Type threshold_fraction(Type m, Type b, Type f, Type h) {
  const Type zero(0), one(1);
  if (h > 0) {
    Type p = if_gt(m, zero, m, zero);
    Type a = if_gt(m, zero, m, Type(-m));
    Type s = p + h * log(1 + exp(-a / h));
    Type s1 = if_gt(s, zero, s, one);
    return if_gt(s, zero, Type(1 - exp(-pow(b * s1, f))), zero);
  }
  Type m1 = if_gt(m, zero, m, one);
  return if_gt(m, zero, Type(1 - exp(-pow(b * m1, f))), zero);
}

// Curve value at dose x on the scale of the response link. Dose 0 is a plain
// test (doses are data); the log-dose types then return c when b > 0 and d
// otherwise (b of 0 or NaN), a taped test, so that the end follows b on every
// replay when an optimiser crosses b = 0. Unknown codes give c + (d - c)*0.
template<class Type>
Type zelmean(int type, Type x, Type c, Type d, Type b, Type e, Type f,
             Type alpha, Type smooth) {
  if (type == constant_curve) return c;
  if (type == exppower_curve || type == power_curve) {
    if (x == 0) return c;
    if (type == exppower_curve) return c * exp(e * pow(x, b));
    return c + e * pow(x, b);
  }
  Type o(0);  // the dose argument
  if (logdose_curve(type)) {
    if (x == 0) return if_gt(b, Type(0), c, d);
    o = type == loglogistic_curve ? logistic_arg(b, Type(log(x)), Type(log(e)))
                                  : b * (log(x) - log(e));
  }
  if ((type == hyperbolic_curve || type == gamma_curve) && x == 0) return c;
  if (type == logistic_curve) o = logistic_arg(b, x, e);
  if (type == dexp_dose_curve) o = b * (x - e);

  Type F;
  switch (type) {
  case logistic_curve:
  case loglogistic_curve:
    F = logistic_fraction(o, f);
    break;
  case dexp_logdose_curve:
  case dexp_dose_curve:
    F = exp(-exp(-o));
    break;
  case cdexp_logdose_curve:
    F = 1 - exp(-exp(o));
    break;
  case lognormal_curve:
    F = pnorm(o, Type(0), Type(1));
    break;
  case hyperbolic_curve:
    F = 1 / (1 + e / x);
    break;
  case exponential_curve:
  case exponential2_curve:
    F = 1 - exp(-x / e);
    break;
  case hormesis_linear_curve:
  case hormesis_exp_curve: {
    return c + ((d - c) + f * hormg(type, x, alpha)) * hormw(o);
  }
  case gamma_curve:
    F = pgamma(x / e, b, Type(1));
    break;
  case multistage_curve:
    F = 1 - exp(-multistage_exponent(x, b, e, f));
    break;
  case threshold_curve:
    F = threshold_fraction(Type(x - e), b, f, smooth);
    break;
  case substrate_curve:
    F = x / ((e + x) + (f * x) * x);
    break;
  default:
    F = 0;
  }
  return c + (d - c) * F;
}

// x on the link scale. Any code other than 2 to 4 is the identity.
template<class Type>
Type linkfwd(int link, Type x) {
  switch (link) {
  case log_link: return log(x);
  case logit_link: return log(x / (1 - x));
  case probit_link: return qnorm(x, Type(0), Type(1));
  default: return x;
  }
}

// x from the link scale back to the natural scale.
template<class Type>
Type linkinv(int link, Type x) {
  switch (link) {
  case log_link: return exp(x);
  case logit_link: return 1 / (1 + exp(-x));
  case probit_link: return pnorm(x, Type(0), Type(1));
  default: return x;
  }
}

// The five curve parameters c, d, b, e, f on their natural scales from the
// first five link-scale values. setB and setE replace b and e by bval and eval
// as given (natural scale, no link); the benchmark-dose parametrisation uses
// them. Callers pass vectors of at least five entries.
template<class Type>
vector<Type> curvepars(const vector<int>& lnk, const vector<Type>& eta,
                       bool setB, Type bval, bool setE, Type eval) {
  vector<Type> par(5);
  for (int i = 0; i < 5; i++) par[i] = linkinv(lnk[i], eta[i]);
  if (setB) par[2] = bval;
  if (setE) par[3] = eval;
  return par;
}

// Mean at dose x on the response scale: the inverse response link of the
// curve value. par holds c, d, b, e, f.
template<class Type>
Type curveat(int type, int rlink, Type x, const vector<Type>& par,
             Type alpha, Type smooth) {
  return linkinv(rlink, zelmean(type, x, par[0], par[1], par[2], par[3],
                                par[4], alpha, smooth));
}

#endif
