// Layout of the variance parameters of a block of correlated random effects,
// shared by the fitting model's random-effect terms and model zelBMD.
//
// A block of np effects owns np + np(np - 1)/2 consecutive entries of "theta":
// the np log standard deviations, then np(np - 1)/2 correlation parameters,
// which fill the strictly lower triangle of a unit lower-triangular matrix U
// row by row, U(1,0), U(2,0), U(2,1), U(3,0), ... The block's correlation
// matrix is U*U' scaled to a unit diagonal (TMB's UNSTRUCTURED_CORR_t), so
// every real value is valid. Blocks follow each other in the order of "tnp".
#ifndef ZELMOD_RE_TERM_HPP
#define ZELMOD_RE_TERM_HPP

#include "checks.hpp"

// Entries of "theta" owned by a block of np effects.
inline long long re_theta_size(long long np) {
  return np + np * (np - 1) / 2;
}

// "theta" holds the entries of every block of "tnp" (entries already checked
// to be 0 or more; the sum is formed in 64 bits, so no size overflows).
inline void check_re_theta(const vector<int>& tnp, long long theta_size) {
  long long need = 0;
  for (int k = 0; k < tnp.size(); k++) need += re_theta_size(tnp[k]);
  require_length(theta_size, need, "theta",
                 "per block of \"tnp\": its log standard deviations, then its "
                 "correlation parameters");
}

#endif
