// Model "Zelmod", the fitting model: the negative log-likelihood of the
// responses "y", whose means follow a dose-response curve whose five curve
// parameters c, d, b, e, f are built per observation from fixed effects (and
// random effects) on their link scales, plus the negative log densities of
// priors and random effects.
//
// The model is one frame of twelve steps, in this order in every evaluation:
//   1 items and sizes          5 fixed effects           9 scores
//   2 priors                   6 benchmark-dose param.  10 event-time simulation
//   3 objective start, P       7 observation loop       11 report of "y"
//   4 random-effect terms      8 structured residuals   12 result
// Every test of the frame (codes, switches, loop bounds) is plain, so a tape
// records only the path that each observation takes. Only the double
// evaluation reports (REPORT) and simulates; ADREPORT runs in every type.
// Each feature step calls the header of its own feature.
#ifndef ZELMOD_MODEL_ZELMOD_HPP
#define ZELMOD_MODEL_ZELMOD_HPP

#include <string>
#include "../curves/codes.hpp"
#include "../curves/means.hpp"
#include "checks.hpp"
#include "families.hpp"
#include "eventtime.hpp"
#include "bmd.hpp"
#include "random_effects.hpp"
#include "priors.hpp"
#include "residuals.hpp"

// A fixed-effect design: at least n rows, one column per coefficient.
template<class Type>
void check_design(const matrix<Type>& X, const vector<Type>& b, int n,
                  const char* xname, const char* bname) {
  require(X.rows() >= n, xname,
          "has " + std::to_string(X.rows()) + " rows; it needs one per response (" +
          std::to_string(n) + ")");
  require(X.cols() == b.size(), xname,
          "has " + std::to_string(X.cols()) + " columns but parameter \"" + bname +
          "\" has " + std::to_string(b.size()) + " entries; they must agree");
}

// The fixed-effect linear predictor X*b over the first n rows; a design
// without columns gives zeros.
template<class Type>
vector<Type> linpred(const matrix<Type>& X, const vector<Type>& b, int n) {
  vector<Type> eta(n);
  eta.setZero();
  if (n > 0 && X.cols() > 0) eta = (X.topRows(n) * b.matrix()).array();
  return eta;
}

