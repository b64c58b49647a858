// One-step Newton solvers for doses without a closed form: the dose at a level
// of the cubic multistage curve (type 14) and of the hormesis curves (types 11
// and 12), and the peak dose of a hormesis curve.
//
// Each function takes the start value and returns the next iterate of one full
// Newton step: no loop, no convergence test. A caller obtains the root by
// feeding each result back as the start value until it no longer changes. At
// the root the step returns the root itself, and since the start value is data
// (a constant of the tape) the derivatives of the result with respect to the
// curve parameters are those of the root: where g = 0, the derivative of
// x - g/g' in a parameter t is -(dg/dt)/g', the implicit-function rule. This
// gives these doses delta-method standard errors.
//
// Levels and shifts are those of curves/doses.hpp. `msed` works on the dose
// scale; `hormed` and `hormpeak` on the natural-log-dose scale. Every function
// divides by d - c, and a zero derivative gives an infinite or NaN step;
// nothing is validated. The only test is on the integer code (11 or not).
#ifndef ZELMOD_NEWTON_HPP
#define ZELMOD_NEWTON_HPP

#include "codes.hpp"
#include "means.hpp"
#include "doses.hpp"

// Newton step from dose x towards the dose at which the cubic multistage
// fraction 1 - exp(-(b*x + e*x^2 + f*x^3)) reaches the shifted level p':
//   g = b*x + e*x^2 + f*x^3 + log(1 - p'),  g' = b + 2*e*x + 3*f*x^2,
//   result x - g/g'.
// With e = f = 0 the step lands on the root -log(1 - p')/b from any start.
template<class Type>
Type msed(Type p, Type c, Type d, Type b, Type e, Type f, Type s, Type x) {
  const Type L = log(1 - shifted_level(p, c, d, s));
  const Type g = multistage_exponent(x, b, e, f) + L;
  const Type g1 = b + 2 * e * x + 3 * f * x * x;
  return x - g / g1;
}

// Derivatives of the hormesis term H = hormg(type, x, alpha) with respect to
// the log dose lx = log(x), given H: first and second. For type 11 (H = x)
// both are x; for any other code (H = exp(-x^-alpha))
//   H1 = alpha*x^-alpha*H,  H2 = alpha^2*x^-alpha*H*(x^-alpha - 1).
template<class Type>
Type hormg1(int type, Type x, Type H, Type alpha) {
  if (type == hormesis_linear_curve) return x;
  return alpha * pow(x, -alpha) * H;
}
template<class Type>
Type hormg2(int type, Type x, Type H, Type alpha) {
  if (type == hormesis_linear_curve) return x;
  const Type xa = pow(x, -alpha);
  return alpha * alpha * xa * H * (xa - 1);
}

// Quantities of a hormesis curve at the log dose lx shared by both hormesis
// steps: the dose x = exp(lx), the log-logistic weight
// W = 1/(1 + exp(-b*(lx - log(e)))), N = f/(d - c), the hormesis term H and
// its first derivative H1 in lx. The relative response (mean - c)/(d - c) of
// types 11 and 12 is G = W*(1 + N*H).
template<class Type>
struct hormesis_at {
  Type x, W, N, H, H1;
  hormesis_at(int type, Type c, Type d, Type b, Type e, Type f, Type alpha,
              Type lx)
    : x(exp(lx)), W(hormw(Type(b * (lx - log(e))))), N(f / (d - c)),
      H(hormg(type, x, alpha)), H1(hormg1(type, x, H, alpha)) {}
};

// Newton step in the log dose from lx towards the dose at which a hormesis
// curve reaches the shifted level p', the root of F = G - p':
//   F' = b*W*(1 - W)*(1 + N*H) + W*N*H1,  result exp(lx - F/F'), a dose.
// Type 11 uses the term x, any other code exp(-x^-alpha). With f = 0 this is
// a step on W alone, with fixed point e*(p'/(1 - p'))^(1/b).
template<class Type>
Type hormed(int type, Type p, Type c, Type d, Type b, Type e, Type f, Type s,
            Type alpha, Type lx) {
  const Type q = shifted_level(p, c, d, s);
  const hormesis_at<Type> h(type, c, d, b, e, f, alpha, lx);
  const Type F = h.W * (1 + h.N * h.H) - q;
  const Type F1 = b * h.W * (1 - h.W) * (1 + h.N * h.H) + h.W * h.N * h.H1;
  return exp(lx - F / F1);
}

// Newton step in the log dose from lx towards the peak of a hormesis curve,
// the root of G' (derivatives in lx):
//   V = b*W*(1 - W),  G' = V*(1 + N*H) + W*N*H1,
//   G'' = b*V*(1 - 2*W)*(1 + N*H) + 2*V*N*H1 + W*N*H2,
//   result lx - G'/G'', a log dose (the caller takes exp).
// Type 11 uses the term x, any other code exp(-x^-alpha); c and d enter only
// through N.
template<class Type>
Type hormpeak(int type, Type c, Type d, Type b, Type e, Type f, Type alpha,
              Type lx) {
  const hormesis_at<Type> h(type, c, d, b, e, f, alpha, lx);
  const Type H2 = hormg2(type, h.x, h.H, alpha);
  const Type V = b * h.W * (1 - h.W);
  const Type G1 = V * (1 + h.N * h.H) + h.W * h.N * h.H1;
  const Type G2 = b * V * (1 - 2 * h.W) * (1 + h.N * h.H) +
                  2 * V * h.N * h.H1 + h.W * h.N * H2;
  return lx - G1 / G2;
}

#endif
