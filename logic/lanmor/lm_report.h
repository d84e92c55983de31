// Reading a report's definition and writing its layouts: the input fields and
// sort items, the layout functions with their text segments, print expressions,
// labels and specials.
#pragma once
#include <stdint.h>
#include <string.h>

#include <string>

#include "lanmor.h"
#include "lm_tables.h"

struct dd_domain;

// ---- definition tables -----------------------------------------------------------

// One row action on a definition table (tdb_exec_row): 0 with the row, or
// non-zero when there is no such row (no row found, the end of the rows, no
// current row). Any other failure is a failed read of the definitions, which
// ends the run: "Can't read t<table> (tdb_errno = <n>)" and the abnormal end.
int lm_read(struct tdb_cursor* cursor, int action, int flags, int company);

void set_bidi(void);
symbol* add_input_field(const char* name, struct dd_domain* domain, int depth);
symbol* declare_table_of_field(symbol* s);
void add_sort_item(symbol* s, int mode);
void check_max_inputfields(void);
void check_max_inputfields_for_sort(void);
// The report key of ttadv330 and the same columns of another record are equal
// (with_language: clan as well).
bool lm_same_report(const char* clan, const char* cpac, const char* vers, const char* rele, const char* cust,
                    const char* cmod, const char* crep, bool with_language);

// Copies the report key columns of one row record into another (without the
// language for ttadv332, which has none).
template <class To, class From>
void lm_copy_report(To& to, const From& from) {
  memcpy(to.cpac, from.cpac, sizeof to.cpac);
  memcpy(to.vers, from.vers, sizeof to.vers);
  memcpy(to.rele, from.rele, sizeof to.rele);
  memcpy(to.cust, from.cust, sizeof to.cust);
  memcpy(to.cmod, from.cmod, sizeof to.cmod);
  memcpy(to.crep, from.crep, sizeof to.crep);
}
template <class To, class From>
void lm_copy_report_language(To& to, const From& from) {
  memcpy(to.clan, from.clan, sizeof to.clan);
  lm_copy_report(to, from);
}

// The key of the current layout row (ttadv331) into a row of its texts,
// expressions or specials; and whether such a row belongs to that layout.
template <class To>
void lm_copy_layout_key(To& to) {
  lm_copy_report_language(to, ttadv331);
  to.layt = ttadv331.layt;
  memcpy(to.fldn, ttadv331.fldn, sizeof to.fldn);
  to.rseq = ttadv331.rseq;
}
template <class Row>
bool lm_same_layout(const Row& r) {
  const ttadv331_row& l = ttadv331;
  return memcmp(r.clan, l.clan, 1) == 0 && memcmp(r.cpac, l.cpac, 2) == 0 && memcmp(r.vers, l.vers, 4) == 0 &&
         memcmp(r.rele, l.rele, 2) == 0 && memcmp(r.cust, l.cust, 4) == 0 && memcmp(r.cmod, l.cmod, 3) == 0 &&
         memcmp(r.crep, l.crep, 9) == 0 && r.layt == l.layt && memcmp(r.fldn, l.fldn, 17) == 0 && r.rseq == l.rseq;
}

// ---- layouts ------------------------------------------------------------------

// A text field waiting for the end of its line.
struct text_slot {
  int32_t seqno;  // numbers of the run past 32767 too
  int16_t rows;
  int16_t need;
  int16_t length;
  int16_t row;
  int16_t column;
  int8_t cf;
  int16_t colour;  // colr - 1 and pf of bytes up to 255
  int16_t font;
  char expr[512];
  char lang[129];
  int16_t lines_min;
  int16_t lines_max;
};

enum { LM_TEXT_SLOTS = 5 };

struct line_state {
  int16_t row;
  int16_t has_content;
  int16_t fields;
  int16_t text_fields;
  text_slot slots[LM_TEXT_SLOTS];
};

