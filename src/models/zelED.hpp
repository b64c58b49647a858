// Model "zelED": one derived quantity of a fitted curve, ADREPORTed as "ed" for
// its delta-method standard error: the dose at which the curve reaches a level
// ("target" 0 or below), the peak dose of a hormesis curve ("target" 1) or the
// mean response at that peak ("target" above 1). The objective is 0.
//
// The curve parameters are the model's parameters ("b" plus "u" on the link
// scales of "lnk"), so a fit's covariance carries over. Doses without a closed
// form come from one Newton step (curves/newton.hpp) from the log dose "s0";
// a caller feeds log("ed") back as "s0" until "ed" no longer changes, and then
// "ed" and its derivatives are those of the exact quantity.
#ifndef ZELMOD_MODEL_ZELED_HPP
#define ZELMOD_MODEL_ZELED_HPP

#include "checks.hpp"
#include "../curves/means.hpp"
#include "../curves/doses.hpp"
#include "../curves/newton.hpp"

template<class Type>
Type zelED(objective_function<Type>* obj) {
  // ---- data and parameters (parameter order b, u, r)
  ZEL_DATA_INTEGER(mod);      // curve type
  ZEL_DATA_IVECTOR(lnk);      // links of c, d, b, e, f
  ZEL_DATA_INTEGER(absolute); // 1: "q" is a curve value; else a level
  ZEL_DATA_SCALAR(q);
  ZEL_DATA_SCALAR(alpha);
  ZEL_DATA_SCALAR(smooth);
  ZEL_DATA_SCALAR(s0);        // log start dose of the Newton steps
  ZEL_DATA_INTEGER(target);
  ZEL_DATA_INTEGER(clink);    // response link, for the response at the peak
  ZEL_PARAMETER_VECTOR(b);    // curve parameters on their link scales
  ZEL_PARAMETER_VECTOR(u);    // added to "b"
  ZEL_PARAMETER(r);           // offset in the units of c and d

  check_curve_items(lnk, b, u);

  // ---- curve parameters on their natural scales
  vector<Type> eta = b + u;
  vector<Type> par = curvepars(lnk, eta, false, Type(0), false, Type(0));
  // `slope` is the curve parameter b, not the item "b"
  const Type c = par[0], d = par[1], slope = par[2], e = par[3], f = par[4];

  // ---- level p and shift s. With "absolute" 1, "q" is a curve value (no link
  // applied) and p its level, so that the shifted level is that of the value
  // q - r: types 17 and 18 take no shift and have r taken off the value
  // itself. Otherwise "q" is the level, lowered by r/(d - c) for every type
  // but 17 and 18.
  const bool noshift = mod == exppower_curve || mod == power_curve;
  Type p = q;
  if (absolute == switch_on) p = zellevel(mod, noshift ? Type(q - r) : q, c, d);
  const Type s = noshift ? Type(0) : r;

  // ---- the quantity
  Type value;
  if (target < ed_peak_dose) {
    if (mod == hormesis_linear_curve || mod == hormesis_exp_curve)
      value = hormed(mod, p, c, d, slope, e, f, s, alpha, s0);
    else if (mod == multistage_curve)
      value = msed(p, c, d, slope, e, f, s, Type(exp(s0)));
    else
      value = zeled(mod, p, c, d, slope, e, f, s, smooth);
  } else {
    // the maximum of x/(e + x + f*x^2) is at sqrt(e/f); every other code takes
    // a hormesis peak step (type 11 its term, any other code that of type 12)
    const Type peak = mod == substrate_curve
                        ? Type(sqrt(e / f))
                        : Type(exp(hormpeak(mod, c, d, slope, e, f, alpha, s0)));
    value = target == ed_peak_dose ? peak : curveat(mod, clink, peak, par, alpha, smooth);
  }

  // ---- report
  vector<Type> ed(1);
  ed[0] = value;
  ADREPORT(ed);
  return Type(0);
}

#endif
