// Message log: the reporting channel of the foundation, network and database
// layers. A report goes, by the process destination mask and the report's flags,
// to the program's log file as a framed block of prefixed lines, to standard
// error and to standard output as one line; an error-hook command and a log hook
// see every report.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Flags of log_mesg and log_start_mesg: destinations 0x1 the log file, 0x2
// standard error, 0x4 standard output, 0x8 the second log file (never open);
// modifiers 0x20 end standard error / output lines with the saved errno's text,
// 0x40 call the log hook, 0x80 warning, 0x100 information (0x80 wins).

typedef void (*log_hook_fn)(const char* text);
typedef void (*log_lock_fn)(void);
typedef int (*log_window_isopen_fn)(void);
typedef void (*log_window_open_fn)(const char* title);
typedef void (*log_window_write_fn)(const char* line);

// 0 reports allowed, 1 all output suppressed, -1 logging forced on.
extern int no_log_mesg;
// Resources of the user environment: the error-hook command, and the mail command
// (read by nothing).
extern char* log_errorhook;
extern char* log_mailcmd;
// The longest wait for the error-hook command of one report, in milliseconds
// (30 seconds); after it the report goes on and the command finishes on its own.
extern int log_errorhook_wait_ms;

// Start-up: process start-up (BaseInit), the program name, the log file (opened
// when mask has bit 1) and the log's emergency handler. In event-log mode (the
// environment variable USE_LOGFILE set to a value that does not begin with '1')
// no log file is opened: reports to the log file become events (ev.h).
void log_set_progname(const char* argv0, uint32_t mask);

// The log folder: TSE_LOG when set and not empty, else the installation's "log"
// folder. 1, or 0 with an empty buf when it does not fit in size bytes.
int log_folder(char* buf, int size);

// Writes one report: source file and line, keyword, flags (destinations and
// severity) and a printf format. errno is unchanged across the call. A report
// issued while another is being written is dropped.
void log_mesg(const char* file, int line, const char* keyword, uint32_t flags, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// A block of several texts: opened, filled, closed.
void log_start_mesg(const char* file, int line, const char* keyword, uint32_t flags);
void log_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_stop_mesg(void);

// The program name (BasePrognameGet) and the process set (BaseProcessSetGet).
const char* log_get_progname(void);
const char* log_get_process_set(void);

// Sets the process destination mask; returns the previous one.
uint32_t log_set_dest(uint32_t mask);
// Stores the log hook and sets bit 0x40 of the process mask (clears it for NULL).
void log_set_log_hook(log_hook_fn hook);
// Stores the log hook; the mask is unchanged.
void log_set_hook(log_hook_fn hook);
// Callbacks around each report, for programs that log from several threads.
void log_mesg_set_lock_unlock(log_lock_fn lock, log_lock_fn unlock);
// The message-window callbacks of the client mode.
void set_logwindow_callbacks(log_window_isopen_fn is_open, log_window_open_fn open, log_window_write_fn write);

// no_log_mesg = 0 / 1, unless it is -1.
void al_enable_log_mesg(void);
void al_disable_log_mesg(void);

void log_no_default_mail(void);
int log_send_mail(const char* text);  // 0; sends nothing
int log_stack_trace(void);            // 0; does nothing

// Locks (lock non-zero) or unlocks the whole file fd without waiting; a refusal is
// retried 5 times a second apart, after which 0 is returned and the caller goes on
// without the lock. -1 on any other failure (reported on standard error, with a
// warning about the log file when warn is non-zero).
int lock_handling(int lock, int fd, int warn);

// With a path, reopens standard error on that file (mode default "w"), unbuffered:
// 0, or the errno value (ENXIO for a FIFO that nobody reads). With NULL, closes the stream an earlier call opened: 0.
int redirect_stderr_for_trace(const char* path, const char* mode);

// Text for the debugger output (at most 127 bytes); there is none on this system.
void DbgMsg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats at most 16383 bytes and writes them to standard error / output.
void al_printerr(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void al_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
