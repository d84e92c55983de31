// Conversion between internal text and the external encoding of a character set.
// Every external-to-internal conversion goes through one reader (read_ext, walked
// by from_ext) and every internal-to-external conversion through one writer
// (to_ext); the variants differ only in their budgets, NUL and padding rules and
// the texts of their warnings. In ISO mode external and internal text coincide for
// 0-255 and the conversions copy bytes (iso_to_ext).
#include <limits.h>
#include <string.h>

#include "zss.h"
#include "zss_int.h"

namespace {

using namespace zss_int;

constexpr int kBig = 32767;

// ---- Reading one external character --------------------------------------------------

struct ExtChar {
  uint32_t code;       // the code read (the last code tried when unconvertible)
  zss_range* range;    // NULL: unconvertible
  int used;            // source bytes taken
  bool fourth_wanted;  // stopped where a fourth byte was wanted
};

// One external character at p, taking at most avail bytes (avail >= 1). Bytes are
// added while no range holds the code, the next byte is not NUL, and the set's
// longest character and the budget allow; at most four.
ExtChar read_ext(const zss_charset* cs, const unsigned char* p, int avail) {
  int maxb = cs ? cs->max_ext_bytes : 1;
  if (maxb < 1) maxb = 1;
  if (maxb > 4) maxb = 4;
  ExtChar c{p[0], nullptr, 1, false};
  for (;;) {
    c.range = find_in(cs, c.code);
    if (c.range != nullptr) return c;
    if (c.used >= maxb || c.used >= avail || p[c.used] == 0) {
      c.fourth_wanted = c.used == 3 && maxb == 4;
      return c;
    }
    c.code = c.code << 8 | p[c.used];
    ++c.used;
  }
}

// Walks external characters of s: at most srcbytes bytes and maxchars characters,
// stopping at a NUL unless nul_is_char (a NUL then reads as an unconvertible
// character of one byte). sink(ExtChar, bool nul) returns false to stop.
template <typename Sink>
void from_ext(const zss_charset* cs, const unsigned char* s, int srcbytes, int maxchars, bool nul_is_char,
              Sink sink) {
  int i = 0;
  for (int n = 0; n < maxchars && i < srcbytes; ++n) {
    if (s[i] == 0) {
      if (!nul_is_char) return;
      ExtChar nul{0, nullptr, 1, false};
      ++i;
      if (!sink(nul, true)) return;
      continue;
    }
    ExtChar c = read_ext(cs, s + i, srcbytes - i);
    i += c.used;
    if (!sink(c, false)) return;
  }
}

// ---- Writing one internal character -------------------------------------------------

// External bytes of wc in out: 1-4, 0 for a range with a bad byte count (warning
// 38 under fn38), -1 for a character without range (warning 30 under fn30).
int put_ext(const zss_charset* cs, zsswc wc, unsigned char* out, const char* fn30, const char* fn38) {
  if (wc >= 128 && wc <= 154) {
    out[0] = static_cast<unsigned char>(wc);
    return 1;
  }
  zss_range* r = find_out(cs, wc);
  if (r == nullptr) {
    if (is_special(wc)) {
      out[0] = ' ';
      return 1;
    }
    zss_error(fn30, 2, 30, wc);
    return -1;
  }
  uint32_t ext = range_out(wc, r);
  int n = r->ext_bytes;
  if (n < 1 || n > 4) {
    zss_error(fn38, 2, 38, n);
    return 0;
  }
  for (int k = 0; k < n; ++k) out[k] = static_cast<unsigned char>(ext >> (8 * (n - 1 - k)));
  return n;
}

// ---- Walking internal text -------------------------------------------------------------

struct ZssChar {
  zsswc wc;
  int len;
  bool incomplete;  // a four-byte character with a NUL among its bytes or cut by the budget
  bool cut;         // cut by the budget (no NUL among the bytes available)
};

inline ZssChar next_zss(const unsigned char* s, int left) {
  if (s[0] != LEAD) return {s[0], 1, false, false};
  int avail = left < 4 ? left : 4;
  for (int k = 1; k < avail; ++k)
    if (s[k] == 0) return {0, k, true, false};
  if (left < 4) return {0, left, true, true};
  return {decode4(s), 4, false, false};
}

// ---- The writer ----------------------------------------------------------------------

enum class Nul { always, if_room, none };

struct ToExt {
  const zss_charset* cs;
  int dstbytes;              // size of dst
  Nul nul;                   // always: characters fit in dstbytes - 1
  bool pad;                  // fill the rest of dst with spaces (fixed field, no NUL)
  bool drop_cf;              // control features 139-154 are dropped
  bool report_ldc_cf;        // 128-154 are warning 30 and left out
  bool stop_silently;        // a character that does not fit ends the text, no warning
  bool skip_all;             // unconvertible characters are left out
  bool skip_single;          // unconvertible single bytes are left out
  bool carry_cut;            // a character cut by the budget is left for the next piece
  const char* fn30;
  const char* fn38;
  int srcbytes_for_41;       // second argument of warning 41
};

struct ToExtResult {
  int rc;       // bytes written, or -1 / -2 / -3
  int carried;  // bytes of a cut character left over
};

ToExtResult to_ext(const ToExt& o, char* dst, const unsigned char* src, int srcbytes) {
  // A size below 1 leaves no room (also the smallest int: nothing wraps).
  const int room = o.dstbytes < 1 ? 0 : o.nul == Nul::always ? o.dstbytes - 1 : o.dstbytes;
  int out = 0;
  int rc = 0;
  int carried = 0;
  for (int i = 0; i < srcbytes && src[i];) {
    ZssChar c = next_zss(src + i, srcbytes - i);
    if (c.incomplete) {
      if (o.carry_cut && c.cut) {
        carried = c.len;
        break;
      }
      zss_error("ZSSzssmbs_n2extmbs_n", 2, 42);
      rc = -2;
      break;
    }
    i += c.len;
    if (o.drop_cf && is_cf(c.wc)) continue;
    if (o.report_ldc_cf && c.wc >= 128 && c.wc <= 154) {
      zss_error("ZSSzssmbs_n2extmbs_n_nonull", 2, 30, c.wc);
      continue;
    }
    unsigned char buf[4];
    int n = put_ext(o.cs, c.wc, buf, o.fn30, o.fn38);
    if (n < 0) {
      if (o.skip_all || (o.skip_single && c.wc < 256)) continue;
      rc = -3;
      break;
    }
    if (out + n > room) {
      if (o.stop_silently) break;
      zss_error("ZSSzssmbs_n2extmbs_n", 2, 41, o.dstbytes, o.srcbytes_for_41);
      rc = o.pad && c.wc < 256 ? -3 : -1;
      break;
    }
    memcpy(dst + out, buf, static_cast<size_t>(n));
    out += n;
  }
  if (o.pad) {
    if (o.dstbytes > out) memset(dst + out, ' ', static_cast<size_t>(o.dstbytes - out));
    return {rc < 0 ? rc : o.dstbytes, carried};
  }
  if (o.nul == Nul::always ? o.dstbytes >= 1 : (o.nul == Nul::if_room && out < o.dstbytes)) dst[out] = 0;
  return {rc < 0 ? rc : out, carried};
}

// ISO rules: 0x9B 0x9C 0x9D and a fourth byte make one space, another 0x9B is
// copied, control features are dropped, every other byte is copied. *used gets
// the source bytes taken.
int iso_to_ext(char* dst, const unsigned char* src, int srcbytes, int dstbytes, int* used) {
  int out = 0, i = 0;
  while (i < srcbytes && src[i] && out < dstbytes) {
    unsigned char c = src[i];
    if (c == LEAD && srcbytes - i - 1 >= 3 && src[i + 1] == 0x9C && src[i + 2] == 0x9D && src[i + 3] != 0) {
      dst[out++] = ' ';
      i += 4;
      continue;
    }
    ++i;
    if (is_cf(c)) continue;
    dst[out++] = static_cast<char>(c);
  }
  if (used) *used = i;
  return out;
}

const zss_charset* set_or_null(int set) { return set_by_number(set); }

int clamp_budget(int n) { return n < 0 ? 0 : n; }

// ---- External to internal, the shared sinks -----------------------------------------------

// Internal bytes of characters into dst within room bytes.
struct MbsSink {
  unsigned char* dst;
  int room;
  int out = 0;
  bool full = false;
  bool put(zsswc wc) {
    int need = wc < 256 ? 1 : 4;
    if (out + need > room) {
      full = true;
      return false;
    }
    out += ZSSwc2mbs(dst + out, wc);
    return true;
  }
};

int ext2zss_id(zssmbs dst, const char* src, int srcbytes, int dstbytes, int skip, const zss_charset* cs) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  MbsSink sink{dst, dstbytes < 1 ? 0 : dstbytes - 1};
  const int shown = dstbytes > INT_MIN ? dstbytes - 1 : INT_MIN;  // the room in warning 41
  int rc = 0;
  from_ext(cs, s, clamp_budget(srcbytes), INT_MAX, false, [&](const ExtChar& c, bool) {
    const zsswc wc = c.range ? range_in(c.code, c.range) : 0;
    if (!storable(wc)) {
      zss_error("ZSSextmbs_n2zsswcs_n", 2, 29, c.code);
      if (skip) return true;
      rc = -3;
      return false;
    }
    if (!sink.put(wc)) {
      zss_error("ZSSextmbs_n2zssmbs_n", 2, 41, shown, srcbytes);
      rc = -1;
      return false;
    }
    return true;
  });
  if (dstbytes >= 1) dst[sink.out] = 0;
  return rc < 0 ? rc : sink.out;
}

}  // namespace

