// Stand-in for the R host when the library is compiled natively (tests,
// fuzzing, benchmarks). Link r_host.cpp in place of libR: it defines
//
//   R_chk_calloc / R_chk_free   calloc/free, counting live blocks; calloc
//                               failure aborts (R raises an error instead)
//   Rprintf                     appends to a captured string, prints nothing
//   R_NaInt                     INT_MIN, as in R
//   R_ToplevelExec              runs fun and returns TRUE, or returns FALSE
//                               without running it once the interrupt knob
//                               says so (a simulated user interrupt)
//   R_CheckUserInterrupt        no-op
//   Rf_onintr                   records that an interrupt was handed back
//
// The declarations come from R's own headers, so a signature that drifts
// from R's fails to compile. State is global and not thread-safe; call
// reset() between cases.
#ifndef CORVANE_TESTS_R_HOST_H
#define CORVANE_TESTS_R_HOST_H

#include <R_ext/Arith.h>
#include <R_ext/Print.h>
#include <R_ext/RS.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include <string>

extern "C" void Rf_onintr(void);

namespace r_host {

// Blocks from R_chk_calloc not yet passed to R_chk_free.
long outstanding();

// R_chk_calloc calls so far (never reset).
long allocations();

// Everything printed through Rprintf since the last clear_console().
const std::string &console();
void clear_console();

// Make the k-th and every later R_ToplevelExec call report an interrupt
// (return FALSE); k <= 0 turns the simulation off.
void interrupt_after(long k);

// R_ToplevelExec calls seen (polls) and Rf_onintr calls seen.
long polls();
long onintr_calls();

// Clears console, knob and counters; the allocation count is kept, since
// a leak from an earlier case should not be hidden.
void reset();

}  // namespace r_host

#endif
