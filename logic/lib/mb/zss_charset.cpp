// Character sets: the compiled character-set file, the range lookups and the
// conversion arithmetic of ranges, the library's allocation hooks and the
// Windows character set of a code page.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

#include "byteorder.h"
#include "fname.h"
#include "install.h"
#include "mal.h"
#include "shm.h"
#include "shmdir.h"
#include "user.h"
#include "zss.h"
#include "zss_int.h"

namespace {

using namespace zss_int;

constexpr int kVersion = 10;
constexpr int kReserved = 832;
constexpr uint32_t kTraceBit = 0x100000;

zss_alloc_fn alloc_hook = zss_malloc;
int32_t pool_id = 0;
bool pool_made = false;

bool stream_failed(STREAM* s) { return (s->flags & (SF_EOF | SF_ERR)) != 0; }

// A string of the file; false when it does not fit the buffer (no NUL within
// kStringBuf bytes).
bool read_string(STREAM* s, char* buf) {
  char tmp[kStringBuf + 1];
  r_string_n(s, tmp, sizeof tmp);
  size_t len = strlen(tmp);
  if (len >= static_cast<size_t>(kStringBuf)) return false;
  memcpy(buf, tmp, len + 1);
  return true;
}

// A saved copy of a string of the file; NULL for the empty string when
// empty_is_null, and on allocation failure (*ok false).
char* save(const char* text, bool empty_is_null, bool* ok) {
  if (empty_is_null && text[0] == 0) return nullptr;
  char* p = ZSSstrsave(text);
  if (p == nullptr) *ok = false;
  return p;
}

bool by_zss_less(const zss_range* a, const zss_range* b) {
  if (a->zss_min != b->zss_min) return a->zss_min < b->zss_min;
  return a->zss_max < b->zss_max;
}

bool by_font_less(const zss_range* a, const zss_range* b) {
  if (a->font != b->font) return a->font < b->font;
  return a->intr_min < b->intr_min;
}

int derive_wincharset(const char* name, const char* descr) {
  unsigned cp = 0;
  if (name == nullptr || sscanf(name, "CP%u", &cp) != 1) cp = 0;
  if (cp == 0 && descr != nullptr) {
    if (const char* p = strstr(descr, "CodePage")) {
      if (sscanf(p, "CodePage %u", &cp) != 1) cp = 0;
    }
  }
  return zss_codepage2charset(cp);
}

// Reads one range record; false on a string that does not fit or a read error.
bool read_range(STREAM* s, zss_range* r, bool* ok) {
  r->ext_min = static_cast<uint32_t>(r_long(s));
  r->ext_max = static_cast<uint32_t>(r_long(s));
  r->zss_min = static_cast<uint32_t>(r_long(s));
  r->zss_max = static_cast<uint32_t>(r_long(s));
  r->intr_min = static_cast<uint32_t>(r_long(s));
  r->intr_max = static_cast<uint32_t>(r_long(s));
  r->ext_bytes = static_cast<int16_t>(r_short(s));
  r->font = static_cast<int16_t>(r_short(s));
  r->base = static_cast<uint32_t>(r_long(s));
  r->in_op = static_cast<uint8_t>(r_short(s));
  r->out_op = static_cast<uint8_t>(r_short(s));
  r->in_operand = static_cast<uint32_t>(r_long(s));
  r->out_operand = static_cast<uint32_t>(r_long(s));
  char buf[kStringBuf];
  if (!read_string(s, buf)) return false;
  r->in_expr = save(buf, true, ok);
  if (!read_string(s, buf)) return false;
  r->out_expr = save(buf, true, ok);
  return !stream_failed(s);
}

// The ranges must be in ascending, non-overlapping external order (the external
// lookup is a binary search over them) and their internal runs must not overlap.
bool ranges_sound(const zss_charset* cs) {
  for (int i = 0; i < cs->nranges; ++i) {
    const zss_range& r = cs->ranges[i];
    if (r.ext_min > r.ext_max || r.zss_min > r.zss_max) return false;
    if (i > 0 && r.ext_min <= cs->ranges[i - 1].ext_max) return false;
    if (i > 0 && cs->by_zss[i]->zss_min <= cs->by_zss[i - 1]->zss_max) return false;
  }
  return true;
}

enum class SetRead { ok, stream, bad };

// Bytes of the smallest range record: its numbers and two empty strings.
constexpr int64_t kMinRangeBytes = 6 * 4 + 2 + 2 + 4 + 2 + 2 + 4 + 4 + 1 + 1;

// Reads one set into table; bad for content the table cannot hold. size is the
// size of the file: a range count that the rest of the file cannot hold is a
// short file, found before anything is allocated for it.
SetRead read_set(STREAM* s, zss_settable* table, int count, int64_t size) {
  int number = r_short(s);
  int nranges = r_short(s);
  int maxbytes = r_short(s);
  char name[kStringBuf], descr[kStringBuf];
  if (!read_string(s, name) || !read_string(s, descr)) return SetRead::bad;
  if (stream_failed(s)) return SetRead::stream;
  if (number >= count || table->sets[number] != nullptr) return SetRead::bad;
  const int32_t at = stream_stell(s, 0);
  if (at < 0 || nranges * kMinRangeBytes > size - at) return SetRead::stream;

  bool ok = true;
  auto* cs = static_cast<zss_charset*>(ZSSmalloc(sizeof(zss_charset)));
  if (cs == nullptr) return SetRead::bad;
  memset(cs, 0, sizeof *cs);
  cs->number = number;
  cs->name = save(name, false, &ok);
  cs->description = save(descr, false, &ok);
  cs->wincharset = static_cast<uint8_t>(derive_wincharset(name, descr));
  cs->nranges = nranges;
  cs->max_ext_bytes = maxbytes;
  if (nranges > 0) {
    const unsigned n = static_cast<unsigned>(nranges);
    cs->ranges = static_cast<zss_range*>(ZSSmalloc(n * sizeof(zss_range)));
    cs->by_zss = static_cast<zss_range**>(ZSSmalloc(n * sizeof(zss_range*)));
    cs->by_font = static_cast<zss_range**>(ZSSmalloc(n * sizeof(zss_range*)));
    if (!cs->ranges || !cs->by_zss || !cs->by_font) return SetRead::bad;
    memset(cs->ranges, 0, n * sizeof(zss_range));
    for (int i = 0; i < nranges; ++i) {
      zss_range* r = &cs->ranges[i];
      if (!read_range(s, r, &ok)) return stream_failed(s) ? SetRead::stream : SetRead::bad;
      if (!compile_range_exprs(r)) return SetRead::bad;
      cs->by_zss[i] = cs->by_font[i] = r;
    }
    std::sort(cs->by_zss, cs->by_zss + nranges, by_zss_less);
    std::sort(cs->by_font, cs->by_font + nranges, by_font_less);
    if (!ranges_sound(cs)) return SetRead::bad;
  }
  if (!ok) return SetRead::bad;
  table->sets[number] = cs;
  return SetRead::ok;
}

void load_unicode_maps(const char* set_name) {
  static const struct {
    const char* suffix;
    int which;
  } maps[] = {{".U2N", 1}, {".N2U", 2}};
  ZSSsilent(1);
  for (const auto& m : maps) {
    char path[ZSS_PATHSIZE];
    snprintf(path, sizeof path, "lib/unicode/%s%s", set_name, m.suffix);
    if (UNIread_mapping_table(path, 1, 0, m.which) != 0)
      zss_error("ZSSread_compiled_data", 2, 24, path);
  }
  ZSSsilent(0);
}

// The range whose bounds hold key, by binary search over n entries.
template <typename Entry, typename Cmp>
Entry* bsearch_range(Entry* entries, int n, Cmp cmp) {
  int lo = 0, hi = n - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = cmp(entries[mid]);
    if (c == 0) return &entries[mid];
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return nullptr;
}

}  // namespace

