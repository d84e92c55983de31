// The LZW coder of the ".Z" format. Codes start at 9 bits and grow to the
// maximum width; they are packed least significant bit first in groups of
// "width" bytes (eight codes). A group that is open when the width changes or
// the table is reset is written whole, padded with zero bits; the last group
// of the data ends with its last byte.
#include "lzw.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "log.h"
#include "mal.h"

namespace lzw {
namespace {

constexpr uint8_t kMagic1 = 0x1F;
constexpr uint8_t kMagic2 = 0x9D;
constexpr int32_t kStackOffset = 65536;  // decompressor: string stack behind the suffixes

// The compressor's hash sizes for small inputs: below `below` bytes the table
// never holds `below` entries, so the smaller hash suffices.
struct SmallHash {
  int64_t below;
  int32_t hsize;
};
constexpr SmallHash kSmallHashes[] = {{4096, 5003}, {8192, 9001}, {16384, 18013}, {32768, 35023}, {47000, 50021}};

// The inline byte interface of a stream.
inline int get_byte(STREAM* s) { return --s->unread < 0 ? _sfilbuf(s) : *s->cursor++; }
inline bool put_byte(STREAM* s, uint8_t c) {
  if (--s->room < 0) return _sflsbuf(c, s) != -1;
  *s->cursor++ = c;
  return true;
}

int clamp_bits(uint32_t flags) {
  int b = int(flags & 0x1F);
  return b < kInitBits ? kInitBits : b > kMaxBits ? kMaxBits : b;
}

// The largest code of a width reached by growing; at the maximum width the
// whole table. The codes start (and start again after a reset) with 9 bits
// and the largest code 511 whatever the maximum: with a maximum of 9 the
// width therefore grows to 10 once code 511 is taken, as the readers of the
// format expect.
constexpr int32_t kInitMaxCode = (int32_t(1) << kInitBits) - 1;
int32_t max_code(int n_bits, int maxbits) {
  return n_bits == maxbits ? int32_t(1) << maxbits : (int32_t(1) << n_bits) - 1;
}

// Writes a character of a string: the backslash and characters that are not
// printable as escapes.
void escape_char(FILE* f, uint8_t c) {
  switch (c) {
    case '\\': fputs("\\\\", f); return;
    case '\n': fputs("\\n", f); return;
    case '\t': fputs("\\t", f); return;
    case '\r': fputs("\\r", f); return;
    case '\b': fputs("\\b", f); return;
    case '\f': fputs("\\f", f); return;
    default:
      if (c >= 0x20 && c < 0x7F)
        fputc(c, f);
      else
        fprintf(f, "\\%03o", c);
  }
}

// Writes the string of code between double quotes; last(k) and prev(k) give
// the last character and the prefix of a code above 255. A chain that does not
// descend (a corrupt table) is cut.
template <typename Last, typename Prev>
void print_string(FILE* f, int32_t code, Last last, Prev prev) {
  std::string s;
  int32_t k = code;
  while (k >= 256 && s.size() < 65536) {
    s += char(last(k));
    int32_t p = prev(k);
    if (p >= k) break;
    k = p;
  }
  if (k < 256) s += char(k);
  fputc('"', f);
  for (auto it = s.rbegin(); it != s.rend(); ++it) escape_char(f, uint8_t(*it));
  fputs("\"\n", f);
}

// The string table of the decompressor, one line per code: code, prefix, last
// character and the string.
void dump_table(const Tables* t, int32_t first, int32_t free_ent) {
  const uint16_t* prefix = t->codetab;
  const uint8_t* suffix = reinterpret_cast<const uint8_t*>(t->htab);
  for (int32_t code = first; code < free_ent; ++code) {
    fprintf(stderr, "%5d: %5d ", code, prefix[code]);
    uint8_t c = suffix[code];
    if (c >= 0x20 && c < 0x7F)
      fputc(c, stderr);
    else
      fprintf(stderr, "\\%03o", c);
    fputc(' ', stderr);
    print_string(stderr, code, [&](int32_t k) { return suffix[k]; }, [&](int32_t k) { return int32_t(prefix[k]); });
  }
}

// The compressor: its hash table, the code writer and the ratio check.
struct Encoder {
  STREAM* out;
  Tables* t;
  int32_t* htab;
  uint16_t* codetab;
  int32_t hsize;
  int hshift = 0;
  int maxbits;
  int n_bits = kInitBits;
  int32_t maxcode;
  int32_t maxmaxcode;
  int32_t first;
  int32_t free_ent;
  int32_t grow_code = INT32_MAX;  // with a small hash: the code at which it grows
  bool block;
  bool debug;
  bool clear_flg = false;
  bool failed = false;
  uint8_t buf[kMaxBits + 8] = {};
  int offset = 0;  // bits in buf
  int col = 0;     // codes printed
  int64_t in_count;
  int64_t out_count;
  int64_t bytes_out;
  int64_t ratio = 0;
  int64_t checkpoint;

