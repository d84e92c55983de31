// The event store: this platform's stand-in for the system event log. Each
// event is one line appended to the file "eventlog" of a folder:
//
//   <UTC time>\t<source>\t<type>\t<category>\t<event id>\t<pid>\t<text>\n
//
// the time as YYYY-MM-DDTHH:MM:SSZ, the numbers in decimal, and in the text
// backslash, tab, carriage return and newline written as \\, \t, \r and \n.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Event types of the store: error 1, warning 2, information 4.
enum { HAL_EVENT_ERROR = 1, HAL_EVENT_WARNING = 2, HAL_EVENT_INFORMATION = 4 };

// Appends one event to dir/eventlog (created 0666 whatever the umask) with one
// write on an append descriptor under a whole-file lock (waited for at most 5
// seconds). 1 when the whole line was written, else 0 with errno (a line cut
// short is taken back). Behind a last line left without its end the event
// begins a line of its own. A NULL or empty source gives 0 with EINVAL.
int HAL_evlog_report(const char* dir, const char* source, int type, int category, uint32_t event_id,
                     const char* text);

#ifdef __cplusplus
}
#endif
