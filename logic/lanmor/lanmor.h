// The report generator: its state record lm, the script records, the two hash
// tables, the emitters and the generation functions. One run reads one report's
// definition and script and writes one 4GL program.
//
// Names handed to addsymbol and add_layout carry no trailing blanks: callers that
// hold blank-padded names (input-field names from the definition tables) strip
// them first. Field names are stored as given, while labels are lower-cased, so a
// field whose name has capitals cannot be named by a field.<name> label.
#pragma once
#include <stdarg.h>
#include <stdint.h>

#include "hash.h"
#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

struct dd_domain;  // dictionary domain of an input field

// Layout sections, fields and program-level sections of the script.
typedef struct section {
  char* label;          // inside the script buffer, lower-cased, NUL where its ':' stood
  uint32_t flags;       // 0x10000: called from generated code
  char* text;           // inside the script buffer, NUL-terminated
  uint32_t lines;       // lines of the text
  uint32_t first_line;  // line of the label, from 1
} section;

enum { SECTION_CALLED = 0x10000 };

typedef struct layout_entry {
  char* name;  // copy stored right behind the entry
  uint32_t kind;  // 1 layout
  section* before_layout;
  section* after_layout;
  struct layout_entry* link;
} layout_entry;

// Kind bits of a symbol.
enum {
  SYM_INTEGER = 0x1,   // integer, date, enumerate, set
  SYM_FLOAT = 0x2,
  SYM_STRING = 0x4,
  SYM_DATE = 0x10,
  SYM_TABLE = 0x20,    // a table, or on an input field: belongs to a table
  SYM_ENUM = 0x40,
  SYM_SET = 0x80,
  SYM_FIELD = 0x100,   // input field
};

typedef struct symbol {
  uint32_t value;
  char* name;  // copy stored right behind the entry
  uint32_t kind;
  uint32_t fieldno;
  uint16_t sortno;     // 0 = no sort item; up to 511
  uint8_t has_before;  // a before.field layout exists
  uint8_t has_after;   // an after.field layout exists
  struct dd_domain* domain;
  uint16_t length;
  uint16_t depth;
  int16_t recpos;
  section* before_print;
  struct symbol* link;
} symbol;

typedef struct script_info {
  char* name;  // "r" + package, module, report; NULL: the report has no script
  char* cursor;
  char* buffer;
  uint32_t size;
  uint32_t line;
  hash_tbl* layouts;
  section* declaration;
  section* before_program;
  section* after_program;
  section* after_receive_data;
  section* functions;
} script_info;

extern script_info script;

// Entries of the three lists of lm, linked in order of creation.
typedef struct difo_entry {
  char* domain;
  uint32_t flags;  // 0x80000: the domain needs rounding variables
  uint32_t number;
  struct difo_entry* next;
} difo_entry;

typedef struct suppr_entry {
  uint32_t number;
  uint32_t detail;
  uint32_t level;
  struct suppr_entry* next;
} suppr_entry;

typedef struct textexp_entry {
  uint32_t number;
  char* text;
  struct textexp_entry* next;
} textexp_entry;

struct rspec_entry;  // layout specials

// The sort tables hold LM_MAXFIELDS + 1 slots: a sort item is added before the
// field count is checked, so the 512th field still writes slot 512.
enum { LM_MAXFIELDS = 512, LM_NAMELEN = 256, LM_RESETBUF = 4069, LM_VRCLEN = 80, LM_DESCLEN = 280 };

// Generation flags (lm.flags).
enum {
  LMF_BEFR = 0x1,
  LMF_HEAD = 0x2,
  LMF_BEFN = 0x4,
  LMF_DETA = 0x8,
  LMF_AFTN = 0x10,
  LMF_FOOT = 0x20,
  LMF_AFTR = 0x40,
  LMF_AGGREGATES = 0x80,
  LMF_DTES = 0x100,
  LMF_SKIP = 0x200,
  LMF_CBREAKS = 0x2000,
  LMF_TO_SORT = 0x4000,
  LMF_TEXT = 0x20000,
  LMF_BEFP = 0x40000,
  LMF_SORT_SUPPR = 0x100000,
};

typedef struct lm_state {
  symbol** fieldtab;  // 512 slots, 1..fieldcount used
  int32_t sortcount;
  int32_t lastsort;
  int32_t* sorttab;   // 512
  uint8_t* sortmodes; // 512
  char* repcode;      // 256
  char* xfile;        // 256
  char* csname;       // 256
  STREAM* cs;
  char* caname;       // 256
  STREAM* ca;
  char* outname;      // 256
  STREAM* out;
  char* resetbuf;     // 4069
  char* vrc;          // 80
  uint32_t flags;
  int32_t errcount;
  int32_t fieldcount;
  int32_t extra;
  int32_t sortreclen;
  int32_t indent;
  int32_t width;
  int32_t bmargin;
  int32_t fmargin;
  int32_t tmargin;
  int32_t lmargin;
  int32_t multicol;
  int32_t footrows;
  int32_t sortsep;
  int32_t linecount;
  int32_t bidi;
  char* lang;  // 2
  char* desc;  // 280
  hash_tbl* symtab;
  difo_entry* difo_head;
  difo_entry* difo_tail;
  suppr_entry* suppr_head;
  suppr_entry* suppr_tail;
  struct rspec_entry* rspec;
  textexp_entry* textexp_head;
  textexp_entry* textexp_tail;
} lm_state;

