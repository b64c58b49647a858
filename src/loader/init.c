/* The package library carries no native routine: it registers none and turns
   off dynamic symbol lookup, so nothing in it can be called from R. */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

void R_init_Zelmod(DllInfo *dll)
{
    R_registerRoutines(dll, NULL, NULL, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
