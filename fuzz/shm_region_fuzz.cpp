// The readers of the shared-memory region, fed random regions. The target makes
// the region of a private installation (as the service does) and, for each
// input, lays the input over the region from its start (header and root slots
// included; the rest of the region zero), then runs every reader of the region
// on it, each as a fresh attach would (the region not yet found damaged): the
// file directory (root slot 4: lookups of a few files on two hosts, the whole
// walk), the object directory (slot 4 read as its header), the shared clock
// (slot 15), the company table (slot 6: the lookup of environment "e" and its
// copy, the print), the dictionary store (slot 2 read as a chain of stored
// tables, slot 3 as a domain list) and the text library's tables (slot 7 read
// as a set table, slot 8 as a locale table, slot 9 as a Unicode map): what the
// checks pass is then used by the dictionary's row, key and domain helpers and
// by the text conversions, which must stay inside what was checked. Reports of
// a damaged region go nowhere.
//
// Seeds: with SHM_REGION_SEEDS=<folder> the target instead writes well-formed
// regions, filled by the writers of the system, into that folder as hex files
// (fuzz/corpus/shm_region/*.hex were made so; the text tables are read from the
// build tree's test installation) and ends. SHM_REGION_TRACE=1 says on standard
// error what each reader found in an input.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "dbc.h"
#include "byteorder.h"
#include "dbc_compnr.h"
#include "fuzz_support.h"
#include "hal.h"
#include "hash.h"
#include "log.h"
#include "mal.h"
#include "qpd.h"
#include "qpd_int.h"
#include "shm.h"
#include "shmdir.h"
#include "stream.h"
#include "yy.h"
#include "zss.h"
#include "zss_int.h"

