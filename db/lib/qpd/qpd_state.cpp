// Dictionary state: the process-wide record of caches, mode and allocator, and
// the lookups by name of tables, columns, keys, references and domains.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "log.h"
#include "mal.h"
#include "qpd_int.h"

extern "C" {
// The process-wide dictionary state; setup zeroes and refills it on each init, and a null alloc
// marks a dictionary not yet initialized, which makes dd_alloc return null.
struct dd_info dd_info = {};
}

namespace {

char empty_text[1] = "";
// Cleared by setup, by every init_dd_mode call and by dd_forget_table_shortcut; ddtable_local
// still checks its mode bits before using it.
dd_table* last_table = nullptr;           // last table found by ddtable_local
dd_domain_entry* last_list = nullptr;     // last domain list found by dddomain_list
// The fallback output of dddomainname_from_domain, whose text is cut to 15 characters plus the
// terminator.
char domainname_buf[16];
// Eight characters of a table part plus the terminator; shared by every call without a buffer, so
// a later call overwrites an earlier result.
char tablename_col_buf[9];
char tablename_name_buf[9];

void* local_alloc(unsigned size) { return mal_allocater(long(size), 0x21, 0, nullptr); }

// The cache tables of a global dictionary come from its allocator.
void* hash_block(size_t n) { return dd_alloc(n); }

// Key functions for the two hash tables: a table entry is found by its table's name, a domain
// entry by its list's package.
const char* table_key(const void* rec) { return static_cast<const dd_table_entry*>(rec)->table->name; }
const char* list_key(const void* rec) { return static_cast<const dd_domain_entry*>(rec)->list->package; }

// Each cached table and domain list records these bits as they were when it was loaded, and the
// lookups take an entry only when they match, so one hash table holds both modes side by side.
uint8_t mode_bits() { return uint8_t(dd_info.mode & (DD_NEW | DD_CURRENT)); }

// The mode and allocator are set first because dd_alloc below needs the allocator; the statics and
// shortcuts are cleared so that no pointer into a former dictionary survives.
void setup(uint32_t mode, dd_alloc_fn alloc, uint32_t table_buckets, uint32_t list_buckets, uint32_t flags) {
  dd_info = {};
  dd_info.mode = mode;
  dd_info.alloc = alloc;
  last_table = nullptr;
  last_list = nullptr;
  qpdNullifyStatics();
  dd_forget_builtins();
  dd_forget_spares();
  if (mode == DD_LOCAL) {
    dd_info.empty = empty_text;
  } else {
    dd_info.empty = static_cast<char*>(dd_alloc(1));
    if (!dd_info.empty) dd_info.empty = empty_text;
  }
  dd_info.empty_attrs = concat_dom_attrs("", "", "", "", "");
  init_dd_mode(1);
  dd_table_entry te{};
  dd_domain_entry de{};
  // Only a global dictionary passes HASH_ALLOCFN, so only its buckets come from the dictionary's
  // allocator; a local one passes null.
  hash_alloc_fn fn = (flags & HASH_ALLOCFN) ? hash_block : nullptr;
  dd_info.tables = creat_hash_tbl(&te, &te.link, reinterpret_cast<const void*>(&table_key), table_buckets,
                                  flags, fn);
  dd_info.domain_lists = creat_hash_tbl(&de, &de.link, reinterpret_cast<const void*>(&list_key), list_buckets,
                                        flags, fn);
}

// Copies the first n characters of name (fewer at its end) into key.
void key_of(const char* name, char* key, size_t n) {
  // key must hold n+1 bytes: with n 8, "ABCDEFGH.col" gives "ABCDEFGH" and "AB" gives "AB".
  size_t i = 0;
  for (; i < n && name[i]; ++i) key[i] = name[i];
  key[i] = 0;
}

// Binary search of a sorted array by a text taken from each element.
template <typename T, typename Key>
T* bsearch_by(T* base, int count, const char* wanted, Key key) {
  // The array must be sorted ascending by strcmp of key. For example, with 5 elements and the
  // wanted one at index 3: mid 2 compares lower, so low becomes 3, and mid 3 matches.
  if (!base || count <= 0) return nullptr;
  int low = 0, high = count - 1;
  while (low <= high) {
    int mid = (low + high) / 2;
    int c = strcmp(key(base[mid]), wanted);
    if (c == 0) return &base[mid];
    if (c < 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  return nullptr;
}

dd_domain* search_domain(dd_domain_list* list, const char* name) {
  if (!list) return nullptr;
  // Domain names are stored without the two-character package prefix, which callers strip before
  // searching.
  return bsearch_by(list->domains, list->count, name, [](const dd_domain& d) { return d.name; });
}

unsigned long alloc_failures = 0;  // dd_alloc calls that got no memory

}  // namespace

void* dd_alloc(size_t n) {
  // A missing allocator, a size of zero or a size too large for the unsigned argument returns null
  // without being counted as a failure.
  if (!dd_info.alloc || n == 0 || n > 0x7fffffffu) return nullptr;
  void* p = dd_info.alloc(unsigned(n));
  if (!p) ++alloc_failures;
  return p;
}

unsigned long dd_alloc_failures() { return alloc_failures; }

void dd_forget_table_shortcut() { last_table = nullptr; }

// Entries share a key made of the package's first two characters; hash_next skips those loaded
// under the other mode.
dd_domain_entry* dd_domain_entry_of(const char* pkg) {
  if (!pkg || !dd_info.domain_lists) return nullptr;
  char key[3];
  key_of(pkg, key, 2);
  for (auto* e = static_cast<dd_domain_entry*>(hash_search(dd_info.domain_lists, key)); e;
       e = static_cast<dd_domain_entry*>(hash_next(dd_info.domain_lists, e)))
    if (e->list->mode_bits == mode_bits()) return e;
  return nullptr;
}

extern "C" {

void init_local_dd(void) { setup(DD_LOCAL, local_alloc, 911, 19, HASH_KEYFUNC); }

void init_global_dd(dd_alloc_fn alloc) {
  // A null allocator leaves the whole state as it was.
  if (!alloc) return;
  setup(DD_GLOBAL, alloc, 32, 8, HASH_KEYFUNC | HASH_ALLOCFN);
}

// Case 1 selects current and case 3 selects new, each clearing the other; case 4 adds DD_LOADREFS
// without touching either. Any other value is logged and leaves the mode unchanged, but the table
// shortcut is still cleared.
void init_dd_mode(int m) {
  switch (m) {
    case 1:
      dd_info.mode = (dd_info.mode & ~uint32_t(DD_NEW)) | DD_CURRENT;
      break;
    case 3:
      dd_info.mode = (dd_info.mode & ~uint32_t(DD_CURRENT)) | DD_NEW;
      break;
    case 4:
      dd_info.mode |= DD_LOADREFS;
      break;
    default:
      log_mesg(__FILE__, __LINE__, "Illegal DD mode", 0, "\nIllegal dd_mode %d set.", m);
      break;
  }
  last_table = nullptr;
}

int get_dd_mode(void) {
  // Current wins when both bits are set; 0 means neither is set.
  if (dd_info.mode & DD_CURRENT) return 1;
  if (dd_info.mode & DD_NEW) return 3;
  return 0;
}

dd_table_entry* local_ddtable(const char* name) {
  if (!name || !dd_info.tables) return nullptr;
  // A full column name such as "ABCDEFGH.col" is refused, while a longer name without a dot at its
  // ninth character is cut to eight.
  if (strnlen(name, 9) >= 9 && name[8] == '.') return nullptr;
  char key[9];
  key_of(name, key, 8);
  for (auto* e = static_cast<dd_table_entry*>(hash_search(dd_info.tables, key)); e;
       e = static_cast<dd_table_entry*>(hash_next(dd_info.tables, e)))
    if (e->table->mode_bits == mode_bits()) return e;
  return nullptr;
}

dd_table* ddtable_local(const char* name) {
  if (!name) return nullptr;
  // The shortcut is used only for a name of exactly eight characters that matches the last table
  // under the current mode; otherwise the hash table is searched and the result becomes the new
  // shortcut.
  if (last_table && last_table->mode_bits == mode_bits() && !strncmp(last_table->name, name, 8) &&
      strnlen(name, 9) == 8)
    return last_table;
  dd_table_entry* e = local_ddtable(name);
  if (!e) return nullptr;
  last_table = e->table;
  return e->table;
}

dd_table* ddtable_from_columnname(const char* name) {
  if (!name) return nullptr;
  char key[9];
  key_of(name, key, 8);
  // ddtable may load the table from disk, unlike ddtable_local.
  return ddtable(key);
}

// buf must hold 9 bytes; a null column gives an empty name.
char* ddtablename_from_column(const dd_column* col, char* buf) {
  char* out = buf ? buf : tablename_col_buf;
  key_of(col ? col->name : "", out, 8);
  return out;
}

char* ddtablename_from_columnname(const char* name, char* buf) {
  char* out = buf ? buf : tablename_name_buf;
  key_of(name ? name : "", out, 8);
  return out;
}

// Accepts five letters, three digits, '.', a letter or '_', then 1 to 7 letters, digits, '.' or
// '_': "ABCDE123.x1" passes and "ABCDE123.x" fails. A short name stops at its NUL, which fails the
// class tests.
int check_syntax_column_name(const char* name) {
  if (!name) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
  for (int i = 0; i < 5; ++i)
    if (!isalpha(p[i])) return 0;
  for (int i = 5; i < 8; ++i)
    if (!isdigit(p[i])) return 0;
  if (p[8] != '.') return 0;
  if (!isalpha(p[9]) && p[9] != '_') return 0;
  int more = 0;
  for (const unsigned char* q = p + 10; *q; ++q, ++more)
    if (more >= 7 || (!isalnum(*q) && *q != '.' && *q != '_')) return 0;
  return more >= 1;
}

dd_column* ddcolumn(const char* name) {
  if (!name || strnlen(name, 8) < 8 || name[8] != '.' || !check_syntax_column_name(name)) return nullptr;
  char key[9];
  key_of(name, key, 8);
  dd_table* t = ddtable(key);
  if (!t) return nullptr;
  return ddcolumn_by_ddtable(t, name + 9);
}

dd_column* ddcolumn_by_ddtable(const dd_table* t, const char* column) {
  if (!t || !column) return nullptr;
  // Columns are sorted by the part after "TTTTTTTT.", so the search compares from character 9.
  return bsearch_by(t->columns, t->ncols, column, [](const dd_column& c) { return c.name + 9; });
}

int get_nr_columns(dd_column* const* list) {
  int n = 0;
  if (list)
    while (list[n]) ++n;
  return n;
}

// Matches by key number, not by position in the array.
dd_key* key_desc(const dd_table* t, int keyno) {
  if (!t || !t->keys) return nullptr;
  for (int i = 0; i < t->nkeys; ++i)
    if (t->keys[i].keyno == keyno) return &t->keys[i];
  return nullptr;
}

dd_from_ref* ddfrom_ref(const char* name) {
  if (!name || strnlen(name, 9) < 9 || name[8] != '.') return nullptr;
  char key[9];
  key_of(name, key, 8);
  dd_table* t = ddtable_local(key);
  if (!t || !t->out_refs) return nullptr;
  // Compared from the eighth character: every out-reference of one table shares its table part, so
  // this order agrees with the sort by column part. Only cached tables are searched; nothing is
  // loaded.
  return bsearch_by(t->out_refs, t->nout, name + 7, [](const dd_from_ref& r) { return r.name + 7; });
}

dd_from_ref** ddto_ref_list(const char* name, int* count) {
  if (!name || strnlen(name, 9) < 9 || name[8] != '.') return nullptr;
  char key[9];
  key_of(name, key, 8);
  dd_table_entry* e = local_ddtable(key);
  if (!e) return nullptr;
  // count is written only on success and may be null.
  if (count) *count = e->table->nin;
  return e->in_ref_links;
}

dd_domain_list* dddomain_list(const char* pkg) {
  if (!pkg || strnlen(pkg, 2) < 2) return nullptr;
  if (last_list && last_list->list->mode_bits == mode_bits() && !strncmp(last_list->list->package, pkg, 2))
    return last_list->list;
  dd_domain_entry* e = dd_domain_entry_of(pkg);
  if (!e) return nullptr;
  last_list = e;
  return e->list;
}

void unlink_domain_list(const char* pkg) {
  if (!pkg || strnlen(pkg, 2) < 2) return;
  dd_domain_entry* e = dd_domain_entry_of(pkg);
  if (!e) return;
  // Cleared before unlinking so that the shortcut never points at an entry outside the hash table.
  if (last_list == e) last_list = nullptr;
  hash_unlink(dd_info.domain_lists, e);
}

dd_domain* dddomain(const char* name) {
  if (!name || strnlen(name, 2) < 2) return nullptr;
  return search_domain(dddomain_list(name), name + 2);
}

dd_domain* dddomain_with_read(const char* name) {
  if (!name || strnlen(name, 2) < 2) return nullptr;
  // Unlike dddomain, this goes through read_domain_list rather than the cache lookup.
  return search_domain(read_domain_list(name), name + 2);
}

dd_domain_list* dddomain_list_from_domain(const dd_domain* d) {
  if (!d || !dd_info.domain_lists) return nullptr;
  uint32_t bucket = 0;
  // Walks every bucket and matches the domain by the address range of each list's array.
  for (auto* e = static_cast<dd_domain_entry*>(hash_seq(dd_info.domain_lists, nullptr, &bucket)); e;
       e = static_cast<dd_domain_entry*>(hash_seq(dd_info.domain_lists, e, &bucket))) {
    dd_domain_list* l = e->list;
    if (l->domains && d >= l->domains && d < l->domains + l->count) return l;
  }
  return nullptr;
}

char* dddomainname_from_domain(const dd_domain* d, char* buf) {
  char* out = buf ? buf : domainname_buf;
  out[0] = 0;
  dd_domain_list* l = dddomain_list_from_domain(d);
  if (l) snprintf(out, sizeof domainname_buf, "%s%s", l->package, d->name);
  return out;
}

dd_domain* dddomain_from_enum_keyw(const char* keyword, int32_t* value) {
  if (!keyword) return nullptr;
  char copy[256];
  key_of(keyword, copy, 255);
  char* cut = strrchr(copy, '.');
  dd_domain* d = nullptr;
  // Example: "AAdom.x.y" first tries "AAdom.x"; when that fails it restores the dot and tries
  // "AAdom". If that is found, cut is left at the first dot and "x.y" is the keyword.
  while (cut) {
    *cut = 0;
    d = dddomain(copy);
    if (d) break;
    *cut = '.';
    char* prev = nullptr;
    for (char* p = copy; p < cut; ++p)
      if (*p == '.') prev = p;
    cut = prev;
  }
  if (!d || (d->type != DDT_ENUM && d->type != DDT_SET)) return nullptr;
  if (value) {
    int32_t v = enum_keyw_const(d, cut + 1);
    // A constant of 0 is taken to mean that the keyword is not in the domain.
    if (v == 0) return nullptr;
    *value = v;
  }
  return d;
}

void extract_dom_attributes(const dd_domain* d, char* out[5]) {
  char* p = (d && d->attrs) ? d->attrs : nullptr;
  // attrs holds five NUL-terminated texts back to back; a domain without attributes gives the
  // empty text in every slot.
  for (int i = 0; i < 5; ++i) {
    if (!p) {
      out[i] = dd_info.empty ? dd_info.empty : empty_text;
      continue;
    }
    out[i] = p;
    p += strlen(p) + 1;
  }
}

}  // extern "C"
