// Residual variance functions and correlation structures of the fitting
// model, for normal (family 1) and log-normal (family 8) observations: the
// structured residual step, which scores every observation after the
// observation loop, and its two helpers.
//
// Conventions of this header:
// - The residual r_i is y_i - mu_i (family 1) or log(y_i) - log(mu_i)
//   (family 8), with SD sd_i = sigma*varfun(...) (sigma alone without a
//   variance function).
// - Without a correlation ("ctype" 0) the observations are independent
//   normal residuals. Otherwise the residuals of each cluster ("clen"
//   consecutive entries of "cord") are multivariate normal with covariance
//   sd_a*rho_ab*sd_b, rho_ab the corvalue of the pair; never an n-by-n
//   matrix. The cluster's negative log density goes, with the weight of its
//   first observation, to that observation's entry of nlli.
// - A cluster's density is formed from the Cholesky factor L of its
//   correlation matrix R (L*L' = R): with z_a = r_a/sd_a and e = L^-1*z,
//     -log density = e'e/2 + sum log sd_a + sum log L_aa + m*log(sqrt(2*pi)).
//   R depends on the parameters and on the cluster's pairwise distances,
//   which are data (positions are never parameters), so clusters laid out
//   alike share one factor, formed once per evaluation; the tape holds, per
//   observation, only the scaling and the forward solve. A large layout of
//   few clusters, whose factor would cost more on the tape than it saves,
//   takes TMB's MVNORM_t per cluster instead (see factor_on_tape).
// - Every test is plain (codes, switches, loops, the lag index and the
//   layouts, which depend on positions only) except the spherical test
//   s < 1, which is taped.
// - Simulation (plain double evaluation only) redraws the residuals, one
//   normal draw per observation in index order, or per cluster in cluster
//   order through the Cholesky factor of its covariance (sd_a*L_ab), and
//   rebuilds the responses from them.
//
//  ctype | correlation of two observations at distance d (c0 = cpar[0])
//    1   | tanh(c0)^round(d), from the lag table
//    2   | rho^d, rho = invlogit(c0)
//    3   | lo + (1 - lo)*rho, lo = cs_lower(largest cluster size)
//    4   | exp(-s), s = d/exp(c0)                       } times
//    5   | exp(-s^2)                                     } 1 - invlogit(c1)
//  other | 1 - 1.5*s + 0.5*s^3 for s < 1, else 0 (spher.) } with the nugget
#ifndef ZELMOD_RESIDUALS_HPP
#define ZELMOD_RESIDUALS_HPP

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>
#include "../curves/codes.hpp"
#include "../curves/scalar.hpp"
#include "../curves/means.hpp"
#include "checks.hpp"
#include "families.hpp"

// ---- Clusters ----------------------------------------------------------------

// Largest cluster size: the largest entry of "clen" (callers make sure it has
// one).
inline int largest_cluster(const vector<int>& clen) { return clen.maxCoeff(); }

// Lower bound of a compound-symmetry correlation for clusters of up to K
// observations: -1/(K - 1), and -1 when K < 2. The correlation matrix of a
// cluster of K is positive definite for correlations in (lo, 1).
inline double cs_lower(int K) { return K < 2 ? -1.0 : -1.0 / (K - 1); }

// Euclidean distance between positions p and q; 0 for empty ones.
template<class Type>
Type distance(const vector<Type>& p, const vector<Type>& q) {
  Type s = 0;
  for (int j = 0; j < p.size(); j++) s += (p[j] - q[j]) * (p[j] - q[j]);
  return sqrt(s);
}

// The same distance between the positions of observations i and j, rows of
// "cpos", formed in double from the data: the tape holds no distance.
template<class Type>
double pair_distance(const matrix<Type>& cpos, int i, int j) {
  double s = 0;
  for (int k = 0; k < cpos.cols(); k++) {
    const double t = asDouble(cpos(i, k)) - asDouble(cpos(j, k));
    s += t * t;
  }
  return std::sqrt(s);
}

// Integer lag of a distance: round(d), halves away from zero. Positions are
// data, so the lag is decided on the value and is the same on every replay.
template<class Type>
double lag_of(const Type& d) { return std::round(asDouble(d)); }

