// Minimal hand-written TMB models of the benchmark fits: each is the
// likelihood of one fit of bench/compare_bench.R written out directly, as a
// TMB user would for that one model, to measure the fitting model "Zelmod"
// against. The data item "fit" selects the model:
//   "ll4"        normal 4-parameter log-logistic,
//                mu = c + (d - c)/(1 + exp(b*(log(e) - log(x))))
//   "ll5"        normal 5-parameter log-logistic, f = exp(log(f)) free,
//                mu = c + (d - c)*(1 + exp(b*(log(e) - log(x))))^(-f)
//   "ll4_re"     the same with a normal random effect u[g] on log(e) per group
//                (integrated out by the Laplace approximation, random = "u")
//   "ll4_struct" the same mean with SD sigma*|mu|^power and AR(1) correlation
//                phi = tanh(cpar) within clusters of consecutive observations
//   "binom"      binomial successes y of n trials with logit p = b*(log(x) - log(e))
//   "ll4_curve"  "ll4" with the mean formed as Zelmod's curve library forms it,
//                c + (d - c)*exp(-logspace_add(0, -b*(log(x) - log(e)))) (TMB's
//                atomic function), to tell its cost apart (bench/fit_bench.R)
// Parameters follow the order of Zelmod's parameter list for the same fit
// (c, d, b, log(e), [log(f)], [random-effect log SD], log(sigma), [cpar],
// [power]), so that both start from the same vector.
#include <TMB.hpp>

// Mean of the 4-parameter log-logistic curve at dose x.
template<class Type>
Type ll4(Type x, Type c, Type d, Type b, Type loge) {
  return c + (d - c) / (1 + exp(b * (loge - log(x))));
}

template<class Type>
Type objective_function<Type>::operator() () {
  DATA_STRING(fit);
  DATA_VECTOR(y);
  DATA_VECTOR(x);
  Type nll = 0;

  if (fit == "ll4") {
    PARAMETER(c); PARAMETER(d); PARAMETER(b); PARAMETER(loge); PARAMETER(log_sigma);
    Type sigma = exp(log_sigma);
    for (int i = 0; i < y.size(); i++)
      nll -= dnorm(y[i], ll4(x[i], c, d, b, loge), sigma, true);

  } else if (fit == "ll5") {
    PARAMETER(c); PARAMETER(d); PARAMETER(b); PARAMETER(loge); PARAMETER(logf);
    PARAMETER(log_sigma);
    Type sigma = exp(log_sigma);
    Type f = exp(logf);
    for (int i = 0; i < y.size(); i++) {
      Type mu = c + (d - c) * pow(1 + exp(b * (loge - log(x[i]))), -f);
      nll -= dnorm(y[i], mu, sigma, true);
    }

  } else if (fit == "ll4_curve") {
    PARAMETER(c); PARAMETER(d); PARAMETER(b); PARAMETER(loge); PARAMETER(log_sigma);
    Type sigma = exp(log_sigma);
    for (int i = 0; i < y.size(); i++) {
      Type mu = c + (d - c) * exp(-logspace_add(Type(0), Type(-(b * (log(x[i]) - loge)))));
      nll -= dnorm(y[i], mu, sigma, true);
    }

  } else if (fit == "ll4_re") {
    DATA_IVECTOR(g);  // group of each observation, 0-based
    PARAMETER(c); PARAMETER(d); PARAMETER(b); PARAMETER(loge);
    PARAMETER_VECTOR(u); PARAMETER(log_sd_u); PARAMETER(log_sigma);
    Type sigma = exp(log_sigma);
    nll -= sum(dnorm(u, Type(0), exp(log_sd_u), true));
    for (int i = 0; i < y.size(); i++)
      nll -= dnorm(y[i], ll4(x[i], c, d, b, Type(loge + u[g[i]])), sigma, true);

  } else if (fit == "ll4_struct") {
    DATA_INTEGER(m);  // observations per cluster; clusters are consecutive
    PARAMETER(c); PARAMETER(d); PARAMETER(b); PARAMETER(loge); PARAMETER(log_sigma);
    PARAMETER(cpar); PARAMETER(power);
    Type sigma = exp(log_sigma);
    Type phi = tanh(cpar);
    vector<Type> r(m), sd(m);
    for (int s = 0; s + m <= y.size(); s += m) {
      for (int a = 0; a < m; a++) {
        Type mu = ll4(x[s + a], c, d, b, loge);
        r[a] = y[s + a] - mu;
        sd[a] = sigma * pow(fabs(mu), power);
      }
      nll += density::VECSCALE(density::AR1(phi), sd)(r);
    }

  } else if (fit == "binom") {
    DATA_VECTOR(size);
    PARAMETER(b); PARAMETER(loge);
    for (int i = 0; i < y.size(); i++)
      nll -= dbinom_robust(y[i], size[i], Type(b * (log(x[i]) - loge)), true);

  } else {
    error("unknown fit");
  }
  return nll;
}