namespace zss_int {

void* shm_alloc(unsigned n) { return n > 0x7FFFFFFFu ? nullptr : shm_brk(static_cast<int32_t>(n)); }

STREAM* open_data(const char* path, const char* mode) {
  // The alternatives are tried in turn as the installation's files are:
  // ${TSE}/alternative, variables expanded. Each one is opened on its own,
  // after its kind was looked at, so that one that exists but cannot be opened
  // (no permission) passes the open on to the next alternative only after that
  // one was looked at too.
  char list[EXPAND_FNAME_MAX];
  if (snprintf(list, sizeof list, "%s", path) >= static_cast<int>(sizeof list))
    return open_tse_file_ext("%s", mode, path);  // too long for any name: the open reports it
  char* save = nullptr;
  errno = ENOENT;
  for (char* alt = strtok_r(list, ";", &save); alt; alt = strtok_r(nullptr, ";", &save)) {
    char name[EXPAND_FNAME_MAX + 8], local[EXPAND_FNAME_MAX];
    struct stat st;
    snprintf(name, sizeof name, "${TSE}/%s", alt);
    if (expand_fname(name, local) && stat(local, &st) == 0 && !S_ISREG(st.st_mode)) {
      errno = EINVAL;
      return nullptr;
    }
    if (STREAM* s = open_tse_file_ext("%s", mode, alt)) return s;
  }
  return nullptr;
}

STREAM* open_with_stat(const char* path, struct stat* st) {
  STREAM* s = open_data(path, "rb");
  if (s != nullptr && stream_fstat(s, st) != 0) {
    sclose(s);
    s = nullptr;
  }
  return s;
}

void* shared_find(const char* path, const struct stat* st) {
  return shmGetShmType() == 1 ? sds_search(path, st) : shmGetZssObject(path);
}

bool shared_register(const char* path, const struct stat* st, void* table) {
  if (shmGetShmType() == 1) return sds_add(path, st, table) != 0;  // added, or one already there
  char file[ZSS_PATHSIZE + 256];
  snprintf(file, sizeof file, "%s/%s", get_tse(), path);
  return shmAddObjectToShm(nullptr, path, file, 6, table) >= 0;
}

zss_charset* set_by_number(int set) {
  if (zss.sets == nullptr || set < 0 || set >= zss.sets->nsets || set > 255) return nullptr;
  return zss.sets->sets[set];
}

}  // namespace zss_int