template<class Type>
Type Zelmod(objective_function<Type>* obj) {
  // ---- 1. Items, in their fixed order (TMB's parameter order) --------------
  ZEL_DATA_INTEGER(fam);
  ZEL_DATA_INTEGER(mod);
  ZEL_DATA_IVECTOR(lnk);
  ZEL_DATA_INTEGER(clink);
  ZEL_DATA_SCALAR(alpha);
  ZEL_DATA_SCALAR(smooth);
  // random-effect terms
  ZEL_DATA_IVECTOR(tnp);
  ZEL_DATA_IVECTOR(tnl);
  ZEL_DATA_IVECTOR(tpar);
  ZEL_DATA_IVECTOR(tzb);
  ZEL_DATA_INTEGER(simre);
  // observations (the four may stand in the parameter list instead)
  ZEL_DATA_VECTOR(y);
  ZEL_DATA_VECTOR(x);
  ZEL_DATA_VECTOR(w);
  ZEL_DATA_VECTOR(bn);
  // designs
  ZEL_DATA_MATRIX(X1);
  ZEL_DATA_MATRIX(X2);
  ZEL_DATA_MATRIX(X3);
  ZEL_DATA_MATRIX(X4);
  ZEL_DATA_MATRIX(X5);
  ZEL_DATA_SPARSE_MATRIX(Z);
  // benchmark-dose parametrisation
  ZEL_DATA_INTEGER(bmdpar);
  ZEL_DATA_INTEGER(b4role);
  ZEL_DATA_INTEGER(bdef);
  ZEL_DATA_SCALAR(bbmr);
  ZEL_DATA_INTEGER(binc);
  ZEL_DATA_INTEGER(b4pos);
  ZEL_DATA_SCALAR(bdmax);
  // priors
  ZEL_DATA_IVECTOR(prwhat);
  ZEL_DATA_IVECTOR(pridx);
  ZEL_DATA_IVECTOR(prtrans);
  ZEL_DATA_IVECTOR(prtype);
  ZEL_DATA_IVECTOR(prpost);
  ZEL_DATA_MATRIX(prhyp);
  // residual correlation and variance
  ZEL_DATA_INTEGER(ctype);
  ZEL_DATA_INTEGER(cnug);
  ZEL_DATA_IVECTOR(cord);
  ZEL_DATA_IVECTOR(clen);
  ZEL_DATA_MATRIX(cpos);
  ZEL_DATA_INTEGER(cmaxk);
  ZEL_DATA_INTEGER(vtype);
  ZEL_DATA_INTEGER(vfit);
  ZEL_DATA_VECTOR(vcov);
  ZEL_DATA_IVECTOR(vstr);
  // event-time intervals
  ZEL_DATA_VECTOR(xe);
  ZEL_DATA_IVECTOR(xinf);
  ZEL_DATA_IVECTOR(eord);
  ZEL_DATA_IVECTOR(elen);
  ZEL_DATA_INTEGER(scores);
  // parameters
  ZEL_PARAMETER_VECTOR(b1);
  ZEL_PARAMETER_VECTOR(b2);
  ZEL_PARAMETER_VECTOR(b3);
  ZEL_PARAMETER_VECTOR(b4);
  ZEL_PARAMETER_VECTOR(b5);
  ZEL_PARAMETER_VECTOR(u);
  ZEL_PARAMETER_VECTOR(theta);
  ZEL_PARAMETER(log_sigma);
  ZEL_PARAMETER_VECTOR(cpar);
  ZEL_PARAMETER_VECTOR(vpar);

  const int n = y.size();
  const Type sigma = exp(log_sigma);
  const bool simulate = isDouble<Type>::value && obj->do_simulate;
  // Normal and log-normal observations with a residual variance function or
  // correlation go to the structured residual step (8) instead of the loop.
  const bool armed = (fam == normal_family || fam == lognormal_family) &&
                     (ctype > 0 || vtype > 0);
  const bool independent = fam != eventtime_family && !armed;

  // Sizes indexed below. They depend on data only, so a violation stops the
  // first (plain double) evaluation, before any tape is recorded.
  check_links(lnk);
  require_length(x.size(), n, "x", "one dose per response in \"y\"");
  require_length(w.size(), n, "w", "one weight per response in \"y\"");
  if (independent)
    require_length(bn.size(), n, "bn", "one number of trials per response in \"y\"");
  check_design(X1, b1, n, "X1", "b1");
  check_design(X2, b2, n, "X2", "b2");
  check_design(X3, b3, n, "X3", "b3");
  check_design(X4, b4, n, "X4", "b4");
  check_design(X5, b5, n, "X5", "b5");
  if (fam == eventtime_family) check_eventtime(xe.size(), xinf, eord, elen, n);
  if (bmdpar == switch_on) check_bmdpars(b4role, b1, b2, b3, b4, b5);

  vector<Type> nlli(n);
  nlli.setZero();

  // ---- 2. Priors -----------------------------------------------------------
  Type nlprior = priors(prwhat, pridx, prtrans, prtype, prpost, prhyp, clen,
                        b1, b2, b3, b4, b5, theta, log_sigma, cpar, vpar);
  REPORT(nlprior);

  // ---- 3. Objective outside the observations; random contributions P -------
  matrix<Type> P(n, 5);  // random-effect part of each link-scale curve parameter
  P.setZero();
  Type nll = nlprior;

  // ---- 4. Random-effect terms (add to nll and P; ADREPORT "corr") ----------
  vector<Type> corr = re_terms(tnp, tnl, tpar, tzb, simre, Z, u, theta, n, nll, P, simulate);
  if (tnp.size() > 0) ADREPORT(corr);

  // ---- 5. Fixed effects ----------------------------------------------------
  vector<Type> eta1 = linpred(X1, b1, n);
  vector<Type> eta2 = linpred(X2, b2, n);
  vector<Type> eta3 = linpred(X3, b3, n);
  vector<Type> eta4 = linpred(X4, b4, n);
  vector<Type> eta5 = linpred(X5, b5, n);

  // ---- 6. Benchmark-dose parametrisation (b and e derived from the BMD) ----
  const bool setE = bmdpar == switch_on;
  const bool setB = setE && b4role == bmd_quadratic_kind;
  Type f3bmd = 0, f4bmd = 0;
  if (setE) {
    vector<Type> be = bmdpars(mod, b4role, lnk, clink, smooth, b1, b2, b3, b4, b5,
                              bdef, bbmr, binc, sigma, bdmax);
    f3bmd = be[0];
    f4bmd = be[1];
    if (setB) REPORT(f3bmd);
    REPORT(f4bmd);
  }

  // ---- 7. Observation loop -------------------------------------------------
  vector<Type> mu(n);
  vector<Type> diff(fam == eventtime_family ? n : 0);  // interval probabilities
  vector<Type> row(5);
  for (int i = 0; i < n; i++) {
    row << eta1[i] + P(i, 0), eta2[i] + P(i, 1), eta3[i] + P(i, 2),
           eta4[i] + P(i, 3), eta5[i] + P(i, 4);
    vector<Type> par = curvepars(lnk, row, setB, f3bmd, setE, f4bmd);
    mu[i] = curveat(mod, clink, x[i], par, alpha, smooth);
    // Route the observation. An event-time interval ("fam" 9) scores its
    // count (none when y <= 0, NaN for a NaN count; redrawn at step 10); an
    // armed model leaves its observations to step 8; all others are scored
    // by their family (and redrawn when simulating).
    if (fam == eventtime_family) {
      diff[i] = interval_prob(mod, clink, xe[i], xinf[i], mu[i], par, alpha, smooth);
      if (!(y[i] <= 0)) nlli[i] = interval_term(y[i], w[i], diff[i]);
    } else if (independent) {
      nlli[i] = weighted_term(w[i], loglik(fam, y[i], mu[i], bn[i], sigma));
      if (simulate) y[i] = simobs(fam, mu[i], bn[i], sigma);
    }
  }

  // ---- 8. Structured residuals (variance function, correlation): the terms
  // of all observations of an armed model, and their draws ------------------
  if (armed)
    residual_step(fam, y, w, ctype, cnug, cord, clen, cpos, cmaxk, vtype, vfit, vcov,
                  vstr, cpar, vpar, mu, sigma, simulate, nlli);

  // ---- 9. Scores -----------------------------------------------------------
  Type obs = 0;
  for (int i = 0; i < n; i++) obs += nlli[i];
  if (scores == switch_on) ADREPORT(nlli);

  // ---- 10. Event-time simulation ------------------------------------------
  if (simulate && fam == eventtime_family) simeventtime(y, diff, eord, elen);

  // ---- 11. Report of the simulated responses -------------------------------
  if (simulate) REPORT(y);

  // ---- 12. Result (+Inf under "b4pos" where the derived e is negative) ------
  if (setE && b4pos == switch_on) return b4pos_result(f4bmd, Type(obs + nll));
  return obs + nll;
}

#endif
