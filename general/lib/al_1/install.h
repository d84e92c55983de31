// Installation, versions and process identity.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*fatal_handler_fn)(const char* file, int line, const char* text);

// The program name ("UNKNOWN" before start-up).
const char* BasePrognameGet(void);

// Installs the handler that Fatal calls after reporting; NULL removes it.
void FatalHandlerSet(fatal_handler_fn fn);

// Formats the message (at most 1023 characters), reports it through log_mesg with
// keyword "Fatal", then calls the fatal handler. Does not end the process.
void Fatal(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif
