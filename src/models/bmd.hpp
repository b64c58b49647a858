// Benchmark-dose parametrisation of the fitting model ("bmdpar" 1): the first
// element of "b4" is the log of the benchmark dose (BMD), and e (for the
// quadratic multistage form b and e) is derived from it, the benchmark
// response settings and the other curve parameters, so that the curve reaches
// the benchmark response target exactly at the BMD. The log BMD thereby is an
// ordinary parameter of the objective, with derivatives and standard errors.
//
// The kind of derivation ("b4role", see bmd_kind in codes.hpp) must suit the
// curve type; the pairing is not tested, every combination is computed by its
// kind's formula. Nothing here fails: out-of-range settings (d = c, a target
// at d or beyond, a curve type without a closed-form dose for kind 1, a dose
// scale of 0) give infinite or NaN values that reach the objective.
#ifndef ZELMOD_MODEL_BMD_HPP
#define ZELMOD_MODEL_BMD_HPP

#include <cmath>
#include "../curves/codes.hpp"
#include "../curves/scalar.hpp"
#include "../curves/means.hpp"
#include "../curves/doses.hpp"
#include "../curves/bmr.hpp"
#include "checks.hpp"

// Level of the benchmark target for the background y0 (on the link scale of
// c and d): the target response for definition def, size bmr, direction dir
// and standard deviation sd from the background response linkinv(clink, y0),
// taken back to the link scale and expressed as a level of the curve type
// (relative to c and d, or that of types 17 and 18).
template<class Type>
Type bmdlevel(int type, Type y0, Type c, Type d, int def, Type bmr, int dir,
              Type sd, int clink) {
  const Type t = bmdtarget(def, bmr, dir, linkinv(clink, y0), sd);
  return zellevel(type, linkfwd(clink, t), c, d);
}

// e such that the curve of the given type with c, d, b, f and that e reaches
// the benchmark target at dose bmd, for the kind:
//   1  bmd/D(1)   dose at a level e times a factor free of e (types 2-8, 13)
//   2  bmd - D(0) dose at a level e plus a term free of e (types 1, 9, 15)
//   3  r/bmd^b    types 17 and 18
//   4  (-log(1 - r) - b*bmd - f*bmd^3)/bmd^2, cubic multistage (type 14)
//   any other kind: 0
// where r is the level of the target and D(e) the dose at level r with shift
// 0 and softplus temperature smooth. The background is c, except for types
// 2 to 5, whose curves start at d when b < 0: there the choice follows b by a
// taped test (b = 0 and NaN take c).
template<class Type>
Type bmdb4(int type, int kind, Type bmd, Type c, Type d, Type b, Type f,
           int def, Type bmr, int dir, Type sd, Type smooth, int clink) {
  const bool decreasing_start = type == loglogistic_curve || type == dexp_logdose_curve ||
                                type == cdexp_logdose_curve || type == lognormal_curve;
  const Type y0 = decreasing_start ? if_lt(b, Type(0), d, c) : c;
  const Type r = bmdlevel(type, y0, c, d, def, bmr, dir, sd, clink);
  switch (kind) {
  case bmd_scale_kind:
    return bmd / zeled(type, r, c, d, b, Type(1), f, Type(0), smooth);
  case bmd_shift_kind:
    return bmd - zeled(type, r, c, d, b, Type(0), f, Type(0), smooth);
  case bmd_power_kind:
    return r / pow(bmd, b);
  case bmd_cubic_kind:
    return ((-log(1 - r)) - b * bmd - ((f * bmd) * bmd) * bmd) / (bmd * bmd);
  default:
    return Type(0);
  }
}

// Coefficients (b, e) of the quadratic multistage curve
// F(x) = 1 - exp(-(b*x + e*x^2)) through the level P of the target (from the
// background c) at dose bmd: b*bmd + e*bmd^2 = -log(1 - P). The mixing
// parameter v sets the quadratic share q = exp(-exp(v)) of the exponent at
// dose x = scale (near 1 for very negative v, near 0 for very positive v);
// both coefficients are at least 0 for P in [0, 1) and positive bmd and scale.
template<class Type>
vector<Type> bmdqe(Type bmd, Type c, Type d, Type v, int def, Type bmr, int dir,
                   Type sd, int clink, Type scale) {
  const Type P = bmdlevel(multistage_curve, c, c, d, def, bmr, dir, sd, clink);
  const Type q = exp(-exp(v));
  const Type u = bmd / scale;
  const Type B = -log(1 - P) / (u + (q * u) * (u - 1));
  vector<Type> be(2);
  be[0] = (1 - q) * B / scale;
  be[1] = q * B / (scale * scale);
  return be;
}

// The coefficients that bmdpars reads: the first of "b1" to "b4" (that of
// "b4" is the log BMD), and of "b5" unless the kind is 5.
template<class Type>
void check_bmdpars(int kind, const vector<Type>& b1, const vector<Type>& b2,
                   const vector<Type>& b3, const vector<Type>& b4,
                   const vector<Type>& b5) {
  const char* first = "the benchmark-dose parametrisation reads its first element";
  require_length(b1.size(), 1, "b1", first);
  require_length(b2.size(), 1, "b2", first);
  require_length(b3.size(), 1, "b3", first);
  require_length(b4.size(), 1, "b4", first);
  if (kind != bmd_quadratic_kind) require_length(b5.size(), 1, "b5", first);
}

// The derived (b, e) of the fitting model from the first elements of its
// fixed effects: c, d, b, f through their links, BMD = exp(b4[0]). Kind 5
// derives both from bmdqe, with b3[0] as the mixing parameter (no link);
// every other kind derives e from bmdb4 and leaves b at 0 (not used).
// Callers check the sizes first (check_bmdpars).
template<class Type>
vector<Type> bmdpars(int type, int kind, const vector<int>& lnk, int clink,
                     Type smooth, const vector<Type>& b1, const vector<Type>& b2,
                     const vector<Type>& b3, const vector<Type>& b4,
                     const vector<Type>& b5, int def, Type bmr, int dir, Type sd,
                     Type scale) {
  const Type c = linkinv(lnk[0], b1[0]);
  const Type d = linkinv(lnk[1], b2[0]);
  const Type bmd = exp(b4[0]);
  if (kind == bmd_quadratic_kind)
    return bmdqe(bmd, c, d, b3[0], def, bmr, dir, sd, clink, scale);
  const Type b = linkinv(lnk[2], b3[0]);
  const Type f = linkinv(lnk[4], b5[0]);
  vector<Type> be(2);
  be[0] = 0;
  be[1] = bmdb4(type, kind, bmd, c, d, b, f, def, bmr, dir, sd, smooth, clink);
  return be;
}

// The model's result under "b4pos": +Inf where the derived e is negative
// (strict: 0 and NaN keep the sum), a taped test that follows e on replay.
template<class Type>
Type b4pos_result(Type e, Type sum) {
  return if_lt(e, Type(0), Type(INFINITY), sum);
}

#endif
