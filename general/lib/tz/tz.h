// Time zones: conversions between time values (signed 32-bit seconds since
// 1970-01-01 UTC) and broken-down time, and their text forms.
#pragma once
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// The local time of *t as the 26-character text "Www Mmm dd hh:mm:ss yyyy\n".
char* tolm_ctime(const int32_t* t);

#ifdef __cplusplus
}
#endif
