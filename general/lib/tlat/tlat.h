// Activity log.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Notification hooks, set by the database client when it attaches a driver;
// the activity log calls each only when it is set.
extern void (*tlat_proc_callback_logfile_change)(void);  // before the log is opened for writing, after tlatlog changes
extern void (*tlat_proc_callback_state_change)(void);    // after a state record
extern void (*tlat_proc_callback_text)(const char* text);  // after a text record

#ifdef __cplusplus
}
#endif
