// Unicode: the two mapping tables of the current character set (native to
// Unicode and back), and conversion of internal and external text to and from
// UCS-2 in either byte order and UTF-8 (code points up to U+FFFF).
#include <endian.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "install.h"
#include "shm.h"
#include "stream.h"
#include "user.h"
#include "zss.h"
#include "zss_int.h"

extern "C" {
unsigned short* pNat2Uni;
unsigned short* pUni2Nat;
}

namespace {

using namespace zss_int;

constexpr int kEntries = kUniEntries;
constexpr int kTableBytes = 2 * kEntries;
constexpr int kBig = 32767;
constexpr uint32_t kTraceBit = 0x100000;

// Line-drawing characters 128-138 and their Unicode box-drawing equivalents.
constexpr unsigned short kBox[11] = {0x250C, 0x2510, 0x2514, 0x2518, 0x252C, 0x2524,
                                     0x251C, 0x2534, 0x2500, 0x2502, 0x253C};
constexpr unsigned short kEuro = 0x20AC;

// Fixed Unicode equivalent of an internal character, 0xFFFF when none.
unsigned fixed_uni(zsswc wc) {
  if (wc >= 128 && wc <= 138) return kBox[wc - 128];
  if (wc == 164) return kEuro;
  return 0xFFFF;
}

// Line-drawing character of a box-drawing code point, 0 when none.
int box_char(unsigned cp) {
  for (int i = 0; i < 11; ++i)
    if (kBox[i] == cp) return 128 + i;
  return 0;
}

inline unsigned map_entry(const unsigned short* map, unsigned index) { return index < kEntries ? map[index] : 0; }

inline unsigned short order(unsigned short u, int byteorder) {
  if (byteorder != 0 && byteorder != zss_byteorder) return static_cast<unsigned short>(u << 8 | u >> 8);
  return u;
}

// UTF-8 of one code unit into out (3 bytes of room); bytes written.
int put_utf8(unsigned cp, unsigned char* out, bool nul_as_two) {
  if (cp == 0 && nul_as_two) {
    out[0] = 0xC0;
    out[1] = 0x80;
    return 2;
  }
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12 & 0x0F));
  out[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 3;
}

// One UTF-8 character at s within left bytes: its code unit and length, or a
// length of -1 for a bad lead byte or a character cut by a NUL or the budget.
struct Utf8 {
  unsigned cp;
  int len;
};
Utf8 get_utf8(const unsigned char* s, int left) {
  const unsigned char b = s[0];
  if (b < 0x80) return {b, 1};
  if ((b & 0xC0) == 0x80) return {0, -1};
  const int len = (b & 0x20) ? 3 : 2;
  unsigned cp = len == 3 ? (b & 0x0Fu) : (b & 0x1Fu);
  for (int k = 1; k < len; ++k) {
    if (k >= left || s[k] == 0) return {0, -1};
    cp = cp << 6 | (s[k] & 0x3Fu);
  }
  return {cp & 0xFFFF, len};
}

template <typename T>
struct ScratchBuffer {
  // On the stack up to 8192 bytes, else on the heap.
  T small[8192 / sizeof(T)];
  std::vector<T> big;
  T* data;
  explicit ScratchBuffer(size_t n) {
    if (n <= sizeof small / sizeof(T)) {
      data = small;
    } else {
      big.resize(n);
      data = big.data();
    }
  }
};

// Reads a map file into table, whose entries the file holds high byte first:
// false when it is shorter than a table.
bool read_table(STREAM* s, unsigned short* table) {
  int32_t got = sread_blok(table, kTableBytes, s);
  if (got < 0) got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(table);
  memset(bytes + got, 0, size_t(kTableBytes - got));
  // Whole entries turn to host order; a last odd byte stays as it was read.
  for (int i = 0; i < got / 2; i++) table[i] = be16toh(table[i]);
  return got >= kTableBytes;
}

