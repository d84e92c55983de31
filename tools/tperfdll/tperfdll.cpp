// Stand-in for the performance library of the machine (outside this system):
// CreateTolmPerformanceData makes the shared mapping of the performance data
// and lays it out, when it does not exist yet. The mapping is the POSIX
// shared-memory object named by TOLM_PERF_DATA (default
// "/TOLM_PERFORMANCE_DATA"), created 0666.
//
// Layout, version 2 (32-bit words, least significant byte first): a data block
// header of 16 bytes {length, version, objects, 0}; object 0 without instances
// with counters 0 to 10 (8 and 9 added values, the others values); object 1
// with 16 free instance slots and the value counters 11 to 14. Object headers
// are 36 bytes, counter definitions 32, instance definitions 60 and counter
// cells 12, each longer than the fields it must hold.
//
// TPERF_LAYOUT chooses another layout for tests: "1" version 1 with object 1
// lacking its counter definitions, "bad-header" a data block header longer than
// the mapping, "bad-chain" an in-use chain of object 1 that loops.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kHeader = 16, kObject = 36, kDef = 32, kInstance = 60, kCell = 12, kSlots = 16;

struct writer {
  std::vector<unsigned char> bytes;
  size_t put(uint32_t v) {
    const size_t at = bytes.size();
    bytes.resize(at + 4);
    set(at, v);
    return at;
  }
  void set(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
  }
  void pad_to(size_t start, uint32_t len) {
    if (bytes.size() < start + len) bytes.resize(start + len, 0);
  }
};

void object_header(writer& w, uint32_t number, int32_t max, uint32_t counters, int32_t free_head, int32_t used_head,
                   uint32_t in_use) {
  const size_t start = w.put(kObject);
  w.put(number);
  w.put(0);
  w.put(in_use);
  w.put(static_cast<uint32_t>(max));
  w.put(counters);
  w.put(static_cast<uint32_t>(free_head));
  w.put(static_cast<uint32_t>(used_head));
  w.pad_to(start, kObject);
}

void counter_def(writer& w, uint32_t number, uint32_t type) {
  const size_t start = w.put(kDef);
  w.put(number);
  w.pad_to(start, 24);
  w.put(type);
  w.pad_to(start, kDef);
}

void cell(writer& w) {
  const size_t start = w.put(kCell);
  w.put(0);
  w.pad_to(start, kCell);
}

std::vector<unsigned char> layout(const std::string& kind) {
  writer w;
  const bool v1 = kind == "1";
  w.put(kind == "bad-header" ? 1u << 30 : kHeader);
  const size_t version = w.put(0);  // written last
  w.put(2);
  w.pad_to(0, kHeader);

  object_header(w, 0, -1, 11, -1, -1, 0);
  for (uint32_t c = 0; c <= 10; ++c) counter_def(w, c, (c == 8 || c == 9) ? 2 : 1);
  for (uint32_t c = 0; c <= 10; ++c) cell(w);

  const uint32_t counters1 = v1 ? 0 : 4;
  const bool loop = kind == "bad-chain";
  object_header(w, 1, kSlots, counters1, loop ? 1 : 0, loop ? 0 : -1, loop ? 1 : 0);
  if (!v1)
    for (uint32_t c = 11; c <= 14; ++c) counter_def(w, c, 1);
  for (uint32_t s = 0; s < kSlots; ++s) {
    const size_t start = w.put(kInstance);
    w.pad_to(start, 36);  // name
    const int32_t next = loop && s == 0 ? 0 : (s + 1 < kSlots ? static_cast<int32_t>(s + 1) : -1);
    w.put(static_cast<uint32_t>(next));
    w.put(s);
    w.put(loop && s == 0 ? 1 : 0);
    w.put(0);
    w.pad_to(start, kInstance);
    for (uint32_t c = 0; c < counters1; ++c) cell(w);
  }
  w.set(version, v1 ? 1 : 2);
  return w.bytes;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int CreateTolmPerformanceData(void) {
  const char* name = getenv("TOLM_PERF_DATA");
  if (!name || !*name) name = "/TOLM_PERFORMANCE_DATA";
  const char* kind = getenv("TPERF_LAYOUT");
  const std::vector<unsigned char> bytes = layout(kind ? kind : "2");
  const int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? 1 : 0;  // made by another process
  bool ok = fchmod(fd, 0666) == 0 && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
  void* view = ok ? mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (view != MAP_FAILED) {
    // The version word goes in last: a reader sees 0 until the layout is done.
    memcpy(view, bytes.data(), 4);
    memcpy(static_cast<unsigned char*>(view) + 8, bytes.data() + 8, bytes.size() - 8);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    memcpy(static_cast<unsigned char*>(view) + 4, bytes.data() + 4, 4);
    munmap(view, bytes.size());
  } else {
    ok = false;
  }
  close(fd);
  if (!ok) shm_unlink(name);
  return ok ? 1 : 0;
}
