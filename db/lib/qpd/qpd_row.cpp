// Row and key helpers: key sizes, packed buffers of column lists, comparisons
// by type, default values, flattened column lists and enumerate texts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bytecopy.h"
#include "fpformat.h"
#include "log.h"
#include "mal.h"
#include "numbers.h"
#include "qpd_int.h"
#include "textutil.h"
#include "user.h"
#include "zss.h"

namespace {

using u8 = unsigned char;

// Reads four bytes as a big-endian 32-bit value, most significant byte first, so rows hold
// integers in the same byte order on every host.
int32_t get32(const u8* p) { return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]); }
int16_t get16(const u8* p) { return int16_t(uint16_t(p[0] << 8 | p[1])); }
// Writes v big-endian. This is the inverse of get32, so put32 then get32 gives back the same
// value.
void put32(u8* p, int32_t v) {
  uint32_t u = uint32_t(v);
  p[0] = u8(u >> 24);
  p[1] = u8(u >> 16);
  p[2] = u8(u >> 8);
  p[3] = u8(u);
}
// Writes only the low 16 bits of v, big-endian. For example, 70000 (0x11170) is stored as 0x11
// 0x70.
void put16(u8* p, int32_t v) {
  p[0] = u8(uint32_t(v) >> 8);
  p[1] = u8(v);
}

