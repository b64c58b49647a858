// Test-only TMB model (not part of the package): evaluates one function of the
// curve library or of the model helpers, named by the data item "fn", at the
// parameter vector "a", with the integer codes "code", and returns its value
// as the objective, so that obj$fn, obj$gr and obj$he reach the function in
// every scalar type.
#include <TMB.hpp>
#include "curves/means.hpp"
#include "curves/doses.hpp"
#include "curves/bmr.hpp"
#include "curves/newton.hpp"
#include "models/families.hpp"
#include "models/bmd.hpp"
#include "models/residuals.hpp"
#include "models/priors.hpp"

template<class Type>
Type objective_function<Type>::operator() () {
  DATA_STRING(fn);
  DATA_IVECTOR(code);
  PARAMETER_VECTOR(a);
  if (fn == "zelmean") return zelmean(code[0], a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
  if (fn == "hormg") return hormg(code[0], a[0], a[1]);
  if (fn == "linkfwd") return linkfwd(code[0], a[0]);
  if (fn == "linkinv") return linkinv(code[0], a[0]);
  if (fn == "curvepars") {
    // code: five links, then setB and setE; a: five link-scale values, bval, eval
    vector<Type> par = curvepars(code, a, code[5] == 1, a[5], code[6] == 1, a[6]);
    REPORT(par);
    ADREPORT(par);
    return par.sum();
  }
  if (fn == "curveat") {
    // code: type, response link; a: dose, c, d, b, e, f, alpha, smooth
    vector<Type> par = a.segment(1, 5);
    return curveat(code[0], code[1], a[0], par, a[6], a[7]);
  }
  // Doses, benchmark targets and Newton steps. a holds the scalar arguments
  // in the functions' order; code the integer codes.
  if (fn == "zeled") return zeled(code[0], a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
  if (fn == "zellevel") return zellevel(code[0], a[0], a[1], a[2]);
  if (fn == "bmdtarget") return bmdtarget(code[0], a[0], code[1], a[1], a[2]);
  if (fn == "msed") return msed(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
  if (fn == "hormed") return hormed(code[0], a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
  if (fn == "hormpeak") return hormpeak(code[0], a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
  // Observation families (models/families.hpp). code[0] is the family (or
  // give_log); code[1] = 1 turns a[0] into a constant of the tape, as a
  // response from the data list is.
  Type a0 = code.size() > 1 && code[1] == 1 ? Type(asDouble(a[0])) : a[0];
  if (fn == "loglik") return loglik(code[0], a0, a[1], a[2], a[3]);
  if (fn == "dnbinom_logit") return dnbinom_logit(a0, a[1], a[2], code[0]);
  if (fn == "unitclamp") return unitclamp(a[0]);
  if (fn == "inunit") return inunit(a[0], a[1]);
  // Benchmark-dose parametrisation (models/bmd.hpp). bmdb4: code = (type,
  // kind, definition, direction, response link), a = (bmd, c, d, b, f, bmr,
  // sd, smooth). bmdqe: code = (definition, direction, response link),
  // a = (bmd, c, d, v, bmr, sd, scale); reports (b, e) and returns b + e.
  if (fn == "bmdb4")
    return bmdb4(code[0], code[1], a[0], a[1], a[2], a[3], a[4], code[2], a[5], code[3],
                 a[6], a[7], code[4]);
  if (fn == "bmdqe") {
    vector<Type> be = bmdqe(a[0], a[1], a[2], a[3], code[0], a[4], code[1], a[5], code[2], a[6]);
    REPORT(be);
    return be.sum();
  }
  // Residual structures and priors (models/residuals.hpp, models/priors.hpp).
  // varfun: code (type, group), a (v, vpar...). corvalue: code (type, nugget,
  // K, coordinates per position, cmaxk), a (c0, c1, p, q); the lag table is
  // built from c0 as the model builds it. lpdfprior: code type, a (x, h...).
  if (fn == "varfun") return varfun(code[0], a[0], code[1], vector<Type>(a.tail(a.size() - 1)));
  if (fn == "corvalue") {
    const int k = code[3];
    vector<Type> cpar = a.head(2), p = a.segment(2, k), q = a.segment(2 + k, k);
    return corvalue(code[0], code[1], cpar, lagtable(code[0], cpar, code[4]), p, q, code[2]);
  }
  if (fn == "lpdfprior") return lpdfprior(code[0], a[0], vector<Type>(a.tail(a.size() - 1)));
  Rf_error("probe: unknown function");
  return 0;
}