namespace {

constexpr uint32_t kBase = 0x40000000u;
constexpr uint32_t kSize = 128u << 10;

shm_header* region = nullptr;
size_t dirty = kSize;  // bytes of the region that the last input may have set

// The names go; the objects with the process (the inputs leave the header in
// no state that the service's own removal could rely on).
void remove_region() {
  shm_unlink_objects();
  region = nullptr;
}

void make_region() {
  setenv("TSE", fuzz_support::temp_dir("shm_region").c_str(), 1);
  shm_unlink_objects();
  if (alloc_m_seg(kSize, 1, kBase, 0) != 1) fuzz_support::refuse("shm_region", "cannot make the region");
  region = static_cast<shm_header*>(ShmGetNode());
  atexit(remove_region);
}

// ---- the dictionary's memory for each input ----

int32_t dd_group = 0;
void* group_alloc(unsigned n) { return mal_allocater(long(n), 0x24, dd_group, nullptr); }

void fresh_dictionary() {
  if (!dd_group)
    dd_group = mal_reserve_id(0, 4096);
  else
    mal_reset_id(dd_group);
  init_global_dd(group_alloc);
}

// ---- the lookups ----

struct stat file(dev_t dev, ino_t ino, time_t mtime) {
  struct stat s;
  memset(&s, 0, sizeof s);
  s.st_dev = dev;
  s.st_ino = ino;
  s.st_mtime = mtime;
  return s;
}

const struct {
  const char* path;
  struct stat st;
} kFiles[] = {
    {"/inst/lib/zss_c62", file(7, 100, 1000)},
    {"h1!/inst/lib/unicode", file(7, 200, 2000)},
    {"/inst/lib/unicode", file(7, 300, 3000)},
    {"h2!/x", file(9, 1, 1)},
};
const char* const kObjects[] = {"/inst/dict/dttadv330", "/inst/dict/dtt.pd", "/inst/lib/zss_c62"};

// Every input: each reader sees the region as a new attach does.
void fresh_view() { ++shm_detach_count; }

bool tracing() {
  static const bool on = getenv("SHM_REGION_TRACE") != nullptr;
  return on;
}
template <typename... A>
void trace(const char* fmt, A... a) {
  if (tracing()) fprintf(stderr, fmt, a...);
}

void read_directories(uint32_t* roots) {
  fresh_view();
  sds_set_base(roots[4]);
  for (const auto& f : kFiles) trace("file %s: %p\n", f.path, sds_search(f.path, &f.st));
  sds_loop([](const char* name, struct stat*, void*) { (void)strlen(name); });
  fresh_view();
  shmSetShmContents(&roots[4]);
  for (const char* name : kObjects) trace("object %s: %p\n", name, shmGetObjectByFN(name));
  shmGetObject("ttadv330");
  shmObjectIsLoaded("b61", "tt");
  SshmLoop([](void*, const char* f, const char* d, const char* p, void*, int32_t) {
    (void)(f ? strlen(f) : 0);
    (void)(d ? strlen(d) : 0);
    (void)strlen(p);
  }, nullptr);
}

void read_company_table() {
  fresh_view();
  tdb_info.res.use_shm_info = 1;
  compnr_spec* list = compnr_shm_lookup("e");
  trace("company table: %s\n", list ? "copied" : "none");
  for (compnr_spec* s = list; s; s = s->next) {
    compnrLogicToPhysic(&s->data, 1);
    compnrIsPhysic(&s->data, 2);
    int16_t* logicals = nullptr;
    if (s->data.phys) {
      int n = compnrGetLogicCompnrs(&s->data, s->data.phys->physical, &logicals);
      for (int i = 0; i < n; ++i) (void)logicals[i];
    }
  }
  compnr_free_specs(list);
  fresh_view();
  compnrPrintData();
}

// What the checks passed, used as the dictionary's callers use it.
void use_domain(const dd_domain* d) {
  char* attrs[5];
  extract_dom_attributes(d, attrs);
  for (char* a : attrs) (void)strlen(a);
  static char text[1 << 17];
  if (d->type == DDT_ENUM || d->type == DDT_SET) {
    for (const dd_enum_def* b = d->enum_defs; b; b = b->next) {
      get_enum_descr(d, 1, static_cast<unsigned char>(b->language), text);
      get_enum_descr(d, 3, static_cast<unsigned char>(b->language), text);
    }
    get_enum_const(d, "Open", nullptr);
    enum_keyw_const(d, "open");
    int32_t lo, hi;
    get_enum_minmax(d, &lo, &hi);
  } else if (d->range) {
    yy_b_express(d->range, YY_LONG, int32_t(5));
  }
}

void use_table(dd_table* t) {
  static char row[DD_MAX_ROWLENGTH], row2[DD_MAX_ROWLENGTH], buf[1 << 16];
  memset(row, 0, sizeof row);
  fill_default_row(t, row);
  memcpy(row2, t->default_row, size_t(t->row_length));
  dd_column* list[kDDListMax];
  sort_columns_by_offset(t, list);
  for (int i = 0; t->keys && i < t->nkeys; ++i) {
    tdb_extract_key(buf, row, &t->keys[i]);
    tdb_fill_key(row2, buf, &t->keys[i]);
    tdb_compare_key_in_row(row, row2, &t->keys[i]);
    list_index_columns(t, t->keys[i].keyno, list);
  }
  for (int i = 0; i < t->ncols; ++i) {
    dd_column* c = &t->columns[i];
    dd_column* one[2] = {c, nullptr};
    compare_column(row, row2, c);
    list_all_columns(list, one);
    if (c->type != DDT_COMBINED && !(c->flags & DDC_EXCLUDED)) defa_domain(t, c, buf);
    if (c->type != DDT_COMBINED && c->domain) use_domain(c->domain);
  }
  for (int i = 0; i < t->nout; ++i) (void)strlen(t->out_refs[i].name);
  for (int i = 0; i < t->nin; ++i) (void)strlen(t->in_refs[i].name);
  if (t->s_columns) list_all_columns(list, t->s_columns);
}

void read_dictionary_store(uint32_t* roots) {
  fresh_view();
  fresh_dictionary();
  dd_shared_chain_walk(shm_addr::at<dd_shared_table>(roots[2]), [](dd_shared_table* s) {
    std::vector<dd_domain_list*> lists;
    if (!dd_shared_lists_of(s, &lists)) return true;
    for (dd_domain_list* l : lists) (void)strlen(l->package);
    dd_table* t = shm_addr::load(s->table);
    const bool ok = dd_shared_table_ok(t);
    trace("stored table: %s\n", ok ? "used" : "refused");
    if (ok) use_table(t);
    return false;
  });
  fresh_view();
  dd_domain_list* l = shm_addr::at<dd_domain_list>(roots[3]);
  const bool ok = l && dd_shared_domain_list_ok(l);
  trace("domain list: %s\n", ok ? "used" : "none or refused");
  if (ok)
    for (uint16_t i = 0; i < l->count; ++i) use_domain(&l->domains[i]);
}

// ---- the text tables ----

const char kExternal[] = "Az~\x81\x40\x82\xFC\xE0\xFA\xFF\xE9\x7F";
constexpr int kExternalBytes = int(sizeof kExternal) - 1;

int enum_range(unsigned, unsigned, zsswc, zsswc) { return 1; }

// The conversions of the current set and locale (out of ISO mode), and those
// of set n by its number.
void convert(int n) {
  unsigned char in[128] = {}, again[128] = {};
  char out[128] = {}, utf8[256] = {};
  unsigned short units[64] = {};
  int len = ZSSextmbs_n2zssmbs_n(in, kExternal, kExternalBytes, sizeof in - 1, 1);
  if (len < 0) len = 0;
  in[len] = 0;
  ZSSzssmbs_n2extmbs_n(out, in, len, sizeof out);
  ZSSmbs_width(in);
  ZSSmbs_strpos(in, len, 3);
  ZSSzssmbs_n2utf8_n(utf8, in, sizeof utf8, len, 0);
  ZSSutf8_n2zssmbs_n(again, utf8, sizeof again, int(strnlen(utf8, sizeof utf8)));
  ZSSextmbs_n2unicode_n(units, kExternal, sizeof units, kExternalBytes, 1);
  ZSSunicode_n2extmbs_n(out, units, sizeof out, sizeof units, 1);
  zss_charinfo info;
  ZSSextwc_charinfo(&info, 0x8140);
  ZSSzsswc_charinfo(&info, 0x9B010140u);
  ZSSchval2zsswc(0x141, 2);
  ZSSisvalidwc(0x9B302100u);
  ZSSget_charinfo(0x9B050180u);
  ZSSenum_charset(enum_range);
  ZSSextmbs_n2zssmbs_n_id(in, kExternal, kExternalBytes, sizeof in - 1, 1, n);
  ZSSzssmbs_n2extmbs_n_id(out, in, int(strnlen(reinterpret_cast<char*>(in), sizeof in)), sizeof out, n);
}

// What a process takes from the region when the checks pass: the set table,
// then (checked against it) the locale table and a map; each set and each
// locale is then made current in turn, as a selection makes it.
void read_text_tables(uint32_t* roots) {
  fresh_view();
  zss_settable* const own_sets = zss.sets;
  zss_charset* const own_set = curset;
  const zss_locale own_locale = locale;
  const int own_iso = is_iso88591;
  auto* sets = shm_addr::at<zss_settable>(roots[7]);
  const bool sets_ok = sets && zss_int::shared_sets_ok(sets);
  if (sets_ok) zss.sets = sets;
  auto* locales = shm_addr::at<hash_tbl>(roots[8]);
  const bool locales_ok = locales && zss_int::shared_locales_ok(locales);
  auto* map = shm_addr::at<unsigned short>(roots[9]);
  const bool map_ok = map && zss_int::shared_map_ok(map);
  trace("text tables: sets %s, locales %s, map %s\n", sets_ok ? "used" : "none or refused",
        locales_ok ? "used" : "none or refused", map_ok ? "used" : "none or refused");
  if (map_ok) pNat2Uni = pUni2Nat = map;
  is_iso88591 = 0;
  if (sets_ok)
    for (int n = 0; n < ZSSget_nsets(); ++n) {
      curset = ZSSget_setinfo(n);
      zss_find_set(curset ? curset->name : "");
      if (curset) convert(n);
    }
  if (locales_ok)
    loop_hash_ext(
        locales,
        [](void* rec, void* table) {
          const auto* r = static_cast<const zss_locale*>(rec);
          hash_psearch(static_cast<hash_tbl*>(table), r->name);
          (void)strlen(r->nlsname);
          (void)strlen(r->setname);
          locale = *r;
          curset = ZSSget_setinfo(r->set);
          if (curset) convert(r->set);
          return 1;
        },
        locales);
  zss.sets = own_sets;
  curset = own_set;
  locale = own_locale;
  is_iso88591 = own_iso;
  pNat2Uni = pUni2Nat = nullptr;
  // The set of its last hit that the lookup of a character keeps goes with the
  // region's table: the next input may hold another table at the same place.
  ZSSget_charinfo('A');
}

// ---- seeds ----

void* region_alloc(unsigned n) { return shm_brk(int32_t(n)); }

void write_seed(const std::string& dir, const char* name) {
  const size_t used = region->seg[0].next_free - kBase;
  std::string hex;
  static const char digits[] = "0123456789abcdef";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(region);
  for (size_t i = 0; i < used; ++i) {
    hex += digits[p[i] >> 4];
    hex += digits[p[i] & 15];
    hex += (i % 32 == 31) ? '\n' : ' ';
  }
  hex += '\n';
  FILE* f = fopen((dir + "/" + name + ".hex").c_str(), "w");
  if (!f || fwrite(hex.data(), 1, hex.size(), f) != hex.size() || fclose(f) != 0) {
    perror(name);
    exit(1);
  }
}

// A region as new: nothing allocated, every root slot 0.
void clear_region() {
  memset(reinterpret_cast<char*>(region) + 144, 0, kSize - 144);
  memset(region->roots, 0, sizeof region->roots);
  region->seg[0].next_free = kBase + 144;
  region->seg[0].left = kSize - 144;
}

void copy_file(const std::string& from, const std::string& to) {
  const std::string bytes = [&] {
    std::string b;
    FILE* f = fopen(from.c_str(), "rb");
    if (!f) return b;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) b.append(buf, n);
    fclose(f);
    return b;
  }();
  FILE* f = fopen(to.c_str(), "wb");
  if (bytes.empty() || !f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
    perror(to.c_str());
    exit(1);
  }
}

