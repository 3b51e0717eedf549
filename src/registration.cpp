// Library entry: registers the six .C routines and closes every other way
// of reaching the library's symbols from R.
#include <R_ext/Rdynload.h>

#include "routines.h"

extern "C" {

static const R_CMethodDef c_methods[] = {
    {"C_huber", (DL_FUNC)&C_huber, 22, nullptr},
    {"C_quantile", (DL_FUNC)&C_quantile, 22, nullptr},
    {"C_squared", (DL_FUNC)&C_squared, 21, nullptr},
    {"C_huber_l2", (DL_FUNC)&C_huber_l2, 17, nullptr},
    {"C_quantile_l2", (DL_FUNC)&C_quantile_l2, 17, nullptr},
    {"C_squared_l2", (DL_FUNC)&C_squared_l2, 16, nullptr},
    {nullptr, nullptr, 0, nullptr}};

void R_init_Corvane(DllInfo *dll) {
  R_registerRoutines(dll, c_methods, nullptr, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}

}  // extern "C"
