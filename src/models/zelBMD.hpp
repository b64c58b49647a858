// Model "zelBMD": the benchmark dose (BMD) of a curve, ADREPORTed as "bmd" for
// its delta-method standard error: the dose at which the mean response reaches
// the target that a benchmark response definition sets from the mean at dose
// 0 (the background). The objective is 0.
//
// Two variants, chosen by the quadrature weights "wq":
//   conditional ("wq" empty): the curve at "b" + "u"; the dose from the
//     closed-form inverse of the curve, or one Newton step from the dose "x0"
//     for the cubic multistage curve;
//   marginal: the response-scale mean averaged over correlated random effects
//     by the quadrature rule of nodes "E" and weights "wq"; the dose from one
//     Newton step from "x0" on that averaged mean, its slope a central
//     difference with step 1e-5*x0.
// A caller feeds "bmd" back as "x0" until it no longer changes; then "bmd" is
// the BMD and its derivatives are those of the BMD (the marginal slope being
// the central difference). "x0" is data, a constant of the tapes.
//
// The random effects: "tnp" gives the sizes of their blocks, "theta" each
// block's variance parameters in the layout of re_term.hpp, "A" maps them to
// the curve parameters (row j to parameter j: c, d, b, e, f). Every test here
// is plain, on data, but the one that keeps the marginal slope of equal means
// at exactly 0.
#ifndef ZELMOD_MODEL_ZELBMD_HPP
#define ZELMOD_MODEL_ZELBMD_HPP

#include <string>
#include "checks.hpp"
#include "re_term.hpp"
#include "../curves/means.hpp"
#include "../curves/doses.hpp"
#include "../curves/newton.hpp"
#include "../curves/bmr.hpp"

// Quadrature mean at dose x: the sum over the K = size of wq nodes of
// wq[k] times the response-scale mean of the curve whose link-scale
// parameters are bu[j] + W(j, k), j = 0 to 4. The weights are not
// normalised; no nodes give 0.
template<class Type>
Type margmean(int type, const vector<int>& lnk, int clink, Type x, const vector<Type>& bu,
              const matrix<Type>& W, const vector<Type>& wq, Type alpha, Type smooth) {
  Type sum = 0;
  vector<Type> eta(5);
  for (int k = 0; k < wq.size(); k++) {
    for (int j = 0; j < 5; j++) eta[j] = bu[j] + W(j, k);
    const vector<Type> par = curvepars(lnk, eta, false, Type(0), false, Type(0));
    sum += wq[k] * curveat(type, clink, x, par, alpha, smooth);
  }
  return sum;
}

// N-by-N factor L of the covariance of the random effects: block diagonal in
// the blocks of tnp, each block diag(s)*chol(Rc), the lower Cholesky factor
// of the covariance diag(s)*Rc*diag(s) that a random-effect term of the
// fitting model gives one level's effects. Row i of a block is row i of the
// unit lower-triangular U scaled by s_i over its norm (at least 1, from the 1
// on the diagonal). Effects past the sum of tnp keep zero rows and columns.
template<class Type>
matrix<Type> re_factor(const vector<int>& tnp, const vector<Type>& theta, int N) {
  matrix<Type> L(N, N);
  L.setZero();
  int pos = 0, off = 0;
  for (int k = 0; k < tnp.size(); k++) {
    const int m = tnp[k];
    matrix<Type> U(m, m);
    U.setIdentity();
    for (int i = 1; i < m; i++)
      for (int l = 0; l < i; l++) U(i, l) = theta[off + m + i * (i - 1) / 2 + l];
    for (int i = 0; i < m; i++) {
      Type ss = 0;
      for (int l = 0; l <= i; l++) ss += U(i, l) * U(i, l);
      const Type norm = sqrt(ss);
      const Type s = exp(theta[off + i]);
      for (int l = 0; l <= i; l++) L(pos + i, pos + l) = U(i, l) * s / norm;
    }
    pos += m;
    off += re_theta_size(m);
  }
  return L;
}

