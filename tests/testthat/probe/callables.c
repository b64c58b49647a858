/* Test-only: fetches the model library's C callables the way other packages'
   compiled code does. R_GetCCallable stops with an error when one is missing. */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

SEXP zel_callables(void)
{
    SEXP ans = PROTECT(Rf_allocVector(LGLSXP, 2));
    LOGICAL(ans)[0] = R_GetCCallable("Zelmod_TMBExports", "tmb_forward") != NULL;
    LOGICAL(ans)[1] = R_GetCCallable("Zelmod_TMBExports", "tmb_reverse") != NULL;
    UNPROTECT(1);
    return ans;
}
