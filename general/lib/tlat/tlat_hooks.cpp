// The activity log's notification hooks, set by the database client when it attaches a driver.
#include "tlat.h"

extern "C" {
void (*tlat_proc_callback_logfile_change)(void) = nullptr;
void (*tlat_proc_callback_state_change)(void) = nullptr;
void (*tlat_proc_callback_text)(const char* text) = nullptr;
}
