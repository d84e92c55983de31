// How work grows with its size, on the CPU time of the calling thread.
#include <time.h>

#include <algorithm>

#include "testsupport.h"

namespace testsupport {

namespace {

double thread_cpu_seconds() {
  struct timespec t {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds of count runs of work(size).
double cpu_of(const std::function<void(int)>& work, int size, int count) {
  const double before = thread_cpu_seconds();
  for (int i = 0; i < count; ++i) work(size);
  return thread_cpu_seconds() - before;
}

}  // namespace

double growth(const std::function<void(int)>& work, int small, int large, int runs) {
  // A measurement runs its size as many times in a row as take kLeastCpuS
  // together, so that the clock's grain and a stray interrupt weigh little; the
  // runs that found that number are the first measurement.
  constexpr double kLeastCpuS = 0.02;
  struct Size {
    int size, count = 1;
    double least;  // CPU seconds of one run
  };
  auto first = [&](int size) {
    Size s{size, 1, 0};
    double cpu;
    while ((cpu = cpu_of(work, size, s.count)) < kLeastCpuS && s.count < (1 << 20)) s.count *= 2;
    s.least = cpu / s.count;
    return s;
  };
  Size a = first(small), b = first(large);
  for (int i = 1; i < runs; ++i) {
    a.least = std::min(a.least, cpu_of(work, a.size, a.count) / a.count);
    b.least = std::min(b.least, cpu_of(work, b.size, b.count) / b.count);
  }
  return b.least / std::max(a.least, 1e-12);
}

}  // namespace testsupport
