// Event-time data of the fitting model ("fam" 9): observation i counts y[i]
// events between the lower end x[i] and the upper end xe[i] of an interval of
// dose or time. The curve on the response scale is read as the distribution
// function F of the event time, so the interval has probability
// diff[i] = F(xe[i]) - F(x[i]) and the observation adds the weighted
// multinomial kernel -w[i]*y[i]*log(diff[i]). Simulation redraws the counts
// of each group of intervals as one multinomial sample.
//
// Groups: "elen" holds the size of each group and "eord" the 0-based indices
// of its members, group after group.
#ifndef ZELMOD_MODEL_EVENTTIME_HPP
#define ZELMOD_MODEL_EVENTTIME_HPP

#include <cmath>
#include <string>
#include <vector>
#include "../curves/means.hpp"
#include "../curves/scalar.hpp"
#include "checks.hpp"
#include "families.hpp"

// The items that the interval terms and the simulation index: an upper end
// and an open-end flag per observation, and every group with members lying
// within "eord" and naming observations 0 to n - 1, each in at most one
// group (a negative size moves the position back, so a later group may not
// name the same members again).
inline void check_eventtime(int nxe, const vector<int>& xinf,
                            const vector<int>& eord, const vector<int>& elen,
                            int n) {
  require_length(nxe, n, "xe", "one upper interval end per response in \"y\"");
  require_length(xinf.size(), n, "xinf", "one open-end flag per response in \"y\"");
  std::vector<long long> seen(n, -1);
  long long s = 0;  // position of the group's first member in "eord"
  for (int g = 0; g < elen.size(); g++) {
    if (elen[g] > 0) {
      if (s < 0 || s + elen[g] > eord.size())
        fail("eord", "has " + std::to_string(eord.size()) + " entries; group " +
                     std::to_string(g + 1) + " of \"elen\" needs positions " +
                     std::to_string(s) + " to " + std::to_string(s + elen[g] - 1));
      check_distinct_indices(eord, s, s + elen[g], seen, "eord");
    }
    s += elen[g];
  }
}

// Probability of interval i: F(upper end) - F(lower end), where mu is F at
// the lower end (the observation's mean) and par its curve parameters. An
// open interval (xinf nonzero, a plain test) has F(upper end) = 1 and xe is
// not read.
template<class Type>
Type interval_prob(int type, int clink, Type xe, int xinf, Type mu,
                   const vector<Type>& par, Type alpha, Type smooth) {
  const Type upper = xinf != 0 ? Type(1) : curveat(type, clink, xe, par, alpha, smooth);
  return upper - mu;
}

// Term -w*y*log(diff) of an interval with y > 0 events (or a NaN count, which
// gives a NaN term). The probability is
// floored at 1e-300 (a taped test; NaN takes the floor), so an interval of
// probability 0 or below, as of a curve that falls, gives a large finite term.
template<class Type>
Type interval_term(Type y, Type w, Type diff) {
  const Type tiny(1e-300);
  const Type logf = log(if_gt(diff, tiny, diff, tiny));
  if (zero_weight_on_tape(w, logf)) return weighted_term(w, Type(y * logf));
  return ((-w) * y) * logf;
}

// Simulation: each group's total count redrawn over its members as a chain
// of binomial draws from R's generator. Each member receives a binomial share
// of the events not yet assigned, with its probability conditional on the
// intervals before it: q = diff/rest, where rest is 1 minus the probabilities
// of the members before; q is clamped into [0, 1] (NaN passes), and once rest
// is 0 or below (or NaN) the members draw with probability 0. With no events
// left a member gets 0 without a generator call. Groups of size 0 or below
// are skipped (a negative size still moves the position in "eord");
// observations in no group keep their counts. A group whose counts include
// NaN draws nothing and gets NaN for every member. Double evaluation only; the
// counts must be whole numbers (R's generator gives NaN otherwise).
template<class Type>
void simeventtime(vector<Type>& y, const vector<Type>& diff,
                  const vector<int>& eord, const vector<int>& elen) {
  long long s = 0;  // wide: negative sizes may move it far down
  for (int g = 0; g < elen.size(); g++) {
    if (elen[g] > 0) {
      double total = 0;  // the group's count, from the counts as they stand
      for (long long k = s; k < s + elen[g]; k++) total += asDouble(y[eord[k]]);
      const bool missing = std::isnan(total);  // a NaN count: the total is unknown
      double rest = 1;
      for (long long k = s; k < s + elen[g]; k++) {
        const int j = eord[k];
        if (missing) {
          y[j] = NAN;
          continue;
        }
        const double dj = asDouble(diff[j]);
        double prob = 0;
        if (rest > 0) {
          const double q = dj / rest;
          prob = q > 1 ? 1 : (q < 0 ? 0 : q);
        }
        double draw = 0;
        if (total > 0) {
          draw = Rf_rbinom(total, prob);
          total -= draw;
        }
        y[j] = draw;
        rest -= dj;
      }
    }
    s += elen[g];
  }
}

#endif
