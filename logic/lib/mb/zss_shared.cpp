// Checks of the text tables that a reader finds in the installation's
// shared-memory region: the character sets, the locales and the Unicode maps
// that a loading process put there. Every local user may write the region, and
// the conversions use these tables in place, so a table is checked whole once,
// when it is taken: every record and array lies inside the region, aligned for
// its type; every pointer in it points at a whole record of its own kind (a slot
// of the set table at the set of that number, an index entry at a range of its
// own set); every text ends within the limit of the file it was read from;
// every count stays within what the file reader can produce; the orders that
// the binary searches and the hash lookups rely on hold; and every chain ends,
// within what the region can hold. A compiled code-conversion expression must
// be the block that this process's compiler makes of the range's text. After
// that the conversions read the table as they read one of their own.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <set>
#include <vector>

#include "hash.h"
#include "shm.h"
#include "yy.h"
#include "zss.h"
#include "zss_int.h"

namespace zss_int {

namespace {

using shm_addr::load;

// The text at p ends inside the region within max bytes (its NUL behind them).
bool text_ok(const char* p, size_t max) { return p && shm_text_length(p, max + 1) >= 0; }

// The block that the expression compiler makes of a text, in this process.
std::vector<unsigned char> own_block;
void* own_alloc(unsigned n) {
  own_block.assign(n, 0);
  return own_block.data();
}

// e is what this process's compiler makes of text (NULL: the empty text): the
// same fixed handle, or a block in the region with the same bytes. Tokens find
// their texts by offsets from themselves, so an equal block evaluates equally
// wherever it lies, and nothing in it is read beyond its end.
bool expr_ok(const char* text, const yy_expr* e) {
  if (!text) return e == YY_EXPR_ZERO;  // what the empty text compiles to
  const yy_expr* own = yy_expr_compile(text, own_alloc);
  if (own == YY_EXPR_ZERO || own == YY_EXPR_ONE) return e == own;
  return e && reinterpret_cast<uintptr_t>(e) % alignof(yy_token) == 0 && shm_holds(e, own_block.size()) &&
         memcmp(e, own_block.data(), own_block.size()) == 0;
}

// One range as the file reader makes it: bounds in order, texts of the file's
// length (an empty one is kept as NULL), and the expressions compiled from them.
bool range_ok(const zss_range& r) {
  if (load(r.ext_min) > load(r.ext_max) || load(r.zss_min) > load(r.zss_max)) return false;
  const char* in = load(r.in_expr);
  const char* out = load(r.out_expr);
  for (const char* text : {in, out})
    if (text && (!text_ok(text, kStringBuf - 1) || !*text)) return false;
  return expr_ok(in, load(r.in_compiled)) && expr_ok(out, load(r.out_compiled));
}

// The place of p among the n ranges from first, or -1 when it is none of them.
long index_of(const zss_range* first, int n, const zss_range* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(first), b = reinterpret_cast<uintptr_t>(p);
  if (b < a || (b - a) % sizeof(zss_range) != 0 || (b - a) / sizeof(zss_range) >= size_t(n)) return -1;
  return long((b - a) / sizeof(zss_range));
}

// An index of a set's n ranges: each of them once, each after the one before
// it as in_order(before, next) says.
template <typename InOrder>
bool index_ok(zss_range* const* index, const zss_range* ranges, int n, InOrder in_order) {
  if (!shm_addr::array(index, size_t(n))) return false;
  std::vector<bool> seen(static_cast<size_t>(n));
  const zss_range* before = nullptr;
  for (int i = 0; i < n; ++i) {
    const zss_range* r = load(index[i]);
    const long k = index_of(ranges, n, r);
    if (k < 0 || seen[size_t(k)]) return false;
    seen[size_t(k)] = true;
    if (before && !in_order(*before, *r)) return false;
    before = r;
  }
  return true;
}

// The set in a slot of the set table. Counts are 16-bit numbers of the file;
// the ranges ascend without overlap, externally in their array and internally
// in the internal index; the font index is sorted by font and intrinsic code.
bool set_ok(const zss_charset* cs, int slot) {
  if (!shm_addr::rec(cs) || load(cs->number) != slot) return false;
  if (!text_ok(load(cs->name), kStringBuf - 1) || !text_ok(load(cs->description), kStringBuf - 1)) return false;
  const int n = load(cs->nranges), max_bytes = load(cs->max_ext_bytes);
  if (n < 0 || n > 0xFFFF || max_bytes < 0 || max_bytes > 0xFFFF || (load(cs->flags) & ~1) != 0) return false;
  const zss_range* ranges = load(cs->ranges);
  zss_range* const* by_zss = load(cs->by_zss);
  zss_range* const* by_font = load(cs->by_font);
  if (n == 0) return !ranges && !by_zss && !by_font;
  if (!shm_addr::array(ranges, size_t(n))) return false;
  for (int i = 0; i < n; ++i) {
    if (!range_ok(ranges[i])) return false;
    if (i > 0 && load(ranges[i].ext_min) <= load(ranges[i - 1].ext_max)) return false;
  }
  return index_ok(by_zss, ranges, n,
                  [](const zss_range& a, const zss_range& b) { return load(b.zss_min) > load(a.zss_max); }) &&
         index_ok(by_font, ranges, n, [](const zss_range& a, const zss_range& b) {
           const int16_t fa = load(a.font), fb = load(b.font);
           return fa < fb || (fa == fb && load(a.intr_min) <= load(b.intr_min));
         });
}

// One locale as the locale reader makes it: texts of one line of the file, the
// set that its set name finds in the current set table (any slot while there
// is none), factors 1 to 4, no flag but right to left, and no font list (a
// selection reads that from the files).
bool locale_ok(const zss_locale* r) {
  const char* setname = load(r->setname);
  const int set = load(r->set), int_factor = load(r->int_factor), ext_factor = load(r->ext_factor);
  return text_ok(load(r->name), kLineMax) && text_ok(load(r->nlsname), kLineMax) && text_ok(setname, kLineMax) &&
         set >= 0 && set <= 255 && (!zss.sets || set == zss_find_set(setname)) && int_factor >= 1 && int_factor <= 4 &&
         ext_factor >= 1 && ext_factor <= 4 && (load(r->flags) & ~ZSS_LOC_BIDI) == 0 && load(r->fonts) == nullptr &&
         load(r->nfonts) == 0;
}

}  // namespace

bool region_attached(const char* fn) { return shm_linked() > 0 && shm_region_usable(fn); }

bool shared_sets_ok(const zss_settable* table) {
  if (!shm_addr::rec(table)) return false;
  const int nsets = load(table->nsets);
  bool ok = nsets >= 0 && nsets <= 256;
  for (int i = 0; ok && i < 256; ++i)
    if (const zss_charset* cs = load(table->sets[i])) ok = i < nsets && set_ok(cs, i);
  own_block = {};
  return ok;
}

// The header as creat_hash_tbl writes it for the locale reader (keys are the
// name pointers, no key function, the buckets behind the header); every chain
// ascends strictly by name, as hash_link keeps it, so none runs in a circle, and
// no record lies in two chains or in a chain where a lookup of its name does
// not look.
bool shared_locales_ok(const hash_tbl* table) {
  const hash_tbl* t = shm_addr::rec(table);
  if (!t || load(t->flags) != HASH_KEYPTR || load(t->link_offset) != int32_t(offsetof(zss_locale, next)) ||
      load(t->key_offset) != int32_t(offsetof(zss_locale, name)) || load(t->nbuckets) != kLocaleBuckets ||
      load(t->keyfn) != nullptr)
    return false;
  void* const* buckets = load(t->buckets);
  if (buckets != reinterpret_cast<void* const*>(t + 1) || !shm_addr::array(buckets, kLocaleBuckets)) return false;
  std::set<const zss_locale*> seen;
  size_t left = shm_addr::max_walk(sizeof(zss_locale));
  for (uint32_t b = 0; b < kLocaleBuckets; ++b) {
    const char* before = nullptr;
    for (auto* r = static_cast<const zss_locale*>(load(buckets[b])); r; r = load(r->next)) {
      if (!left-- || !shm_addr::rec(r) || !seen.insert(r).second || !locale_ok(r)) return false;
      const char* name = load(r->name);
      if (before && strcmp(before, name) >= 0) return false;
      before = name;
    }
  }
  for (const zss_locale* r : seen)
    if (hash_psearch(const_cast<hash_tbl*>(t), load(r->name)) != r) return false;
  return true;
}

bool shared_map_ok(const unsigned short* map) { return shm_addr::array(map, size_t(kUniEntries)) != nullptr; }

}  // namespace zss_int
