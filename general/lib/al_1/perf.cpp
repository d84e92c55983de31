// Performance counters (perf.h). Everything read from the mapping is checked
// against its size before it is used: another process may have laid it out
// badly or may change it at any time. Instance bookkeeping is done under an
// exclusive lock on the mapping's descriptor; added values are atomic adds.
#include "perf.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "hal_dl.h"
#include "install.h"
#include "log.h"
#include "mal.h"
#include "perf_layout.h"
#include "registry.h"

namespace {

constexpr const char* kKey = "tperfdll";
constexpr uint32_t kMinHeader = 12, kMinObject = 32, kMinDef = 28, kMinInstance = 52, kMinCell = 8;
constexpr int kLockTries = 500;  // 10 ms apart

struct mapping {
  int fd = -1;
  pid_t owner = 0;   // the process whose open file fd is: a forked child opens its own
  dev_t dev = 0;     // the mapping's object
  ino_t ino = 0;
  unsigned char* view = nullptr;
  uint64_t size = 0;
  uint32_t version = 0;
  uint32_t header = 0, object = 0, def = 0, instance = 0, cell = 0;  // the five lengths
};
mapping m;
mapping* cur = &m;  // the mapping that the readers below look at
void* library = nullptr;
CreateTolmPerformanceData_fn create_fn = nullptr;
bool library_tried = false;
bool link_report_due = true;

const char* mapping_name() {
  const char* n = getenv("TOLM_PERF_DATA");
  return n && *n ? n : "/TOLM_PERFORMANCE_DATA";
}

// A word of the mapping at off (a multiple of 4), when it lies inside.
bool rd(uint64_t off, int32_t* v) {
  if (off % 4 != 0 || off + 4 > cur->size) return false;
  *v = __atomic_load_n(reinterpret_cast<int32_t*>(cur->view + off), __ATOMIC_RELAXED);
  return true;
}
int32_t* word(uint64_t off) { return reinterpret_cast<int32_t*>(cur->view + off); }
void wr(uint64_t off, int32_t v) {
  if (perf::bookkeeping_store) perf::bookkeeping_store();
  __atomic_store_n(word(off), v, __ATOMIC_RELAXED);
}

bool length_ok(int32_t len, uint32_t min) {
  return len >= static_cast<int32_t>(min) && len % 4 == 0 && static_cast<uint64_t>(len) <= cur->size;
}

// One object as read from its header, with its extent checked.
struct object_view {
  uint64_t off = 0;
  int32_t number = 0;
  int32_t max = -1;     // maximum instances, negative: none
  int32_t ncounters = 0;
  uint64_t defs = 0;    // first counter definition
  uint64_t data = 0;    // cells, or the first instance slot
  uint64_t slot_size = 0;
  uint64_t end = 0;
};

// base + count x each in *end; false when it passes 64 bits.
bool extent(uint64_t base, uint64_t count, uint64_t each, uint64_t* end) {
  uint64_t product;
  return !__builtin_mul_overflow(count, each, &product) && !__builtin_add_overflow(base, product, end);
}

// Reads the object at off with the known lengths; false when any part of it
// lies outside the mapping or a length it needs is unknown. The extents are
// computed without wrapping: lengths near the mapping's size multiplied by
// counts near it pass 64 bits.
bool read_object(uint64_t off, object_view* o) {
  int32_t len, number, max, n;
  if (!rd(off, &len) || !rd(off + 4, &number) || !rd(off + 16, &max) || !rd(off + 20, &n)) return false;
  if (n < 0 || static_cast<uint64_t>(n) > cur->size / kMinDef) return false;
  if (max >= 0 && static_cast<uint64_t>(max) > cur->size / kMinInstance) return false;
  o->off = off;
  o->number = number;
  o->max = max;
  o->ncounters = n;
  o->defs = off + cur->object;
  if (n > 0 && !cur->def) return false;
  if (!extent(o->defs, static_cast<uint64_t>(n), cur->def, &o->data)) return false;
  if (max < 0) {
    if (n > 0 && !cur->cell) return false;
    o->slot_size = 0;
    if (!extent(o->data, static_cast<uint64_t>(n), cur->cell, &o->end)) return false;
  } else {
    if (max > 0 && (!cur->instance || (n > 0 && !cur->cell))) return false;
    if (!extent(cur->instance, static_cast<uint64_t>(n), cur->cell, &o->slot_size) ||
        !extent(o->data, static_cast<uint64_t>(max), o->slot_size, &o->end))
      return false;
  }
  return o->end <= cur->size;
}

// The five lengths, read from the leading objects; every object is checked to
// lie inside the mapping.
bool perf_layout() {
  int32_t hlen, version, nobj;
  if (!rd(0, &hlen) || !rd(4, &version) || !rd(8, &nobj)) return false;
  if (!length_ok(hlen, kMinHeader) || nobj < 0 || static_cast<uint64_t>(nobj) > cur->size / kMinObject) return false;
  cur->header = static_cast<uint32_t>(hlen);
  cur->version = static_cast<uint32_t>(version);
  cur->object = cur->def = cur->instance = cur->cell = 0;
  uint64_t off = cur->header;
  for (int32_t i = 0; i < nobj; ++i) {
    int32_t v, n, max;
    if (!cur->object) {
      if (!rd(off, &v) || !length_ok(v, kMinObject)) return false;
      cur->object = static_cast<uint32_t>(v);
    }
    if (!rd(off + 16, &max) || !rd(off + 20, &n) || n < 0 || static_cast<uint64_t>(n) > cur->size / kMinDef)
      return false;
    const uint64_t defs = off + cur->object;
    if (n > 0 && !cur->def) {
      if (!rd(defs, &v) || !length_ok(v, kMinDef)) return false;
      cur->def = static_cast<uint32_t>(v);
    }
    const uint64_t data = defs + static_cast<uint64_t>(n) * cur->def;
    if (max > 0 && !cur->instance) {
      if (!rd(data, &v) || !length_ok(v, kMinInstance)) return false;
      cur->instance = static_cast<uint32_t>(v);
    }
    if (n > 0 && !cur->cell && max != 0) {  // an object without slots shows no cell
      const uint64_t cell = max > 0 ? data + cur->instance : data;
      if (!rd(cell, &v) || !length_ok(v, kMinCell)) return false;
      cur->cell = static_cast<uint32_t>(v);
    }
    object_view o;
    if (!read_object(off, &o)) return false;
    off = o.end;
  }
  return true;
}

}  // namespace