// The maps read into process memory: one buffer per file (its identity and
// times), up to eight; a selection made again finds its files' tables here, and
// a file that changed is read again into its buffer. A file changed less than
// a second before it was read may change again without its times showing it
// (they are kept in clock ticks): it is read again each time until then. A
// further file takes the buffer used longest ago that is not current, so that a
// process that selects locales again and again holds a bounded set of tables,
// not two more per selection.
struct own_table {
  int which = 0;  // 0: no file
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {0, 0}, ctime = {0, 0};
  bool short_read = false;
  bool settled = false;  // its times lay a second or more before it was read
  unsigned short* table = nullptr;
  unsigned long used = 0;

  bool holds(int w, const struct stat& st) const {
    return which == w && settled && dev == st.st_dev && ino == st.st_ino && size == st.st_size &&
           mtime.tv_sec == st.st_mtim.tv_sec && mtime.tv_nsec == st.st_mtim.tv_nsec &&
           ctime.tv_sec == st.st_ctim.tv_sec && ctime.tv_nsec == st.st_ctim.tv_nsec;
  }
  // Records the file read into table (at the time its status was taken).
  void set(int w, const struct stat& st, bool short_file) {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long now_ns = now.tv_sec * 1000000000LL + now.tv_nsec;
    auto ns = [](const struct timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; };
    settled = ns(st.st_mtim) + 1000000000LL <= now_ns && ns(st.st_ctim) + 1000000000LL <= now_ns;
    which = w;
    dev = st.st_dev;
    ino = st.st_ino;
    size = st.st_size;
    mtime = st.st_mtim;
    ctime = st.st_ctim;
    short_read = short_file;
  }
};
own_table own_tables[8];
unsigned long own_clock = 0;

own_table* own_table_for(int which, const struct stat& st) {
  own_table* pick = nullptr;
  for (own_table& t : own_tables)
    if (t.which == which && t.dev == st.st_dev && t.ino == st.st_ino) pick = &t;
  for (own_table& t : own_tables) {
    if (pick) break;
    if (t.table == nullptr) pick = &t;
  }
  if (!pick) {
    for (own_table& t : own_tables) {
      const bool current = t.table == pUni2Nat || t.table == pNat2Uni;
      if (!current && (!pick || t.used < pick->used)) pick = &t;
    }
  }
  pick->used = ++own_clock;
  return pick;
}

}  // namespace

extern "C" int UNIread_mapping_table(char* path, int load_shared, int verbose, int which) {
  bool attached = region_attached("UNIread_mapping_table");
  unsigned short** target = which == 1 ? &pUni2Nat : &pNat2Uni;
  *target = nullptr;
  const char* var = getvar(which == 1 ? "UNI_2_NAT" : "NAT_2_UNI");
  if (var != nullptr && var[0] != 0) {
    if (strlen(var) >= static_cast<size_t>(ZSS_PATHSIZE)) return -1;
    strcpy(path, var);
  }
  struct stat st;
  STREAM* s = open_with_stat(path, &st);
  if (s == nullptr) return -1;
  if (attached) {
    if (void* found = shared_find(path, &st)) {
      if (shared_map_ok(static_cast<unsigned short*>(found))) {
        shared_flags |= ZSS_SHARED_SETS;
        if (DEBUG_LEVEL & kTraceBit) fputs("UNI: Found unicode mapping table\n", stderr);
        if (verbose) fputs("UNI: unicode mapping table already loaded\n", stderr);
        *target = static_cast<unsigned short*>(found);
        sclose(s);
        return 0;
      }
      shm_region_damaged("UNIread_mapping_table");  // the file is read, as without the region
      attached = false;
    }
  }
  if (load_shared && !attached) {
    if (verbose) fputs("UNI: no shared memory available\n", stderr);
    sclose(s);
    return -1;
  }
  // Loading into shared memory on request needs the region.
  const bool load_uni = attached && getvar("LOAD_UNI_MAP") != nullptr;
  if (verbose) fputs("UNI: loading mapping tables... \n", stderr);
  const bool shared = load_shared || load_uni;
  if (shared) ZSSset_alloc(shm_alloc);
  unsigned short* table = nullptr;
  bool short_read = false;
  if (shared) {
    table = static_cast<unsigned short*>(ZSSmalloc(kTableBytes));
    if (table == nullptr) {
      sclose(s);
      return -1;
    }
    short_read = !read_table(s, table);
    shared_register(path, &st, table);
  } else {
    own_table* own = own_table_for(which, st);
    if (own->table != nullptr && own->holds(which, st)) {
      short_read = own->short_read;  // read before from this very file
    } else {
      if (own->table == nullptr) own->table = static_cast<unsigned short*>(ZSSmalloc(kTableBytes));
      if (own->table == nullptr) {
        sclose(s);
        return -1;
      }
      own->which = 0;  // not a table of any file while it is read
      short_read = !read_table(s, own->table);
      own->set(which, st, short_read);
    }
    table = own->table;
  }
  if (short_read) fputs("UNI: Unable to read mapping table. \n", stderr);
  sclose(s);
  *target = table;
  return 0;
}

