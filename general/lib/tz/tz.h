// Time zones: conversions between time values (signed 32-bit seconds since
// 1970-01-01 00:00:00 UTC) and broken-down local or UTC time in the process zone,
// the inverse conversions, and the text forms of times.
//
// Zones are read from the compiled zone files below the installation's
// lib/zoneinfo or, failing that, parsed as POSIX TZ rule strings. The environment
// variable TZ is never read. Single-threaded: all state below is process-wide.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// Abbreviations of standard [0] and daylight-saving [1] time of the process zone;
// both point to "WILDABBR" until a zone is loaded.
extern char* tolm_tzname[2];
// Standard-time offset of the process zone in seconds west of UTC (one hour east
// of UTC gives -3600).
extern int32_t tolm_timezone;
// 1 when the process zone has a daylight-saving type, else 0.
extern int tolm_daylight;

// Sets the process zone's name (at most 50 characters are kept); the next
// tolm_tzset loads it.
void tolm_timezone_set(const char* name);
// 1 when name loads as a zone file or parses as a rule string, else 0. A name
// beginning with ':' is only looked up as a file. The process zone is not touched.
int tolm_timezone_is_valid(const char* name);
// Makes the process zone current: the set zone name, else the user's zone, else
// the default zone "localtime", else GMT.
void tolm_tzset(void);

// Local time of *t in the process zone, and UTC. Both return one shared static
// record that the next call of either (or of tolm_mktime / tolm_timegm) may
// overwrite. NULL when t is NULL.
struct tm* tolm_localtime(const int32_t* t);
struct tm* tolm_gmtime(const int32_t* t);

// Inverse conversions: the time value of a broken-down local time of the process
// zone, or of a UTC time. The record is normalised in place (tolm_timegm sets its
// daylight-saving flag to 0). -1 when no time value matches.
int32_t tolm_mktime(struct tm* tm);
int32_t tolm_timegm(struct tm* tm);

// Formats tm by format (NULL means "%c") in the C locale into buf of size bytes.
// Returns the characters written without the NUL, 0 when the text does not fit.
size_t tolm_strftime(char* buf, size_t size, const char* format, const struct tm* tm);

// "Www Mmm dd hh:mm:ss yyyy\n" in a static buffer; "???" for a day of week or
// month out of range.
char* tolm_asctime(const struct tm* tm);
// tolm_asctime(tolm_localtime(t)).
char* tolm_ctime(const int32_t* t);

#ifdef __cplusplus
}
#endif