  Encoder(STREAM* o, uint32_t flags, int32_t hs, Tables* tables, const Counts& from)
      : out(o), t(tables), htab(tables->htab), codetab(tables->codetab), maxbits(clamp_bits(flags)),
        block(flags & 0x80), debug((flags & 0x800) && tables->dump), in_count(from.in), out_count(from.codes),
        bytes_out(from.out), checkpoint(from.in + kCheckGap) {
    maxcode = kInitMaxCode;
    maxmaxcode = int32_t(1) << maxbits;
    first = block ? 257 : 256;
    free_ent = first;
    // Probing needs one of the prime sizes.
    int32_t size = kHashSize;
    for (const SmallHash& h : kSmallHashes)
      if (h.hsize == hs) {
        size = hs;
        grow_code = first + int32_t(h.below);
      }
    set_hash_size(size);
  }

  void set_hash_size(int32_t hs) {
    hsize = hs;
    hshift = 0;
    for (int64_t fc = hsize; fc < 65536; fc *= 2) ++hshift;
    hshift = 8 - hshift;
    clear_hash();
  }

  void clear_hash() { memset(htab, 0xFF, size_t(hsize) * sizeof *htab); }

  int32_t start_index(int32_t c, int32_t ent) const {
    int32_t i = (c << hshift) ^ ent;
    return i < hsize ? i : i % hsize;
  }

  // The slot of fcode from its first index: the slot holding it, or the empty
  // slot where it belongs. Secondary probing steps back by hsize - i; hsize is
  // prime, so every slot is visited and the table always has an empty one.
  int32_t probe(int32_t i, int32_t fcode) const {
    int32_t h = htab[i];
    if (h == fcode || h < 0) return i;
    const int32_t disp = i == 0 ? 1 : hsize - i;
    do {
      i -= disp;
      i += (i >> 31) & hsize;  // wraps without a branch the predictor would miss half the time
      h = htab[i];
    } while (h != fcode && h >= 0);
    return i;
  }

  // A small hash chosen from the file size fills up when the file is longer
  // than its size said: its entries move to the full hash.
  void grow() {
    std::vector<std::pair<int32_t, uint16_t>> keep;
    keep.reserve(size_t(free_ent - first));
    for (int32_t i = 0; i < hsize; ++i)
      if (htab[i] >= 0) keep.emplace_back(htab[i], codetab[i]);
    set_hash_size(kHashSize);
    const int32_t mask = (int32_t(1) << maxbits) - 1;
    for (const auto& [fcode, code] : keep) {
      int32_t i = probe(start_index(fcode >> maxbits, fcode & mask), fcode);
      htab[i] = fcode;
      codetab[i] = code;
    }
    grow_code = INT32_MAX;
  }

  void write_group(int n) {
    if (!failed && swrite_blok(buf, n, out) != n) {
      failed = true;
      logerr();
    }
    bytes_out += n;
    memset(buf, 0, sizeof buf);
  }

  void lzw_output(int32_t code) {
    if (debug) fprintf(stderr, "%5d%c", code, ++col % 13 == 0 ? '\n' : ' ');
    const int byte = offset >> 3;
    const uint32_t v = uint32_t(code) << (offset & 7);
    buf[byte] |= uint8_t(v);
    buf[byte + 1] |= uint8_t(v >> 8);
    buf[byte + 2] |= uint8_t(v >> 16);
    offset += n_bits;
    if (offset == n_bits << 3) {
      write_group(n_bits);
      offset = 0;
    }
    if (free_ent > maxcode || clear_flg) {
      if (offset > 0) {
        write_group(n_bits);
        offset = 0;
      }
      if (clear_flg) {
        n_bits = kInitBits;
        maxcode = kInitMaxCode;
        clear_flg = false;
      } else {
        ++n_bits;
        maxcode = max_code(n_bits, maxbits);
      }
      if (debug) fprintf(stderr, "\nChange to %d bits\n", n_bits);
    }
  }

