// The model library Zelmod_TMBExports: its registration with R and the
// dispatcher that hands each evaluation to the model named in the data item
// "model". This is the only file that includes TMB.hpp; the curve library and
// the models are headers instantiated here for TMB's four scalar types.
#include <cstdio>
#include <TMB.hpp>

// Models are free functions of the objective object `obj`; TMB's item readers
// name that object through TMB_OBJECTIVE_PTR.
#undef TMB_OBJECTIVE_PTR
#define TMB_OBJECTIVE_PTR obj
#include "../models/Zelmod.hpp"
#include "../models/zelED.hpp"
#include "../models/zelBMD.hpp"
#include "../models/zelMean.hpp"
#undef TMB_OBJECTIVE_PTR
#define TMB_OBJECTIVE_PTR this

// The first string of the data item "model". TMB's DATA_STRING tests nothing;
// a missing, empty or non-character item would read outside R's vector.
inline std::string model_name(SEXP data) {
  SEXP model = getListElement(data, "model");
  if (!Rf_isString(model) || Rf_length(model) < 1)
    throw input_error("Item \"model\" must be a character string naming the model.");
  return CHAR(STRING_ELT(model, 0));
}

template<class Type>
Type objective_function<Type>::operator() () {
  // A rejected input unwinds the model as a C++ exception, so that its items
  // are freed; R's error, which frees nothing, is raised only from here, with
  // no object of the model left alive.
  char message[2048];
  try {
    const std::string model = model_name(this->data);
    Type value;
    if (model == "Zelmod") value = Zelmod(this);
    else if (model == "zelED") value = zelED(this);
    else if (model == "zelBMD") value = zelBMD(this);
    else if (model == "zelMean") value = zelMean(this);
    else throw input_error("Unknown model.");
    // CppAD cannot record a tape without independent variables: stop in the
    // first plain evaluation (after the model has checked its items) instead
    // of crashing when the tape is made.
    if (this->theta.size() == 0)
      throw input_error("The parameter list holds no values; a model needs at least one parameter.");
    return value;
  } catch (const input_error& e) {
    std::snprintf(message, sizeof message, "%s", e.what());
  }
  Rf_error("%s", message);
  return Type(0);
}

extern "C" {

#ifndef ZELMOD_TMB_HAS_GETSETGLOBALPTR
// Older TMB releases lack this entry point. Under the CppAD framework there is
// no global tape pointer to share, and TMB's own version answers NULL.
SEXP getSetGlobalPtr(SEXP ptr) {
  return R_NilValue;
}
#endif

static const R_CallMethodDef call_entries[] = {
  {"MakeADFunObject",      (DL_FUNC) &MakeADFunObject,      4},
  {"FreeADFunObject",      (DL_FUNC) &FreeADFunObject,      1},
  {"InfoADFunObject",      (DL_FUNC) &InfoADFunObject,      1},
  {"tmbad_print",          (DL_FUNC) &tmbad_print,          2},
  {"EvalADFunObject",      (DL_FUNC) &EvalADFunObject,      3},
  {"TransformADFunObject", (DL_FUNC) &TransformADFunObject, 2},
  {"MakeDoubleFunObject",  (DL_FUNC) &MakeDoubleFunObject,  4},
  {"EvalDoubleFunObject",  (DL_FUNC) &EvalDoubleFunObject,  3},
  {"getParameterOrder",    (DL_FUNC) &getParameterOrder,    4},
  {"MakeADGradObject",     (DL_FUNC) &MakeADGradObject,     4},
  {"MakeADHessObject2",    (DL_FUNC) &MakeADHessObject2,    4},
  {"usingAtomics",         (DL_FUNC) &usingAtomics,         0},
  {"getFramework",         (DL_FUNC) &getFramework,         0},
  {"getSetGlobalPtr",      (DL_FUNC) &getSetGlobalPtr,      1},
  {"TMBconfig",            (DL_FUNC) &TMBconfig,            2},
  {NULL, NULL, 0}
};

void R_init_Zelmod_TMBExports(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  R_RegisterCCallable("Zelmod_TMBExports", "tmb_forward", (DL_FUNC) &tmb_forward);
  R_RegisterCCallable("Zelmod_TMBExports", "tmb_reverse", (DL_FUNC) &tmb_reverse);
}

}
