// Trace printing of rows, the cursor forms of the bind conversions and the
// one-column compare.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dates.h"
#include "dbc.h"
#include "dbc_be.h"
#include "fpformat.h"

namespace {

// End of the trace text being written (its last byte is kept for the
// terminator); NULL outside a print.
char* text_end;

// Sets the text's end (TDB_TRACE_TEXT bytes from its start) for the outermost print and clears it when that print ends.
class TextScope {
 public:
  explicit TextScope(char* start) : owner_(text_end == nullptr) {
    if (owner_) text_end = start + TDB_TRACE_TEXT;
  }
  ~TextScope() {
    if (owner_) text_end = nullptr;
  }
  TextScope(const TextScope&) = delete;
  TextScope& operator=(const TextScope&) = delete;

 private:
  bool owner_;
};

// Appends to the text, cut at its end; the text stays terminated.
void add(char** text, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void add(char** text, const char* fmt, ...) {
  const long room = long(text_end - *text);
  if (room <= 1) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(*text, size_t(room), fmt, ap);
  va_end(ap);
  if (n > 0) *text += n < room ? n : room - 1;
}

// Bytes of one element of a plain column in the row: the length of its domain,
// which the dictionary multiplies by the depth to give the column's length.
// Taken from the column's own length so that a walk never leaves the column.
int elem_len(const dd_column* c) { return c->depth > 1 ? c->length / c->depth : c->length; }


}  // namespace

extern "C" {

void* tdb_bind_to_buf(tdb_cursor* c, uint8_t* row) { return bind_to_buf(c->binds, c->nbinds, row); }

int tdb_buf_to_bind(tdb_cursor* c, const uint8_t* row) { return buf_to_bind(c->binds, c->nbinds, row); }

int col_compare(const char* buf1, const char* buf2, dd_column* col) {
  dd_column* list[2] = {col, nullptr};
  return tdb_compare_cols(buf1, buf2, list);
}

void _print_one_col(dd_column* c, const uint8_t** row, char** text) {
  if (c->type == DDT_COMBINED) return;
  TextScope scope(*text);
  const uint8_t* p = *row;
  const int len = elem_len(c);
  // An element narrower than its type's value (a damaged dictionary) is passed over.
  const int need = c->type < 16 ? tdb_size_tbl[c->type] : 0;
  if (c->type != DDT_STRING && c->type != DDT_MBSTRING && len < need) {
    *row += len;
    return;
  }
  switch (c->type) {
    case DDT_BYTE: case DDT_ENUM:
      add(text, "%d ", p[0]);
      break;
    case DDT_INTEGER:
      add(text, "%d ", int16_t(uint16_t(p[0] << 8 | p[1])));
      break;
    case DDT_LONG: case DDT_K: case DDT_U: case DDT_V: case DDT_SET:
      add(text, "%d ", be_get32(p));
      break;
    case DDT_FLOAT:
      add(text, "%f ", double(float_out(p)));
      break;
    case DDT_DOUBLE:
      add(text, "%f ", double_out(p));
      break;
    case DDT_STRING: case DDT_MBSTRING:
      add(text, "'%.*s' ", len, reinterpret_cast<const char*>(p));
      break;
    case DDT_DATE: {
      char date[16];
      format_date(be_get32(p), "MMDDYYYY ", date);
      add(text, "%s", date);
      break;
    }
    default:
      break;
  }
  *row += len;
}

void print_one_col(dd_column* c, const uint8_t** row, char** text) {
  TextScope scope(*text);
  if (c->type == DDT_COMBINED) {
    _print_row_from_columns(c->parts, row, text);
    return;
  }
  for (int i = 0; i < (c->depth > 1 ? c->depth : 1); ++i) _print_one_col(c, row, text);
}

void print_one_col_index(dd_column* c, const uint8_t** row, char** text, int index) {
  if (c->type == DDT_COMBINED) {
    fprintf(stderr, "Combined & Array not allowed\n");
    return;
  }
  // An element outside the column is not read.
  if (index < 0 || index >= (c->depth > 1 ? c->depth : 1)) return;
  TextScope scope(*text);
  *row += index * elem_len(c);
  _print_one_col(c, row, text);
}

void _print_row_from_columns(dd_column** cols, const uint8_t** row, char** text) {
  TextScope scope(*text);
  for (dd_column** c = cols; c && *c; ++c) print_one_col(*c, row, text);
}

void _print_row_from_table(dd_table* t, const uint8_t** row, char** text) {
  TextScope scope(*text);
  for (int i = 0; i < t->ncols; ++i) {
    dd_column* c = &t->columns[i];
    if (c->type == DDT_COMBINED || (c->flags & DDC_EXCLUDED)) continue;
    if (c->offset + c->length > t->row_length) continue;
    const uint8_t* at = *row + c->offset;
    print_one_col(c, &at, text);
  }
  *row += t->implicit_offset;
}

void row_from_column(dd_column** cols, const uint8_t* row, char* text) {
  text[0] = '\0';
  TextScope scope(text);
  char* at = text;
  _print_row_from_columns(cols, &row, &at);
}

void print_row_from_column(dd_column** cols, const uint8_t* row, const char* title) {
  char text[TDB_TRACE_TEXT];
  row_from_column(cols, row, text);
  fprintf(stderr, "%s %s\n", title, text);
}

void print_row_from_table(dd_table* t, const uint8_t* row, const char* title) {
  dd_column* sorted[1024];
  char text[TDB_TRACE_TEXT];
  text[0] = '\0';
  {
    TextScope scope(text);
    char* at = text;
    if (sort_columns_by_offset(t, sorted))
      for (dd_column** c = sorted; *c; ++c) {
        if ((*c)->offset + (*c)->length > t->row_length) continue;
        const uint8_t* p = row + (*c)->offset;
        print_one_col(*c, &p, &at);
      }
  }
  fprintf(stderr, "%s %s\n", title, text);
}

}  // extern "C"