// Lag table of the AR(1) correlation: entry k is tanh(c0)^k (k = 0 to kmax),
// a running product, so every entry follows c0 on the tape. Other codes use
// entry 0 = 1 alone (it is never read by them).
template<class Type>
vector<Type> lagtable(int ctype, const vector<Type>& cpar, int kmax) {
  vector<Type> lags(kmax + 1);
  lags.setZero();
  lags[0] = 1;
  if (ctype == ar1_correlation && kmax >= 1) {
    Type t = 1;
    for (int k = 1; k <= kmax; k++) {
      t = t * tanh(cpar[0]);
      lags[k] = t;
    }
  }
  return lags;
}

// ---- The two helpers -----------------------------------------------------------

// SD factor of one observation under variance function `type`, at covariate v
// (the fitted mean or "vcov") and group g ("vstr"):
//   1: |v|^vpar[0], formed as exp(vpar[0]*log|v|): at v = 0 it is 0, NaN or
//      +Inf as vpar[0] is positive, 0 or negative;
//   2: exp(vpar[0]*v);
//   3: exp(vpar[g - 1]) for g >= 1, 1 for the reference group g <= 0;
//   any other code: 1.
// The vectors are taken by reference (the callers' copies are not changed).
template<class Type>
Type varfun(int type, Type v, int g, const vector<Type>& vpar) {
  switch (type) {
  case power_variance: return exp(vpar[0] * log(fabs(v)));
  case exp_variance: return exp(vpar[0] * v);
  case group_variance: return g > 0 ? Type(exp(vpar[g - 1])) : Type(1);
  default: return Type(1);
  }
}

// Correlation of two distinct observations of one cluster at distance d (see
// the table at the top): the AR(1) lag table `lags`, the correlation
// parameters cpar (c0, and the nugget c1 when `nugget` is 1) and the largest
// cluster size K of the compound symmetry. The nugget multiplies codes 4, 5
// and the spherical one only.
template<class Type>
Type corvalue_at(int type, int nugget, const vector<Type>& cpar,
                 const vector<Type>& lags, const Type& d, int K) {
  switch (type) {
  case car1_correlation:
    return exp(d * log(linkinv(logit_link, cpar[0])));  // rho^d
  case cs_correlation: {
    const Type lo = cs_lower(K);
    return lo + (1 - lo) * linkinv(logit_link, cpar[0]);
  }
  case ar1_correlation:
    return lags[int(lag_of(d))];
  default:
    break;
  }
  const Type s = d / exp(cpar[0]);  // distance in units of the range
  Type rho;
  if (type == exp_correlation) {
    rho = exp(-s);
  } else if (type == gauss_correlation) {
    rho = exp((-s) * s);
  } else {
    // Spherical: taped, so that a replay with another range selects anew;
    // a NaN s gives 0.
    const Type one(1);
    rho = if_lt(s, one, Type((1 - 1.5 * s) + ((0.5 * s) * s) * s), Type(0));
  }
  if (nugget == switch_on) rho = rho * (1 - linkinv(logit_link, cpar[1]));
  return rho;
}

// The correlation of two observations at positions p and q: corvalue_at of
// their distance.
template<class Type>
Type corvalue(int type, int nugget, const vector<Type>& cpar,
              const vector<Type>& lags, const vector<Type>& p,
              const vector<Type>& q, int K) {
  return corvalue_at(type, nugget, cpar, lags, distance(p, q), K);
}

// What the correlation of `type` reads of a distance d: the lag round(d) for
// the AR(1) correlation, nothing (0) for compound symmetry, d itself for the
// others. corvalue_at gives the same value at the key as at d, so clusters
// whose pairs have equal keys have equal correlation matrices.
inline double pair_key(int type, double d) {
  if (type == ar1_correlation) return lag_of(d);
  if (type == cs_correlation) return 0;
  return d;
}

// ---- Cluster densities ----------------------------------------------------------

// Entry (a, b), b <= a, of a lower triangle packed by rows.
inline int packed(int a, int b) { return a * (a + 1) / 2 + b; }

// The lower Cholesky factor, in place, of the m-by-m correlation matrix whose
// lower triangle L holds packed by rows (unit diagonal): on return L holds
// the factor. Returns half the log determinant of the matrix, the sum of
// log L_jj. No pivot is tested: a matrix that is not positive definite gives
// NaN or infinite entries, and so a NaN or infinite term.
template<class Type>
Type cholesky_in_place(int m, Type* L) {
  Type half_logdet = 0;
  for (int j = 0; j < m; j++) {
    Type* Lj = L + packed(j, 0);
    Type pivot = Lj[j];
    for (int k = 0; k < j; k++) pivot -= Lj[k] * Lj[k];
    Lj[j] = sqrt(pivot);
    half_logdet += log(Lj[j]);
    for (int i = j + 1; i < m; i++) {
      Type* Li = L + packed(i, 0);
      Type v = Li[j];
      for (int k = 0; k < j; k++) v -= Li[k] * Lj[k];
      Li[j] = v / Lj[j];
    }
  }
  return half_logdet;
}

