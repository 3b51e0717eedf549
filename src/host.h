// What the solvers need from the host beyond allocation and printing.
#ifndef CORVANE_HOST_H
#define CORVANE_HOST_H

#include <R_ext/Arith.h>
#include <R_ext/Print.h>
#include <R_ext/RS.h>

#include <cstddef>
#include <cstdint>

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

// The whole work memory of a routine call as one zero-filled block. The
// host reports a failed allocation by an error that jumps out of the call,
// over every destructor; with one block, nothing is held when that happens.
// lay_out(carve) runs carve(block) twice: first take() only adds up the
// sizes, then, with the block taken, the same take() calls hand out the
// arrays, each on a 64-byte boundary.
class WorkBlock {
 public:
  WorkBlock() = default;
  WorkBlock(const WorkBlock &) = delete;
  WorkBlock &operator=(const WorkBlock &) = delete;
  ~WorkBlock() { R_chk_free(base_); }

  template <class Carve>
  void lay_out(Carve &&carve) {
    carve(*this);
    base_ = static_cast<char *>(R_chk_calloc(used_, 1));
    used_ = 0;
    carve(*this);
  }

  template <class T>
  void take(T *&slot, long count) {
    slot = base_ ? reinterpret_cast<T *>(base_ + used_) : nullptr;
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 1;
    const std::size_t room = used_ < kFull ? kFull - used_ : 0;
    used_ = n <= room / sizeof(T)
                ? used_ + (n * sizeof(T) + kAlign - 1) / kAlign * kAlign
                : kFull;
  }

 private:
  static constexpr std::size_t kAlign = 64;
  // More than any host can give: a layout this large fails in the host.
  static constexpr std::size_t kFull = SIZE_MAX / 2;
  char *base_ = nullptr;
  std::size_t used_ = 0;
};

}  // namespace corvane

#endif
