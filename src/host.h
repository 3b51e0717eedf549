// What the solvers need from the host beyond allocation and printing.
#ifndef CORVANE_HOST_H
#define CORVANE_HOST_H

#include <R_ext/Arith.h>
#include <R_ext/Print.h>
#include <R_ext/RS.h>

#include <cstddef>

namespace corvane {

// True once the user has asked to interrupt. It never jumps out of the
// caller, so a routine can leave its loops and free its work memory first.
bool interrupt_pending();

// Hands a caught interrupt back to the host; call it after all work memory
// has been released. Does nothing when no interrupt was caught.
void resume_interrupt(bool interrupted);

// Polls the host between sweeps, but only after enough arithmetic has been
// done since the last poll, so that small fits pay nothing for it.
class InterruptPoll {
 public:
  bool operator()(double work_done) {
    if (hit_) return true;
    since_ += work_done;
    if (since_ < kEvery) return false;
    since_ = 0;
    hit_ = interrupt_pending();
    return hit_;
  }
  bool hit() const { return hit_; }

 private:
  static constexpr double kEvery = 1 << 24;
  double since_ = 0;
  bool hit_ = false;
};

// Zero-filled work array from the host allocator.
template <class T>
inline T *work(long count) {
  return static_cast<T *>(R_chk_calloc(static_cast<std::size_t>(count), sizeof(T)));
}

}  // namespace corvane

#endif