// ---- External to internal --------------------------------------------------------------------

extern "C" int ZSSextmbs_n2zssmbs_n_id(zssmbs dst, const char* src, int srcbytes, int dstbytes, int skip, int set) {
  return ext2zss_id(dst, src, srcbytes, dstbytes, skip, set_or_null(set));
}

extern "C" int ZSSextmbs_n2zssmbs_n(zssmbs dst, const char* src, int srcbytes, int dstbytes, int skip) {
  if (!iso_mode()) return ext2zss_id(dst, src, srcbytes, dstbytes, skip, curset);
  if (dstbytes < 1) return 0;
  int n = 0;
  while (n < srcbytes && n < dstbytes - 1 && src[n]) {
    dst[n] = static_cast<unsigned char>(src[n]);
    ++n;
  }
  dst[n] = 0;
  return n;
}

extern "C" int ZSSextmbs_n2zssmbs(zssmbs dst, const char* src, int srcbytes) {
  return ZSSextmbs_n2zssmbs_n(dst, src, srcbytes, kBig, 0);
}

extern "C" int ZSSextmbs_n2zssmbs_n_nonull(zssmbs dst, const char* src, int srcbytes, int dstbytes, int skip) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  if (dstbytes < 0) dstbytes = 0;
  if (iso_mode()) {
    // Copied up to the NUL and, like the other modes, padded with spaces.
    int n = 0;
    while (n < srcbytes && n < dstbytes && s[n]) {
      dst[n] = s[n];
      ++n;
    }
    if (dstbytes > n) memset(dst + n, ' ', static_cast<size_t>(dstbytes - n));
    return n;
  }
  MbsSink sink{dst, dstbytes};
  int rc = 0;
  int at = 0;  // source offset of the next character
  const int budget = clamp_budget(srcbytes);
  from_ext(curset, s, budget, INT_MAX, true, [&](const ExtChar& c, bool nul) {
    const int start = at;
    at += c.used;
    if (nul) zss_error("ZSSextmbs_n2zssmbs_n_nonull", 2, 47);
    const zsswc wc = c.range ? range_in(c.code, c.range) : 0;
    if (!storable(wc)) {
      if (!nul) zss_error("ZSSextmbs_n2zssmbs_n_nonull", 2, 29, c.code);
      if (skip) return true;
      rc = -3;
      return false;
    }
    if (sink.put(wc)) return true;
    // Trailing spaces that do not fit are cut.
    bool spaces = wc == ' ';
    for (int k = start; spaces && k < budget && s[k]; ++k) spaces = s[k] == ' ';
    if (!spaces) {
      zss_error("ZSSextmbs_n2zssmbs_n_nonull", 2, 41, dstbytes, srcbytes);
      rc = -1;
    }
    return false;
  });
  if (dstbytes > sink.out) memset(dst + sink.out, ' ', static_cast<size_t>(dstbytes - sink.out));
  return rc < 0 ? rc : dstbytes;
}

