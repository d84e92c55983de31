// Helpers shared by the files of the text library; not part of its interface.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "hash.h"
#include "stream.h"
#include "zss.h"

namespace zss_int {

constexpr unsigned char LEAD = 0x9B;

// Limits of the files the tables are read from; tables found in the
// shared-memory region are held to them too.
constexpr int kStringBuf = 1024;         // a text of the character-set file, NUL included
constexpr int kLineMax = 255;            // bytes of one line of the locale and font files
constexpr uint32_t kLocaleBuckets = 19;  // buckets of the locale table
constexpr int kUniEntries = 65535;       // entries of a Unicode map

// The special characters (0x9B 0x9C 0x9D and any fourth byte) that external text
// shows as a space.
inline bool is_special(zsswc wc) { return (wc | 0xFFu) == 0x9B9C9DFFu; }

// A value that internal text can hold: a byte other than 0 and 0x9B (which
// starts a four-byte character; there is no character 155), or a four-byte
// character, 0x9B and three bytes other than 0.
inline bool storable(zsswc wc) {
  if (wc < 256) return wc != 0 && wc != 0x9B;
  return (wc >> 24) == 0x9B && (wc & 0xFF0000) && (wc & 0xFF00) && (wc & 0xFF);
}

// Line-drawing characters 128-138 and the zero-width control features 139-154.
inline bool is_ldc(zsswc wc) { return wc >= 128 && wc <= 138; }
inline bool is_cf(zsswc wc) { return wc >= 139 && wc <= 154; }

inline zsswc decode4(const unsigned char* p) {
  return static_cast<zsswc>(p[0]) << 24 | static_cast<zsswc>(p[1]) << 16 | static_cast<zsswc>(p[2]) << 8 | p[3];
}

// The four-byte character that starts at p lies whole within the left bytes
// from p: four of them, none of the last three a NUL.
inline bool whole4(const unsigned char* p, int left) { return left >= 4 && p[1] && p[2] && p[3]; }

// Bytes of the longest prefix of the first limit bytes of s that ends between
// characters, a 0x9B taking four bytes as the decoders read it: where a text
// too long for its buffer is cut.
inline size_t whole_prefix(const char* s, size_t limit) {
  size_t at = 0;
  while (at < limit) {
    const size_t step = static_cast<unsigned char>(s[at]) == LEAD ? 4 : 1;
    if (at + step > limit) break;
    at += step;
  }
  return at;
}

// One character of internal text at p with left bytes from p: its value and its
// length in bytes, 0 when a four-byte character is cut (by the budget or a NUL).
// Every walk of internal text reads its characters so, escape sequences too:
// a 0x9B starts a four-byte character wherever it stands, and the escape-sequence
// recogniser sees that character as one input (esc_input), as it does in the
// wide forms. So a walk of the bytes and a walk of their decoded form agree on
// where each character, and each sequence, starts and ends.
struct MbChar {
  zsswc wc;
  int len;
};
inline MbChar char_at(const unsigned char* p, int left) {
  if (p[0] != LEAD) return {p[0], 1};
  if (!whole4(p, left)) return {0, 0};
  return {decode4(p), 4};
}

// A character as input of the escape-sequence recogniser: four-byte characters
// match none of its bytes.
inline int esc_input(zsswc wc) { return wc < 256 ? static_cast<int>(wc) : 256; }

// ISO mode, also while no character set is current (before start-up installs
// the built-in default): text then passes as ISO 8859-1.
inline bool iso_mode() { return is_iso88591 || curset == nullptr; }

// The set with that number in the current set table, or NULL.
zss_charset* set_by_number(int set);

// Compiles the two expressions of a range (false when they cannot be used) and
// evaluates one with $$ bound to a code.
bool compile_range_exprs(zss_range* r);
uint32_t eval_range_expr(struct yy_expr* e, uint32_t value);

// Range lookups over one set record: binary searches, kept inline because every
// converted character takes one or two.
inline zss_range* find_in(const zss_charset* cs, uint32_t ext) {
  if (cs == nullptr) return nullptr;
  int lo = 0, hi = cs->nranges - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    zss_range* r = &cs->ranges[mid];
    if (ext < r->ext_min)
      hi = mid - 1;
    else if (ext > r->ext_max)
      lo = mid + 1;
    else
      return r;
  }
  return nullptr;
}

inline zss_range* find_out(const zss_charset* cs, zsswc wc) {
  if (cs == nullptr) return nullptr;
  int lo = 0, hi = cs->nranges - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    zss_range* r = cs->by_zss[mid];
    if (wc < r->zss_min)
      hi = mid - 1;
    else if (wc > r->zss_max)
      lo = mid + 1;
    else
      return r;
  }
  return nullptr;
}

// The operation of a range on a code: 1 subtract, 2 add, 3 and, 4 or,
// 5 expression, anything else none.
inline uint32_t range_op(uint8_t op, uint32_t v, uint32_t operand, struct yy_expr* e) {
  switch (op) {
    case 1: return v - operand;
    case 2: return v + operand;
    case 3: return v & operand;
    case 4: return v | operand;
    case 5: return eval_range_expr(e, v);
    default: return v;
  }
}

// calc_in and calc_out, inline for the conversions.
inline zsswc range_in(uint32_t ext, const zss_range* r) {
  return range_op(r->in_op, ext, r->in_operand, r->in_compiled) + r->base;
}
inline uint32_t range_out(zsswc wc, const zss_range* r) {
  return range_op(r->out_op, wc - r->base, r->out_operand, r->out_compiled);
}

// Memory of the installation's shared-memory region, for tables loaded there.
void* shm_alloc(unsigned n);
// Opens a file of the installation (an installation-relative name, ';'
// between alternatives) for reading: NULL, as for a missing file, when the
// first alternative that exists is no regular file (a FIFO would keep the open
// waiting for a writer for ever).
STREAM* open_data(const char* path, const char* mode);
// Opens a file of the installation for reading in binary and takes its status;
// NULL when either fails.
STREAM* open_with_stat(const char* path, struct stat* st);
// A table that the shared-memory region holds for that file, or NULL; and the
// registration of a table loaded into the region (by file identity, or by name
// under SHMTYPE "static"), false when the region has no room to record it.
void* shared_find(const char* path, const struct stat* st);
bool shared_register(const char* path, const struct stat* st, void* table);
// Attached to a region whose tables may be read (not found damaged since the
// attach); a reader that is not goes on as without the region.
bool region_attached(const char* fn);
// Checks of a table found in the region before it is taken (zss_shared.cpp):
// true when it may be used in place, being what the file reader makes. The
// reader reports a table that fails (shm_region_damaged) and reads the file.
bool shared_sets_ok(const zss_settable* table);
bool shared_locales_ok(const hash_tbl* table);
bool shared_map_ok(const unsigned short* map);

// Library state shared between the locale, conversion and width files.
extern bool default_installed;
extern bool initialised;
extern bool warnings_enabled;
extern int shared_flags;

// Width of the fonts of the current locale; font 0 (the built-in range) is 1.
int font_width(int font);

// Right-to-left type table of the current locale (built by ZSSbidi_init).
int bidi_type(zsswc wc);

// ZSSfield_reverse_zsswcs with the source index of each output position as an
// int, for texts of any length.
void field_reverse_indexed(zsswc* dst, const zsswc* src, int n, int* map);

}  // namespace zss_int
