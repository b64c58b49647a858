// Priors of the fitting model: each prior names one parameter value v, maps
// it through a transform and an optional second transform onto the scale u of
// its density, adds the log-Jacobian j of each, and contributes
//   -((j + lpdfprior(type, u, h)) - h4)
// to the total negative log prior "nlprior", h the prior's row of "prhyp"
// (h0 to h3 the hyperparameters, h4 a constant).
//
// Tests on the codes are plain; the support tests of the log-normal and the
// beta densities are taped, so that a replay outside the support gives -Inf
// (and nlprior +Inf) and a replay inside it the density.
//
//  code | target (prwhat) | transform (prtrans), j       | post (prpost), added to j
//   0   | b1..b5 in turn  |                              |
//   1   | theta           | v, 0                         |
//   2   | log_sigma       | exp(v), v                    | -u, nothing
//   3   | cpar            | invlogit(v), log u(1 - u)    | exp(u), u
//   4   | vpar (other)    | pnorm(v), log phi(v)         | pnorm(u), log phi(u)
//   5   |                 | tanh(v), log(1 - u^2)        | invlogit(u), log p(1 - p)
//   6   |                 | lo + (1 - lo)p, p = invlogit(v), log (1 - lo)p(1 - p)
// Other transform and post codes leave u and j as they are. lo is the
// compound-symmetry lower bound of the largest cluster size in "clen".
//
//  type | density of x (hyperparameters h)
//   1   | normal, mean h0, SD h1
//   2   | t location-scale: location h0, scale h1, h2 degrees of freedom
//   3   | log-normal: log x normal with mean h0, SD h1; -Inf for x <= 0
//   4   | beta with shapes h2, h3 on the interval [h0, h1]; -Inf outside (h0, h1)
//   5   | half-normal, scale h0 (mirrored: no test on the sign of x)
//   6   | half-t, scale h0, h1 degrees of freedom (mirrored)
//  other| log-density 0
#ifndef ZELMOD_PRIORS_HPP
#define ZELMOD_PRIORS_HPP

#include <cmath>
#include <string>
#include "../curves/codes.hpp"
#include "../curves/scalar.hpp"
#include "../curves/means.hpp"
#include "checks.hpp"
#include "families.hpp"
#include "residuals.hpp"

// Log prior density of x under prior `type` with hyperparameters h (see the
// table at the top). Outside the support of types 3 and 4 the density is
// evaluated at a harmless substitute (x = 1; z = 0.5) and -Inf selected.
template<class Type>
Type lpdfprior(int type, Type x, vector<Type> h) {
  const Type ninf(-INFINITY), zero(0), one(1), half(0.5), log2(M_LN2);
  switch (type) {
  case normal_prior:
    return dnorm(x, h[0], h[1], true);
  case t_prior:
    return dt(Type((x - h[0]) / h[1]), h[2], true) - log(h[1]);
  case lognormal_prior: {
    const Type xs = if_gt(x, zero, x, one);
    const Type logx = log(xs);
    return if_gt(x, zero, Type(dnorm(logx, h[0], h[1], true) - logx), ninf);
  }
  case beta_prior: {
    const Type z = (x - h[0]) / (h[1] - h[0]);  // position in the interval
    Type valid = if_lt(z, one, one, zero);
    valid = if_gt(z, zero, valid, zero);
    const Type zs = if_gt(valid, half, z, half);
    const Type value = ((h[2] - 1) * log(zs) + (h[3] - 1) * log(1 - zs)) -
                       log_gamma(h[2]) - log_gamma(h[3]) +
                       log_gamma(Type(h[2] + h[3])) - log(h[1] - h[0]);
    return if_gt(valid, half, value, ninf);
  }
  case halfnormal_prior:
    return dnorm(x, zero, h[0], true) + log2;
  case halft_prior:
    return (dt(Type(x / h[0]), h[1], true) + log2) - log(h[0]);
  default:
    return zero;
  }
}

// Number of values of a prior target, -1 for the scalar log_sigma (no index).
inline int prior_target_size(int target, int coefs, int thetas, int cpars, int vpars) {
  switch (target) {
  case coef_target: return coefs;
  case theta_target: return thetas;
  case sigma_target: return -1;
  case cpar_target: return cpars;
  default: return vpars;
  }
}

// Name of a prior target, for messages.
inline const char* prior_target_name(int target) {
  switch (target) {
  case coef_target: return "b1 to b5";
  case theta_target: return "theta";
  case cpar_target: return "cpar";
  default: return "vpar";
  }
}

