// Process timers on a millisecond clock of their own.
//
// The clock is the monotonic clock in whole seconds and milliseconds, counted
// from the second the list was made (the epoch). Changes of the system time
// therefore move no timer. Due times are 32-bit milliseconds: once more than
// 4,000,000 seconds (about 46 days) have passed since the epoch, the epoch moves
// up to the current second and every due time down by the same span. A due
// time is worked out in 64 bits; one that would not fit 32 bits (a long
// interval added late in the span) rebases the clock first, up to the second of
// the time it is counted from.
#include "timers.h"

#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "mal.h"
#include "user.h"

namespace al_timers {
int read_clock(clockid_t id, struct timespec* ts);
int32_t last_timer_id();
}

namespace {

constexpr int64_t kRebaseSeconds = 4000000;
constexpr int32_t kFirstId = 11;

al_olist* timers = nullptr;
int32_t last_id = kFirstId - 1;
bool ids_wrapped = false;  // the ids have passed the highest and started again
int64_t epoch = 0;      // second the clock counts from
int64_t last_seen = 0;  // second of the last reading
bool handling = false;
uint64_t made = 0;  // lists made so far: a list made anew may lie where the old one lay
uint64_t rebased_ms = 0;  // milliseconds the due times have moved down in all

const char* type_name(int type) {
  switch (type) {
    case TIMER_REPEATING:
      return "Repeating Timer";
    case TIMER_ALARM:
      return "Alarm Timer";
    case TIMER_REPEATING_SIGNAL:
      return "Repeating Signal";
    case TIMER_ALARM_SIGNAL:
      return "Alarm Signal";
  }
  return "Unknown";
}

bool repeating(const al_timer* t) { return t->type == TIMER_REPEATING || t->type == TIMER_REPEATING_SIGNAL; }

bool tracing() { return (DEBUG_LEVEL & 0x80) != 0; }

void trace(const al_timer* t, const char* what) {
  if (tracing())
    fprintf(stderr, "Timer %d: %s (type: %s, interval: %d, process %d)\n", t->id, what, type_name(t->type),
            t->interval, t->process);
}

// A timer goes before the first one due strictly later.
int due_before(void* a, void* b) { return static_cast<al_timer*>(a)->due < static_cast<al_timer*>(b)->due; }

int same_id(void* key, void* data) { return static_cast<al_timer*>(data)->id == *static_cast<int32_t*>(key); }

void free_timer(void* data) { mal_free(data); }

// Seconds and milliseconds of the monotonic clock.
void read_now(int64_t* sec, uint32_t* ms) {
  struct timespec ts = {0, 0};
  al_timers::read_clock(CLOCK_MONOTONIC, &ts);
  *sec = ts.tv_sec;
  *ms = uint32_t(ts.tv_nsec / 1000000);
}

// Moves the epoch up by sec seconds and every due time down by as many
// milliseconds (a timer already due stays due).
void rebase(int64_t sec) {
  const uint64_t span = uint64_t(sec) * 1000;
  for (al_olist_element* e = timers->head; e; e = e->next) {
    auto* t = static_cast<al_timer*>(e->data);
    t->due = t->due > span ? uint32_t(t->due - span) : 0;
    trace(t, "reset");
  }
  epoch += sec;
  rebased_ms += span;
}

// The due time interval milliseconds after from (milliseconds since the epoch,
// from <= the current time); from is moved with the due times when the clock
// has to be rebased to make the result fit.
uint32_t due_after(uint32_t* from, int32_t interval) {
  if (uint64_t(*from) + uint64_t(interval) > UINT32_MAX) {
    const int64_t sec = *from / 1000;
    rebase(sec);
    *from -= uint32_t(sec) * 1000;
  }
  return *from + uint32_t(interval);
}

bool id_in_use(int32_t id) {
  for (al_olist_element* e = timers->head; e; e = e->next)
    if (static_cast<al_timer*>(e->data)->id == id) return true;
  return false;
}

// The next timer id, unique among the listed timers: from 11 up to the highest
// id, then from 11 again past the ids still in use (a counter that went on
// past the highest would give negative ids, 0, and then the ids of timers
// still listed). 0 when every id is in use.
int32_t next_id() {
  const int32_t top = al_timers::last_timer_id();
  for (int64_t tries = int64_t(top) - kFirstId + 1; tries > 0; --tries) {
    if (last_id >= top) {
      last_id = kFirstId;
      ids_wrapped = true;
    } else {
      ++last_id;
    }
    if (!ids_wrapped || !id_in_use(last_id)) return last_id;
  }
  return 0;
}

// Moves the cursor to the timer with that id: whether there is one.
bool find(int32_t id) {
  al_olist_find_element(timers, &id);
  return al_olist_element_valid(timers);
}

// Removes the timer under the cursor.
void kill_current() {
  trace(static_cast<al_timer*>(al_olist_get_element(timers)), "killed");
  al_olist_destroy_element(timers);
}

// Removes every timer for which pick is true.
template <typename Pick>
void kill_where(Pick pick) {
  if (!timers) return;
  al_olist_first_element(timers);
  while (al_olist_element_valid(timers)) {
    if (pick(static_cast<al_timer*>(al_olist_get_element(timers))))
      kill_current();  // the cursor moves to the next timer
    else
      al_olist_next_element(timers);
  }
}

}  // namespace