extern "C" int ZSSextmbs2zsswcs_n(zsswc* dst, const char* src, int n) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  int count = 0;
  if (iso_mode()) {
    while (count < n && s[count]) {
      dst[count] = s[count];
      ++count;
    }
    dst[count] = 0;
    return count;
  }
  from_ext(curset, s, INT_MAX, n, false, [&](const ExtChar& c, bool) {
    if (c.range == nullptr)
      zss_error("ZSSextmbs2zsswcs_n", 2, 29, c.code);
    else
      dst[count++] = range_in(c.code, c.range);
    return true;
  });
  dst[count] = 0;
  return count;
}

extern "C" int ZSSextmbs2zsswcs(zsswc* dst, const char* src) { return ZSSextmbs2zsswcs_n(dst, src, kBig); }

extern "C" int ZSSextmbs2extwcs_n(unsigned short* dst, const char* src, int n) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  int count = 0, read = 0;
  if (iso_mode()) {
    while (read < n && s[read]) {
      dst[read] = s[read];
      ++read;
    }
    if (read < n) dst[read] = 0;
    return read;
  }
  from_ext(curset, s, INT_MAX, n, false, [&](const ExtChar& c, bool) {
    ++read;
    if (c.range == nullptr)
      zss_error(c.fourth_wanted ? "zSSextmbs2extwcs_n" : "ZSSextmbs2extwcs_n", 2, 29, c.code);
    else
      dst[count++] = static_cast<unsigned short>(c.code);
    return true;
  });
  if (read < n) dst[count] = 0;
  return count;
}