// Sizes that the marginal variant relies on: "A" of at least five rows and
// N columns (one per random effect), blocks "tnp" of 0 or more effects summing
// to at most N, their "theta", and nodes "E" of N rows and a column per weight.
template<class Type>
void check_marginal(const matrix<Type>& A, const matrix<Type>& E, const vector<int>& tnp,
                    const vector<Type>& theta, int K) {
  const int N = A.cols();
  require(A.rows() >= 5, "A",
          "has " + std::to_string(A.rows()) +
          " rows; it needs at least 5 (one per curve parameter c, d, b, e, f)");
  long long effects = 0;
  for (int k = 0; k < tnp.size(); k++) {
    require(tnp[k] >= 0, "tnp", "is negative for block " + std::to_string(k + 1));
    effects += tnp[k];
  }
  require(effects <= N, "tnp",
          "sums to " + std::to_string(effects) + "; it must not exceed the " +
          std::to_string(N) + " columns of \"A\" (one per random effect)");
  check_re_theta(tnp, theta.size());
  require(E.rows() == N, "E",
          "has " + std::to_string(E.rows()) + " rows; it needs one per random effect (the " +
          std::to_string(N) + " columns of \"A\")");
  require(E.cols() >= K, "E",
          "has " + std::to_string(E.cols()) + " columns; it needs one per weight of \"wq\" (" +
          std::to_string(K) + ")");
}

template<class Type>
Type zelBMD(objective_function<Type>* obj) {
  // ---- data and parameters ("wq" first in the parameter order if it is a
  // parameter, then b, u, theta, log_sigma)
  ZEL_DATA_INTEGER(mod);     // curve type
  ZEL_DATA_IVECTOR(lnk);     // links of c, d, b, e, f
  ZEL_DATA_INTEGER(clink);   // response link
  ZEL_DATA_SCALAR(alpha);
  ZEL_DATA_SCALAR(smooth);
  ZEL_DATA_INTEGER(def);     // benchmark response definition
  ZEL_DATA_SCALAR(bmr);      // its size
  ZEL_DATA_INTEGER(inc);     // its direction
  ZEL_DATA_SCALAR(sfac);     // factor on exp(log_sigma)
  ZEL_DATA_SCALAR(x0);       // start dose of the Newton step
  ZEL_DATA_IVECTOR(tnp);     // block sizes of the random effects
  ZEL_DATA_MATRIX(A);        // random effects to curve parameters
  ZEL_DATA_MATRIX(E);        // quadrature nodes, one column per node
  ZEL_DATA_VECTOR(wq);       // quadrature weights; empty: conditional BMD
  ZEL_PARAMETER_VECTOR(b);   // curve parameters on their link scales
  ZEL_PARAMETER_VECTOR(u);   // added to "b"
  ZEL_PARAMETER_VECTOR(theta);
  ZEL_PARAMETER(log_sigma);

  check_curve_items(lnk, b, u);
  const vector<Type> bu = b + u;
  const Type sigma = exp(log_sigma) * sfac;

  Type value;
  if (wq.size() > 0) {
    // ---- marginal: one Newton step on the quadrature mean m(x)
    check_marginal(A, E, tnp, theta, wq.size());
    const matrix<Type> AL = A * re_factor(tnp, theta, A.cols());
    const matrix<Type> W = AL * E;
    const Type m0 = margmean(mod, lnk, clink, Type(0), bu, W, wq, alpha, smooth);
    const Type t = bmdtarget(def, bmr, inc, m0, sigma);
    const Type h = 1e-5 * x0;
    const Type g = margmean(mod, lnk, clink, x0, bu, W, wq, alpha, smooth) - t;
    const Type up = margmean(mod, lnk, clink, Type(x0 + h), bu, W, wq, alpha, smooth);
    const Type down = margmean(mod, lnk, clink, Type(x0 - h), bu, W, wq, alpha, smooth);
    // Equal means give a slope of exactly 0 (an infinite step; NaN at h = 0).
    // The taped test keeps it so on the optimised tape: there CppAD's
    // optimiser folds both sums and their difference into one cumulative sum,
    // whose rounding leaves about 1e-17 in place of 0 and a huge finite step.
    const Type rise = if_eq(up, down, Type(0), Type(up - down));
    const Type slope = rise / (2 * h);
    value = x0 - g / slope;
  } else {
    // ---- conditional: the level of the target, then its dose
    const vector<Type> par = curvepars(lnk, bu, false, Type(0), false, Type(0));
    const Type c = par[0], d = par[1], slope = par[2], e = par[3], f = par[4];
    const Type mu0 = curveat(mod, clink, Type(0), par, alpha, smooth);
    const Type t = bmdtarget(def, bmr, inc, mu0, sigma);
    const Type p = zellevel(mod, linkfwd(clink, t), c, d);
    if (mod == multistage_curve)
      value = msed(p, c, d, slope, e, f, Type(0), x0);
    else
      value = zeled(mod, p, c, d, slope, e, f, Type(0), smooth);
  }

  // ---- report
  vector<Type> bmd(1);
  bmd[0] = value;
  ADREPORT(bmd);
  return Type(0);
}

#endif