// ---- Reading and writing ---------------------------------------------------------

extern "C" int ZSSread_compiled_data(const char* path, int load_shared, int verbose) {
  bool attached = region_attached("ZSSread_compiled_data");
  struct stat st;
  STREAM* s = open_with_stat(path, &st);
  if (s == nullptr) return -1;
  if (attached) {
    if (void* found = shared_find(path, &st)) {
      if (shared_sets_ok(static_cast<zss_settable*>(found))) {
        shared_flags |= ZSS_SHARED_SETS;
        if (DEBUG_LEVEL & kTraceBit) fputs("ZSS: Found charactersets in shared memory\n", stderr);
        if (verbose) fputs("ZSS: characterset already loaded\n", stderr);
        zss.sets = static_cast<zss_settable*>(found);
        sclose(s);
        return 0;
      }
      shm_region_damaged("ZSSread_compiled_data");  // the file is read, as without the region
      attached = false;
    }
  }
  if (load_shared && !attached) {
    if (verbose) fputs("ZSS: no shared memory available\n", stderr);
    sclose(s);
    return -1;
  }
  if (verbose) fputs("ZSS: loading charactersets...\n", stderr);
  if (load_shared) ZSSset_alloc(shm_alloc);

  auto* table = static_cast<zss_settable*>(ZSSmalloc(sizeof(zss_settable)));
  if (table == nullptr) {
    sclose(s);
    return -1;
  }
  memset(table, 0, sizeof *table);
  int version = r_short(s);
  int count = r_short(s);
  if (stream_failed(s) || version != kVersion) {
    sclose(s);
    zss_error("ZSSread_compiled_data", 2, 13);
    return -1;
  }
  unsigned char reserved[kReserved];
  if (sread_blok(reserved, kReserved, s) != kReserved) {
    sclose(s);
    return -1;
  }
  if (count > 256) {
    sclose(s);
    zss_error("ZSSread_compiled_data", 2, 24, path);
    return -1;
  }
  table->nsets = count;
  for (int i = 0; i < count; ++i) {
    SetRead r = read_set(s, table, count, static_cast<int64_t>(st.st_size));
    if (r == SetRead::stream) {
      sclose(s);
      return -1;
    }
    if (r == SetRead::bad) {
      sclose(s);
      zss_error("ZSSread_compiled_data", 2, 24, path);
      return -1;
    }
  }
  if (load_shared) {
    for (int i = 0; i < count; ++i)
      if (table->sets[i]) load_unicode_maps(table->sets[i]->name);
  }
  sclose(s);
  // A table that the region could not record is found by no other process:
  // the load failed, and the process keeps the sets it had.
  if (load_shared && !shared_register(path, &st, table)) return -1;
  zss.sets = table;
  return 0;
}