extern "C" {

al_olist* timers_create(void) {
  if (timers) return timers;
  timers = al_olist_create(due_before, same_id, free_timer);
  ++made;
  uint32_t ms;
  read_now(&epoch, &ms);
  last_seen = epoch;
  return timers;
}

void timers_destroy(void) {
  al_olist* list = timers;
  timers = nullptr;
  al_olist_destroy(list);
}

uint32_t timers_current_time(void) {
  if (!timers) return 0;
  int64_t now;
  uint32_t ms;
  read_now(&now, &ms);
  if (last_seen > now) {
    // The clock went back: the epoch goes back with it.
    if (tracing()) fprintf(stderr, "Timer, detected system time shift, adjusting startup time.\n");
    epoch -= last_seen - now;
  }
  last_seen = now;
  if (now - epoch > kRebaseSeconds) rebase(now - epoch);
  return uint32_t(now - epoch) * 1000 + ms;
}

int32_t timers_add_timer(int process, int interval, int type, al_timer_fn callback) {
  if (!timers || type < TIMER_REPEATING || type > TIMER_ALARM_SIGNAL || interval < 0 ||
      (interval == 0 && (type == TIMER_REPEATING || type == TIMER_REPEATING_SIGNAL))) {
    errno = EINVAL;
    return 0;
  }
  const int32_t id = next_id();
  if (id == 0) {
    errno = ENOSPC;
    return 0;
  }
  auto* t = static_cast<al_timer*>(mal_allocater(sizeof(al_timer), MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  if (!t) {
    errno = ENOMEM;
    return 0;
  }
  t->process = process;
  t->id = id;
  t->interval = interval;
  uint32_t now = timers_current_time();
  t->due = due_after(&now, interval);
  t->type = type;
  t->callback = callback;
  if (al_olist_add_element(timers, t) != 0) {
    mal_free(t);
    errno = ENOMEM;
    return 0;
  }
  trace(t, "created");
  return t->id;
}

void timers_kill_timer(int id) {
  if (timers && find(id)) kill_current();
}

void timers_kill_timers_process(int process) {
  kill_where([process](const al_timer* t) { return t->process == process; });
}

void timers_kill_signal_timers_process(int process) {
  kill_where([process](const al_timer* t) {
    return t->process == process && (t->type == TIMER_REPEATING_SIGNAL || t->type == TIMER_ALARM_SIGNAL);
  });
}

void timers_handle_timers(void) {
  if (!timers || handling) return;
  al_olist* const list = timers;
  const uint64_t made_at_start = made;
  handling = true;
  const uint32_t start = timers_current_time();
  const uint64_t rebased_at_start = rebased_ms;
  // Each round starts again from the earliest timer: a callback may have added
  // or killed any of them. A callback that destroys the list ends the handling,
  // also when it makes a new one (with an epoch of its own), wherever that lies.
  auto same_list = [&] { return timers == list && made == made_at_start; };
  while (same_list()) {
    // The handling's time, moved down with the due times by any rebase since.
    const uint64_t moved = rebased_ms - rebased_at_start;
    uint32_t now = moved < start ? uint32_t(start - moved) : 0;
    al_olist_first_element(list);
    auto* t = static_cast<al_timer*>(al_olist_get_element(list));
    if (!t || t->due > now) break;
    trace(t, "expired, handle it");
    const int32_t id = t->id;
    if (t->callback) {
      trace(t, "executing callback");
      t->callback(t);
    }
    // Re-armed or removed only while it is still listed.
    if (!same_list() || !find(id)) continue;
    t = static_cast<al_timer*>(al_olist_get_element(list));
    if (repeating(t)) {
      uint32_t from = t->due;  // due, so not after now
      t->due = due_after(&from, t->interval);
      al_olist_reorder_element(list);
    } else {
      kill_current();
    }
  }
  handling = false;
}

int timers_any_timer_set(void) { return timers && al_olist_get_n_elements(timers) > 0 && !handling; }

uint32_t timers_alarm_time(void) {
  if (!timers || !timers->head) return 0;
  return static_cast<al_timer*>(timers->head->data)->due;
}

uint32_t timers_wait_time(void) {
  if (!timers || !timers->head) return 0;
  const uint32_t now = timers_current_time();
  // The reading may have rebased the due times.
  const uint32_t due = static_cast<al_timer*>(timers->head->data)->due;
  return due > now ? due - now : 0;
}

}  // extern "C"