// Numbers the clusters' layouts in order of first appearance: layout[g] is
// the layout of cluster g, count[l] the number of clusters of layout l. A
// layout is a cluster's size and the keys of its pairs in cluster order, so
// clusters of one layout have one correlation matrix. A key holding a NaN
// distance equals no other (a NaN compares false both ways and would match
// any key in the map): such a cluster has a layout of its own, and its term
// is what it gives alone. Data only.
template<class Type>
void cluster_layouts(int ctype, const vector<int>& cord, const vector<int>& clen,
                     const matrix<Type>& cpos, std::vector<int>& layout,
                     std::vector<int>& count) {
  std::map<std::vector<double>, int> seen;
  std::vector<double> key;
  layout.resize(clen.size());
  for (int g = 0, s = 0; g < clen.size(); s += clen[g], g++) {
    key.assign(1, clen[g]);
    bool shared = true;
    for (int a = 1; a < clen[g]; a++)
      for (int b = 0; b < a; b++) {
        key.push_back(pair_key(ctype, pair_distance(cpos, cord[s + a], cord[s + b])));
        if (std::isnan(key.back())) shared = false;
      }
    int id = int(count.size());
    if (shared) {
      auto found = seen.emplace(key, id).first;  // the earlier layout if seen
      id = found->second;
    }
    if (id == int(count.size())) count.push_back(0);
    layout[g] = id;
    count[id]++;
  }
}

// Whether the clusters of a layout of size m take its correlation factor on
// the tape (formed once, about m^3/3 operations, then a forward solve of
// about m^2 per cluster) rather than TMB's MVNORM_t per cluster (an atomic
// inverse of the covariance, about 5*m^2 tape entries per cluster). Measured
// on fits: a layout of one cluster gains up to m = 10.
inline bool factor_on_tape(int m, int clusters) { return m <= 10 * clusters; }

// ---- Data checks ----------------------------------------------------------------

