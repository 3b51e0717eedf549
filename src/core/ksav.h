// k-th smallest absolute value and the max-heap primitives behind it.
#ifndef CORVANE_KSAV_H
#define CORVANE_KSAV_H

extern "C" {
double ksav(double *a, int n, int k);
void sink(double *heap, int n, int i);
void buildMaxHeap(double *heap, int n);
void swap(double *a, double *b);
}

#endif
