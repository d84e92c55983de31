// Events: reports with a level, an event id and typed parameters that end up as
// one text in the event log. Events with a non-zero id take their message text
// from the installation's text files (lib/textinf/EV_<category>0<language>),
// filled with their parameters ($1, $2(%5.1f)) and variables (${prog},
// ${date:%d.%m.%y}). Reports go through the message library "Rodazod.so" when it
// loads, else to the event store (hal_evlog.h) under the source "Tolm". The
// output configuration (evconf) is at the end of this header.
#pragma once
#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Levels 0 to 4.
enum { EV_DEBUG = 0, EV_INFO = 1, EV_WARNING = 2, EV_ERROR = 3, EV_FATAL = 4 };

// Parameter types.
enum {
  EV_PT_FREE = 0,     // free slot
  EV_PT_POINTER = 1,  // "%p"
  EV_PT_DOUBLE = 2,   // "%f"
  EV_PT_LONG = 3,     // "%ld"
  EV_PT_ULONG = 4,    // "%lu"
  EV_PT_INT = 5,      // "%d"
  EV_PT_UINT = 6,     // "%u"
  EV_PT_STRING = 7,   // "%s", "(NULLSTR)" for NULL
  EV_PT_DATA = 8,     // pointer and length: "(NULLDATA)" or "Data not implemented"
  EV_PT_EVENT = 9,    // an event used as a parameter: its whole text
  EV_PT_OVERFLOW = 10 // the overflow event
};

#define EV_MAX_EVENTS 16
#define EV_MAX_PARAMS 16
#define EV_PARAM_SLOTS 256
#define EV_TEXT_AREA 4096

// One parameter slot. Events and parameters begin with their type, so an event
// can stand where a parameter is expected.
typedef struct ev_param {
  uint32_t type;
  union {
    void* p;
    double d;
    long l;
    unsigned long ul;
    const char* s;
  } value;
  uint16_t length;  // EV_PT_DATA
  uint8_t held;     // added to an event
} ev_param;

// One event slot (type 0 free, 9 event, 10 the overflow event).
typedef struct ev_event {
  uint32_t type;
  uint32_t id;
  uint32_t nparams;
  ev_param* params[EV_MAX_PARAMS];
  uint8_t used[EV_MAX_PARAMS];
  uint8_t held;
} ev_event;

// Event id: category x 10000 + number; the category packs three characters of
// codes 64 to 95: (c1 - 64) x 1024 + (c2 - 64) x 32 + (c3 - 64).
#define EV_ID(c1, c2, c3, n) ((uint32_t)((((c1)-64) * 1024 + ((c2)-64) * 32 + ((c3)-64)) * 10000 + (n)))

void EvInitDefaults(const char* argv0, int dest);
void EvInitFinal(void);
int EvExit(void);  // the previous state (0, 1 defaults set, 2 final); becomes 0
void EvEmergencyEnable(int on);

// The lowest free event, or the overflow event when all 16 are in use.
ev_event* EvEventNew(uint32_t id);
// The lowest free parameter slot, or NULL when all 256 are in use. The value
// follows the type: a double for 2, a pointer and a length (int) for 8, an event
// for 9 and 10 (returned itself), a pointer for 1 and 7, a long for 3 and 4,
// an int for 5 and 6.
ev_param* EvParamNew(uint32_t type, ...);
// A text parameter formatted into the text area (cut at its end); NULL when no
// slot is free.
ev_param* EvParamSprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
ev_param* EvParamVsprintf(const char* fmt, va_list ap);
// Frees the slot (an event given here is freed with its parameters); returns p.
ev_param* EvParamFree(ev_param* p);
// Appends p to a type-9 event with fewer than 16 parameters. A parameter that an
// event already holds, and an event added to itself or to an event it holds,
// are not added. Returns ev.
ev_event* EvEventParamAdd(ev_event* ev, ev_param* p);
// Frees a type-9 event's parameters (last first) and the event.
void EvEventFree(ev_event* ev);
// A new event with the parameters up to NULL added in order; one it cannot
// take (the overflow event, a 17th) is freed, unless another event holds it.
ev_event* EvEvent(uint32_t id, ...);

// Reports the event at a level (below 0 error, 0 and 1 information, 2 warning,
// else error) and releases it, its parameters and extra on every path. The
// report's result, or 0.
int EvLogEvent(int reserved1, int reserved2, int level, ev_event* ev, ev_param* extra);
// The event's text, at most size bytes and a NUL (buf holds size + 1); the event
// is released. 0.
int EvEventFormat(char* buf, int size, ev_event* ev);

// The context of the ${name} variables: also keeps errno and the local time now.
void EvFmtEventSetup(const char* source, int line, int level, uint32_t id, const char* keyword, int keylen);
void EvFmtFilterSetup(void);
typedef const char* (*ev_session_fn)(void);
void EvSessionCallbackSet(ev_session_fn fn);
// The value of a variable text ("name" or "name:format") into out: at most 256
// bytes and a NUL.
void EvFmtMsgVar(char* out, const char* var);
// The level with a format of one conversion ending in c (first letter of the
// name), d (number) or s (name); anything else, and NULL, is "%s". A level
// outside 0-4 prints its number. At most 256 bytes and a NUL; the length.
int EvFmtLevel(char* out, const char* fmt, int level);
int EvFmtEvId(char* out, uint32_t id);          // "ABC0123"
int EvFmtCategory(char* out, uint32_t category); // three characters
int EvFmtNumber(char* out, uint32_t number);    // "%04d"

// The fallback report into the event store: source "Tolm", event id 1000. 1 when
// all was written, else 0.
int EvReportEventFallback(int category, int type, const char* text);

// ---- output configuration: lib/evconf.ini ----

// Reads the defaults section: the default level (at most WARNING) and the
// defaults filter "DEFAULT".
void EvCnfInitDefaults(void);
// Reads the filters of the OUTPUT section that apply to this program and user;
// a second call replaces the list. Describes its work on standard output.
void EvCnfInitFinal(void);
// Number of filters that take an event (0: it goes nowhere).
int EvCnfCheck(int level, uint32_t id);
// Writes the text for the filters of the last check (to standard output).
void EvCnfLog(const char* text);
void EvDefaultDestSet(int dest);  // 1, 2 or 3; others ignored
typedef void (*ev_screen_hook)(const char* text);
void EvScreenHookSet(ev_screen_hook hook);

#ifdef __cplusplus
}
#endif