// ---- Internal text and UTF-8 -------------------------------------------------------------

extern "C" int ZSSzssmbs_n2utf8_n(char* dst, const unsigned char* src, int dstbytes, int srcbytes, int nul_as_two) {
  auto* out = reinterpret_cast<unsigned char*>(dst);
  int o = 0, rc = 0;
  // The code point of a character through its external code and the map; false
  // for a character without external code, and for one of three or four
  // external bytes, which the map, indexed by one- and two-byte codes, does
  // not hold (its low 16 bits are another character's code).
  auto through_map = [](zsswc wc, unsigned* cp) {
    unsigned ext = ZSSzsswc2extwc(wc);
    *cp = map_entry(pNat2Uni, ext & 0xFFFF);
    return ext != 0 && ext <= 0xFFFF;
  };
  if (!iso_mode() && pNat2Uni == nullptr) {
    rc = -1;
  } else {
    for (int i = 0; i < srcbytes && src[i] && dstbytes - o >= 3;) {
      unsigned cp = 0;
      if (src[i] == LEAD) {
        if (!whole4(src + i, srcbytes - i)) {
          rc = iso_mode() ? -1 : -2;
          break;
        }
        const zsswc wc = decode4(src + i);
        i += 4;
        bool ok = iso_mode() ? is_special(wc) : through_map(wc, &cp);
        if (!ok) {
          rc = -1;
          break;
        }
        if (iso_mode()) cp = ' ';
      } else {
        const zsswc wc = src[i++];
        cp = fixed_uni(wc);
        if (cp == 0xFFFF) {
          if (iso_mode()) {
            cp = wc;
          } else if (!through_map(wc, &cp)) {
            rc = -1;
            break;
          }
        }
      }
      o += put_utf8(cp, out + o, nul_as_two != 0);
    }
  }
  if (o < dstbytes) out[o] = 0;
  return rc < 0 ? rc : o;
}

extern "C" int ZSSutf8_n2zssmbs_n(zssmbs dst, const char* src, int dstbytes, int srcbytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  int o = 0, rc = 0;
  if (!iso_mode() && pUni2Nat == nullptr) {
    rc = -1;
  } else {
    for (int i = 0; i < srcbytes && s[i] && o < dstbytes;) {
      Utf8 u = get_utf8(s + i, srcbytes - i);
      if (u.len < 0) {
        rc = -1;
        break;
      }
      i += u.len;
      zsswc wc;
      // U+007F and U+FFFD are the low bytes of the locale's database maxima.
      const bool bound = u.cp == 0x7F || u.cp == 0xFFFD;
      if (u.cp == 0x7F) {
        wc = static_cast<zsswc>(ZSS_1B_max()) & 0xFF;
      } else if (u.cp < 0x80) {
        wc = u.cp;
      } else if (int box = box_char(u.cp)) {
        wc = static_cast<zsswc>(box);
      } else if (u.cp == 0xFFFD) {
        wc = static_cast<zsswc>(ZSSmax()) & 0xFF;
      } else if (iso_mode()) {
        // There is no internal character 155: that byte starts a four-byte one.
        if (u.cp == kEuro)
          wc = 164;
        else if (u.cp < 256 && u.cp != 0x9B)
          wc = u.cp;
        else {
          rc = -1;
          break;
        }
      } else {
        unsigned ext = map_entry(pUni2Nat, u.cp);
        if (ext == 0) {
          rc = -3;
          break;
        }
        wc = ZSSextwc2zsswc(ext);
        if (!storable(wc)) {  // no character, or none that internal text can hold (155)
          rc = -1;
          break;
        }
      }
      if (bound && !storable(wc)) {  // 0x9B would start a four-byte character
        rc = -3;
        break;
      }
      if (wc >= 256 && o + 4 > dstbytes) {
        rc = -1;
        break;
      }
      o += ZSSwc2mbs(dst + o, wc);
    }
  }
  if (o < dstbytes) dst[o] = 0;
  return rc < 0 ? rc : o;
}

