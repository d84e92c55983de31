// Day numbers and dates.
#pragma once
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// The current local time, broken down, with the month counted 1-12. The record is
// shared by every call: the next call overwrites it.
struct tm* al_getdate(void);

#ifdef __cplusplus
}
#endif