extern lm_state lm;

// ---- start-up and driver ----------------------------------------------------

// lm_init starts a generation (ending the one before it): lm and script take
// their start values, the run-wide state of the generator is new. lm_free ends it:
// the streams still open are closed, the hash tables, the records and every
// buffer of the generation are returned, lm and script are emptied. A program
// run ends with its process instead.
void lm_init(void);
void lm_free(void);
// Zero-filled blocks and copies of texts that live as long as the generation;
// the freeable ones may be returned earlier with mal_free.
void* lm_alloc(long size);
char* lm_strsave(const char* text);
void* lm_alloc_freeable(long size);
char* lm_strsave_freeable(const char* text);
void lm_init_userdata(void);
void lm_init_locale(void);
void lm_init_dd(void);
void locale_error_handler(int severity, char* message);
void b_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void s_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void aborted(void);
[[noreturn]] void stop(int status);
[[noreturn]] void usage(const char* progname);
void join_output(void);
// The reason the database stack gave for its last failure beside the error
// number (the text of a driver's error reply to a query), noted by the
// program's hooks around the query processor; empty when none was given.
// lm_init and lm_clear_reason empty it.
void lm_note_reason(const char* text);
const char* lm_reason(void);
void lm_clear_reason(void);
// What a signal that ends the run removes besides the run's own files (the
// program sets it to the query processor's overflow files); signal-safe.
extern void (*lm_end_signal_cleanup)(void);
// The whole run after the process start (steps 2 to 17); does not return.
[[noreturn]] void lanmor_run(int argc, char** argv);

// ---- script reader ----------------------------------------------------------

void lm_init_hashtab(void);
symbol* addsymbol(const char* name, uint32_t kind, uint32_t value);
symbol* lookflags(const char* name, uint32_t kindmask);
layout_entry* add_layout(const char* name, uint32_t kind);
layout_entry* look_layout(const char* name, uint32_t kindmask);
void compile_script(void);
void load_script(void);
int next_token(void);
int nextw(void);
void read_to_char(int c);
int section_code(const char* label);
void set_section(section** slot, section* sec, const char* label);
uint32_t count_remaining_lines(void);
void function_not_allowed(const char* word, const char* layout);
// Scans the loaded buffer (script.buffer, cursor at its start, line 1) into its
// sections: compile_script after load_script.
void scan_script(void);

// Token and section codes.
enum {
  TOK_END = 0,
  TOK_LABEL = 313,
  TOK_PAGE = 314,
  TOK_TO_PAGE = 315,
  TOK_SKIP_TO = 316,
  TOK_SKIP = 317,
  TOK_WORD = 319,
};
enum {
  SEC_LAYOUT = 300,
  SEC_DECLARATION = 301,
  SEC_BEFORE_PROGRAM = 302,
  SEC_AFTER_PROGRAM = 303,
  SEC_FUNCTIONS = 304,
  SEC_BEFORE_LAYOUT = 305,
  SEC_AFTER_LAYOUT = 306,
  SEC_AFTER_RECEIVE = 310,
  SEC_BEFORE_PRINT = 320,
  SEC_FIELD = 321,
};

// ---- emitters and generation order -------------------------------------------

void agenv(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void dgenv(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void genv(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void gen(const char* text);
void sgenv(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int section_gen(section* sec);
void section_end_directive(int n);
void skip(int n, int foot, int head);
void need(int n, int foot, int head);
void page(int n, int foot, int head);

void pass_control(void);
void r_brp(void);
void r_before(void);
void break_control(int maxlevel);
void bef_aft_gen(void);
void suppress_reset(void);
void imperative_functions(void);
void gen_general_initialisations(void);
void rdi_domain_init(void);
void rep_r_text_lattr_print(void);
void text_manager(void);
void text_before_print_case(void* sym);
void script_sections(void* entry);
void rep_externs(void);
void declarations(void);

// ---- definition tables and layouts (lm_tables.cpp) ----------------------------

void open_database(void);
void close_database(void);
void search_report_and_script(void);
void read_release_tree_for_the_labels(void);
void rep_input(void);
void rep_options(void);
void sort_gen(void);
int rep_fieldtab(void);
void ttadv330_record_times(void);
void ttadv330_fixed_font(void);
void rep_sections(void);

#ifdef __cplusplus
}
#endif
