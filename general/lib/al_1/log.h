// Message log: the reporting channel of the foundation, network and database layers.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes one report: source file and line, keyword, flags (destinations and
// severity) and a printf format. errno is unchanged across the call.
void log_mesg(const char* file, int line, const char* keyword, uint32_t flags, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// The program name (BasePrognameGet).
const char* log_get_progname(void);

#ifdef __cplusplus
}
#endif
