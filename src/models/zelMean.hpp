// Model "zelMean": the sum of the predicted mean responses at the doses "x",
// row i of the parameter matrix "eta" holding the link-scale c, d, b, e, f of
// dose i. Each term depends only on its own row (and dose), so one gradient
// gives the gradient of every prediction, for delta-method standard errors.
#ifndef ZELMOD_MODEL_ZELMEAN_HPP
#define ZELMOD_MODEL_ZELMEAN_HPP

#include "checks.hpp"
#include "../curves/means.hpp"

template<class Type>
Type zelMean(objective_function<Type>* obj) {
  ZEL_DATA_INTEGER(mod);
  ZEL_DATA_IVECTOR(lnk);
  ZEL_DATA_INTEGER(clink);
  ZEL_DATA_SCALAR(alpha);
  ZEL_DATA_SCALAR(smooth);
  ZEL_DATA_VECTOR(x);
  ZEL_PARAMETER_MATRIX(eta);

  const int n = x.size();
  check_links(lnk);
  if (n > 0) {
    require_length(eta.rows(), n, "eta", "one row per dose");
    require(eta.cols() >= 5, "eta",
            "needs 5 columns (c, d, b, e, f), not " + std::to_string(eta.cols()));
  }

  Type sum = 0;
  for (int i = 0; i < n; i++) {
    vector<Type> row = eta.row(i);
    vector<Type> par = curvepars(lnk, row, false, Type(0), false, Type(0));
    sum += curveat(mod, clink, x[i], par, alpha, smooth);
  }
  return sum;
}

#endif