extern "C" int ZSSextmbs2extwcs(unsigned short* dst, const char* src) { return ZSSextmbs2extwcs_n(dst, src, kBig); }

extern "C" int ZSSextmbs2zssmbs(zssmbs dst, const char* src) {
  if (iso_mode()) {
    zsswc wide[8192];
    ZSSextmbs2zsswcs_n(wide, src, 8191);
    return ZSSwcs2mbs(dst, wide);
  }
  // At most 8191 characters, as through a wide buffer of 8192 slots; a value
  // that internal text cannot hold is reported and left out.
  MbsSink sink{dst, INT_MAX};
  from_ext(curset, reinterpret_cast<const unsigned char*>(src), INT_MAX, 8191, false,
           [&](const ExtChar& c, bool) {
             const zsswc wc = c.range ? range_in(c.code, c.range) : 0;
             if (storable(wc))
               sink.put(wc);
             else
               zss_error("ZSSextmbs2zsswcs_n", 2, 29, c.code);
             return true;
           });
  dst[sink.out] = 0;
  return sink.out;
}

extern "C" int ZSSextmbs2zssmbs_n(zssmbs dst, const char* src, int dstbytes, int n) {
  // The characters are converted directly, so any n is bounded by dstbytes only.
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  int total = 0;
  if (iso_mode()) {
    while (total < n && total < dstbytes && s[total]) {
      dst[total] = s[total];
      ++total;
    }
  } else {
    MbsSink sink{dst, dstbytes};
    from_ext(curset, s, INT_MAX, n, false, [&](const ExtChar& c, bool) {
      const zsswc wc = c.range ? range_in(c.code, c.range) : 0;
      if (!storable(wc)) {
        zss_error("ZSSextmbs2zsswcs_n", 2, 29, c.code);
        return true;
      }
      return sink.put(wc);
    });
    total = sink.out;
  }
  if (total < dstbytes) dst[total] = 0;
  return total;
}

extern "C" int ZSSis_extmbs_leadbyte(int b) {
  if (iso_mode() || b < 128) return 0;
  return find_in(curset, static_cast<uint32_t>(b)) == nullptr ? 1 : 0;
}

extern "C" zsswc ZSSextwc2zsswc_id(unsigned ext, int set) {
  if (zss_range* r = find_in(set_by_number(set), ext)) return range_in(ext, r);
  zss_error("ZSSextwc2zsswc", 2, 30, ext);
  return 0;
}

extern "C" zsswc ZSSextwc2zsswc(unsigned ext) {
  if (iso_mode()) return ext;
  if (zss_range* r = find_in(curset, ext)) return range_in(ext, r);
  zss_error("ZSSextwc2zsswc", 2, 30, ext);
  return 0;
}

