// How work grows with its size, on the CPU time of the calling thread.
#include <time.h>

#include <algorithm>
#include <limits>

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
  // Each size is run as many times in a row as take kLeastCpuS together, so
  // that the clock's grain and a stray interrupt weigh little.
  constexpr double kLeastCpuS = 0.02;
  auto times_for = [&](int size) {
    int count = 1;
    while (cpu_of(work, size, count) < kLeastCpuS && count < (1 << 20)) count *= 2;
    return count;
  };
  const int count_small = times_for(small), count_large = times_for(large);
  double least_small = std::numeric_limits<double>::max(), least_large = least_small;
  for (int i = 0; i < std::max(runs, 1); ++i) {
    least_small = std::min(least_small, cpu_of(work, small, count_small) / count_small);
    least_large = std::min(least_large, cpu_of(work, large, count_large) / count_large);
  }
  return least_large / std::max(least_small, 1e-12);
}

}  // namespace testsupport