const char* layout_name(int type, const char* field);
int rep_layout_group(int type, const char* field);
void rep_layout_body(struct rspec_entry* first, int no_exprs, int type);
void quote_text(const char* src, char* dst, int length);
// The text quoted for a 4GL string literal by quote_text.
std::string lm_quoted(const char* text);
// Why the text cannot be a name in the program, as the end of a message
// ("holds ' ' at byte 2, which a name cannot hold"); empty when it can.
// A name is an ASCII letter, '_' or a character beyond ASCII, then those,
// digits, '.' and '$'.
std::string lm_name_fault(const char* name);
// The offset of the first four-byte character of the text (at most n bytes, up
// to a NUL) that is cut, with fewer than three bytes after its lead byte; -1
// when there is none.
int lm_incomplete_char(const char* text, int n);
// The offset of the first control byte (0x00 to 0x1F, 0x7F) among the n bytes
// of the text, the bytes of its four-byte characters aside, before a cut one
// (which ends the text); -1 when there is none.
int lm_control_byte(const char* text, int n);
// The offset of the first control byte in the text of a column of n bytes (the
// blanks and NULs that end the column aside, so a NUL within the text counts),
// a tab aside where tab_ok (the text is an expression, in which a tab is a
// blank); -1 when there is none.
int lm_control_in_column(const char* column, int n, bool tab_ok);
// The layout of the current ttadv331 row as the messages name it ("Detail 1").
std::string layout_called();
void flush_layout_line(int row, line_state* st, int type, int oblf, int rfont, int lfont);
void flush_pending_resets(int mark);
// Appends one reset statement to the pending resets; a statement that would
// overfill lm.resetbuf starts a new line.
void append_reset(const char* text);
// Walks the segments of one layo value (size bytes, 260 in a row): the callback
// gets row, column, attribute and the text with its length, in order, up to the
// row byte 0xFF or a column filled to its end. A segment that cannot be one (row
// 0, an attribute outside plain text and the character formats 1, 4, 8 and their
// sums, a head or a text that runs past the column) ends the walk: *bad (when
// given) receives its offset, else -1. Returns the number of segments handed out.
typedef void (*layo_segment_fn)(void* arg, int row, int column, int attribute, const char* text, int length);
int walk_layo(const char* layo, int size, layo_segment_fn fn, void* arg, int* bad);

// ---- print expressions ----------------------------------------------------------

int rep_printexp(line_state* st);
int rep_aggregate(int kind, char* expr, const char* cond, struct dd_domain* domain);
void declare_suppress_var(char* name, int type, int layout_type, int length, const char* suppress_field);
const char* wrap_round_strip(const char* expr, int kind, struct dd_domain* domain);
const char* language_argument(const char* expr, int type);
int convert_cf(int cfbo, int cfre, int cful);
const char* strip_array_subscript(const char* expr);
const char* filter_output_expr(const char* cond, const char* expr);
int add_text_output_expr(const char* expr);
int add_domain_difo(const char* name, uint32_t flags);
int add_suppr(int level, int detail);
// The minimum and maximum aggregates need their start-value flag set once.
void finish_aggregates(void);

// ---- labels and specials --------------------------------------------------------

typedef struct rspec_entry {
  uint8_t kind;
  int32_t column;
  int32_t row;
  int32_t length;
  int32_t width;
  int8_t cf;
  int16_t colour;  // colr, a byte up to 255
  char* text;
  uint8_t layout_type;
  int16_t sequ;  // of its ttadv333 row, for the messages
  struct rspec_entry* next;
} rspec_entry;

void build_rspec_list(void);
rspec_entry* rep_special(rspec_entry* e, line_state* st);
void insert_rspec(rspec_entry* e);
void free_rspec_list(void);
void lookup_label(const char* lang, const char* pkg, const char* code, int length, int height, char* text);
void split_label(const char* code, int length, int ficf, int adjr, int mult, const char* text, char* lines[3],
                 int offsets[3]);
void ltrim_spaces(char* text);
void centre_text(char* text, int width);
void right_align(char* text, int width);
void left_align(char* text, int width);
int read_upper_parameter(void);

enum { LM_TEXTBUF = 8192 };