namespace {

// Writes the compiled table into s; false when a write failed.
bool write_table(const zss_settable* table, STREAM* s) {
  s->flags &= static_cast<uint16_t>(~SF_TEXT);  // binary: no translation of the bytes
  w_short(s, kVersion);
  w_short(s, table->nsets);
  static const unsigned char zeros[256] = {};
  for (int block : {256, 256, 256, 32, 32}) swrite_blok(zeros, block, s);
  auto put = [s](const char* text) {
    if (text && text[0]) swrite_blok(text, static_cast<int32_t>(strlen(text)), s);
    sputc(0, s);
  };
  for (int slot = 0; slot < 256; ++slot) {
    const zss_charset* cs = table->sets[slot];
    if (cs == nullptr) continue;
    w_short(s, cs->number);
    w_short(s, cs->nranges);
    w_short(s, cs->max_ext_bytes);
    put(cs->name);
    put(cs->description);
    for (int i = 0; i < cs->nranges; ++i) {
      const zss_range& r = cs->ranges[i];
      for (uint32_t v : {r.ext_min, r.ext_max, r.zss_min, r.zss_max, r.intr_min, r.intr_max})
        w_long(s, static_cast<int32_t>(v));
      w_short(s, r.ext_bytes);
      w_short(s, r.font);
      w_long(s, static_cast<int32_t>(r.base));
      w_short(s, r.in_op);
      w_short(s, r.out_op);
      w_long(s, static_cast<int32_t>(r.in_operand));
      w_long(s, static_cast<int32_t>(r.out_operand));
      put(r.in_expr);
      put(r.out_expr);
    }
    if (s->flags & SF_ERR) return false;
  }
  return sflush(s) == 0 && !(s->flags & SF_ERR);
}

// An existing regular file of the name is replaced whole: the table goes into
// a new file beside it, which takes the old one's rights and is renamed over
// it once complete, so a write that fails leaves the old table as it was.
// 1 done, 0 failed (the old file untouched), -1 no such file to replace.
int replace_table(const zss_settable* table, const char* path) {
  STREAM* old = tolm_sopen(path, "r");
  if (old == nullptr) return -1;
  char physical[1024];
  get_last_exploded_fname(physical, sizeof physical);
  sclose(old);
  struct stat st;
  if (!physical[0] || lstat(physical, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  std::string tmp = std::string(physical) + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return 0;
  STREAM* s = fchmod(fd, st.st_mode & 07777) == 0 ? sdopen(fd, "w") : nullptr;
  if (s == nullptr) close(fd);
  bool ok = s && write_table(table, s) && fsync(fd) == 0;
  if (s && sclose(s) != 0) ok = false;
  const int e = errno;
  if (ok && rename(tmp.c_str(), physical) == 0) return 1;
  unlink(tmp.c_str());
  errno = e;
  return 0;
}

}  // namespace

extern "C" int ZSSwrite_compiled_data(const char* path) {
  const zss_settable* table = zss.sets;
  if (table == nullptr) return -1;
  if (const int replaced = replace_table(table, path); replaced >= 0) return replaced ? 0 : -1;
  STREAM* s = tolm_sopen(path, "w+");
  if (s == nullptr) return -1;
  char physical[1024];
  get_last_exploded_fname(physical, sizeof physical);
  // Never leave a half-written file; but a link or a device in its place is
  // not the writer's to remove.
  auto drop = [&physical] {
    struct stat st;
    if (physical[0] && lstat(physical, &st) == 0 && S_ISREG(st.st_mode)) unlink(physical);
  };
  if (!write_table(table, s)) {
    sclose(s);
    drop();
    return -1;
  }
  int rc = sclose(s);
  if (rc != 0) drop();
  return rc;
}

// ---- Conversion arithmetic -------------------------------------------------------

extern "C" uint32_t calc_ext_intrinsic(uint32_t ext, const zss_range* r) {
  return range_op(r->in_op, ext, r->in_operand, r->in_compiled);
}

extern "C" zsswc calc_in(uint32_t ext, const zss_range* r) { return range_in(ext, r); }

extern "C" uint32_t calc_out(zsswc wc, const zss_range* r) { return range_out(wc, r); }

extern "C" uint32_t calc_zss_intrinsic(zsswc wc, const zss_range* r) { return wc - r->base; }

extern "C" zsswc calc_zss_from_intrinsic(uint32_t code, const zss_range* r) { return code + r->base; }

// ---- Lookups -----------------------------------------------------------------------

extern "C" int zss_find_set(const char* name) {
  if (zss.sets == nullptr || name == nullptr) return -1;
  for (int i = 0; i < 256; ++i) {
    const zss_charset* cs = zss.sets->sets[i];
    if (cs && cs->name && strcmp(cs->name, name) == 0) return i;
  }
  return -1;
}

extern "C" zss_range* zss_find_in_range(uint32_t ext) { return find_in(curset, ext); }

extern "C" zss_range* zss_find_in_range_id(int set, uint32_t ext) { return find_in(set_by_number(set), ext); }

extern "C" zss_range* zss_find_out_range(zsswc wc) { return find_out(curset, wc); }

extern "C" zss_range* zss_find_out_range_id(int set, zsswc wc) { return find_out(set_by_number(set), wc); }

// The current set first, then the other sets in slot order: a character held
// by two sets always gets the same one, whatever was looked up before (a
// remembered last hit tried first would make the answer, and whether the
// character runs right to left, depend on the calls before).
extern "C" int zss_find_zss(zsswc wc, zss_charset** set, zss_range** range) {
  auto hit = [&](zss_charset* cs, zss_range* r) {
    if (set) *set = cs;
    if (range) *range = r;
    return cs->number;
  };
  if (curset != nullptr)
    if (zss_range* r = find_out(curset, wc)) return hit(curset, r);
  if (zss.sets != nullptr) {
    for (int i = 0; i < zss.sets->nsets && i < 256; ++i) {
      zss_charset* cs = zss.sets->sets[i];
      if (cs == nullptr || cs == curset) continue;
      if (zss_range* r = find_out(cs, wc)) return hit(cs, r);
    }
  }
  if (set) *set = nullptr;
  if (range) *range = nullptr;
  return -1;
}

extern "C" zss_range* zss_find_i_range(uint32_t code, int font) {
  if (curset == nullptr || curset->nranges <= 0) return nullptr;
  zss_range** p = bsearch_range(curset->by_font, curset->nranges, [code, font](const zss_range* r) {
    if (font != r->font) return font < r->font ? -1 : 1;
    if (code < r->intr_min) return -1;
    if (code > r->intr_max) return 1;
    return 0;
  });
  return p ? *p : nullptr;
}

// ---- Allocation ------------------------------------------------------------------

extern "C" void ZSSset_alloc(zss_alloc_fn hook) { alloc_hook = hook; }

extern "C" void* ZSSmalloc(unsigned size) { return alloc_hook(size); }

extern "C" char* ZSSstrsave(const char* s) {
  size_t n = strlen(s) + 1;
  if (n > 0x7FFFFFFFu) return nullptr;
  auto* p = static_cast<char*>(ZSSmalloc(static_cast<unsigned>(n)));
  if (p) memcpy(p, s, n);
  return p;
}

extern "C" void* zss_malloc(unsigned size) { return mal_allocater(static_cast<long>(size), 0x21, 0, nullptr); }

extern "C" char* zss_strsave(const char* s) { return mal_strsave(s, 1, 0); }

extern "C" void* zss_pool_alloc(unsigned size) {
  if (!pool_made) {
    pool_id = mal_reserve_id(0, 4096);
    pool_made = pool_id != 0;
    if (!pool_made) return nullptr;
  }
  return mal_allocater(static_cast<long>(size), 0x34, pool_id, nullptr);
}

extern "C" void* zss_pool_realloc(void* p, unsigned size) { return mal_realloc(p, static_cast<long>(size)); }

extern "C" void zss_free_pool(void) {
  if (!pool_made) return;
  mal_free_id(pool_id);
  pool_made = false;
  pool_id = 0;
}

// ---- Windows character sets --------------------------------------------------------

namespace {
struct CodePage {
  const char* name;
  unsigned codepage;
  int charset;
};
constexpr CodePage kCodePages[15] = {
    {"THAI", 874, 222},      {"SJIS", 932, 128},    {"GB", 936, 134},       {"KSC", 949, 129},
    {"BIG5", 950, 136},      {"EASTEUROPE", 1250, 238}, {"RUSSIAN", 1251, 204}, {"ISO", 1252, 0},
    {"GREEK", 1253, 161},    {"TURKISH", 1254, 162}, {"HEBREW", 1255, 177}, {"ARABIC", 1256, 178},
    {"BALTIC", 1257, 186},   {"VIETNAMESE", 1258, 163}, {"JOHAB", 1361, 130},
};

// The combining vowel and tone marks of the Thai code page take no column.
constexpr auto kThaiZeroWidth = [] {
  std::array<unsigned char, 256> m{};
  m[209] = 1;
  for (int c = 212; c <= 218; ++c) m[c] = 1;
  for (int c = 231; c <= 238; ++c) m[c] = 1;
  return m;
}();
}  // namespace

extern "C" int zss_codepage2charset(unsigned codepage) {
  for (const CodePage& c : kCodePages)
    if (c.codepage == codepage) return c.charset;
  return 1;
}

extern "C" int zss_locale2charset(const char* name) {
  if (name == nullptr) return 1;
  for (const CodePage& c : kCodePages)
    if (strcmp(c.name, name) == 0) return c.charset;
  return 1;
}

extern "C" int zss_get_win32charset(void) {
  if (curset != nullptr && curset->wincharset != 1) return curset->wincharset;
  static int from_env = -1;
  if (from_env < 0) from_env = zss_locale2charset(getvar("LOCALE"));
  return from_env;
}

extern "C" const unsigned char* zss_get_CharWidthZeroMap(void) {
  return zss_get_win32charset() == 222 ? kThaiZeroWidth.data() : nullptr;
}

extern "C" int zss_count_CharsWidthZero(const char* ext) {
  const unsigned char* map = zss_get_CharWidthZeroMap();
  if (map == nullptr || ext == nullptr) return 0;
  int n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(ext); *p; ++p) n += map[*p];
  return n;
}