// The sizes and indices the prior passage relies on (data and parameter
// sizes only, so a violation stops the first, plain double evaluation).
template<class Type>
void check_prior_items(const vector<int>& prwhat, const vector<int>& pridx,
                       const vector<int>& prtrans, const vector<int>& prtype,
                       const vector<int>& prpost, const matrix<Type>& prhyp,
                       const vector<int>& clen, int coefs, int thetas, int cpars,
                       int vpars) {
  using std::to_string;
  const int K = prwhat.size();
  require_length(pridx.size(), K, "pridx", "one index per prior in \"prwhat\"");
  require_length(prtrans.size(), K, "prtrans", "one transform per prior in \"prwhat\"");
  require_length(prtype.size(), K, "prtype", "one density per prior in \"prwhat\"");
  require_length(prpost.size(), K, "prpost", "one post-transform per prior in \"prwhat\"");
  require(prhyp.rows() >= K, "prhyp",
          "has " + to_string(prhyp.rows()) + " rows; it needs one per prior in \"prwhat\" (" +
          to_string(K) + ")");
  require(K == 0 || prhyp.cols() >= 5, "prhyp",
          "has " + to_string(prhyp.cols()) +
          " columns; it needs at least 5 (four hyperparameters and a constant)");
  for (int k = 0; k < K; k++) {
    const int size = prior_target_size(prwhat[k], coefs, thetas, cpars, vpars);
    if (size >= 0)
      require(pridx[k] >= 0 && pridx[k] < size, "pridx",
              "has entry " + to_string(pridx[k]) + " for prior " + to_string(k) +
              "; its target " + prior_target_name(prwhat[k]) + " has " + to_string(size) +
              " values (indices from 0)");
    if (prtrans[k] == cs_transform)
      require(clen.size() > 0, "clen",
              "is empty; prior transform 6 takes its bound from the largest cluster size");
  }
}

// The total negative log prior "nlprior" of the parameters (see the top).
template<class Type>
Type priors(const vector<int>& prwhat, const vector<int>& pridx,
            const vector<int>& prtrans, const vector<int>& prtype,
            const vector<int>& prpost, const matrix<Type>& prhyp,
            const vector<int>& clen, const vector<Type>& b1, const vector<Type>& b2,
            const vector<Type>& b3, const vector<Type>& b4, const vector<Type>& b5,
            const vector<Type>& theta, Type log_sigma, const vector<Type>& cpar,
            const vector<Type>& vpar) {
  const int K = prwhat.size();
  Type nlprior = 0;
  if (K == 0) return nlprior;
  // the fixed effects one after another
  vector<Type> b(b1.size() + b2.size() + b3.size() + b4.size() + b5.size());
  int at = 0;
  for (const vector<Type>* bj : {&b1, &b2, &b3, &b4, &b5})
    for (int i = 0; i < bj->size(); i++) b[at++] = (*bj)[i];
  check_prior_items(prwhat, pridx, prtrans, prtype, prpost, prhyp, clen, int(b.size()),
                    int(theta.size()), int(cpar.size()), int(vpar.size()));

  for (int k = 0; k < K; k++) {
    // the named value
    Type v;
    switch (prwhat[k]) {
    case coef_target: v = b[pridx[k]]; break;
    case theta_target: v = theta[pridx[k]]; break;
    case sigma_target: v = log_sigma; break;
    case cpar_target: v = cpar[pridx[k]]; break;
    default: v = vpar[pridx[k]]; break;
    }
    // transform, with its log-Jacobian
    Type u = linkinv(prtrans[k], v), j = 0;
    switch (prtrans[k]) {
    case exp_transform: j = v; break;
    case logit_transform: j = log(u) + log(1 - u); break;
    case probit_transform: j = dnorm(v, Type(0), Type(1), true); break;
    case tanh_transform:
      u = tanh(v);
      j = log(1 - u * u);
      break;
    case cs_transform: {
      // a compound-symmetry correlation in (lo, 1)
      const double lo = cs_lower(largest_cluster(clen));
      const Type p = linkinv(logit_link, v);
      u = lo + (1 - lo) * p;
      j = (Type(log(1 - lo)) + log(p)) + log(1 - p);
      break;
    }
    default: break;
    }
    // second transform
    switch (prpost[k]) {
    case negate_post: u = -u; break;
    case exp_post:
      j = j + u;
      u = linkinv(log_link, u);
      break;
    case probit_post:
      j = j + dnorm(u, Type(0), Type(1), true);
      u = linkinv(probit_link, u);
      break;
    case logit_post:
      j = j + (-logspace_add(Type(0), Type(-u)) - logspace_add(Type(0), u));
      u = linkinv(logit_link, u);
      break;
    default: break;
    }
    const vector<Type> h = prhyp.row(k);
    const Type lp = lpdfprior(prtype[k], u, h);
    nlprior = nlprior - ((j + lp) - prhyp(k, 4));
  }
  return nlprior;
}

#endif
