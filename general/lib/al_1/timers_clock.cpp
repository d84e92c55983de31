// The clocks the process timers read and the highest timer id, kept apart so
// that a test build of the timers can put its own in their place.
#include <stdint.h>
#include <time.h>

namespace al_timers {

int read_clock(clockid_t id, struct timespec* ts) { return clock_gettime(id, ts); }

// The highest id a timer gets.
int32_t last_timer_id() { return INT32_MAX; }

}  // namespace al_timers
