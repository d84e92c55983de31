// Resources: the typed configuration values of every program. A module describes
// its resources in a table of res_def rows and registers it; the values come
// from the row defaults, the resource files, the environment and run-time update
// commands.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Type bits: the kind is (type & RES_KIND_MASK), exactly one of the kinds below.
enum {
  RES_CHAR = 0x1,      // one character
  RES_SHORT = 0x2,     // int16_t
  RES_INT = 0x4,       // int32_t
  RES_LONG = 0x8,      // int32_t ("long")
  RES_FLOAT = 0x10,    // float
  RES_DOUBLE = 0x20,   // double
  RES_ARRAY = 0x40,    // char array of maxlen bytes
  RES_STRPTR = 0x80,   // char*: each set stores a new copy
  RES_CONV = 0x100,    // the row has a conversion callback
  RES_BYTE = 0x200,    // one byte holding a decimal number
  RES_OCTAL = 0x400,   // integer kinds read as octal
  RES_HEX = 0x800,     // integer kinds read as hexadecimal
  RES_NOESC = 0x1000,  // stored without escape processing
  RES_ENV = 0x2000,    // an environment variable overrides the resource
  RES_CHANGED = 0x4000,         // set by the library: the value is not the default
  RES_RUNTIME = 0x8000,         // may be changed by run-time update commands
  RES_RESERVED = 0x10000,       // free row for al_addres_reserved; lookups skip it
  RES_EXPORT = 0x20000,         // after each set put NAME=value into the environment
  RES_EXPORT_CHANGED = 0x40000, // the same, only while RES_CHANGED is set
  RES_EXPORTED = 0x80000,       // set by the library: the variable holds our exported default
};
#define RES_KIND_MASK 0x2ffu

struct res_def;
// Stores the value of text into the row's target itself.
typedef void (*res_conv_fn)(struct res_def* row, const char* text);
// Called after each run-time update; a negative result makes the update fail.
typedef int (*res_change_fn)(void);

// One resource; a table ends with a row whose name is the empty string.
typedef struct res_def {
  const char* name;        // as written in files, compared exactly
  void* target;            // the variable that receives the value
  uint32_t type;           // kind and modifier bits
  uint32_t maxlen;         // RES_ARRAY: size of the array including the NUL
  const char* deflt;       // default text, or NULL
  res_conv_fn conversion;  // used with RES_CONV when the caller asks for conversion
  const char* envname;     // with RES_ENV: NULL = the name in capitals, "" = none
  res_change_fn change;    // after run-time updates, or NULL
} res_def;

// Registers a table (at most 5) and sets every unchanged row that has a default.
void al_add_resources(res_def* table);
// Sets one resource from a text: 0, or -1. use_conv lets a conversion callback store.
int al_setres(res_def* row, const char* text, int use_conv);
// Sets a resource by name: 0, or -1 for an unknown name (while al_loadres runs an
// unknown name becomes an undefined string resource).
int al_setres_by_name(const char* name, const char* text, int use_conv);
// Writes the current value as text into buf, which must hold it: 1, or -1 when the
// name is unknown or the kind is not valid.
int al_getres_by_name(const char* name, char* buf);
// The same into buf of size bytes; -1 (errno ERANGE) when the value does not fit,
// buf then holding the first size - 1 bytes.
int al_getres_by_name_n(const char* name, char* buf, int size);
// Loads a resource file; names that no table knows become undefined resources.
int al_loadres(const char* file);
// Loads a resource file ("@path", or relative to the installation) into the
// registered tables, or into table alone when it is not NULL: number of values
// set, or -1 when the program name is unknown or the file cannot be opened.
int al_load_specified_res(const char* file, res_def* table);
// Attaches a change callback (and makes the resource changeable at run time).
int al_setres_mutfun(const char* name, res_change_fn change, res_def* table);
// Applies run-time update commands NAME=VALUE, NAME+BITS, NAME-BITS (NAME is the
// environment name): 0, or -1 when a well-formed command failed.
int al_updreses_by_comstring(const char* cmd, res_def* table);
// Copies row into the first reserved row of table (or of the registered tables).
int al_addres_reserved(const res_def* row, res_def* table);
// Prints class.name and default of every registered row on standard error.
void al_dump_res(void);
// The class name of a program: src without '.' and '*', in lower case.
void cvt_class_name(char* dst, const char* src);

#ifdef __cplusplus
}
#endif
