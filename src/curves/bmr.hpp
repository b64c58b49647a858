// Benchmark response target: the response that lies the benchmark response
// (BMR) away from the background response p0, the response at dose 0. All
// values are on the response scale (after the inverse response link).
#ifndef ZELMOD_BMR_HPP
#define ZELMOD_BMR_HPP

#include "codes.hpp"

// Target response for the BMR definition `def`, BMR size bmr, direction dir,
// background p0 and standard deviation sd. With e = dir*bmr:
//   1 extra risk     dir <= 0: (1 - bmr)*p0, relative loss bmr
//                    dir >= 1: (1 - p0)*bmr + p0, extra risk bmr
//   2 added          e + p0
//   3 relative       (e + 1)*p0
//   4 sd units       e*sd + p0
//   5 log sd units   exp(e*sd)*p0, definition 4 on the log scale
//   any other code   p0 unchanged
// For definitions 2 to 5 the direction multiplies the size (negative: a
// decrease; 0: the target is p0); definition 1 reads only its sign and never
// clamps bmr or p0. sd is read by definitions 4 and 5 only. Both tests are on
// integers, so a tape holds only the arithmetic of the form taken.
template<class Type>
Type bmdtarget(int def, Type bmr, int dir, Type p0, Type sd) {
  const Type e = Type(dir) * bmr;
  switch (def) {
  case extra_risk_bmr:
    if (dir <= 0) return (1 - bmr) * p0;
    return (1 - p0) * bmr + p0;
  case added_bmr:
    return e + p0;
  case relative_bmr:
    return (e + 1) * p0;
  case sd_bmr:
    return (e * sd) + p0;
  case logsd_bmr:
    return exp(e * sd) * p0;
  default:
    return p0;
  }
}

#endif