extern "C" int ZSSutf82zssmbs_n(zssmbs dst, const char* src, int dstbytes) {
  return ZSSutf8_n2zssmbs_n(dst, src, dstbytes, kBig);
}
extern "C" int ZSSutf8_n2zssmbs(zssmbs dst, const char* src, int srcbytes) {
  return ZSSutf8_n2zssmbs_n(dst, src, kBig, srcbytes);
}
extern "C" int ZSSutf82zssmbs(zssmbs dst, const char* src) { return ZSSutf8_n2zssmbs_n(dst, src, kBig, kBig); }

// ---- UCS-2 and UTF-8 -------------------------------------------------------------------

extern "C" int ZSSunicode_n2utf8_n(char* dst, const unsigned short* src, int dstbytes, int srcbytes, int nul_as_two,
                                   int byteorder) {
  auto* out = reinterpret_cast<unsigned char*>(dst);
  int o = 0;
  const int units = srcbytes / 2;
  for (int i = 0; i < units && dstbytes - o > 2; ++i) {
    unsigned short u = order(src[i], byteorder);
    if (u == 0) break;
    o += put_utf8(u, out + o, nul_as_two != 0);
  }
  if (o < dstbytes) out[o] = 0;
  return o;
}

extern "C" int ZSSunicode_n2utf8(char* dst, const unsigned short* src, int srcbytes, int nul_as_two, int byteorder) {
  return ZSSunicode_n2utf8_n(dst, src, kBig, srcbytes, nul_as_two, byteorder);
}
extern "C" int ZSSunicode2utf8_n(char* dst, const unsigned short* src, int dstbytes, int nul_as_two, int byteorder) {
  return ZSSunicode_n2utf8_n(dst, src, dstbytes, kBig, nul_as_two, byteorder);
}
extern "C" int ZSSunicode2utf8(char* dst, const unsigned short* src, int nul_as_two, int byteorder) {
  return ZSSunicode_n2utf8_n(dst, src, kBig, kBig, nul_as_two, byteorder);
}

extern "C" int ZSSutf8_n2unicode_n_utf8count(unsigned short* dst, const char* src, int dstbytes, int srcbytes,
                                             int byteorder, int* count) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  const int room = dstbytes / 2;
  int n = 0, i = 0, rc = 0;
  while (n < room && i < srcbytes && s[i]) {
    Utf8 u = get_utf8(s + i, srcbytes - i);
    if (u.len < 0) {
      rc = -1;
      break;
    }
    i += u.len;
    dst[n++] = order(static_cast<unsigned short>(u.cp), byteorder);
  }
  if (n < room) dst[n] = 0;
  if (count) *count = i;
  return rc < 0 ? rc : 2 * n;
}