// Characters are read as the converters read them (read_ext): a code of up to
// the set's longest character, looked up whole; one whose internal value
// internal text cannot hold (155) is no character, as for the converters.
extern "C" int ZSSextmbs_clean(char* s, int n) {
  if (iso_mode()) return 0;  // every byte is a character of ISO 8859-1
  auto* p = reinterpret_cast<unsigned char*>(s);
  int first = 0;
  for (int i = 0; i < n && p[i];) {
    const ExtChar c = read_ext(curset, p + i, n - i);
    if (c.range != nullptr && storable(range_in(c.code, c.range))) {
      i += c.used;
      continue;
    }
    if (first == 0) first = i + 1;
    p[i++] = ' ';
  }
  return first;
}

// ---- External codes to external bytes -------------------------------------------------------

namespace {
// Bytes of one external code: 1-4, 0 for a bad byte count, -1 for an unknown code.
int ext_bytes_of(unsigned short ext, unsigned char* out, const char* fn38) {
  zss_range* r = find_in(curset, ext);
  if (r == nullptr) {
    zss_error("ZSSextwcs2extmbs_n", 2, 29, static_cast<unsigned>(ext));
    return -1;
  }
  const unsigned char hi = static_cast<unsigned char>(ext >> 8), lo = static_cast<unsigned char>(ext);
  switch (r->ext_bytes) {
    case 1: out[0] = lo; return 1;
    case 2: out[0] = hi; out[1] = lo; return 2;
    case 3: out[0] = 0; out[1] = hi; out[2] = lo; return 3;
    case 4: out[0] = 0; out[1] = 0; out[2] = hi; out[3] = lo; return 4;
    default: zss_error(fn38, 2, 38, static_cast<int>(r->ext_bytes)); return 0;
  }
}
}  // namespace

extern "C" int ZSSextwcs2extmbs_n(char* dst, const unsigned short* src, int dstbytes) {
  int out = 0;
  for (; *src; ++src) {
    unsigned char buf[4];
    int n;
    if (iso_mode()) {
      buf[0] = static_cast<unsigned char>(*src);
      n = 1;
    } else {
      n = ext_bytes_of(*src, buf, "ZSSextwcs2extmbs_n");
      if (n <= 0) continue;
    }
    if (out + n > dstbytes) break;
    memcpy(dst + out, buf, static_cast<size_t>(n));
    out += n;
  }
  if (out < dstbytes) dst[out] = 0;
  return out;
}

extern "C" int ZSSextwcs2extmbs(char* dst, const unsigned short* src) { return ZSSextwcs2extmbs_n(dst, src, kBig); }

extern "C" int ZSSextwc2extmbs(char* dst, unsigned short ext) {
  if (iso_mode()) {
    dst[0] = static_cast<char>(ext);
    dst[1] = 0;
    return 1;
  }
  unsigned char buf[4];
  int n = ext_bytes_of(ext, buf, "ZSSextwc2extmbs");
  if (n > 0) memcpy(dst, buf, static_cast<size_t>(n));
  return n;
}

// ---- Internal to external -----------------------------------------------------------------

namespace {
ToExt bounded(const zss_charset* cs, int dstbytes, int srcbytes) {
  ToExt o{};
  o.cs = cs;
  o.dstbytes = dstbytes;
  o.nul = Nul::always;
  o.drop_cf = true;
  o.fn30 = "ZSSzsswcs2extmbs";
  o.fn38 = "ZSSzsswc2extmbs";
  o.srcbytes_for_41 = srcbytes;
  return o;
}
}  // namespace

extern "C" int ZSSzssmbs_n2extmbs_n_id(char* dst, const unsigned char* src, int srcbytes, int dstbytes, int set) {
  return to_ext(bounded(set_or_null(set), dstbytes, srcbytes), dst, src, clamp_budget(srcbytes)).rc;
}

extern "C" int ZSSzssmbs_n2extmbs_n(char* dst, const unsigned char* src, int srcbytes, int dstbytes) {
  if (!iso_mode()) return to_ext(bounded(curset, dstbytes, srcbytes), dst, src, clamp_budget(srcbytes)).rc;
  int out = iso_to_ext(dst, src, srcbytes, dstbytes, nullptr);
  if (out < dstbytes) dst[out] = 0;
  return out;
}

