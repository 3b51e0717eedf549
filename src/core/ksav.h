// k-th smallest absolute value and the max-heap primitives behind it.
#ifndef CORVANE_KSAV_H
#define CORVANE_KSAV_H

extern "C" {
double ksav(double *a, int n, int k);
void sink(double *heap, int n, int i);
void buildMaxHeap(double *heap, int n);
void swap(double *a, double *b);
}

namespace corvane {
// ksav with the caller's scratch heap of k + 1 doubles.
double kth_smallest_abs(const double *a, int n, int k, double *heap);
}  // namespace corvane

#endif