extern "C" int ZSSutf8_n2unicode_n(unsigned short* dst, const char* src, int dstbytes, int srcbytes, int byteorder) {
  return ZSSutf8_n2unicode_n_utf8count(dst, src, dstbytes, srcbytes, byteorder, nullptr);
}
extern "C" int ZSSutf82unicode_n(unsigned short* dst, const char* src, int dstbytes, int byteorder) {
  return ZSSutf8_n2unicode_n_utf8count(dst, src, dstbytes, kBig, byteorder, nullptr);
}
extern "C" int ZSSutf8_n2unicode(unsigned short* dst, const char* src, int srcbytes, int byteorder) {
  return ZSSutf8_n2unicode_n_utf8count(dst, src, kBig, srcbytes, byteorder, nullptr);
}
extern "C" int ZSSutf82unicode(unsigned short* dst, const char* src, int byteorder) {
  return ZSSutf8_n2unicode_n_utf8count(dst, src, kBig, kBig, byteorder, nullptr);
}

extern "C" int ZSSzssmbs_n2unicode_n(unsigned short* dst, const unsigned char* src, int dstbytes, int srcbytes,
                                     int byteorder) {
  // Three UTF-8 bytes for each unit of dst, and no more than the source can
  // give (three for each of its bytes): a large dstbytes neither wraps nor
  // asks for memory the text cannot fill.
  size_t srclen = 0;
  while (static_cast<long long>(srclen) < srcbytes && src[srclen]) ++srclen;
  const long long want = dstbytes > 0 ? static_cast<long long>(dstbytes) * 3 / 2 : 0;
  const int size = static_cast<int>(std::min<long long>(want, 3 * static_cast<long long>(srclen) + 3));
  ScratchBuffer<char> utf8(static_cast<size_t>(size) + 1);
  int n = ZSSzssmbs_n2utf8_n(utf8.data, src, size, srcbytes, 0);
  if (n < 0) return n;
  return ZSSutf8_n2unicode_n(dst, utf8.data, dstbytes, n, byteorder);
}

extern "C" int ZSSunicode_n2zssmbs_n(zssmbs dst, const unsigned short* src, int dstbytes, int srcbytes,
                                     int byteorder) {
  // Three UTF-8 bytes for each unit up to the first 0 unit.
  long long units = 0;
  while (units < srcbytes / 2 && src[units]) ++units;
  const int size = static_cast<int>(std::min<long long>(3 * units + 3, INT_MAX - 1));
  ScratchBuffer<char> utf8(static_cast<size_t>(size) + 1);
  int n = ZSSunicode_n2utf8_n(utf8.data, src, size, srcbytes, 0, byteorder);
  if (n < 0) {
    if (dstbytes >= 1) dst[0] = 0;
    return n;
  }
  return ZSSutf8_n2zssmbs_n(dst, utf8.data, dstbytes, n);
}

// ---- External text and UCS-2 -----------------------------------------------------------

extern "C" int ZSSextmbs_n2unicode_n(unsigned short* dst, const char* ext, int dstbytes, int srcbytes, int byteorder) {
  if (pNat2Uni == nullptr) return -1;
  const auto* s = reinterpret_cast<const unsigned char*>(ext);
  const int room = dstbytes / 2;
  int n = 0;
  for (int i = 0; n < room && i < srcbytes;) {
    unsigned code = s[i++];
    unsigned u = pNat2Uni[code];
    if (u == 0xFFFF) {  // lead byte of a two-byte character
      if (i >= srcbytes) break;
      code = code << 8 | s[i++];
      u = map_entry(pNat2Uni, code);
    }
    dst[n++] = order(static_cast<unsigned short>(u), byteorder);
  }
  return 2 * n;
}

extern "C" int ZSSunicode_n2extmbs_n(char* dst, const unsigned short* src, int dstbytes, int srcbytes, int byteorder) {
  if (pUni2Nat == nullptr) return -1;
  int o = 0;
  const int units = srcbytes / 2;
  for (int i = 0; i < units; ++i) {
    unsigned u = order(src[i], byteorder);
    unsigned ext = u == 0x7F ? locale.ext_1b_max : u == 0xFFFD ? locale.ext_max : map_entry(pUni2Nat, u);
    if (ext == 0 && u != 0) return -3;  // no native code
    const int need = (ext & 0xFF00) ? 2 : 1;
    if (o + need > dstbytes) break;
    if (need == 2) dst[o++] = static_cast<char>(ext >> 8);
    dst[o++] = static_cast<char>(ext);
  }
  return o;
}
