// Time stamps and sleeping.
#include <sys/select.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "hal.h"
#include "shm.h"

extern "C" int HAL_getclock(hal_clock* clock) {
  struct timespec ts;
  if (!clock || clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  clock->sec = static_cast<uint32_t>(ts.tv_sec);
  clock->nsec = static_cast<uint32_t>(ts.tv_nsec / 1000000 * 1000000);
  return 0;
}

namespace {
hal_clock mtime_start = {0, 0};
bool mtime_started = false;
}  // namespace

extern "C" int32_t HAL_mtime(void) {
  hal_clock now;
  if (HAL_getclock(&now) != 0) return -1;
  if (!mtime_started) {
    mtime_started = true;
    mtime_start = now;
    return 0;
  }
  int64_t ms = (static_cast<int64_t>(now.sec) - mtime_start.sec) * 1000 +
               (static_cast<int64_t>(now.nsec) - mtime_start.nsec) / 1000000;
  return static_cast<int32_t>(ms);
}

namespace {
// The record that root slot 15 points to, written by the shared-memory service.
struct shared_clock {
  uint32_t time;
  uint32_t valid;
};

bool clock_decided = false;
uint32_t clock_generation = 0;  // shm_detach_count when the decision was taken
const shared_clock* clock_rec = nullptr;
}  // namespace

// The decision to use the shared clock is taken on the first call and kept until
// the region is detached, when the cached address is no longer valid. The slot
// and the record are written by whoever may write the region (every local user):
// a slot that names no record inside the region reports the region as damaged,
// and the clock of a region found damaged or shrunk is no longer read.
extern "C" int32_t al_time(int32_t* t) {
  if (!clock_decided || clock_generation != shm_detach_count) {
    clock_decided = true;
    clock_generation = shm_detach_count;
    clock_rec = nullptr;
    const uint32_t slot = tshellptrs ? shm_addr::load(tshellptrs[15]) : 0;
    if (slot && shm_region_usable("al_time")) {
      clock_rec = shm_addr::rec<shared_clock>(slot);
      if (!clock_rec) shm_region_damaged("al_time");
    }
  }
  int32_t v;
  const shared_clock* c = clock_rec && shm_region_usable("al_time") ? clock_rec : nullptr;
  if (c && shm_addr::load(c->valid))
    v = static_cast<int32_t>(shm_addr::load(c->time));
  else
    v = static_cast<int32_t>(time(nullptr));
  if (t) *t = v;
  return v;
}

extern "C" void al_msleep(int32_t ms) {
  if (ms <= 0) return;
  struct timespec req = {ms / 1000, (ms % 1000) * 1000000L};
  struct timespec rem;
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

extern "C" int al_usleep(int32_t us) {
  struct timeval tv = {us / 1000000, us % 1000000};
  return select(0, nullptr, nullptr, nullptr, &tv);
}