// The sizes and indices the step relies on; a violation stops with an R error
// naming the item. They depend on data and parameter sizes only, so they fire
// in the first (plain double) evaluation, before any tape is recorded. Loops
// test first and build a message only for a failure.
// Returns the largest lag that the clusters read from the lag table (0 but
// for the AR(1) correlation over lags).
template<class Type>
int check_residual_items(int n, int ctype, int cnug, const vector<int>& cord,
                          const vector<int>& clen, const matrix<Type>& cpos,
                          int cmaxk, int vtype, int vfit, const vector<Type>& vcov,
                          const vector<int>& vstr, const vector<Type>& cpar,
                          const vector<Type>& vpar) {
  using std::to_string;
  // variance function
  if (vtype != no_variance) {
    require_length(vstr.size(), n, "vstr", "one group per response in \"y\"");
    if (vfit != switch_on)
      require_length(vcov.size(), n, "vcov", "one variance covariate per response in \"y\"");
    if (vtype == power_variance || vtype == exp_variance)
      require_length(vpar.size(), 1, "vpar", "the parameter of the variance function");
    if (vtype == group_variance) {
      int groups = 0;
      for (int i = 0; i < n; i++) groups = std::max(groups, vstr[i]);
      require_length(vpar.size(), groups, "vpar",
                     "one log SD factor per group 1 to the largest of \"vstr\"");
    }
  }
  if (ctype == no_correlation) return 0;
  // clusters
  require(clen.size() > 0, "clen", "is empty; a correlation structure needs at least one cluster");
  double total = 0;
  for (int g = 0; g < clen.size(); g++) {
    if (clen[g] < 1)
      fail("clen", "has entry " + to_string(clen[g]) + " at cluster " + to_string(g) +
                   "; every cluster holds at least one observation");
    total += clen[g];
  }
  if (total > cord.size())
    fail("cord", "has " + to_string(cord.size()) + " entries; the cluster sizes in \"clen\" sum to " +
                 to_string(long(total)));
  // each observation in one cluster at most, and there once; entries beyond
  // the clusters are not read but must still name observations
  std::vector<long long> seen(n, -1);
  check_distinct_indices(cord, 0, (long long) total, seen, "cord");
  for (int s = int(total); s < cord.size(); s++)
    if (cord[s] < 0 || cord[s] >= n)
      fail("cord", "has entry " + to_string(cord[s]) + " at position " + to_string(s) +
                   "; observation indices run from 0 to " + to_string(n - 1));
  if (cmaxk < 0) fail("cmaxk", "is " + to_string(cmaxk) + "; the largest lag cannot be negative");
  if (cpos.cols() > 0 && cpos.rows() < n)
    fail("cpos", "has " + to_string(cpos.rows()) + " rows; it needs one per response (" +
                 to_string(n) + ") or no columns");
  // correlation parameters: c0, and c1 where the nugget applies
  int need = 1;
  if (ctype == ar1_correlation) need = cmaxk >= 1 ? 1 : 0;
  else if (ctype != car1_correlation && ctype != cs_correlation && cnug == switch_on) need = 2;
  require_length(cpar.size(), need, "cpar",
                 need == 2 ? "the range and the nugget" : "the correlation parameter");
  // every lag of the AR(1) correlation is in the lag table
  if (ctype != ar1_correlation) return 0;
  int s = 0, top = 0;
  for (int g = 0; g < clen.size(); s += clen[g], g++)
    for (int a = 1; a < clen[g]; a++)
      for (int b = 0; b < a; b++) {
        const int ia = cord[s + a], ib = cord[s + b];
        const double d = pair_distance(cpos, ia, ib);
        if (!std::isfinite(d))
          fail("cpos", "gives observations " + to_string(ib) + " and " + to_string(ia) +
                       " of cluster " + to_string(g) + " the distance " +
                       (std::isnan(d) ? "NaN" : "Inf") +
                       "; the AR(1) correlation over lags needs finite distances");
        const double lag = lag_of(d);
        if (lag > cmaxk)
          fail("cmaxk", "is " + to_string(cmaxk) + "; observations " + to_string(ib) + " and " +
                        to_string(ia) + " of cluster " + to_string(g) + " lie at lag " +
                        to_string(lag) + " (their rounded distance in \"cpos\")");
        // the table holds lags 0 to top, top + 1 entries counted in int
        if (lag >= std::numeric_limits<int>::max())
          fail("cpos", "gives observations " + to_string(ib) + " and " + to_string(ia) +
                       " of cluster " + to_string(g) + " the lag " + to_string(long(lag)) +
                       "; the AR(1) lag table holds lags up to " +
                       to_string(std::numeric_limits<int>::max() - 1));
        top = std::max(top, int(lag));
      }
  return top;
}

// ---- The structured residual step ---------------------------------------------