template <typename T>
int sign(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// How a value of a type lies in a row.
enum class Form { Byte, Short, Long, Float, Double, Text, MbText, Combined, Unknown };

// Maps each dictionary type to its stored layout. DDT_DATE and the K, U, V and SET types all lie
// as 32-bit longs, and ENUM lies as one byte.
Form form_of(int type) {
  switch (type) {
    case DDT_BYTE:
    case DDT_ENUM:
      return Form::Byte;
    case DDT_INTEGER:
      return Form::Short;
    case DDT_LONG:
    case DDT_DATE:
    case DDT_K:
    case DDT_U:
    case DDT_V:
    case DDT_SET:
      return Form::Long;
    case DDT_FLOAT:
      return Form::Float;
    case DDT_DOUBLE:
      return Form::Double;
    case DDT_STRING:
      return Form::Text;
    case DDT_MBSTRING:
      return Form::MbText;
    case DDT_COMBINED:
      return Form::Combined;
    default:
      return Form::Unknown;
  }
}

bool has_parts(const dd_column* c) { return c->type == DDT_COMBINED && c->parts; }

// Compares one value of a column's type at a and b; *known is false for a type
// outside the table.
int compare_typed(const u8* a, const u8* b, const dd_column* c, bool* known) {
  *known = true;
  // Numbers compare as signed values of their width, and texts compare over the column's full
  // length.
  switch (form_of(c->type)) {
    case Form::Byte:
      return sign(a[0], b[0]);
    case Form::Short:
      return sign(get16(a), get16(b));
    case Form::Long:
      return sign(get32(a), get32(b));
    case Form::Float: {
      float x = float_out(a), y = float_out(b);
      // When either value is NaN, x >= y is false, so the result is -1. A NaN therefore sorts
      // below everything, and two NaNs never compare equal.
      return !(x >= y) ? -1 : x > y ? 1 : 0;
    }
    case Form::Double: {
      double x = double_out(a), y = double_out(b);
      return !(x >= y) ? -1 : x > y ? 1 : 0;
    }
    case Form::Text:
      return iso_strncmp(a, b, c->length);
    case Form::MbText:
      return ZSSmbs_strncmp(a, b, c->length);
    default:
      *known = false;
      return 0;
  }
}

// A combined column compares part by part in list order, and the first unequal part decides. Past
// the nesting limit, or without parts, the rows count as equal.
int compare_in_row(const u8* r1, const u8* r2, const dd_column* c, int level) {
  if (c->type == DDT_COMBINED) {
    if (!c->parts || level >= kDDMaxNesting) return 0;
    for (dd_column** p = c->parts; *p; ++p)
      if (int r = compare_in_row(r1, r2, *p, level + 1)) return r;
    return 0;
  }
  bool known;
  // A plain column's value is read at the same offset in both rows.
  int r = compare_typed(r1 + c->offset, r2 + c->offset, c, &known);
  if (!known)
    log_mesg(__FILE__, __LINE__, "_compare_cols", 0, "Unknown type in compare_column %s : 0%o\n", c->name,
             unsigned(c->type));
  return r;
}

// Packed compare: *pos walks both buffers.
int compare_packed(const u8* b1, const u8* b2, size_t* pos, dd_column* const* cols, int level) {
  // Walks the same packed layout that extract writes: leaf columns in order, combined columns
  // expanded in place.
  if (!cols || level >= kDDMaxNesting) return 0;
  for (int i = 0; i < kDDListMax && cols[i]; ++i) {
    const dd_column* c = cols[i];
    if (c->type == DDT_COMBINED) {
      if (int r = compare_packed(b1, b2, pos, c->parts, level + 1)) return r;
      continue;
    }
    bool known;
    int r = compare_typed(b1 + *pos, b2 + *pos, c, &known);
    if (!known) {
      log_mesg(__FILE__, __LINE__, "_compare_cols", 0, "unknown type in compare cols 0%o\n", unsigned(c->type));
      continue;
    }
    // On an unequal value it returns at once and leaves *pos at that value. On equality it moves
    // *pos past the value's bytes.
    if (r) return r;
    *pos += c->length;
  }
  return 0;
}

// Copies each leaf column of the list from its row offset to buf, packed end to end, and returns
// the byte after the last one written. n limits only the top-level entries; nested part lists run
// to their NULL.
u8* extract(u8* buf, const u8* row, dd_column* const* cols, int n, int level) {
  if (!cols || level >= kDDMaxNesting) return buf;
  for (int i = 0; i < n && i < kDDListMax && cols[i]; ++i) {
    const dd_column* c = cols[i];
    if (has_parts(c)) {
      buf = extract(buf, row, c->parts, kDDListMax, level + 1);
    } else {
      // A leaf's bytes are copied whole, with no conversion.
      copy_short(buf, row + c->offset, c->length);
      buf += c->length;
    }
  }
  return buf;
}

// The inverse of extract: reads packed bytes from buf in the same order into their row offsets,
// and returns the first byte not consumed.
const u8* fill(u8* row, const u8* buf, dd_column* const* cols, int n, int level) {
  if (!cols || level >= kDDMaxNesting) return buf;
  for (int i = 0; i < n && i < kDDListMax && cols[i]; ++i) {
    const dd_column* c = cols[i];
    if (has_parts(c)) {
      buf = fill(row, buf, c->parts, kDDListMax, level + 1);
    } else {
      copy_short(row + c->offset, buf, c->length);
      buf += c->length;
    }
  }
  return buf;
}

// The byte length of the packed form that extract writes. For example, parts of length 4 and a
// combined column of lengths 2 and 8 give 14.
int key_size(dd_column* const* parts, int level) {
  int n = 0;
  if (!parts || level >= kDDMaxNesting) return 0;
  for (int i = 0; i < kDDListMax && parts[i]; ++i)
    n += has_parts(parts[i]) ? key_size(parts[i]->parts, level + 1) : parts[i]->length;
  return n;
}

// Whether col is in the list or, through combined columns, among their parts.
int key_part_in(dd_column* const* parts, const dd_column* col, int level) {
  // Checks direct entries first, then descends into combined columns. The nesting limit stops a
  // part list that leads back to itself.
  if (!parts || level >= kDDMaxNesting) return 0;
  for (int i = 0; i < kDDListMax && parts[i]; ++i) {
    if (parts[i] == col) return 1;
    if (has_parts(parts[i]) && key_part_in(parts[i]->parts, col, level + 1)) return 1;
  }
  return 0;
}

// Excluded columns are left out together with all their parts. At most kDDListMax - 1 leaves are
// kept, leaving room for the closing NULL.
void flatten(dd_column* const* cols, dd_column** out, int* n, int level) {
  if (!cols || level >= kDDMaxNesting) return;
  for (int i = 0; i < kDDListMax && cols[i]; ++i) {
    dd_column* c = cols[i];
    if (c->flags & DDC_EXCLUDED) continue;
    if (c->type == DDT_COMBINED) {
      flatten(c->parts, out, n, level + 1);
    } else if (*n < kDDListMax - 1) {
      out[(*n)++] = c;
    }
  }
}

// A caller's buffer is used as given. Without one, a list of kDDListMax pointers is allocated, and
// the result is NULL when that allocation fails.
dd_column** list_out(dd_column** out) {
  if (out) return out;
  return static_cast<dd_column**>(mal_allocater(long(kDDListMax * sizeof(dd_column*)), 0x32, 0, nullptr));
}

// Element size and writer of the numeric types; 0 for the other types.
int element_size(int type) {
  // Indexed by Form, so this order must match the first five Form values. For example, DDT_DATE
  // maps to Long and gets size 4.
  static const int sizes[] = {1, 2, 4, 4, 8};  // byte, short, long, float, double
  const Form f = form_of(type);
  return f <= Form::Double ? sizes[int(f)] : 0;
}

// Parses text for the numeric types. A byte keeps only the low 8 bits of atoi, so "300" becomes
// 44. The default case covers the 32-bit forms, clamped by dd_atol32.
void put_value(u8* p, int type, const char* text) {
  switch (form_of(type)) {
    case Form::Byte:
      p[0] = u8(atoi(text));
      break;
    case Form::Short:
      put16(p, atoi(text));
      break;
    case Form::Float:
      float_in(tolm_atof(text), p);
      break;
    case Form::Double:
      double_in(tolm_atof(text), p);
      break;
    default:
      put32(p, dd_atol32(text));
      break;
  }
}

// Bytes of the whole internal characters at the start of text that fit in max
// bytes: a four-byte character (0x9B and three bytes) is never cut.
size_t whole_characters(const char* text, size_t max) {
  // Example: "ab" followed by a four-byte character, with max 4. 'a' and 'b' take 2 bytes, and the
  // next character would need 6, so the result is 2.
  size_t n = 0;
  while (text[n]) {
    const size_t size = static_cast<unsigned char>(text[n]) == 0x9B ? 4 : 1;
    // This also stops at a four-byte character that the NUL cuts short, so no copy reads past the
    // text.
    if (n + size > max || strnlen(text + n, size) < size) break;
    n += size;
  }
  return n;
}

int user_language() { return static_cast<unsigned char>(user_info.language); }

// Bytes of the internal character at p: four from 0x9B, else one; 0 for a
// four-byte character cut short by the end of the text.
size_t char_size(const char* p) {
  if (static_cast<unsigned char>(*p) != 0x9B) return 1;
  return strnlen(p, 4) == 4 ? 4 : 0;
}

// The whole characters of text, at most max of them.
std::string first_characters(const char* text, size_t max) {
  size_t n = 0;
  // Counts characters, not bytes. A truncated four-byte character at the end is dropped.
  for (size_t count = 0; text[n] && count < max; ++count) {
    const size_t size = char_size(text + n);
    if (!size) break;
    n += size;
  }
  return std::string(text, n);
}

// Folds one byte through the locale's lower-case map.
unsigned char fold(unsigned char c) { return static_cast<unsigned char>(ZSSwc_tolower(zsswc(c))); }

// Whether the first n bytes of a and b hold the same characters: single-byte
// characters folded when asked, a four-byte character as it is (its bytes are
// no characters of their own).
bool equal_fold(const char* a, const char* b, size_t n, bool folded) {
  for (size_t i = 0; i < n;) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // A lead byte on either side compares the four raw bytes. A lead byte on one side only fails
    // the memcmp.
    if (x == 0x9B || y == 0x9B) {
      if (i + 4 > n || memcmp(a + i, b + i, 4) != 0) return false;
      i += 4;
      continue;
    }
    // Folding applies to single-byte characters only, through the locale map.
    if (folded ? fold(x) != fold(y) : x != y) return false;
    ++i;
  }
  return true;
}