void (*perf::bookkeeping_store)() = nullptr;

bool perf::layout(const unsigned char* view, uint64_t size, perf::lengths* out) {
  mapping local;
  local.view = const_cast<unsigned char*>(view);
  local.size = size;
  cur = &local;
  const bool ok = view && perf_layout();
  cur = &m;
  if (ok && out) *out = {local.version, local.header, local.object, local.def, local.instance, local.cell};
  return ok;
}

namespace {

bool perf_find_object(int32_t number, object_view* o) {
  int32_t nobj;
  if (!m.view || !rd(8, &nobj) || nobj < 0 || static_cast<uint64_t>(nobj) > m.size / kMinObject) return false;
  uint64_t off = m.header;
  for (int32_t i = 0; i < nobj; ++i) {
    if (!read_object(off, o)) return false;
    if (o->number == number) return true;
    off = o->end;
  }
  return false;
}

// The position among the object's definitions of the last one with that
// counter number, and its type; -1 when there is none.
int32_t perf_find_counter_def(const object_view& o, int32_t counter, int32_t* type) {
  int32_t found = -1;
  for (int32_t i = 0; i < o.ncounters; ++i) {
    int32_t number, t;
    const uint64_t d = o.defs + static_cast<uint64_t>(i) * m.def;
    if (!rd(d + 4, &number) || !rd(d + 24, &t)) return -1;
    if (number == counter) {
      found = i;
      *type = t;
    }
  }
  return found;
}

uint64_t slot_offset(const object_view& o, int32_t slot) { return o.data + static_cast<uint64_t>(slot) * o.slot_size; }

// The value of the counter at position idx (of the instance in slot, when the
// object has instances).
int32_t* perf_counter_cell(const object_view& o, int32_t idx, int32_t slot) {
  uint64_t cells = o.data;
  if (o.max >= 0) {
    if (slot < 0 || slot >= o.max) return nullptr;
    cells = slot_offset(o, slot) + m.instance;
  }
  const uint64_t at = cells + static_cast<uint64_t>(idx) * m.cell + 4;
  int32_t v;
  if (!rd(at, &v)) return nullptr;
  return word(at);
}

bool valid_slot(const object_view& o, int32_t s) { return s >= 0 && s < o.max; }

// The instance slot at position pos of the in-use chain; -1 (reported) when the
// chain is broken.
int32_t perf_get_instance(const object_view& o, int32_t pos) {
  int32_t s;
  if (!rd(o.off + 28, &s)) return -1;
  for (int32_t i = 0; i < pos; ++i) {
    if (!valid_slot(o, s) || !rd(slot_offset(o, s) + 36, &s)) s = -2;
    if (s < 0) break;
  }
  if (!valid_slot(o, s)) {
    log_mesg(__FILE__, __LINE__, kKey, 0, "Chain of in-use instances not correct");
    return -1;
  }
  return s;
}

// Walks the in-use chain: fn(slot) for each slot; false (reported) when the
// chain leaves the slots or is longer than the object's slots.
template <typename Fn>
bool walk_in_use(const object_view& o, Fn fn) {
  int32_t s;
  if (!rd(o.off + 28, &s)) return false;
  for (int32_t steps = 0; s != -1; ++steps) {
    if (!valid_slot(o, s) || steps >= o.max) {
      log_mesg(__FILE__, __LINE__, kKey, 0, "Chain of in-use instances not correct");
      return false;
    }
    if (fn(s)) return true;
    if (!rd(slot_offset(o, s) + 36, &s)) return false;
  }
  return true;
}

// The slot of the in-use instance named name (compared as stored: 31
// characters), or -1.
int32_t perf_find_instance(const object_view& o, const char* name) {
  char want[32] = {};
  snprintf(want, sizeof want, "%s", name);
  int32_t found = -1;
  walk_in_use(o, [&](int32_t s) {
    char have[32];
    memcpy(have, m.view + slot_offset(o, s) + 4, sizeof have);
    have[31] = '\0';
    if (strcmp(have, want) != 0) return false;
    found = s;
    return true;
  });
  return found;
}

// Takes the first free slot for name; its position in the in-use chain, or -1.
int32_t perf_new_instance(int32_t object, const char* name) {
  object_view o;
  if (!perf_find_object(object, &o) || o.max < 0) {
    log_mesg(__FILE__, __LINE__, kKey, 0, "Incorrect object specification");
    return -1;
  }
  int32_t in_use, free_slot;
  if (!rd(o.off + 12, &in_use) || !rd(o.off + 24, &free_slot)) return -1;
  if (in_use >= o.max) {
    log_mesg(__FILE__, __LINE__, kKey, 0x80, "no more instances available");
    return -1;
  }
  int32_t next;
  if (!valid_slot(o, free_slot) || !rd(slot_offset(o, free_slot) + 36, &next) || next < -1 || next >= o.max) {
    log_mesg(__FILE__, __LINE__, kKey, 0, "Chain of in-use instances not correct");
    return -1;
  }
  int32_t last = -1, count = 0;
  if (!walk_in_use(o, [&](int32_t s) {
        last = s;
        ++count;
        return false;
      }))
    return -1;
  // The slot leaves the free chain before it is made ready and joins the
  // in-use chain: a process killed half-way leaves both chains whole (and
  // the slot at most in neither).
  const uint64_t inst = slot_offset(o, free_slot);
  wr(o.off + 24, next);
  wr(inst + 36, -1);
  wr(inst + 40, free_slot);
  wr(inst + 44, 0);
  wr(inst + 48, 0);
  char stored[32] = {};
  snprintf(stored, sizeof stored, "%s", name);
  memcpy(m.view + inst + 4, stored, sizeof stored);
  for (int32_t i = 0; i < o.ncounters; ++i)
    if (int32_t* v = perf_counter_cell(o, i, free_slot)) __atomic_store_n(v, 0, __ATOMIC_RELAXED);
  if (last < 0)
    wr(o.off + 28, free_slot);
  else
    wr(slot_offset(o, last) + 36, free_slot);
  wr(o.off + 12, in_use + 1);
  return count;
}

// Unlinks the in-use instance in slot and puts it on the free chain.
void perf_free_instance(const object_view& o, int32_t slot) {
  int32_t prev = -1;
  bool found = false;
  walk_in_use(o, [&](int32_t s) {
    if (s == slot) return found = true;
    prev = s;
    return false;
  });
  if (!found) return;
  const uint64_t inst = slot_offset(o, slot);
  int32_t next, free_head, in_use;
  if (!rd(inst + 36, &next) || !rd(o.off + 24, &free_head) || !rd(o.off + 12, &in_use)) return;
  // Out of the in-use chain first, then onto the free chain (as above).
  if (prev < 0)
    wr(o.off + 28, next);
  else
    wr(slot_offset(o, prev) + 36, next);
  wr(inst + 44, 0);
  wr(inst + 48, 0);
  wr(inst + 36, free_head);
  wr(o.off + 24, slot);
  wr(o.off + 12, in_use > 0 ? in_use - 1 : 0);
}

// The lock is on the open file: a child forked after the mapping was opened
// shares it with its parent, and the two would hold it at once. The child
// opens the mapping's object once more for a lock of its own.
void own_lock_file() {
  if (m.owner == getpid()) return;
  char path[32];
  snprintf(path, sizeof path, "/proc/self/fd/%d", m.fd);
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  struct stat sb;
  if (fd >= 0 && fstat(fd, &sb) == 0 && sb.st_dev == m.dev && sb.st_ino == m.ino) {
    // The inherited descriptor stays open (it closes at an exec): the child
    // may have given its number to a descriptor of its own since.
    m.fd = fd;
    m.owner = getpid();
  } else if (fd >= 0) {
    close(fd);
  }
}

// The exclusive lock of the instance bookkeeping, waited for at most 5 seconds.
struct instance_lock {
  bool held = false;
  instance_lock() {
    own_lock_file();
    if (m.owner != getpid()) return;
    for (int i = 0; i < kLockTries && !held; ++i) {
      if (flock(m.fd, LOCK_EX | LOCK_NB) == 0)
        held = true;
      else if (errno == EWOULDBLOCK || errno == EINTR)
        usleep(10000);
      else
        break;
    }
  }
  ~instance_lock() {
    if (held) flock(m.fd, LOCK_UN);
  }
};

void unmap() {
  if (m.view) munmap(m.view, m.size);
  if (m.fd >= 0) close(m.fd);
  m = mapping{};
}

// Opens and maps the mapping; 1 mapped, 0 not there (or not laid out yet), -1
// there but unusable (reported).
int map_once() {
  const int fd = shm_open(mapping_name(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return 0;
  struct stat sb;
  void* view = MAP_FAILED;
  if (fstat(fd, &sb) == 0 && sb.st_size >= static_cast<off_t>(kMinHeader))
    view = mmap(nullptr, static_cast<size_t>(sb.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    close(fd);
    log_mesg(__FILE__, __LINE__, kKey, 0, "unable to map Tolm Performance Data in process space");
    return -1;
  }
  m.fd = fd;
  m.owner = getpid();
  m.dev = sb.st_dev;
  m.ino = sb.st_ino;
  m.view = static_cast<unsigned char*>(view);
  m.size = static_cast<uint64_t>(sb.st_size);
  int32_t version = 0;
  rd(4, &version);
  if (version == 0) {  // not laid out yet
    unmap();
    return 0;
  }
  perf::lengths l{};
  if (!perf::layout(m.view, m.size, &l)) {
    unmap();
    log_mesg(__FILE__, __LINE__, kKey, 0, "unable to map Tolm Performance Data in process space");
    return -1;
  }
  m.version = l.version;
  m.header = l.header;
  m.object = l.object;
  m.def = l.def;
  m.instance = l.instance;
  m.cell = l.cell;
  return 1;
}

// Whether path names a regular file: the loader opens a FIFO without
// O_NONBLOCK and would wait for a writer for good.
bool regular_file(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat sb;
  const bool ok = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
  close(fd);
  return ok;
}

bool perf_create_data() {
  if (!library_tried) {
    library_tried = true;
    char dir[260], err[256] = "";
    if (!GetGenericTolmDirectory(dir, sizeof dir, err, sizeof err)) {
      log_mesg(__FILE__, __LINE__, kKey, 0, "Could not retrieve generic tolm directory: %s", err);
      return false;
    }
    char path[260];
    const int n = snprintf(path, sizeof path, "%s/bin/tperfdll.so", dir);
    if (n < 0 || n >= static_cast<int>(sizeof path) || !regular_file(path) || !(library = HAL_dlopen(path))) {
      log_mesg(__FILE__, __LINE__, kKey, 0, "Could not load Tolm Performance DLL!");
      return false;
    }
    create_fn = reinterpret_cast<CreateTolmPerformanceData_fn>(HAL_dlsym(library, "CreateTolmPerformanceData"));
    if (!create_fn) {
      log_mesg(__FILE__, __LINE__, kKey, 0, "Could not refer to Tolm Performance Data creation function!");
      HAL_dlclose(library);
      library = nullptr;
      return false;
    }
  }
  if (!create_fn) return false;
  if (create_fn() == 0) {
    log_mesg(__FILE__, __LINE__, kKey, 0, "Could not create Tolm Performance Data structure!");
    return false;
  }
  return true;
}

bool perf_map_data(bool create) {
  if (m.view) return true;
  // Whatever kept it from being mapped (absent, not laid out yet, or unusable
  // while another process is still making it), the library is asked to make
  // it and it is mapped once more.
  if (map_once() == 1) return true;
  if (create && perf_create_data()) return map_once() == 1;
  return false;
}

bool perf_counter_known(int32_t object, int32_t counter) {
  const bool listed = (object == 0 && counter >= 0 && counter <= 10) || (object == 1 && counter >= 11 && counter <= 14);
  if (!listed) return false;
  if (m.version <= 1) {
    object_view o;
    if (!perf_find_object(object, &o) || o.ncounters < 1) {
      log_mesg(__FILE__, __LINE__, kKey, 0x80, "Counter type not supported, old version of the performance DLL");
      return false;
    }
  }
  return true;
}

void perf_release_handle(tolm_perf_counter* h);

tolm_perf_counter* perf_make_handle(int32_t object, int32_t counter) {
  auto* h = static_cast<tolm_perf_counter*>(mal_allocater(sizeof(tolm_perf_counter), MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  if (!h) return nullptr;
  h->object = object;
  h->counter = counter;
  h->slot = -1;
  object_view o;
  if (!perf_find_object(object, &o)) {
    log_mesg(__FILE__, __LINE__, kKey, 0, "Counter reference not initialized properly!");
    mal_free(h);
    return nullptr;
  }
  if (o.max >= 0) {
    const char* name = "unknown object type";
    if (object == 1)
      name = GetTseName();
    else
      log_mesg(__FILE__, __LINE__, kKey, 0, "unknown object type");
    instance_lock lock;
    if (!lock.held) {
      log_mesg(__FILE__, __LINE__, kKey, 0, "Out of instances for object %d", static_cast<int>(object));
      mal_free(h);
      return nullptr;
    }
    int32_t slot = perf_find_instance(o, name);
    if (slot < 0) {
      const int32_t pos = perf_new_instance(object, name);
      slot = pos < 0 ? -1 : perf_get_instance(o, pos);
    }
    if (slot < 0) {
      log_mesg(__FILE__, __LINE__, kKey, 0, "Out of instances for object %d", static_cast<int>(object));
      mal_free(h);
      return nullptr;
    }
    int32_t refs = 0;
    rd(slot_offset(o, slot) + 44, &refs);
    wr(slot_offset(o, slot) + 44, refs + 1);
    h->slot = slot;
  }
  int32_t type = 0;
  const int32_t idx = perf_find_counter_def(o, counter, &type);
  int32_t* cell = idx < 0 ? nullptr : perf_counter_cell(o, idx, h->slot);
  if (!cell) {
    log_mesg(__FILE__, __LINE__, kKey, 0, "Counter reference not initialized properly!");
    perf_release_handle(h);
    return nullptr;
  }
  h->value = cell;
  h->type = static_cast<uint32_t>(type);
  return h;
}

void perf_release_handle(tolm_perf_counter* h) {
  object_view o;
  if (h->slot >= 0 && perf_find_object(h->object, &o) && o.max >= 0) {
    instance_lock lock;
    bool in_use = false;
    walk_in_use(o, [&](int32_t s) { return in_use = s == h->slot; });
    if (lock.held && in_use) {
      const uint64_t inst = slot_offset(o, h->slot);
      int32_t refs = 0, rels = 0;
      rd(inst + 44, &refs);
      rd(inst + 48, &rels);
      wr(inst + 48, ++rels);
      if (rels >= refs) perf_free_instance(o, h->slot);
    }
  }
  mal_free(h);
}

}  // namespace

extern "C" {

tolm_perf_counter* InitPerformanceCounter(int32_t object, int32_t counter) {
  if (BaseIsTW()) return nullptr;
  if (!perf_map_data(true)) {
    if (link_report_due) {
      link_report_due = false;
      log_mesg(__FILE__, __LINE__, kKey, 0, "could not link to Tolm Performance Data structure");
    }
    return nullptr;
  }
  if (!perf_counter_known(object, counter)) {
    log_mesg(__FILE__, __LINE__, kKey, 0, "Unable to initialize counter %d in object %d\n", static_cast<int>(counter),
             static_cast<int>(object));
    return nullptr;
  }
  return perf_make_handle(object, counter);
}

void WritePerfCounterData(tolm_perf_counter* h, int32_t value) {
  if (!h) return;
  switch (h->type) {
    case PERF_ADDED: {
      // A sum past the 32-bit range stays at its limit instead of wrapping.
      int32_t was = __atomic_load_n(h->value, __ATOMIC_RELAXED), sum;
      do {
        if (__builtin_add_overflow(was, value, &sum)) sum = value > 0 ? INT32_MAX : INT32_MIN;
      } while (!__atomic_compare_exchange_n(h->value, &was, sum, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
      break;
    }
    case PERF_TIMESTAMP:
      if (value == 1)
        __atomic_store_n(h->value, static_cast<int32_t>(time(nullptr)), __ATOMIC_RELAXED);
      else if (value == 0)
        __atomic_store_n(h->value, 0, __ATOMIC_RELAXED);
      break;
    case PERF_VALUE: __atomic_store_n(h->value, value, __ATOMIC_RELAXED); break;
    default:
      log_mesg(__FILE__, __LINE__, kKey, 0, "Unknown counter type %ld for counter %ld\n", static_cast<long>(h->type),
               static_cast<long>(h->counter));
      break;
  }
}

void ClosePerformanceCounter(tolm_perf_counter* h) {
  if (!h) return;
  if (h->type == PERF_VALUE || h->type == PERF_TIMESTAMP) __atomic_store_n(h->value, 0, __ATOMIC_RELAXED);
  perf_release_handle(h);
}

}  // extern "C"
