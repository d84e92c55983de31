// Fatal handling and process helpers: the emergency handlers that run before a
// process gives up, the crash handler that runs them and writes a stack trace into
// the message log, the fatal-signal handler, the process's processor affinity from
// the registry, window stations and the message window (no window system on this
// platform: they report success), and the command-line splitter.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Emergency handlers: up to 8 handlers, each called with its argument word.
#define EMERGENCY_SLOTS 8
typedef void (*emergency_fn)(intptr_t arg);

// 0, the pair stored in the lowest empty slot; 1 when all slots are used.
int add_emergency(emergency_fn handler, intptr_t arg);
// 0, the first slot holding handler emptied; 1 when no slot holds it.
int del_emergency(emergency_fn handler);
// Calls every stored handler with its argument, slot 0 first, and returns.
void do_emergency(void);

// Installs the crash handler for SIGSEGV, SIGBUS, SIGILL and SIGFPE (on an
// alternate signal stack) and keeps the actions it replaces. On the first crash it
// runs the emergency handlers, writes the "Stack trace" block and ends the process
// with status -1 (255); a crash during that work gets the default action. Called by
// BaseInit unless CORE is set.
void init_emergency(void);
// Reinstalls the actions that init_emergency replaced.
void reset_emergency(void);
// Installs the fatal-signal handler for sig: default action restored, emergency
// handlers run, "CORE DUMPED" reported, then abort. A fatal signal that comes
// during that work (the abort itself, when SIGABRT has the handler too) takes
// its default action at once, so that the handlers run once.
void add_init_emergency(int sig);

// Ends the process for a fatal condition that is no crash (memory exhausted, a
// corrupted memory block, an exception that nothing catches): Fatal reports the
// text under the keyword "Fatal" and calls the program's fatal handler, the
// emergency handlers run, and the process ends at once with status 1. A fatal
// end that begins during that work (a handler that runs out of memory too)
// skips the report and goes on with the handlers not yet begun.
void al_fatal_end(const char* file, int line, const char* fmt, ...)
    __attribute__((noreturn, format(printf, 3, 4)));

// Makes an exception that nothing catches (the std::bad_alloc of a failed
// allocation inside a std::string or std::vector, an exception that leaves a
// noexcept function or a C interface) end the process through al_fatal_end,
// with the text "Uncaught exception <type>: <what>", instead of in abort.
// BaseInit calls it; a program that allocates before BaseInit calls it first.
void al_end_uncaught_exceptions(void);

// What a crash hands to LogStackTrace.
typedef struct tolm_exception_record {
  uint32_t code;  // exception code, e.g. 0xC0000005 access violation
  void* address;  // instruction that failed
} tolm_exception_record;

typedef struct tolm_exception_pointers {
  tolm_exception_record* record;
  void* context;  // the ucontext_t of the crash; NULL: trace from the caller
} tolm_exception_pointers;

// Writes the "Stack trace" block (log file only, error): the exception line, then
// one line per frame (at most 100), starting at the failing instruction (after a
// call to where no code is, at the frame that made the call) and ending where
// the walk can go no further. A frame is named by the symbol tables of the
// object's file (the program's own functions included), else by the dynamic
// symbols of the loaded objects. Every line is written whole, also when the
// trace is longer than one report's text.
void LogStackTrace(tolm_exception_pointers* ep);

// Sets the processor affinity of the program from the installation's registry
// values "ProcessAffinity\<progname>" and "ProcessAffinity\default" (each created
// with 0 when missing; the program's wins unless 0): 1 when nothing is to be done,
// else the result of setting the mask (non-zero on success), 0 on failure.
int Win32ProcessAffinity(const char* progname);

// Window stations and desktops (1 the private pair, 2 the interactive pair).
int CreateTolmWinStation(void);  // 1
int SwitchWinStation(int target);
// The pair that was current before (the value to switch back with), or 0 for a
// target other than 1 or 2.
int SwitchWinStationEx(int target, int quiet);

// Message window: the callback receives (sender's pid, code, data, size) and its
// result is the answer the sender gets.
typedef intptr_t (*tolm_msg_callback)(uint32_t pid, uint32_t code, void* data, uint32_t size);
// The window handle, or 0 when the resource no_ipc_msg_window (NO_IPC_MSG_WINDOW)
// switches it off.
intptr_t CreateRodaZodWin(tolm_msg_callback callback);
// The receiver's answer, or -1 (switched off, or no message window of that
// process can be found: only this process's own window is reachable here).
intptr_t SendTolmMessageToPid(uint32_t pid, uint32_t code, void* data, uint32_t size);

// Command line into an argument vector. buf holds maxargs slots of
// UN_ARG_SLOT bytes, argv maxargs + 1 pointers. argv[0] is the executable's file
// name; then the blank-separated arguments of text ('"' and '\'' quote, the quote
// characters are dropped), each cut to UN_ARG_SLOT - 1 characters; arguments
// beyond maxargs - 1 are dropped. argv[*argc] is NULL. text may be NULL.
#define UN_ARG_SLOT 60
void un_FillArgcArgv(const char* text, int* argc, char* buf, char** argv, int maxargs);

// String resources: none exist on this platform, so out gets "RC string id %d not
// found" and the result is 0 (else the formatted length).
int LoadStringFormat(void* module, uint32_t id, char* out, int outsize, ...);

#ifdef __cplusplus
}

// Ends the process as an unhandled exception of the given code would, for a
// failure that is fatal without a crash (a clock that cannot be read): with the
// crash handler installed, the emergency handlers, the "Stack trace" block
// (traced from the caller) and status -1 (255); without it (CORE set, or no
// BaseInit), or during the crash work, the system's own handling (abort).
[[noreturn]] void al_fatal_exception(uint32_t code);
#endif