extern "C" int ZSSzssmbs2extmbs_n(char* dst, const unsigned char* src, int dstbytes) {
  return ZSSzssmbs_n2extmbs_n(dst, src, kBig, dstbytes);
}

extern "C" int ZSSzssmbs_nb2extmbs_nb_id(char* dst, const unsigned char* src, int* srcbytes, int dstbytes,
                                         int set) {
  ToExt o = bounded(set_or_null(set), dstbytes, *srcbytes);
  o.carry_cut = true;
  ToExtResult r = to_ext(o, dst, src, clamp_budget(*srcbytes));
  *srcbytes -= r.carried;
  return r.rc;
}

extern "C" int ZSSzssmbs_nb2extmbs_nb(char* dst, const unsigned char* src, int* srcbytes, int dstbytes) {
  if (!iso_mode()) {
    ToExt o = bounded(curset, dstbytes, *srcbytes);
    o.carry_cut = true;
    ToExtResult r = to_ext(o, dst, src, clamp_budget(*srcbytes));
    *srcbytes -= r.carried;
    return r.rc;
  }
  int used = 0;
  const int budget = clamp_budget(*srcbytes);
  int out = iso_to_ext(dst, src, budget, dstbytes, &used);
  *srcbytes = used >= budget ? -1 : budget - used;
  if (out < dstbytes) dst[out] = 0;
  return out;
}

extern "C" int ZSSzssmbs_n2extmbs_n_nonull(char* dst, const unsigned char* src, int srcbytes, int dstbytes,
                                           int skip) {
  if (dstbytes < 0) dstbytes = 0;
  if (iso_mode()) {
    int out = iso_to_ext(dst, src, srcbytes, dstbytes, nullptr);
    if (dstbytes > out) memset(dst + out, ' ', static_cast<size_t>(dstbytes - out));
    return dstbytes;
  }
  ToExt o = bounded(curset, dstbytes, srcbytes);
  o.nul = Nul::none;
  o.pad = true;
  o.drop_cf = false;
  o.report_ldc_cf = true;
  o.skip_single = skip != 0;
  return to_ext(o, dst, src, clamp_budget(srcbytes)).rc;
}

extern "C" int ZSSzssmbs_clean(zssmbs s, int n) {
  int first = 0;
  auto mark = [&](int at) {
    if (first == 0) first = at + 1;
  };
  for (int i = 0; i < n && s[i];) {
    if (s[i] != LEAD) {
      if (find_out(curset, s[i]) == nullptr && !is_special(s[i])) {
        mark(i);
        s[i] = ' ';
      }
      ++i;
      continue;
    }
    if (!whole4(s + i, n - i)) {
      // A cut character and everything after it, up to the NUL.
      mark(i);
      for (int j = i; j < n && s[j]; ++j) s[j] = ' ';
      break;
    }
    zsswc wc = decode4(s + i);
    if (find_out(curset, wc) == nullptr && !is_special(wc)) {
      mark(i);
      memset(s + i, ' ', 4);
    }
    i += 4;
  }
  return first;
}

namespace {
// The rules of ZSSzsswcs2extmbs for one character: bytes in buf, 0 when left out.
int wide_char_ext(zsswc wc, unsigned char* buf) {
  if (iso_mode()) {
    buf[0] = is_special(wc) ? ' ' : static_cast<unsigned char>(wc & 0xFF);
    return 1;
  }
  int n = put_ext(curset, wc, buf, "ZSSzsswcs2extmbs", "ZSSzsswcs2extmbs");
  return n < 0 ? 0 : n;
}
}  // namespace

extern "C" int ZSSzsswcs2extmbs(char* dst, const zsswc* src) {
  int out = 0;
  for (; *src; ++src) out += wide_char_ext(*src, reinterpret_cast<unsigned char*>(dst) + out);
  dst[out] = 0;
  return out;
}

namespace {
// The 0x9B at p starts a whole four-byte character that is special or held by
// a set of the set table.
bool starts_character(const unsigned char* p) {
  if (!whole4(p, 4)) return false;
  const zsswc wc = decode4(p);
  return is_special(wc) || zss_find_zss(wc, nullptr, nullptr) >= 0;
}
}  // namespace

