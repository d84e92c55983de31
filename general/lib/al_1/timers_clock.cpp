// The clocks the process timers read, kept apart so that a test build of the
// timers can put clocks of its own in their place.
#include <time.h>

namespace al_timers {

int read_clock(clockid_t id, struct timespec* ts) { return clock_gettime(id, ts); }

}  // namespace al_timers
