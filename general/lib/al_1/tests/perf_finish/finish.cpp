// A performance library for the tests (installed as tolm/bin/tperfdll.so of a
// test's system folder) that stands for another process finishing the mapping
// it has begun: CreateTolmPerformanceData lays the mapping named by
// TOLM_PERF_DATA, which must exist, out with the bytes of the file named by
// PERF_FINISH_BYTES, and reports success as when another process made it.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

extern "C" __attribute__((visibility("default"))) int CreateTolmPerformanceData(void) {
  const char* name = getenv("TOLM_PERF_DATA");
  const char* from = getenv("PERF_FINISH_BYTES");
  if (!name || !from) return 0;
  std::ifstream in(from, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return 0;
  const bool ok = !bytes.empty() && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
                  pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return ok ? 1 : 0;
}
