// Performance counters: machine-wide values for a system monitor, kept in the
// shared mapping "/TOLM_PERFORMANCE_DATA" (the setting TOLM_PERF_DATA names
// another), which the performance library <generic directory>/bin/tperfdll.so
// makes and lays out (CreateTolmPerformanceData) when it does not exist yet.
// Object 0 (no instances) holds counters 0 to 10; object 1 holds one instance
// per installation name (at most 16) with counters 11 region size, 12 bytes
// used, 13 attached processes, 14 service running.
//
// Layout (32-bit words, least significant byte first, lengths in bytes): a data
// block header {header length, version, number of objects}, then the objects,
// each a header {length, number, -, instances in use, maximum instances (<0: no
// instances), counters, first free slot, first slot in use}, its counter
// definitions {length, number, ..., type at 24: 1 value, 2 added value, 4 time
// stamp}, then one cell {length, value} per counter, or per instance slot an
// instance definition {length, name[32], next slot, slot, references,
// releases} followed by a cell per counter.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { PERF_VALUE = 1, PERF_ADDED = 2, PERF_TIMESTAMP = 4 };

// One opened counter (a freeable block of the default memory group).
typedef struct tolm_perf_counter {
  int32_t* value;  // the counter's value in the mapping
  uint32_t type;   // PERF_*
  int32_t object;
  int32_t counter;
  int32_t slot;    // slot of its instance (objects with instances)
} tolm_perf_counter;

// The counter's handle, or NULL (reported through the log; "could not link to
// Tolm Performance Data structure" only once per process).
tolm_perf_counter* InitPerformanceCounter(int32_t object, int32_t counter);
// Added value: adds value (a sum past the 32-bit range stays at INT32_MAX or
// INT32_MIN); time stamp: 1 stores the time now, 0 stores 0, other
// values change nothing; value: stores it. NULL does nothing.
void WritePerfCounterData(tolm_perf_counter* handle, int32_t value);
// Sets values and time stamps to 0 and releases the handle (and its instance
// when it was the last handle on it). NULL does nothing.
void ClosePerformanceCounter(tolm_perf_counter* handle);

// The creation function of the performance library: 0 on failure.
typedef int (*CreateTolmPerformanceData_fn)(void);

#ifdef __cplusplus
}
#endif
