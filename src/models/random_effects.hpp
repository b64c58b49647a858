// Random-effect terms of the fitting model: step 4 of its frame.
//
// Term k has np = tnp[k] correlated effects and nl = tnl[k] independent levels.
// Effects are numbered term after term ("tpar" and "tzb" hold one entry per
// effect); "u" holds each term's block of np*nl values with the level running
// fastest (effect i at level l of term k is u[uoff + i*nl + l]); "theta" holds
// each term's block in the layout of re_term.hpp. The effects of one level are
// N(0, diag(sd)*R*diag(sd)) with sd = exp(log standard deviations) and R the
// correlation matrix of the term's correlation parameters.
//
// The step adds each level's negative log density to the objective, adds
// every effect's contribution through its nl columns of the design "Z" to the
// link-scale curve parameter it enters (a column of P), and returns the terms'
// correlation matrices for the ADREPORT item "corr". Every test here is plain:
// the tapes record the arithmetic of "u" and "theta" only.
#ifndef ZELMOD_RANDOM_EFFECTS_HPP
#define ZELMOD_RANDOM_EFFECTS_HPP

#include <string>
#include "checks.hpp"
#include "re_term.hpp"

// The sizes and indices that the step relies on, checked before it reads any
// of them. n is the number of observations; Z is z_rows by z_cols.
inline void check_re_terms(const vector<int>& tnp, const vector<int>& tnl,
                           const vector<int>& tpar, const vector<int>& tzb,
                           long long u_size, long long theta_size,
                           long long z_rows, long long z_cols, int n) {
  require_length(tnl.size(), tnp.size(), "tnl", "one number of levels per term of \"tnp\"");
  long long effects = 0, values = 0;
  for (int k = 0; k < tnp.size(); k++) {
    const std::string term = "term " + std::to_string(k + 1);
    require(tnp[k] >= 0, "tnp", "is negative for " + term);
    require(tnl[k] >= 0, "tnl", "is negative for " + term);
    require(tnp[k] > 0 || tnl[k] == 0, "tnp",
            "is 0 for " + term + ", which has levels; a term has at least one effect "
            "and one level, or neither");
    require(tnl[k] > 0 || tnp[k] == 0, "tnl",
            "is 0 for " + term + ", which has effects; a term has at least one effect "
            "and one level, or neither");
    effects += tnp[k];
    values += (long long) tnp[k] * tnl[k];
  }
  require_length(tpar.size(), effects, "tpar", "one curve parameter per effect of \"tnp\"");
  require_length(tzb.size(), effects, "tzb", "one first column of \"Z\" per effect of \"tnp\"");
  require_length(u_size, values, "u", "one value per effect of \"tnp\" and level of \"tnl\"");
  check_re_theta(tnp, theta_size);
  require(z_rows >= n, "Z",
          "has " + std::to_string(z_rows) + " rows; it needs one per response (" +
          std::to_string(n) + ")");
  int e = 0;
  for (int k = 0; k < tnp.size(); k++) {
    for (int i = 0; i < tnp[k]; i++, e++) {
      const std::string effect = "effect " + std::to_string(e + 1);
      require(tpar[e] >= 0 && tpar[e] <= 4, "tpar",
              "is " + std::to_string(tpar[e]) + " for " + effect +
              "; it must be 0 to 4 (curve parameter c, d, b, e or f)");
      require(tzb[e] >= 0 && tzb[e] + (long long) tnl[k] <= z_cols, "tzb",
              "is " + std::to_string(tzb[e]) + " for " + effect + ", whose " +
              std::to_string(tnl[k]) + " columns must lie within the " +
              std::to_string(z_cols) + " columns of \"Z\"");
    }
  }
}

// Step 4 of the fitting model. Adds the terms' negative log densities to nll
// and their contributions to the n-by-5 matrix P, and returns the correlation
// matrices of all terms, each column by column (empty when "tnp" is). With
// simulate (a simulating double evaluation) and "simre" 1, each level's
// effects are redrawn after its density is taken from "u", level by level and
// within a level in effect order, and the draws rather than "u" enter P.
template<class Type>
vector<Type> re_terms(const vector<int>& tnp, const vector<int>& tnl,
                      const vector<int>& tpar, const vector<int>& tzb, int simre,
                      const Eigen::SparseMatrix<Type>& Z, const vector<Type>& u,
                      const vector<Type>& theta, int n, Type& nll, matrix<Type>& P,
                      bool simulate) {
  if (tnp.size() == 0) return vector<Type>(0);
  check_re_terms(tnp, tnl, tpar, tzb, u.size(), theta.size(), Z.rows(), Z.cols(), n);
  const bool redraw = simulate && simre == switch_on;

  long long ncorr = 0;
  for (int k = 0; k < tnp.size(); k++) ncorr += (long long) tnp[k] * tnp[k];
  vector<Type> corr(ncorr);
  long long coff = 0;
  int uoff = 0, toff = 0, eoff = 0;
  for (int k = 0; k < tnp.size(); k++) {
    const int np = tnp[k], nl = tnl[k];
    if (np == 0) continue;  // an empty term (no levels either): nothing, no offset moves

    // The term's effects, levels by effects.
    array<Type> uk(nl, np);
    for (int i = 0; i < np; i++)
      for (int l = 0; l < nl; l++) uk(l, i) = u[uoff + i * nl + l];

    // Its density: R (with inverse and log-determinant) formed once per term.
    const vector<Type> sd = exp(theta.segment(toff, np));
    const vector<Type> rho = theta.segment(toff + np, re_theta_size(np) - np);
    density::UNSTRUCTURED_CORR_t<Type> unit(rho);
    density::VECSCALE_t<density::UNSTRUCTURED_CORR_t<Type> > dens = density::VECSCALE(unit, sd);
    vector<Type> x(np);
    for (int l = 0; l < nl; l++) {
      for (int i = 0; i < np; i++) x[i] = uk(l, i);
      nll += dens(x);
    }

    // Redrawn effects: sd times the Cholesky factor of R times N(0, 1) draws.
    if (redraw) {
      vector<Type> z(np);
      for (int l = 0; l < nl; l++) {
        for (int i = 0; i < np; i++) z[i] = Rf_rnorm(0, 1);
        x = dens.sqrt_cov_scale(z);
        for (int i = 0; i < np; i++) uk(l, i) = x[i];
      }
    }

    const matrix<Type> R = unit.cov();
    for (int j = 0; j < np; j++)
      for (int i = 0; i < np; i++) corr[coff + j * np + i] = R(i, j);

    // Each effect through its nl columns of Z (compressed by columns, so only
    // their stored entries are visited) into the column of its curve parameter.
    vector<Type> v(Z.rows());
    for (int i = 0; i < np; i++) {
      const int e = eoff + i;
      v.setZero();
      for (int l = 0; l < nl; l++)
        for (typename Eigen::SparseMatrix<Type>::InnerIterator it(Z, tzb[e] + l); it; ++it)
          v[it.row()] += it.value() * uk(l, i);
      for (int r = 0; r < n; r++) P(r, tpar[e]) += v[r];
    }

    uoff += np * nl;
    eoff += np;
    toff += re_theta_size(np);
    coff += np * np;
  }
  return corr;
}

#endif
