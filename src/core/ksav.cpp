#include "ksav.h"

#include <cmath>

#include "../host.h"

extern "C" {

// Sift-down on positions 1..n; on equal children the left one moves up.
void sink(double *heap, int n, int i) {
  if (2 * i > n) return;
  double v = heap[i];
  for (;;) {
    int j = 2 * i;
    if (j < n && heap[j + 1] > heap[j]) j++;
    if (heap[j] <= v) return;
    heap[i] = heap[j];
    heap[j] = v;
    i = j;
    if (2 * i > n) return;
  }
}

void buildMaxHeap(double *heap, int n) {
  for (int i = n / 2; i >= 1; i--) sink(heap, n, i);
}

// Part of the library's C interface; nothing inside calls it.
void swap(double *a, double *b) {
  double t = *a;
  *a = *b;
  *b = t;
}

// Part of the library's C interface; the quantile paths call
// kth_smallest_abs with a heap from their own work block.
double ksav(double *a, int n, int k) {
  double *heap = corvane::work<double>((long)k + 1);
  const double top = corvane::kth_smallest_abs(a, n, k, heap);
  R_chk_free(heap);
  return top;
}

}  // extern "C"

namespace corvane {

// One pass with a bounded max-heap of the k smallest |a[t]| seen so far.
double kth_smallest_abs(const double *a, int n, int k, double *heap) {
  for (int t = 0; t < k; t++) heap[t + 1] = std::fabs(a[t]);
  buildMaxHeap(heap, k);
  double top = heap[1];
  for (int t = k; t < n; t++) {
    double v = std::fabs(a[t]);
    if (v < top) {
      heap[1] = v;
      sink(heap, k, 1);
      top = heap[1];
    }
  }
  return top;
}

}  // namespace corvane