  // The last bits, in as many bytes as they need.
  void finish() {
    if (offset > 0) write_group((offset + 7) / 8);
    offset = 0;
  }

  // The string table of the compressor, one line per code: the code and its
  // string, rebuilt from the hash through the dump table.
  void dump_table() {
    auto* d = reinterpret_cast<uint32_t*>(t->dump);
    memset(d, 0, size_t(kDumpSize));
    const int32_t mask = (int32_t(1) << maxbits) - 1;
    for (int32_t i = 0; i < hsize; ++i)
      if (htab[i] >= 0) d[codetab[i]] = 0x1000000u | uint32_t(htab[i] & mask) << 8 | uint32_t(htab[i] >> maxbits);
    for (int32_t code = first; code < free_ent; ++code) {
      if (!(d[code] & 0x1000000u)) continue;
      fprintf(stderr, "%5d: ", code);
      print_string(stderr, code, [&](int32_t k) { return uint8_t(d[k]); },
                   [&](int32_t k) { return (d[k] & 0x1000000u) ? int32_t((d[k] >> 8) & 0xFFFF) : k; });
    }
  }

  // At a check point with the table full: a ratio that did not rise resets the table.
  void check_block() {
    checkpoint = in_count + kCheckGap;
    int64_t rat;
    if (in_count < (int64_t(1) << 23)) {
      rat = bytes_out > 0 ? (in_count << 8) / bytes_out : INT32_MAX;
    } else {
      int64_t d = bytes_out >> 8;
      rat = d == 0 ? INT32_MAX : in_count / d;
    }
    if (debug) {
      fprintf(stderr, "count: %" PRId64 ", ratio: ", in_count);
      print_ratio(stderr, rat, 256);
      fputc('\n', stderr);
    }
    if (rat > ratio) {
      ratio = rat;
      return;
    }
    ratio = 0;
    if (debug) {
      dump_table();
      fputs("clear\n", stderr);
    }
    clear_hash();
    free_ent = first;
    clear_flg = true;
    lzw_output(kClear);
  }
};

// The decompressor's code reader: one group of "width" bytes at a time.
struct Reader {
  STREAM* in;
  int maxbits;
  int n_bits = kInitBits;
  int32_t maxcode;
  int32_t maxmaxcode;
  int32_t free_ent = 0;
  bool clear_flg = false;
  bool trace;
  uint8_t buf[kMaxBits + 4] = {};
  int offset = 0;
  int size = 0;  // offsets below size start a whole code

  Reader(STREAM* s, uint32_t flags, bool tr) : in(s), maxbits(clamp_bits(flags)), trace(tr) {
    maxcode = kInitMaxCode;
    maxmaxcode = int32_t(1) << maxbits;
  }