STREAM* text_stream(const char* text) { return sopenFixedByteArray(const_cast<char*>(text), int32_t(strlen(text)), "r"); }

const char* const kDomains =
    "D\n:N    fzi\n:T    i\nD\n:N    fzl\n:T    l\nD\n:N    fzs5\n:T    s\n:CL   5\nD\n:N    fzranged\n:T    l\n"
    ":RA   $$>0\nD\n:N    fzdiv\n:T    l\n:DIV  100\n:DM   %d\n:L    Label\n:IL   Long\nD\n:N    fzstate\n"
    ":T    e23\n:B    3\n 001open~Open~Auf\n 002closed~Closed~Zu\n 003tilde~A\\~B~T\\\\S\nD\n:N    fzflags\n"
    ":T    p2\n:B    2\n 001red~Red\n 002green~Green\n";
const char* const kTable =
    "F\n:N    tfzzz100.cs\n:DO   fzi\nF\n:N    tfzzz100.cl\n:DO   fzl\nF\n:N    tfzzz100.ld\n"
    ":C    tfzzz100.cl      tfzzz100.cs\nF\n:N    tfzzz100.st\n:DO   fzstate\nF\n:N    tfzzz100.txt\n:DO   fzs5\n"
    ":DEF  abc\n:DEP  2\nF\n:N    tfzzz100.rg\n:DO   fzranged\n:REF  tfzzz200.cs\nI\n:I    1\n"
    ":KEYF tfzzz100.cs      tfzzz100.ld\nI\n:I    2\n:KEYF tfzzz100.cl\nL\n:     tfzzz100.cs      tfzzz100.txt\n"
    "S\n:     tfzzz100.cl\n";

