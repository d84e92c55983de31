// Process timers: callbacks run after an interval, once or repeatedly, on a
// millisecond clock that counts from the moment the timers were created and
// does not follow changes of the system time. The I/O multiplexer shortens its
// waits to the next due timer and runs the due timers after each wait.
#pragma once
#include <stdint.h>

#include "olist.h"

#ifdef __cplusplus
extern "C" {
#endif

// Timer types.
enum {
  TIMER_REPEATING = 1,         // "Repeating Timer"
  TIMER_ALARM = 2,             // "Alarm Timer": runs once
  TIMER_REPEATING_SIGNAL = 3,  // "Repeating Signal"
  TIMER_ALARM_SIGNAL = 4,      // "Alarm Signal": runs once
};

struct al_timer;
typedef void (*al_timer_fn)(struct al_timer* timer);

// One timer: a freeable block of the default group, freed when the timer is
// removed.
typedef struct al_timer {
  int32_t process;       // the process the timer belongs to
  int32_t id;            // unique among the listed timers, from 11 on
  int32_t interval;      // milliseconds
  uint32_t due;          // milliseconds since the timer epoch
  int32_t type;          // TIMER_*
  al_timer_fn callback;  // or NULL
} al_timer;

// The list of timers, earliest first (equal due times in the order they were
// added or re-armed): made once, later calls return it. The clock starts at the
// whole second of the first call. NULL when no memory could be had.
al_olist* timers_create(void);
// Frees every timer and the list.
void timers_destroy(void);

// A timer due interval milliseconds from now: its id, unique among the listed
// timers (after INT32_MAX the ids start at 11 again, past those in use). 0
// (errno EINVAL) before timers_create, for an unknown type, a negative
// interval, or a repeating timer without a positive interval; 0 (ENOMEM) when
// no memory could be had, (ENOSPC) when every id is in use.
int32_t timers_add_timer(int process, int interval, int type, al_timer_fn callback);
// Removes the timer with that id (nothing when there is none).
void timers_kill_timer(int id);
// Removes every timer of the process; the second call only its signal timers
// (types 3 and 4).
void timers_kill_timers_process(int process);
void timers_kill_signal_timers_process(int process);

// Runs the due timers in order, each once per interval it is late: a repeating
// timer is due again one interval later, a one-time timer is removed. A callback
// may add and kill timers, its own included. Nothing while a handling is in
// progress (a callback that waits again does not handle timers).
void timers_handle_timers(void);
// Non-zero when the list holds a timer and no handling is in progress.
int timers_any_timer_set(void);
// The earliest timer's due time, 0 when there is none.
uint32_t timers_alarm_time(void);
// Milliseconds since the timer epoch (0 before timers_create).
uint32_t timers_current_time(void);
// Milliseconds until the earliest timer is due; 0 when it is due or there is none.
uint32_t timers_wait_time(void);

#ifdef __cplusplus
}
#endif