bool allowed_value(const char* allowed, int32_t v) {
  // With no list, or an empty one, every value is allowed. Otherwise each byte of the list is one
  // allowed value.
  if (!allowed || !*allowed) return true;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(allowed); *p; ++p)
    if (int32_t(*p) == v) return true;
  return false;
}

// The position (in characters, from 1) of the first place in desc where text
// begins at a character of desc, and whether it begins a word there (the start
// of desc or behind a blank); 0 when text is not in desc.
int word_at(const std::string& desc, const std::string& text, bool* starts_word) {
  *starts_word = false;
  if (text.empty()) return 0;
  bool after_blank = true;
  int at = 1;
  // at counts characters, so a four-byte character advances it by one. Example: desc "ab cd", text
  // "cd" gives at 4 and starts_word true.
  for (size_t i = 0; i < desc.size(); ++at) {
    if (desc.compare(i, text.size(), text) == 0) {
      *starts_word = after_blank;
      return at;
    }
    const size_t size = char_size(desc.c_str() + i);
    if (!size) break;
    // Only a single-byte blank opens a word. A four-byte character never does.
    after_blank = size == 1 && desc[i] == ' ';
    i += size;
  }
  return 0;
}

// Word match: the smallest position at which text begins a word of a description.
int32_t word_match(const dd_enum_def* b, const std::string& text, const char* allowed, bool lower) {
  int best_pos = 0;
  int32_t best = 0;
  for (int i = 0; i < b->count; ++i) {
    const dd_enum_const& c = b->constants[i];
    if (!allowed_value(allowed, c.value)) continue;
    std::string desc = c.description ? c.description : "";
    std::string t = text;
    // In the lower-case pass, both the description and the text are lowered on copies, so the
    // constants keep their texts.
    if (lower) {
      str_tolower(desc.data());
      str_tolower(t.data());
    }
    bool word = false;
    const int at = word_at(desc, t, &word);
    if (at == 0 || !word) continue;
    // The earliest position wins. On a tie, the constant that comes first in the list keeps the
    // match.
    if (best_pos == 0 || at < best_pos) {
      best_pos = at;
      best = c.value;
    }
  }
  return best;
}

}  // namespace