void make_seeds(const std::string& dir) {
  uint32_t* roots = region->roots;
  // The file directory, two hosts, and the clock.
  sds_set_alloc(shm_brk);
  sds_set_base(0);
  for (const auto& f : kFiles)
    if (f.st.st_dev == 7) sds_add(f.path, &f.st, shm_brk(8));
  auto* clock = static_cast<uint32_t*>(shm_brk(8));
  clock[0] = 1700000000;
  clock[1] = 1;
  roots[15] = shm_addr::addr(clock);
  write_seed(dir, "files");
  // The object directory.
  clear_region();
  roots = region->roots;
  shmInitGlobals(shm_brk, &roots[4]);
  srddInitNodeArrays(10);
  shmAddObjectToShm("b61", "ttadv330", kObjects[0], 1, shm_brk(8));
  shmAddObjectToShm("b61", "tt", kObjects[1], 2, shm_brk(8));
  shmAddObjectToShm(nullptr, "zss", kObjects[2], 6, shm_brk(8));
  write_seed(dir, "objects");
  // The company table with environment "e".
  clear_region();
  roots = region->roots;
  auto* root = static_cast<compnr_shm_root_rec*>(shm_brk(sizeof(compnr_shm_root_rec)));
  root->magic = COMPNR_ROOT_MAGIC;
  roots[6] = shm_addr::addr(root);
  STREAM* s = text_stream("tc:100:1,2\ntccom:200:1,3\ntccom012:300:4\n");
  compnr_spec* list = compnr_parse(s);
  sclose(s);
  tdb_info.res.use_shm_info = 1;
  compnr_copy_to_shm("e", list);
  write_seed(dir, "company");
  // A stored table of package fz and its domain list.
  clear_region();
  roots = region->roots;
  init_global_dd(region_alloc);
  s = text_stream(kDomains);
  dd_domain_list* domains = dd_parse_domain_list(s, "fz", DD_CURRENT);
  sclose(s);
  dd_cache_domain_list(domains);
  auto* t = static_cast<dd_table*>(dd_alloc(sizeof(dd_table)));
  auto* e = static_cast<dd_table_entry*>(dd_alloc(sizeof(dd_table_entry)));
  memcpy(t->name, "tfzzz100", 9);
  t->mode_bits = DD_CURRENT;
  e->table = t;
  hash_link(dd_info.tables, e);
  s = text_stream(kTable);
  if (dd_parse_table(s, t) != 0) {
    fprintf(stderr, "shm_region: the seed's table does not parse (tdb_errno %d)\n", tdb_errno);
    exit(1);
  }
  sclose(s);
  auto* stored = static_cast<dd_shared_table*>(dd_alloc(sizeof(dd_shared_table)));
  auto** lists = static_cast<dd_domain_list**>(dd_alloc(2 * sizeof(dd_domain_list*)));
  lists[0] = domains;
  stored->table = t;
  stored->domain_lists = lists;
  roots[2] = shm_addr::addr(stored);
  roots[3] = shm_addr::addr(domains);
  write_seed(dir, "dictionary");
  // The text tables of the test installation's sets (with the expression set)
  // and locales, registered in the file directory. Their Unicode maps stay out
  // (UNI_2_NAT and NAT_2_UNI name no file): a map takes 128 KiB, as much as the
  // whole region, so slot 9 gets the region's start, where one fits over the
  // rest.
  clear_region();
  roots = region->roots;
  const std::string inst =
      fuzz_support::test_installation("shm_region", {"lib/zss_fixtures/with_expr", "lib/zss_locale6.2"});
  char sets_file[64], locales_file[64];
  GetZssOFilename(sets_file);
  GetZssLocFilename(locales_file);
  const std::string tse = getenv("TSE");
  mkdir((tse + "/lib").c_str(), 0700);
  copy_file(inst + "/lib/zss_fixtures/with_expr", tse + "/" + sets_file);
  copy_file(inst + "/lib/zss_locale6.2", tse + "/" + locales_file);
  sds_set_alloc(shm_brk);
  sds_set_base(0);
  setenv("UNI_2_NAT", "lib/unicode/none", 1);
  setenv("NAT_2_UNI", "lib/unicode/none", 1);
  if (ZSSread_compiled_data(sets_file, 1, 0) != 0 || ZSSread_locales(1, 0) != 0) {
    fprintf(stderr, "shm_region: the text tables do not load\n");
    exit(1);
  }
  struct stat st;
  if (stat((tse + "/" + locales_file).c_str(), &st) != 0) exit(1);
  roots[7] = shm_addr::addr(zss.sets);
  roots[8] = shm_addr::addr(sds_search(locales_file, &st));
  roots[9] = kBase;
  if (!roots[8] || !zss_int::shared_sets_ok(zss.sets) ||
      !zss_int::shared_locales_ok(shm_addr::at<hash_tbl>(roots[8])) ||
      !zss_int::shared_map_ok(shm_addr::at<unsigned short>(roots[9]))) {
    fprintf(stderr, "shm_region: the text tables loaded do not pass their checks\n");
    exit(1);
  }
  write_seed(dir, "text");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  al_disable_log_mesg();
  yy_set_message_func([](const char*) {});
  if (!freopen("/dev/null", "w", stdout)) return 0;  // the company table's print
  make_region();
  zss_set_error_handler([](int, char*) {});
  ZSSset_default_locale();
  if (const char* dir = getenv("SHM_REGION_SEEDS")) {
    al_enable_log_mesg();
    log_set_dest(2);
    make_seeds(dir);
    exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kSize) return 0;
  unsigned char* p = reinterpret_cast<unsigned char*>(region);
  memcpy(p, data, size);
  if (dirty > size) memset(p + size, 0, dirty - size);
  dirty = size;
  uint32_t* roots = region->roots;
  tshellptrs = roots;
  if (roots[6] == 0xFFFFFFFFu) roots[6] = 0;  // a root not ready yet is waited for, seconds long
  read_directories(roots);
  fresh_view();
  trace("clock: %d\n", int(al_time(nullptr)));
  read_company_table();
  read_dictionary_store(roots);
  read_text_tables(roots);
  return 0;
}
