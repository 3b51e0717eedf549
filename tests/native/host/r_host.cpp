/*
 * Backs the R calls with the C library and a few global counters, which the r_host functions read
 * and set. Each R_ToplevelExec call advances g_polls, which is then compared with the threshold
 * from interrupt_after. As reset clears both, it has to come before interrupt_after, not after it.
 */
#include "r_host.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
long g_outstanding = 0;
long g_allocations = 0;
std::string g_console;
long g_interrupt_after = 0;
long g_polls = 0;
long g_onintr = 0;
}  // namespace

extern "C" {

int R_NaInt = INT_MIN;

void *R_chk_calloc(R_SIZE_T nelem, R_SIZE_T elsize) {
  // R gives a zero-length request one element, never NULL.
  if (nelem == 0) nelem = 1;
  void *p = std::calloc(nelem, elsize);
  if (!p) {
    std::fprintf(stderr, "R_chk_calloc: could not allocate %zu x %zu bytes\n",
                 (size_t)nelem, (size_t)elsize);
    std::abort();
  }
  g_outstanding++;
  g_allocations++;
  return p;
}

void R_chk_free(void *ptr) {
  // Returns before the counter drops, so freeing null does not upset the balance.
  if (!ptr) return;
  g_outstanding--;
  std::free(ptr);
}

void Rprintf(const char *format, ...) {
  va_list ap, ap2;
  va_start(ap, format);
  // The first vsnprintf only measures the length and uses up ap, so the second one, which writes
  // the text, needs its own copy.
  va_copy(ap2, ap);
  int len = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  if (len > 0) {
    std::vector<char> buf((size_t)len + 1);
    std::vsnprintf(buf.data(), buf.size(), format, ap2);
    g_console.append(buf.data(), (size_t)len);
  }
  va_end(ap2);
}

Rboolean R_ToplevelExec(void (*fun)(void *), void *data) {
  g_polls++;
  // The call is counted before the test, so interrupt_after(1) already stops the first one.
  if (g_interrupt_after > 0 && g_polls >= g_interrupt_after) return FALSE;
  fun(data);
  return TRUE;
}

void R_CheckUserInterrupt(void) {}

void Rf_onintr(void) { g_onintr++; }

}  // extern "C"

namespace r_host {

long outstanding() { return g_outstanding; }
long allocations() { return g_allocations; }
const std::string &console() { return g_console; }
void clear_console() { g_console.clear(); }
void interrupt_after(long k) { g_interrupt_after = k; }
long polls() { return g_polls; }
long onintr_calls() { return g_onintr; }

void reset() {
  g_console.clear();
  g_interrupt_after = 0;
  g_polls = 0;
  g_onintr = 0;
}

}  // namespace r_host
