#include "host.h"

#include <Rinternals.h>

extern "C" void Rf_onintr(void);

namespace {
void check_interrupt(void *) { R_CheckUserInterrupt(); }
}  // namespace

namespace corvane {

bool interrupt_pending() {
  // R_CheckUserInterrupt jumps on an interrupt; the top-level context catches
  // that jump and reports it as FALSE instead.
  return R_ToplevelExec(check_interrupt, nullptr) == FALSE;
}

void resume_interrupt(bool interrupted) {
  if (interrupted) Rf_onintr();
}

}  // namespace corvane
