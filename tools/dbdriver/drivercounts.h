// The request counters of the stand-in driver (DBDRIVER_COUNTS names their
// file): the requests each code has had, summed over every driver of a run that
// names the same file, and the process ids of those drivers. The measure of a
// run's exchanges that costs a driver one memory increment a request, where its
// request log (DBDRIVER_LOG) writes two lines with every byte in hexadecimal.
// Read by the benchmarks (bench/bench_fixture.h).
#pragma once
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace drivercounts {

constexpr int kCodes = 32;    // request codes 0..31 (the protocol's are 0..14)
constexpr int kDrivers = 64;  // driver processes recorded; later ones still count

// The file's layout, native byte order; a new file is all zeros.
struct Counts {
  std::atomic<uint64_t> requests[kCodes];
  std::atomic<int32_t> pids[kDrivers];  // 0: a free slot
};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free,
              "the counters are shared between processes");

// The code of the request of that name (as the driver's log names it), or -1.
inline int code_of(const std::string& name) {
  static const char* const names[] = {"ATT_SERVER",   "DET_SERVER",  "ATT_SESSION",   "DET_SESSION", "EXE_TBL_CNTR",
                                      "EXE_DB_CNTR",  "EXE_SESSION", "EXE_SYSTEM",    "DD_INFO_TABLE",
                                      "PERMISSION",   "SQL_MESSAGE", "EXE_UPDATE",    "EXE_ROW_CNTR",
                                      "SEND_COMPNR",  "ALTER_TABLE"};
  for (int i = 0; i < int(sizeof names / sizeof names[0]); ++i)
    if (name == names[i]) return i;
  return -1;
}

// The counters of file path mapped shared (the file made, or grown to their
// size, as needed), or nullptr; writable for a driver, read-only otherwise.
inline Counts* map(const char* path, bool writable) {
  const int fd = open(path, (writable ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (ok && st.st_size < off_t(sizeof(Counts))) ok = writable && ftruncate(fd, sizeof(Counts)) == 0;
  void* p = ok ? mmap(nullptr, sizeof(Counts), writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0)
               : MAP_FAILED;
  close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<Counts*>(p);
}

inline void unmap(Counts* c) {
  if (c) munmap(c, sizeof(Counts));
}

// Records process pid in a free slot (once).
inline void enrol(Counts* c, int32_t pid) {
  for (auto& slot : c->pids) {
    int32_t v = slot.load(std::memory_order_relaxed);
    if (v == pid) return;
    if (v == 0 && slot.compare_exchange_strong(v, pid)) return;
    if (v == pid) return;
  }
}

}  // namespace drivercounts