extern "C" {

// The largest packed key length over all keys of the table, or 0 without keys.
int tdb_max_key_size_of_table(const dd_table* t) {
  int best = 0;
  if (!t || !t->keys) return 0;
  for (int i = 0; i < t->nkeys; ++i) {
    int n = _tdb_key_size(t->keys[i].parts);
    if (n > best) best = n;
  }
  return best;
}

int _tdb_key_size(dd_column* const* parts) { return key_size(parts, 0); }

dd_column** search_key_parts(const dd_table* t, int keyno) {
  dd_key* k = key_desc(t, keyno);
  return k ? k->parts : nullptr;
}

int is_key_part(dd_column* const* parts, const dd_column* col) { return key_part_in(parts, col, 0); }

// A NULL key gives a NULL list, and extract then writes nothing and returns buf.
char* tdb_extract_key(char* buf, const char* row, const dd_key* key) {
  return tdb_extract_n_cols(buf, row, key ? key->parts : nullptr, kDDListMax);
}

char* tdb_extract_cols(char* buf, const char* row, dd_column* const* cols) {
  return tdb_extract_n_cols(buf, row, cols, kDDListMax);
}

char* tdb_extract_n_cols(char* buf, const char* row, dd_column* const* cols, int n) {
  return reinterpret_cast<char*>(
      extract(reinterpret_cast<u8*>(buf), reinterpret_cast<const u8*>(row), cols, n, 0));
}

const char* tdb_fill_key(char* row, const char* buf, const dd_key* key) {
  return tdb_fill_cols(row, buf, key ? key->parts : nullptr);
}

const char* tdb_fill_cols(char* row, const char* buf, dd_column* const* cols) {
  return reinterpret_cast<const char*>(
      fill(reinterpret_cast<u8*>(row), reinterpret_cast<const u8*>(buf), cols, kDDListMax, 0));
}

const char* tdb_fill_n_cols(char* row, const char* buf, dd_column** cols, int n) {
  return reinterpret_cast<const char*>(
      fill(reinterpret_cast<u8*>(row), reinterpret_cast<const u8*>(buf), cols, n, 0));
}

int compare_column(const char* row1, const char* row2, const dd_column* col) {
  if (!col) return 0;
  return compare_in_row(reinterpret_cast<const u8*>(row1), reinterpret_cast<const u8*>(row2), col, 0);
}

// Compares two full rows key part by key part. tdb_compare_key instead compares packed key
// buffers.
int tdb_compare_key_in_row(const char* row1, const char* row2, const dd_key* key) {
  if (!key || !key->parts) return 0;
  for (int i = 0; i < kDDListMax && key->parts[i]; ++i)
    if (int r = compare_column(row1, row2, key->parts[i])) return r;
  return 0;
}

int tdb_compare_cols(const char* buf1, const char* buf2, dd_column* const* cols) {
  // The position starts at 0 and is shared by both buffers, which must have the same packed
  // layout.
  size_t at = 0;
  return compare_packed(reinterpret_cast<const u8*>(buf1), reinterpret_cast<const u8*>(buf2), &at, cols, 0);
}

int tdb_compare_key(const char* buf1, const char* buf2, const dd_key* key) {
  return tdb_compare_cols(buf1, buf2, key ? key->parts : nullptr);
}

void fill_default(const dd_column* col, char* row, const char* text) {
  if (!col || !row) return;
  // A NULL text is treated as empty. Strings then become all blanks, and numbers become 0.
  if (!text) text = "";
  u8* p = reinterpret_cast<u8*>(row) + col->offset;
  const int depth = col->depth > 0 ? col->depth : 1;
  if (col->type == DDT_STRING || col->type == DDT_MBSTRING) {
    // An array string column splits its length evenly across depth elements. Example: length 10,
    // depth 2, text "abc" gives "abc  abc  ".
    const size_t elem = depth > 1 ? col->length / depth : col->length;
    // A multibyte string is cut only at whole internal characters, so a four-byte character never
    // ends up split at an element's end.
    const size_t n = col->type == DDT_MBSTRING ? whole_characters(text, elem) : strnlen(text, elem);
    for (int i = 0; i < depth; ++i) {
      memcpy(p + i * elem, text, n);
      memset(p + i * elem + n, ' ', elem - n);
    }
    return;
  }
  const int size = element_size(col->type);
  if (col->flags & DDC_ARRAY) {
    if (size) {
      // Every element of a numeric array gets the same value, each at its own stride of
      // element_size bytes.
      for (int i = 0; i < depth; ++i) put_value(p + i * size, col->type, text);
      return;
    }
    log_mesg(__FILE__, __LINE__, "fill_default", 0, "(1) unknown type in fill_default 0%o\n", unsigned(col->type));
  }
  // A non-array column, or an array column whose type has no element size, reaches here. Only a
  // column with a size gets a value.
  if (size) {
    put_value(p, col->type, text);
    return;
  }
  log_mesg(__FILE__, __LINE__, "fill_default", 0, "(2) unknown type in fill_default 0%o\n", unsigned(col->type));
}

// Copies default bytes only for stored leaf columns. Combined columns overlap their parts, and
// excluded columns are skipped.
void fill_default_row(const dd_table* t, char* row) {
  if (!t || !row || !t->default_row) return;
  for (int i = 0; i < t->ncols; ++i) {
    const dd_column& c = t->columns[i];
    if (c.type == DDT_COMBINED || (c.flags & DDC_EXCLUDED)) continue;
    memcpy(row + c.offset, t->default_row + c.offset, c.length);
  }
}

// Writes the default as text into buf, which must hold the longest such text plus its NUL. A
// string gives only its first element. A combined column writes nothing.
void defa_domain(const dd_table* t, const dd_column* col, char* buf) {
  if (!t || !col || !buf || !t->default_row) return;
  const u8* p = t->default_row + col->offset;
  switch (form_of(col->type)) {
    case Form::Byte:
      sprintf(buf, "%d", int(p[0]));
      break;
    case Form::Short:
      sprintf(buf, "%d", int(get16(p)));
      break;
    case Form::Long:
      sprintf(buf, "%d", int(get32(p)));
      break;
    case Form::Float:
      sprintf(buf, "%f", double(float_out(p)));
      break;
    case Form::Double:
      sprintf(buf, "%f", double_out(p));
      break;
    case Form::Text:
    case Form::MbText: {
      size_t n = col->depth > 1 ? col->length / col->depth : col->length;
      memcpy(buf, p, n);
      buf[n] = 0;
      break;
    }
    case Form::Combined:
      break;
    default:
      log_mesg(__FILE__, __LINE__, "_defa_domain", 0, "unknown type in defa domain 0%o\n", unsigned(col->type));
      break;
  }
}

dd_column** list_all_columns(dd_column** out, dd_column* const* cols) {
  dd_column* local[kDDListMax];
  int n = 0;
  // Flattening goes into a local list first, so the caller's buffer may be the list being read.
  flatten(cols, local, &n, 0);
  out = list_out(out);
  if (!out) return nullptr;
  memcpy(out, local, size_t(n) * sizeof(dd_column*));
  out[n] = nullptr;
  return out;
}

dd_column** list_column_columns(dd_column* col, dd_column** out) {
  dd_column* one[2] = {col, nullptr};
  return list_all_columns(out, one);
}

dd_column** list_index_columns(const dd_table* t, int keyno, dd_column** out) {
  dd_key* k = key_desc(t, keyno);
  if (!k) return nullptr;
  return list_all_columns(out, k->parts);
}

int offset_compar(const void* a, const void* b) {
  return int((*static_cast<dd_column* const*>(a))->offset) - int((*static_cast<dd_column* const*>(b))->offset);
}

dd_column** sort_columns_by_offset(const dd_table* t, dd_column** out) {
  dd_column* local[kDDListMax];
  int n = 0;
  // Stops at kDDListMax - 1 entries so that the NULL still fits.
  for (int i = 0; t && i < t->ncols && n < kDDListMax - 1; ++i) {
    dd_column* c = &t->columns[i];
    if (c->type == DDT_COMBINED || (c->flags & DDC_EXCLUDED)) continue;
    local[n++] = c;
  }
  // Sorts ascending by row offset. Columns with equal offsets keep no guaranteed order, since
  // qsort is not stable.
  qsort(local, size_t(n), sizeof local[0], offset_compar);
  out = list_out(out);
  if (!out) return nullptr;
  memcpy(out, local, size_t(n) * sizeof(dd_column*));
  out[n] = nullptr;
  return out;
}

void print_list(void) {}

dd_enum_def* get_enum_def(const dd_domain* d, int lang) {
  if (!d) return nullptr;
  // Language bytes compare as unsigned characters. When no definition matches, or the type is
  // neither ENUM nor SET, the failure is logged and NULL returned.
  if (d->type == DDT_ENUM || d->type == DDT_SET)
    for (dd_enum_def* b = d->enum_defs; b; b = b->next)
      if (static_cast<unsigned char>(b->language) == static_cast<unsigned char>(lang)) return b;
  log_mesg(__FILE__, __LINE__, "get_enum_def", 0, "Language %c error in domain '%s'", lang,
           dddomainname_from_domain(d, nullptr));
  return nullptr;
}

int32_t enum_keyw_const(const dd_domain* d, const char* keyword) {
  // Searches only the first language's definition, matching keywords exactly and case-sensitively.
  // A miss gives 0.
  if (!d || !keyword || (d->type != DDT_ENUM && d->type != DDT_SET) || !d->enum_defs) return 0;
  const dd_enum_def* b = d->enum_defs;
  for (int i = 0; i < b->count; ++i)
    if (!strcmp(b->constants[i].keyword, keyword)) return b->constants[i].value;
  return 0;
}

int get_enum_descr(const dd_domain* d, int32_t value, int lang, char* out) {
  if (!d) return 0;
  // A lang of -1 means the user's own language.
  const dd_enum_def* b = get_enum_def(d, lang == -1 ? user_language() : lang);
  if (!b) return 0;
  if (d->type != DDT_ENUM) {
    // Each constant that shares a bit with the bits not yet taken clears them;
    // the text names every constant that shares a bit with the value.
    uint32_t left = uint32_t(value);
    std::string text;
    for (int i = 0; i < b->count; ++i) {
      const dd_enum_const& c = b->constants[i];
      if (!(uint32_t(c.value) & uint32_t(value))) continue;
      // Example: constants 1, 2 and 4 with value 5. 1 leaves 4 with text "A", 2 is skipped, and 4
      // leaves 0 with text "A/C", so the result is 1. Value 8 matches none, and the leftover bits
      // give 0.
      if (uint32_t(c.value) & left) left ^= uint32_t(c.value);
      if (!text.empty()) text += '/';
      text += c.description;
    }
    if (left) return 0;
    // out must have room for all the joined descriptions.
    if (out) strcpy(out, text.c_str());
    return 1;
  }
  // This binary search relies on the constants being sorted by ascending value.
  int low = 0, high = b->count - 1;
  while (low <= high) {
    int mid = (low + high) / 2;
    int32_t v = b->constants[mid].value;
    if (v == value) {
      if (out) strcpy(out, b->constants[mid].description);
      return 1;
    }
    if (v < value)
      low = mid + 1;
    else
      high = mid - 1;
  }
  return 0;
}

int32_t get_enum_const(const dd_domain* d, const char* text, const char* allowed) {
  if (!d || !text) return 0;
  // At most 127 characters, each whole; a '/' is one only where it is a
  // character of its own, never a byte of a four-byte character.
  const std::string t = first_characters(text, 127);
  const dd_enum_def* b = get_enum_def(d, user_language());
  if (!b) return 0;
  // For sets, each '/'-separated part ORs in every constant whose description begins with that
  // part. Empty parts at the start or end match nothing.
  if (d->type != DDT_ENUM) {
    if (t.empty()) return 0;
    int32_t result = 0;
    size_t start = 0;
    int part_no = 0;
    for (;;) {
      size_t slash = start;
      while (slash < t.size() && t[slash] != '/') slash += char_size(t.c_str() + slash);
      const bool last = slash >= t.size();
      std::string part = t.substr(start, last ? std::string::npos : slash - start);
      // An empty part between two slashes, as in "A//B", ORs in every constant's value.
      const bool between = part.empty() && part_no > 0 && !last;
      for (int i = 0; i < b->count; ++i) {
        const char* desc = b->constants[i].description;
        if (between || (!part.empty() && !strncmp(desc, part.c_str(), part.size())))
          result |= b->constants[i].value;
      }
      if (last) break;
      start = slash + 1;
      ++part_no;
    }
    return result;
  }
  // The exact-case pass runs first, then the folded one. Within a pass, a full match returns at
  // once; otherwise the first prefix match is kept.
  for (bool folded : {false, true}) {
    const dd_enum_const* prefix = nullptr;
    for (int i = 0; i < b->count; ++i) {
      const dd_enum_const& c = b->constants[i];
      if (!allowed_value(allowed, c.value)) continue;
      const size_t dl = strlen(c.description);
      if (dl == t.size() && equal_fold(c.description, t.c_str(), dl, folded)) return c.value;
      // An empty description (a constant without a text in this language) is
      // the prefix of every text but names none of them.
      if (!prefix && dl > 0 && equal_fold(c.description, t.c_str(), dl < t.size() ? dl : t.size(), folded))
        prefix = &c;
    }
    if (prefix) return prefix->value;
  }
  // Word matching runs as a last resort, first with case as given and then lowered. 0 means no
  // constant matched.
  if (int32_t v = word_match(b, t, allowed, false)) return v;
  return word_match(b, t, allowed, true);
}

void get_enum_minmax(const dd_domain* d, int32_t* min, int32_t* max) {
  int32_t lo = 0, hi = 0;
  // Anything other than an ENUM or SET with constants gives 0 and 0.
  const dd_enum_def* b = (d && (d->type == DDT_ENUM || d->type == DDT_SET)) ? d->enum_defs : nullptr;
  if (b && b->count > 0) {
    if (d->type == DDT_ENUM) {
      lo = hi = b->constants[0].value;
      for (int i = 1; i < b->count; ++i) {
        if (b->constants[i].value < lo) lo = b->constants[i].value;
        if (b->constants[i].value > hi) hi = b->constants[i].value;
      }
    } else {
      // For a set, min stays 0 and max is every bit used. Example: constants 1, 2 and 8 give 11.
      for (int i = 0; i < b->count; ++i) hi |= b->constants[i].value;
    }
  }
  if (min) *min = lo;
  if (max) *max = hi;
}

}  // extern "C"
