// Doses at a response level: the closed-form inverse of each curve type's
// mean (curves/means.hpp), and the level of a curve value.
//
// Levels. For every curve type except 17 and 18 a level p is relative: the
// curve fraction F, so that the curve value at the dose sought is
// c + (d - c)*p (p = 0 at c, p = 1 at d). A shift s, in the units of c and d,
// lowers it to the shifted level p' = p - s/(d - c). For type 17
// (c*exp(e*x^b)) the level is log(y/c), for type 18 (c + e*x^b) it is y - c,
// where y is the curve value sought; both equal e*x^b at the dose, and these
// two types take no shift.
//
// Structure in e, on which the benchmark-dose parametrisation relies: for
// types 2 to 8 and 13 the dose is e times a factor free of e, for types 1, 9
// and 15 it is e plus a term free of e, and for 17 and 18 e divides the
// level. A call with e = 1 (or e = 0) thus yields that factor (or term).
//
// Outside 0 < p' < 1 the formulas give their floating-point value: their limit
// at p' = 0 or 1, NaN for most other values; d = c with s = 0 makes p' NaN
// (0/0). Nothing is validated. The only test on a scalar, h > 0 of type 15, is plain; callers
// pass the data item "smooth" as h, so the branch is fixed by the data.
#ifndef ZELMOD_DOSES_HPP
#define ZELMOD_DOSES_HPP

#include "codes.hpp"

// Shifted level p' = p - s/(d - c), formed as d - c, then s over it, then p
// minus the quotient. NaN when d = c and s = 0.
template<class Type>
Type shifted_level(Type p, Type c, Type d, Type s) {
  return p - s / (d - c);
}

// Dose at which the curve of the given type with parameters c, d, b, e, f
// reaches the level p lowered by the shift s; h is the softplus temperature
// of type 15. With q = p' the shifted level:
//   1  e - log(q^(-1/f) - 1)/b         9   e - log(-log(q))/b
//   2  e*(q^(-1/f) - 1)^(-1/b)         13  e*qgamma(q, b, 1)
//   3  e*(-log(q))^(-1/b)              15  e + r, r below
//   4  e*(-log(1 - q))^(1/b)           17, 18  (p/e)^(1/b), p unshifted
//   5  e*exp(qnorm(q)/b)
//   6  e*q/(1 - q)
//   7, 8  (-e)*log(1 - q)
// Type 15: r = (-log(1 - q))^(1/f)/b is the threshold term at which
// 1 - exp(-(b*r)^f) = q; with h > 0 the softplus h*log(1 + exp((x - e)/h)) is
// inverted by adding h*log(1 - exp(-r/h)) (logspace_sub(0, -r/h)), which is
// minus infinity at q = 0; with h <= 0 or NaN the threshold is sharp and r
// stays. Types 10, 11, 12, 14, 16 and every other code return the constant 0
// (their doses come from the Newton steps in curves/newton.hpp), even when
// other arguments are NaN.
template<class Type>
Type zeled(int type, Type p, Type c, Type d, Type b, Type e, Type f, Type s,
           Type h) {
  const Type q = shifted_level(p, c, d, s);
  switch (type) {
  case logistic_curve:
    return e - log(pow(q, -1 / f) - 1) / b;
  case loglogistic_curve:
    return e * pow(pow(q, -1 / f) - 1, -1 / b);
  case dexp_logdose_curve:
    return e * pow(-log(q), -1 / b);
  case cdexp_logdose_curve:
    return e * pow(-log(1 - q), 1 / b);
  case lognormal_curve:
    return e * exp(qnorm(q, Type(0), Type(1)) / b);
  case hyperbolic_curve:
    return e * q / (1 - q);
  case exponential_curve:
  case exponential2_curve:
    return (-e) * log(1 - q);
  case dexp_dose_curve:
    return e - log(-log(q)) / b;
  case gamma_curve:
    return e * qgamma(q, b, Type(1));
  case threshold_curve: {
    Type r = pow(-log(1 - q), 1 / f) / b;
    if (h > 0) r = r + h * logspace_sub(Type(0), Type(-r / h));
    return e + r;
  }
  case exppower_curve:
  case power_curve:
    return pow(p / e, 1 / b);
  default:
    return Type(0);
  }
}

// Level of the curve value y, to be passed to zeled with shift 0:
// log(y/c) for type 17, y - c for type 18, (y - c)/(d - c) for any other code
// (0 at y = c, 1 at y = d). NaN or minus infinity for type 17 when y/c <= 0.
template<class Type>
Type zellevel(int type, Type y, Type c, Type d) {
  if (type == exppower_curve) return log(y / c);
  if (type == power_curve) return y - c;
  return (y - c) / (d - c);
}

#endif