extern "C" int ZSSzssmbs2extmbs_sized(char* dst, const unsigned char* src, int dstsize) {
  // The characters are converted one by one, so text of any length fits within
  // dstsize; a character that would not fit ends the text.
  if (dstsize < 1) return 0;
  int out = 0;
  if (src != nullptr) {
    for (int i = 0; src[i];) {
      // In ISO mode a 0x9B that starts no character (neither one of a set nor
      // a special one) is the byte 155, as in the other conversions of that
      // mode: text from outside (a file name in a message) keeps the bytes
      // after it.
      if (iso_mode() && src[i] == LEAD && !starts_character(src + i)) {
        if (out + 1 > dstsize - 1) break;
        dst[out++] = static_cast<char>(LEAD);
        ++i;
        continue;
      }
      ZssChar c = next_zss(src + i, INT_MAX);
      if (c.incomplete) break;
      i += c.len;
      unsigned char buf[4];
      int n = wide_char_ext(c.wc, buf);
      if (out + n > dstsize - 1) break;
      memcpy(dst + out, buf, static_cast<size_t>(n));
      out += n;
    }
  }
  dst[out] = 0;
  return out;
}

extern "C" int ZSSzssmbs2extmbs(char* dst, const unsigned char* src) {
  return ZSSzssmbs2extmbs_sized(dst, src, INT_MAX);
}

extern "C" int ZSSzsswc2extmbs_id(char* dst, zsswc wc, int set) {
  unsigned char buf[4];
  int n = put_ext(set_or_null(set), wc, buf, "ZSSzsswcs2extmbs", "ZSSzsswc2extmbs");
  if (n > 0) memcpy(dst, buf, static_cast<size_t>(n));
  return n;
}

extern "C" int ZSSzsswc2extmbs(char* dst, zsswc wc) {
  if (iso_mode()) {
    dst[0] = is_special(wc) ? ' ' : static_cast<char>(wc & 0xFF);
    dst[1] = 0;
    return 1;
  }
  unsigned char buf[4];
  int n = put_ext(curset, wc, buf, "ZSSzsswcs2extmbs", "ZSSzsswc2extmbs");
  if (n > 0) memcpy(dst, buf, static_cast<size_t>(n));
  return n;
}

extern "C" int ZSSzsswcs2extmbs_n(char* dst, const zsswc* src, int n) {
  int out = 0;
  for (int i = 0; i < n && src[i]; ++i) {
    int k = ZSSzsswc2extmbs(dst + out, src[i]);
    if (k > 0) out += k;
  }
  dst[out] = 0;
  return out;
}

extern "C" unsigned ZSSzsswc2extwc(zsswc wc) {
  if (iso_mode()) return is_special(wc) ? 32 : wc;
  if (wc >= 128 && wc <= 154) return wc & 0xFFFF;
  if (zss_range* r = find_out(curset, wc)) return range_out(wc, r);
  if (is_special(wc)) return 32;
  zss_error("ZSSzsswc2extwc", 2, 30, wc);
  return 0;
}

namespace {
int wide2extwcs(unsigned short* dst, const zsswc* src, int n, const char* function) {
  int out = 0;
  for (int i = 0; i < n && src[i]; ++i) {
    const zsswc wc = src[i];
    if (wc >= 128 && wc <= 154) {
      dst[out++] = static_cast<unsigned short>(wc & 0xFF);
    } else if (zss_range* r = find_out(curset, wc)) {
      dst[out++] = static_cast<unsigned short>(range_out(wc, r));
    } else if (is_special(wc)) {
      dst[out++] = 32;
    } else {
      zss_error(function, 2, 30, wc);
    }
  }
  dst[out] = 0;
  return out;
}
}  // namespace

extern "C" int ZSSzsswcs2extwcs(unsigned short* dst, const zsswc* src) {
  return wide2extwcs(dst, src, INT_MAX, "ZSSzsswcs2extwcs");
}

extern "C" int ZSSzsswcs2extwcs_n(unsigned short* dst, const zsswc* src, int n) {
  return wide2extwcs(dst, src, n, "ZSSzsswcs2extwcs_n");
}