// Scores the observations of an armed model (family 1 or 8 with a variance
// function or a correlation): writes each observation's term into nlli
// (zeros on entry) and, when simulating, redraws the responses y. mu holds
// the fitted means, sigma the common SD.
template<class Type>
void residual_step(int fam, vector<Type>& y, const vector<Type>& w, int ctype, int cnug,
                   const vector<int>& cord, const vector<int>& clen,
                   const matrix<Type>& cpos, int cmaxk, int vtype, int vfit,
                   const vector<Type>& vcov, const vector<int>& vstr,
                   const vector<Type>& cpar, const vector<Type>& vpar,
                   const vector<Type>& mu, Type sigma, bool simulate,
                   vector<Type>& nlli) {
  const int n = y.size();
  const bool lognormal = fam == lognormal_family;
  // the lag table ends at the largest lag read, not at "cmaxk": the entries
  // beyond it are never read, and "cmaxk" may be any bound at or above it
  const int top = check_residual_items(n, ctype, cnug, cord, clen, cpos, cmaxk, vtype,
                                       vfit, vcov, vstr, cpar, vpar);

  // Residuals and their SDs.
  vector<Type> r(n), sd(n);
  for (int i = 0; i < n; i++) {
    r[i] = lognormal ? Type(log(y[i]) - log(mu[i])) : Type(y[i] - mu[i]);
    if (vtype == no_variance) {
      sd[i] = sigma;
    } else {
      const Type v = vfit == switch_on ? mu[i] : vcov[i];
      sd[i] = varfun(vtype, v, vstr[i], vpar) * sigma;
    }
  }

  if (ctype == no_correlation) {
    // Independent residuals; the log-normal adds its Jacobian -log(y).
    for (int i = 0; i < n; i++) {
      Type l = dnorm(r[i], Type(0), sd[i], true);
      if (lognormal) l = l - log(y[i]);
      nlli[i] = weighted_term(w[i], l);
      if (simulate) r[i] = Rf_rnorm(0.0, asDouble(sd[i]));
    }
  } else {
    // One multivariate normal per cluster, through the factor of its
    // correlation matrix (formed once per layout) or through MVNORM_t.
    const vector<Type> lags = lagtable(ctype, cpar, top);
    const int K = largest_cluster(clen);
    std::vector<int> layout, count;
    cluster_layouts(ctype, cord, clen, cpos, layout, count);
    std::vector<Type> factors;                      // taped factors, packed by rows
    std::vector<long> factor_at(count.size(), -1);  // where each layout's starts
    std::vector<Type> half_logdet(count.size());    // half its log determinant
    vector<Type> e(K);  // the cluster's L^-1*z (simulation: its N(0, 1) draws)
    const Type log_sqrt_2pi = log(sqrt(2.0 * M_PI));
    for (int g = 0, s = 0; g < clen.size(); s += clen[g], g++) {
      const int m = clen[g], id = layout[g];
      // correlation of the cluster's members a and b
      auto rho = [&](int a, int b) {
        return corvalue_at(ctype, cnug, cpar, lags,
                           Type(pair_distance(cpos, cord[s + a], cord[s + b])), K);
      };
      Type term;  // -log density
      if (factor_on_tape(m, count[id])) {
        if (factor_at[id] < 0) {
          factor_at[id] = factors.size();
          factors.resize(factors.size() + packed(m, 0));
          Type* R = &factors[factor_at[id]];
          for (int a = 0; a < m; a++) {
            for (int b = 0; b < a; b++) R[packed(a, b)] = rho(a, b);
            R[packed(a, a)] = 1;
          }
          half_logdet[id] = cholesky_in_place(m, R);
        }
        const Type* L = &factors[factor_at[id]];
        // e'e/2 + sum log sd + log det(R)/2 + m*log(sqrt(2*pi))
        Type quad = 0, log_sd = 0;
        for (int a = 0; a < m; a++) {
          const int ia = cord[s + a];
          const Type* La = L + packed(a, 0);
          Type t = r[ia] / sd[ia];
          for (int b = 0; b < a; b++) t -= La[b] * e[b];
          e[a] = t / La[a];
          quad += e[a] * e[a];
          log_sd += log(sd[ia]);
        }
        term = 0.5 * quad + log_sd + half_logdet[id] + m * log_sqrt_2pi;
        if (simulate) {
          // sd*(L*z): the Cholesky factor of the covariance times N(0, 1) draws
          for (int a = 0; a < m; a++) e[a] = Rf_rnorm(0.0, 1.0);
          for (int a = 0; a < m; a++) {
            const Type* La = L + packed(a, 0);
            Type x = 0;
            for (int b = 0; b <= a; b++) x += La[b] * e[b];
            r[cord[s + a]] = sd[cord[s + a]] * x;
          }
        }
      } else {
        matrix<Type> Sigma(m, m);
        vector<Type> rg(m);
        for (int a = 0; a < m; a++) {
          const int ia = cord[s + a];
          rg[a] = r[ia];
          for (int b = 0; b <= a; b++)
            Sigma(a, b) = Sigma(b, a) = (sd[ia] * (b == a ? Type(1) : rho(a, b))) * sd[cord[s + b]];
        }
        density::MVNORM_t<Type> cluster(Sigma);
        term = cluster(rg);
        if (simulate) {
          for (int a = 0; a < m; a++) e[a] = Rf_rnorm(0.0, 1.0);
          const vector<Type> draw = cluster.sqrt_cov_scale(e.head(m));  // L*z, L*L' = Sigma
          for (int a = 0; a < m; a++) r[cord[s + a]] = draw[a];
        }
      }
      // weighted by the cluster's first observation
      const int first = cord[s];
      nlli[first] = nlli[first] + weighted_term(w[first], Type(-term));
    }
    // Every log-normal observation's Jacobian, with its own weight.
    if (lognormal)
      for (int i = 0; i < n; i++) nlli[i] = nlli[i] + weighted_term(w[i], Type(-log(y[i])));
  }

  // Simulated responses from the (redrawn) residuals; an observation that no
  // cluster names keeps its data residual.
  if (simulate)
    for (int i = 0; i < n; i++) y[i] = lognormal ? Type(exp(r[i]) * mu[i]) : Type(r[i] + mu[i]);
}

#endif