  // The next code, or -1 at the end of the data (or a read error).
  int32_t lzw_getcode() {
    if (clear_flg || offset >= size || free_ent > maxcode) {
      // A new width or a reset starts a new group; the rest of the old one is padding.
      if (free_ent > maxcode) {
        ++n_bits;
        maxcode = max_code(n_bits, maxbits);
        if (trace) fprintf(stderr, "\nChange to %d bits\n", n_bits);
      }
      if (clear_flg) {
        n_bits = kInitBits;
        maxcode = kInitMaxCode;
        clear_flg = false;
        if (trace) fprintf(stderr, "\nChange to %d bits\n", n_bits);
      }
      int32_t r = sread_blok(buf, n_bits, in);
      if (r <= 0) return -1;
      memset(buf + r, 0, sizeof buf - size_t(r));
      offset = 0;
      size = (r << 3) - (n_bits - 1);
      if (size <= 0) return -1;  // the data end inside a code
    }
    const int byte = offset >> 3;
    const uint32_t v = uint32_t(buf[byte]) | uint32_t(buf[byte + 1]) << 8 | uint32_t(buf[byte + 2]) << 16;
    const int32_t code = int32_t((v >> (offset & 7)) & ((uint32_t(1) << n_bits) - 1));
    offset += n_bits;
    return code;
  }
};

}  // namespace

void alloc_tables(Tables* t, bool debug) {
  constexpr int kFlags = MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO;
  t->htab = static_cast<int32_t*>(mal_allocater(long(kHashSize) * 4, kFlags, 0, nullptr));
  t->codetab = static_cast<uint16_t*>(mal_allocater(long(kHashSize) * 2, kFlags, 0, nullptr));
  t->dump = debug ? static_cast<uint8_t*>(mal_allocater(kDumpSize, kFlags, 0, nullptr)) : nullptr;
}

void free_tables(Tables* t) {
  for (void* p : {static_cast<void*>(t->htab), static_cast<void*>(t->codetab), static_cast<void*>(t->dump)})
    if (p) mal_free(p);
  *t = Tables{};
}

int32_t hash_size_for(int64_t size) {
  if (size < 0) return kHashSize;
  for (const SmallHash& h : kSmallHashes)
    if (size < h.below) return h.hsize;
  return kHashSize;
}

void print_ratio(FILE* f, int64_t num, int64_t den) {
  int64_t q = den == 0 ? 0 : num * 10000 / den;
  if (q < 0) {
    fputc('-', f);
    q = -q;
  }
  fprintf(f, "%" PRId64 ".%02d%%", q / 100, int(q % 100));
}

int read_header(STREAM* in, const char* name, uint32_t* flags) {
  errno = 0;
  int m1 = sgetc(in);
  int m2 = m1 == -1 ? -1 : sgetc(in);
  int b = m2 == -1 ? -1 : sgetc(in);
  if (m1 == kMagic1 && m2 == kMagic2 && b != -1) {
    int bits = b & 0x1F;
    if (bits > kMaxBits) {
      fprintf(stderr, "%s: compressed with %d bits, can only handle %d bits\n", name, bits, kMaxBits);
      return 9;
    }
    if (bits >= kInitBits) {
      *flags = (*flags & ~uint32_t(0x9F)) | uint32_t(b & 0x80) | uint32_t(bits);
      return 0;
    }
  }
  int e = errno;
  if ((m1 == -1 || m2 == -1 || b == -1) && e != 0)
    log_mesg(__FILE__, __LINE__, "read_header", 0, "Error in reading %s. errno = %d (%s)\n", name, e, strerror(e));
  else
    log_mesg(__FILE__, __LINE__, "read_header", 0, "%s: not in compressed format\n", name);
  return 8;
}

namespace {

// The header, the codes of the whole input and the report, on the encoder's
// counts.
int compress_all(Encoder& e, STREAM* in, STREAM* out, uint32_t flags) {
  if (!(flags & 0x200)) {
    const uint8_t hdr[3] = {kMagic1, kMagic2, uint8_t((flags & 0x80) | uint32_t(e.maxbits))};
    if (swrite_blok(hdr, 3, out) != 3) {
      logerr();
      return 7;
    }
    e.bytes_out += 3;
  }
  int32_t* const htab = e.htab;
  uint16_t* const codetab = e.codetab;
  const int maxbits = e.maxbits;

  int c = get_byte(in);
  if (c != -1) {
    int32_t ent = c;
    ++e.in_count;
    while ((c = get_byte(in)) != -1) {
      ++e.in_count;
      const int32_t fcode = (c << maxbits) + ent;
      const int32_t i = e.probe(e.start_index(c, ent), fcode);
      if (htab[i] == fcode) {
        ent = codetab[i];
        continue;
      }
      e.lzw_output(ent);
      ++e.out_count;
      ent = c;
      if (e.free_ent < e.maxmaxcode) {
        codetab[i] = uint16_t(e.free_ent++);
        htab[i] = fcode;
        if (e.free_ent == e.grow_code) e.grow();
      } else if (e.block && e.in_count >= e.checkpoint) {
        e.check_block();
      }
      if (e.failed) return 7;
    }
    if (in->flags & SF_ERR) return 8;
    e.lzw_output(ent);
    ++e.out_count;
  } else if (in->flags & SF_ERR) {
    return 8;
  }
  e.finish();
  if (e.failed) return 7;

  if ((flags & 0x100) && !(flags & 0x400)) {
    if (e.debug) {
      fprintf(stderr, "%" PRId64 " chars in, %" PRId64 " codes (%" PRId64 " bytes) out, compression factor: ",
              e.in_count, e.out_count, e.bytes_out);
      print_ratio(stderr, e.in_count, e.bytes_out);
      fputs("\tCompression as in compact: ", stderr);
      print_ratio(stderr, e.in_count - e.bytes_out, e.in_count);
      fprintf(stderr, "\tLargest code (of last block) was %d (%d bits)\n", e.free_ent - 1, e.n_bits);
    } else {
      fputs("Compression: ", stderr);
      print_ratio(stderr, e.in_count - e.bytes_out, e.in_count);
    }
  }
  if (e.debug) e.dump_table();
  return e.bytes_out > e.in_count ? 2 : 0;
}

}  // namespace

int lzw_compress(STREAM* in, STREAM* out, uint32_t flags, int32_t hsize, Tables* t, Counts* counts) {
  Encoder e(out, flags, hsize, t, counts ? *counts : Counts{});
  const int r = compress_all(e, in, out, flags);
  if (counts) *counts = Counts{e.in_count, e.out_count, e.bytes_out};
  return r;
}

int lzw_decompress(STREAM* in, STREAM* out, uint32_t flags, Tables* t) {
  Reader r(in, flags, false);
  const bool block = flags & 0x80;
  const int32_t first = block ? 257 : 256;
  uint16_t* const prefix = t->codetab;
  uint8_t* const suffix = reinterpret_cast<uint8_t*>(t->htab);
  uint8_t* const stack = suffix + kStackOffset;
  for (int c = 0; c < 256; ++c) suffix[c] = uint8_t(c);
  r.free_ent = first;

  auto write_error = [] {
    logerr();
    return 7;
  };
  int32_t code = r.lzw_getcode();
  if (code < 0) return (in->flags & SF_ERR) ? 8 : 0;
  if (code >= 256) return 14;
  int32_t oldcode = code;
  uint8_t finchar = uint8_t(code);
  if (!put_byte(out, finchar)) return write_error();

  while ((code = r.lzw_getcode()) >= 0) {
    if (code == kClear && block) {
      // The table starts again; the next code is a single character.
      r.clear_flg = true;
      r.free_ent = first;
      if ((code = r.lzw_getcode()) < 0) break;
      if (code >= 256) return 14;
      oldcode = code;
      finchar = uint8_t(code);
      if (!put_byte(out, finchar)) return write_error();
      continue;
    }
    const int32_t incode = code;
    uint8_t* sp = stack;
    if (code >= r.free_ent) {
      // The code being defined (KwKwK): the previous string and its first
      // character. A full table defines none.
      if (code > r.free_ent || r.free_ent >= r.maxmaxcode) return 14;
      *sp++ = finchar;
      code = oldcode;
    }
    // Every prefix is below its code, so the stack holds at most one table's length.
    while (code >= 256) {
      *sp++ = suffix[code];
      code = prefix[code];
    }
    finchar = suffix[code];
    *sp++ = finchar;
    const int32_t n = int32_t(sp - stack);
    if (out->room >= n) {
      uint8_t* p = out->cursor;
      while (sp > stack) *p++ = *--sp;
      out->cursor = p;
      out->room -= n;
    } else {
      while (sp > stack)
        if (!put_byte(out, *--sp)) return write_error();
    }
    if (r.free_ent < r.maxmaxcode) {
      prefix[r.free_ent] = uint16_t(oldcode);
      suffix[r.free_ent] = finchar;
      ++r.free_ent;
    }
    oldcode = incode;
  }
  return (in->flags & SF_ERR) ? 8 : 0;
}

int print_codes(STREAM* in, uint32_t flags, Tables* t) {
  Reader r(in, flags, true);
  const bool block = flags & 0x80;
  const int32_t first = block ? 257 : 256;
  uint16_t* const prefix = t->codetab;
  uint8_t* const suffix = reinterpret_cast<uint8_t*>(t->htab);
  uint8_t* const firstc = suffix + kStackOffset;  // first character of each code's string
  for (int c = 0; c < 256; ++c) suffix[c] = firstc[c] = uint8_t(c);
  r.free_ent = first;
  int col = 0;
  int32_t oldcode = -1;
  int32_t code;
  while ((code = r.lzw_getcode()) >= 0) {
    fprintf(stderr, "%5d%c", code, ++col % 13 == 0 ? '\n' : ' ');
    if (code == kClear && block) {
      r.clear_flg = true;
      r.free_ent = first;
      oldcode = -1;
      continue;
    }
    if (oldcode >= 0 && r.free_ent < r.maxmaxcode) {
      prefix[r.free_ent] = uint16_t(oldcode);
      suffix[r.free_ent] = code < r.free_ent ? firstc[code] : firstc[oldcode];
      firstc[r.free_ent] = firstc[oldcode];
      ++r.free_ent;
    }
    oldcode = code;
  }
  fputc('\n', stderr);
  dump_table(t, first, r.free_ent);
  return (in->flags & SF_ERR) ? 8 : 0;
}

}  // namespace lzw
