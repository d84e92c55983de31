// Multibyte text at its interface: each input draws one function of the text
// library, its lengths (negative, 0, 1, the limit, one more, past the text) and
// its texts (one-, two- and four-byte characters, characters cut at every end,
// escape sequences, NULs, bytes above 0x7F), in ISO mode, in a two-byte and in a
// right-to-left locale of the test installation, and compares the result with
// a model of a few lines over decoded characters: the comparisons with and
// without padding, with one length and with two; case; width and characters by
// index; the conversions to and from external text (also with a sized
// target, and back and forth); cleaning of external and of internal text; the
// reversal, the field reversal and the bidirectional algorithm; whether a
// character runs right to left, whatever was asked before; filtering; wide
// forms, counting and stripping; replication. Every buffer is a heap block of
// exactly its size, or watched behind its end, so that a read or write beyond
// it is caught.
//
// Input: byte 0 the function, byte 1 the locale, bytes 2-5 four length choices,
// byte 6 where the text splits into a first and a second text, then the text:
// a byte below 0x40 is one piece of the table below, any other byte itself.
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zss.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Wide = std::vector<zsswc>;

// A model and the library disagree: the run stops with the line of the check.
void fail(int line) {
  fprintf(stderr, "zss_iface: check at line %d fails\n", line);
  abort();
}
#define check(ok) ((ok) ? (void)0 : fail(__LINE__))

void quiet(int, char*) {}

const char* const kLocales[] = {"ISO-8859-1", "ja", "he"};

// The pieces of a text.
const std::string kPieces[] = {
    "a", "Z", " ", "  ", "\xE9", "\xF7", "\x85", "\x8C",  // letters, blanks, Latin-1, line drawing, feature
    std::string("\x9B\x01\x01\x40"), std::string("\x9B\x01\x02\xFC"),  // two characters of the two-byte set
    std::string("\x9B\x30\x21\xE0"), std::string("\x9B\x30\x21\xE1"),  // alef, bet
    std::string("\x9B\x9C\x9D\x41"),                                   // a special character
    "\x9B", "\x9B\x01", "\x9B\x01\x01",                                // cut characters
    "\x1B" "dx", "\x1B" "5", "\x1B", std::string(1, '\0'),             // escape sequences, a lone ESC, a NUL
    "1", "(", ")", "\t",
    std::string("\x9B\x01\x01\x20"), std::string("\x9B\x20\x20\x20"),  // four-byte characters ending in 0x20
    "\xFF", "A", "\x1B\x16pq\x22rs", "%", "\x81\x40", "\x81",          // a sequence with a length byte, external bytes
};
constexpr int kPieceCount = sizeof kPieces / sizeof kPieces[0];

// A heap block of exactly n bytes holding the text and padding behind it, so
// that lengths past the text stay inside the block.
struct Block {
  std::unique_ptr<unsigned char[]> p;
  int size;
  Block(const Bytes& text, int n) : p(new unsigned char[static_cast<size_t>(n > 0 ? n : 1)]), size(n) {
    static const unsigned char pad[] = {0, 'P', 'Q', ' ', 0x9B, 'R', 0, 'T'};
    for (int i = 0; i < n; ++i)
      p[static_cast<size_t>(i)] =
          static_cast<size_t>(i) < text.size() ? text[static_cast<size_t>(i)] : pad[(static_cast<size_t>(i) - text.size()) % 8];
  }
  unsigned char* get() const { return p.get(); }
};

constexpr int kPadding = 8;

// A length for a text of len bytes: negative, 0, 1, the limit, one more, past
// the text (within its block, or unbounded where the function stops at a NUL).
int length(unsigned char choice, int len, bool unbounded) {
  switch (choice % 9) {
    case 0: return -1;
    case 1: return INT_MIN;
    case 2: return 0;
    case 3: return 1;
    case 4: return len;
    case 5: return len + 1;
    case 6: return len > 0 ? len - 1 : 0;
    case 7: return len + kPadding;
    default: return unbounded ? 32767 : len + kPadding;
  }
}

// ---- Decoding, the models' own ----------------------------------------------------

bool is_cf(zsswc c) { return c >= 139 && c <= 154; }
bool is_ldc(zsswc c) { return c >= 128 && c <= 138; }
bool special(zsswc c) { return (c | 0xFF) == 0x9B9C9DFFu; }
zsswc d4(const unsigned char* p) { return zsswc(p[0]) << 24 | zsswc(p[1]) << 16 | zsswc(p[2]) << 8 | p[3]; }

struct Char {
  zsswc wc;
  int at, len;
};

// The whole characters of the first n bytes of s, up to the NUL; a four-byte
// character that the length or a NUL cuts ends the text. *end: bytes taken.
std::vector<Char> chars(const unsigned char* s, int n, int* end = nullptr) {
  std::vector<Char> out;
  int i = 0;
  while (i < n && s[i]) {
    if (s[i] != 0x9B) {
      out.push_back({s[i], i, 1});
      ++i;
      continue;
    }
    if (n - i < 4 || !s[i + 1] || !s[i + 2] || !s[i + 3]) break;
    out.push_back({d4(s + i), i, 4});
    i += 4;
  }
  if (end) *end = i;
  return out;
}

Bytes encode(const Wide& w) {
  Bytes b;
  for (zsswc c : w) {
    if (c < 256) {
      b.push_back(static_cast<unsigned char>(c));
    } else {
      for (int k = 3; k >= 0; --k) b.push_back(static_cast<unsigned char>(c >> (8 * k)));
    }
  }
  return b;
}

bool storable(zsswc wc) {
  if (wc < 256) return wc != 0 && wc != 0x9B;
  return (wc >> 24) == 0x9B && (wc & 0xFF0000) && (wc & 0xFF00) && (wc & 0xFF);
}

bool iso() { return is_iso88591 || curset == nullptr; }

// Ranges of the current set, searched one by one.
const zss_range* range_of_ext(uint32_t ext) {
  for (int i = 0; curset && i < curset->nranges; ++i)
    if (ext >= curset->ranges[i].ext_min && ext <= curset->ranges[i].ext_max) return &curset->ranges[i];
  return nullptr;
}
const zss_range* range_of_zss(zsswc wc) {
  for (int i = 0; curset && i < curset->nranges; ++i)
    if (wc >= curset->ranges[i].zss_min && wc <= curset->ranges[i].zss_max) return &curset->ranges[i];
  return nullptr;
}

// One external character at p within avail bytes, read as the conversions do.
struct Ext {
  uint32_t code;
  const zss_range* r;
  int used;
};
Ext read_ext(const unsigned char* p, int avail) {
  int maxb = std::clamp(curset ? curset->max_ext_bytes : 1, 1, 4);
  Ext e{p[0], range_of_ext(p[0]), 1};
  while (!e.r && e.used < maxb && e.used < avail && p[e.used]) {
    e.code = e.code << 8 | p[e.used++];
    e.r = range_of_ext(e.code);
  }
  return e;
}

// The external bytes of one internal character, or -1 when it has none.
int ext_bytes(zsswc wc, unsigned char* out) {
  if (wc >= 128 && wc <= 154) {
    out[0] = static_cast<unsigned char>(wc);
    return 1;
  }
  if (const zss_range* r = range_of_zss(wc)) {
    uint32_t ext = calc_out(wc, r);
    int n = r->ext_bytes;
    if (n < 1 || n > 4) return 0;
    for (int k = 0; k < n; ++k) out[k] = static_cast<unsigned char>(ext >> (8 * (n - 1 - k)));
    return n;
  }
  if (special(wc)) {
    out[0] = ' ';
    return 1;
  }
  return -1;
}

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The destination of a call: dstbytes bytes on the heap (16 when it is below
// 1, checked to stay untouched).
struct Dst {
  int size;
  std::unique_ptr<unsigned char[]> p;
  explicit Dst(int n) : size(n), p(new unsigned char[static_cast<size_t>(n > 0 ? n : 16)]) {
    memset(p.get(), 0xEE, static_cast<size_t>(n > 0 ? n : 16));
  }
  unsigned char* get() { return p.get(); }
  char* text() { return reinterpret_cast<char*>(p.get()); }
  bool untouched() const {
    for (int i = 0; i < (size > 0 ? size : 16); ++i)
      if (p[static_cast<size_t>(i)] != 0xEE) return false;
    return true;
  }
  // The bytes written are want, then a NUL when nul, then nothing more.
  bool holds(const Bytes& want, bool nul) const {
    if (size < 1) return want.empty() && !nul && untouched();
    size_t n = want.size() + (nul ? 1 : 0);
    if (n > static_cast<size_t>(size)) return false;
    if (!std::equal(want.begin(), want.end(), p.get())) return false;
    if (nul && p[want.size()] != 0) return false;
    for (size_t i = n; i < static_cast<size_t>(size); ++i)
      if (p[i] != 0xEE) return false;
    return true;
  }
};

// ---- The functions and their models -------------------------------------------------

struct Input {
  Bytes a, b;  // the two texts, each without its NUL
  unsigned char len[4];
};

void padded_compare(const Input& in) {
  const int la = static_cast<int>(in.a.size()), lb = static_cast<int>(in.b.size());
  Block a(in.a, la + kPadding), b(in.b, lb + kPadding);
  const int alen = length(in.len[0], la, false), blen = length(in.len[1], lb, false);
  // Equality: bytes of the common length, and spaces only in the rest.
  {
    const int x = std::max(alen, 0), y = std::max(blen, 0);
    bool eq = memcmp(a.get(), b.get(), static_cast<size_t>(std::min(x, y))) == 0;
    const unsigned char* rest = x > y ? a.get() : b.get();
    for (int i = std::min(x, y); eq && i < std::max(x, y); ++i) eq = rest[i] == ' ';
    check(ZSSmbs_strequal_with_padding(a.get(), alen, b.get(), blen) == (eq ? 1 : 0));
  }
  // Comparison: the characters of each field, the shorter continued with
  // spaces; equal characters are skipped, the first weight difference decides.
  {
    std::vector<Char> ca = chars(a.get(), alen), cb = chars(b.get(), blen);
    int want = 0;
    for (size_t k = 0; k < std::max(ca.size(), cb.size()) && want == 0; ++k) {
      zsswc x = k < ca.size() ? ca[k].wc : ' ', y = k < cb.size() ? cb[k].wc : ' ';
      if (x == y) continue;
      uint32_t wx = ZSSwc_weight(x), wy = ZSSwc_weight(y);
      if (wx != wy) want = wx > wy ? 1 : -1;
    }
    check(sign(ZSSmbs_strcmp_with_padding(a.get(), alen, b.get(), blen)) == want);
    check(sign(ZSSmbs_strcmp_with_padding(b.get(), blen, a.get(), alen)) == -want);
  }
}

void case_change(const Input& in, bool upper) {
  const int la = static_cast<int>(in.a.size());
  Block s(in.a, la + 1);
  const int n = length(in.len[0], la, true);
  Bytes want(s.get(), s.get() + la + 1);
  int end = 0;
  for (const Char& c : chars(s.get(), n, &end)) {
    if (c.len == 1) {
      want[static_cast<size_t>(c.at)] = static_cast<unsigned char>(upper ? iso_toupper(c.wc) : iso_tolower(c.wc));
      continue;
    }
    zsswc m = upper ? ZSSwc_toupper(c.wc) : ZSSwc_tolower(c.wc);
    if (m >= 256 && storable(m))
      for (int k = 0; k < 4; ++k) want[static_cast<size_t>(c.at + k)] = static_cast<unsigned char>(m >> (8 * (3 - k)));
  }
  if (upper)
    ZSSstr_toupper(s.get(), n);
  else
    ZSSstr_tolower(s.get(), n);
  check(std::equal(want.begin(), want.end(), s.get()));
}

void width(const Input& in) {
  const int la = static_cast<int>(in.a.size());
  Block s(in.a, la + 1);
  const int n = length(in.len[0], la, true);
  int state = 0, count = 0, cols = 0;
  for (const Char& c : chars(s.get(), n)) {
    if (esc_seq(c.wc < 256 ? static_cast<int>(c.wc) : 256, &state, &count) != 0) continue;
    cols += ZSSwc_width(c.wc);
  }
  check(ZSSmbs_width_n(s.get(), n) == cols);
  // Characters by index.
  const int nbytes = length(in.len[1], la, false);
  Block t(in.a, la + kPadding);
  std::vector<Char> cs = chars(t.get(), nbytes);
  for (int i = 0; i <= static_cast<int>(cs.size()) + 2; ++i) {
    const bool inside = i < static_cast<int>(cs.size());
    check(ZSSmbs_index_wc(t.get(), nbytes, i) == (inside ? cs[static_cast<size_t>(i)].wc : 0));
    unsigned char* p = ZSSmbs_index_mb(t.get(), nbytes, i);
    check(p == (inside ? t.get() + cs[static_cast<size_t>(i)].at : nullptr));
    if (inside) check(ZSSmbs_index_off(t.get(), nbytes, i) == cs[static_cast<size_t>(i)].at);
  }
}

// Internal to external with both budgets, against the characters one by one.
void to_external(const Input& in) {
  const int la = static_cast<int>(in.a.size());
  Block s(in.a, la + kPadding);
  const int srcbytes = length(in.len[0], la, false);
  Bytes out;
  int rc = 0;
  int i = 0;
  const int budget = std::max(srcbytes, 0);
  // First the whole output, then the room decides where it stops.
  struct Piece {
    Bytes bytes;
    int rc;  // 0, or -2 / -3 where the text stops
  };
  std::vector<Piece> pieces;
  if (iso()) {
    while (i < budget && s.get()[i]) {
      const unsigned char* p = s.get() + i;
      if (p[0] == 0x9B && budget - i - 1 >= 3 && p[1] == 0x9C && p[2] == 0x9D && p[3] != 0) {
        pieces.push_back({{' '}, 0});
        i += 4;
        continue;
      }
      ++i;
      if (!is_cf(p[0])) pieces.push_back({{p[0]}, 0});
    }
  } else {
    while (i < budget && s.get()[i]) {
      const unsigned char* p = s.get() + i;
      zsswc wc = p[0];
      if (p[0] == 0x9B) {
        if (budget - i < 4 || !p[1] || !p[2] || !p[3]) {
          pieces.push_back({{}, -2});
          break;
        }
        wc = d4(p);
        i += 4;
      } else {
        ++i;
      }
      if (is_cf(wc)) continue;
      unsigned char b[4];
      int n = ext_bytes(wc, b);
      if (n < 0) {
        pieces.push_back({{}, -3});
        break;
      }
      pieces.push_back({Bytes(b, b + n), 0});
    }
  }
  int total = 0;
  for (const Piece& p : pieces) total += static_cast<int>(p.bytes.size());
  const int dstbytes = length(in.len[1], total, false);
  const int room = iso() ? dstbytes : (dstbytes < 1 ? 0 : dstbytes - 1);
  for (const Piece& p : pieces) {
    if (p.rc) {
      rc = p.rc;
      break;
    }
    if (static_cast<int>(out.size() + p.bytes.size()) > room) {
      if (!iso()) rc = -1;
      break;
    }
    out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  }
  Dst d(dstbytes);
  const int got = ZSSzssmbs_n2extmbs_n(d.text(), s.get(), srcbytes, dstbytes);
  check(got == (rc < 0 ? rc : static_cast<int>(out.size())));
  const bool nul = iso() ? static_cast<int>(out.size()) < dstbytes : dstbytes >= 1;
  check(d.holds(out, nul));
}

// External to internal, against the reader of one character at a time.
void to_internal(const Input& in, bool skip) {
  const int la = static_cast<int>(in.a.size());
  Block s(in.a, la + kPadding);
  const int srcbytes = length(in.len[0], la, false);
  Bytes all;  // the internal bytes of the whole text
  std::vector<size_t> ends;
  int rc_all = 0;
  const int budget = std::max(srcbytes, 0);
  if (iso()) {
    for (int i = 0; i < budget && s.get()[i]; ++i) {
      all.push_back(s.get()[i]);
      ends.push_back(all.size());
    }
  } else {
    for (int i = 0; i < budget && s.get()[i];) {
      Ext e = read_ext(s.get() + i, budget - i);
      i += e.used;
      zsswc wc = e.r ? calc_in(e.code, e.r) : 0;
      if (!storable(wc)) {
        if (skip) continue;
        rc_all = -3;
        break;
      }
      Bytes b = encode({wc});
      all.insert(all.end(), b.begin(), b.end());
      ends.push_back(all.size());
    }
  }
  const int dstbytes = length(in.len[1], static_cast<int>(all.size()) + 1, false);
  const int room = dstbytes < 1 ? 0 : dstbytes - 1;
  Bytes out;
  int rc = 0;
  size_t from = 0;
  for (size_t e : ends) {
    if (static_cast<int>(e) > room) {
      if (!iso()) rc = -1;
      break;
    }
    from = e;
  }
  out.assign(all.begin(), all.begin() + static_cast<long>(from));
  if (rc == 0 && from == all.size()) rc = rc_all;
  Dst d(dstbytes);
  const int got = ZSSextmbs_n2zssmbs_n(d.get(), reinterpret_cast<const char*>(s.get()), srcbytes, dstbytes, skip);
  if (iso() && dstbytes < 1) {
    check(got == 0 && d.untouched());
    return;
  }
  check(got == (rc < 0 ? rc : static_cast<int>(out.size())));
  check(d.holds(out, dstbytes >= 1));
  // The form without sizes takes the whole text and leaves out what it cannot
  // convert.
  if (skip && srcbytes >= la) {
    Dst whole(static_cast<int>(all.size()) + 1);
    check(ZSSextmbs2zssmbs(whole.get(), reinterpret_cast<const char*>(s.get())) == static_cast<int>(all.size()));
    check(whole.holds(all, true));
  }
}

// Internal text without features, special characters or line drawing goes out
// and comes back as it was, when each of its characters has an external form
// of its own.
void round_trip(const Input& in) {
  for (const Char& c : chars(in.a.data(), static_cast<int>(in.a.size()))) {
    unsigned char b[4];
    if (is_cf(c.wc) || is_ldc(c.wc) || special(c.wc)) return;
    if (iso() ? c.wc > 255 || c.wc == 0x9B : ext_bytes(c.wc, b) <= 0) return;  // no external form of its own
  }
  Bytes text(in.a);
  text.push_back(0);
  int end = 0;
  chars(text.data(), static_cast<int>(text.size()), &end);
  text.resize(static_cast<size_t>(end));
  text.push_back(0);
  std::vector<char> ext(text.size() * 4 + 1);
  const int n = ZSSzssmbs_n2extmbs_n(ext.data(), text.data(), 32767, static_cast<int>(ext.size()));
  if (n < 0) return;
  std::vector<unsigned char> back(text.size() + 1);
  const int m = ZSSextmbs_n2zssmbs_n(back.data(), ext.data(), n, static_cast<int>(back.size()), 0);
  check(m == end);
  check(memcmp(back.data(), text.data(), static_cast<size_t>(end) + 1) == 0);
}

void clean(const Input& in) {
  const int la = static_cast<int>(in.a.size());
  Block s(in.a, la + kPadding);
  const int n = length(in.len[0], la, false);
  Bytes want(s.get(), s.get() + s.size);
  int first = 0;
  if (!iso()) {
    for (int i = 0; i < n && want[static_cast<size_t>(i)];) {
      Ext e = read_ext(want.data() + i, n - i);
      if (e.r) {
        i += e.used;
        continue;
      }
      if (!first) first = i + 1;
      want[static_cast<size_t>(i++)] = ' ';
    }
  }
  check(ZSSextmbs_clean(reinterpret_cast<char*>(s.get()), n) == first);
  check(std::equal(want.begin(), want.end(), s.get()));
  check(ZSSextmbs_clean(reinterpret_cast<char*>(s.get()), n) == 0);
}

// The units of the reversal: escape sequences, control features, characters.
struct Unit {
  int at, len;
  bool feature, sequence;
};
std::vector<Unit> units(const unsigned char* s, int n) {
  std::vector<Unit> u;
  int state = 0, count = 0;
  bool in_seq = false;
  for (const Char& c : chars(s, n)) {
    int r = esc_seq(c.wc < 256 ? static_cast<int>(c.wc) : 256, &state, &count);
    if (r == 2 && in_seq) {
      u.back().len += c.len;
      continue;
    }
    in_seq = r != 0;
    u.push_back({c.at, c.len, !in_seq && is_cf(c.wc), in_seq});
  }
  return u;
}

void reverse(const Input& in) {
  const int la = static_cast<int>(in.a.size());
  Block s(in.a, la + kPadding);
  const int n = length(in.len[0], la, false);
  std::vector<Unit> u = units(s.get(), n);
  Bytes want, features;
  std::vector<const Unit*> sequences;
  for (const Unit& x : u) {
    if (x.feature) features.push_back(s.get()[x.at]);
    if (x.sequence) sequences.push_back(&x);
  }
  size_t next = 0, next_seq = 0;
  for (auto it = u.rbegin(); it != u.rend(); ++it) {
    // Features and escape sequences keep their order, each kind its own.
    const Unit& x = it->sequence ? *sequences[next_seq++] : *it;
    if (x.feature)
      want.push_back(features[next++]);
    else
      want.insert(want.end(), s.get() + x.at, s.get() + x.at + x.len);
  }
  Dst d(static_cast<int>(want.size()) + 1);
  ZSSreverse_zssmbs(d.get(), s.get(), n);
  check(d.holds(want, true));
}

void field_reverse(const Input& in) {
  const int la = static_cast<int>(in.a.size());
  Block s(in.a, la + kPadding);
  const int n = length(in.len[0], la, false);
  Wide w;
  for (const Char& c : chars(s.get(), n)) w.push_back(c.wc);
  size_t lead = 0, trail = 0;
  while (lead < w.size() && w[lead] == ' ') ++lead;
  while (trail < w.size() - lead && w[w.size() - 1 - trail] == ' ') ++trail;
  Wide out(w.begin(), w.begin() + static_cast<long>(lead)), run;
  auto flush = [&] {
    size_t body = run.size();
    while (body > 0 && run[body - 1] == ' ') --body;
    out.insert(out.end(), run.rend() - static_cast<long>(body), run.rend());
    out.insert(out.end(), run.begin() + static_cast<long>(body), run.end());
    run.clear();
  };
  int state = 0, count = 0;
  for (size_t i = lead; i < w.size() - trail; ++i) {
    const zsswc c = w[i];
    const bool seq = esc_seq(c < 256 ? static_cast<int>(c) : 256, &state, &count) != 0;
    if (!seq && !is_cf(c) && !is_ldc(c) && !ZSSisBIDI_wc(c)) {
      if (c == ' ' && run.empty())
        out.push_back(c);
      else
        run.push_back(c);
      continue;
    }
    flush();
    out.push_back(c);
  }
  flush();
  out.insert(out.end(), w.end() - static_cast<long>(trail), w.end());
  Bytes want = encode(out);
  Dst d(static_cast<int>(want.size()) + 1);
  ZSSfield_reverse_zssmbs(d.get(), s.get(), n);
  check(d.holds(want, true));
}

// The bidirectional algorithm: the characters come out in another order, the
// brackets of reversed runs mirrored, and every escape sequence whole.
void bidi(const Input& in) {
  const int la = static_cast<int>(in.a.size());
  Block s(in.a, la + kPadding);
  const int n = length(in.len[0], la, false);
  auto sequences = [](const unsigned char* t, int len, bool* lone) {
    std::vector<Bytes> seqs;
    int state = 0, count = 0;
    bool in_seq = false;
    for (const Char& c : chars(t, len)) {
      int r = esc_seq(c.wc < 256 ? static_cast<int>(c.wc) : 256, &state, &count);
      if (in_seq && r == 0 && seqs.back().size() == 1) *lone = true;  // an ESC that starts nothing
      if (r == 1) seqs.push_back({});
      if (r != 0) seqs.back().insert(seqs.back().end(), t + c.at, t + c.at + c.len);
      in_seq = r != 0;
    }
    if (in_seq && !seqs.empty() && seqs.back().size() == 1) *lone = true;
    return seqs;
  };
  auto unbracket = [](Wide w) {
    for (zsswc& c : w) c = c == ')' ? '(' : c == ']' ? '[' : c == '}' ? '{' : c == '>' ? '<' : c;
    std::sort(w.begin(), w.end());
    return w;
  };
  Wide w;
  for (const Char& c : chars(s.get(), n)) w.push_back(c.wc);
  const Bytes whole = encode(w);
  Dst d(static_cast<int>(whole.size()) + 1);
  ZSSbidi_reverse_zssmbs(d.get(), s.get(), n);
  const int len = static_cast<int>(strnlen(d.text(), static_cast<size_t>(d.size)));
  check(len == static_cast<int>(whole.size()));
  Wide got;
  for (const Char& c : chars(d.get(), len)) got.push_back(c.wc);
  check(unbracket(got) == unbracket(w));
  bool lone = false;
  std::vector<Bytes> before = sequences(s.get(), n, &lone), after = sequences(d.get(), len, &lone);
  if (lone) return;  // a lone ESC may start a sequence with what comes next to it
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  check(before == after);
}

void filter(const Input& in) {
  const int la = static_cast<int>(in.a.size());
  Block s(in.a, la + kPadding);
  const int srcbytes = length(in.len[0], la, false);
  const int flags = in.len[2];
  Bytes all;
  std::vector<size_t> ends;
  int state = 0, count = 0;
  for (const Char& c : chars(s.get(), srcbytes)) {
    bool seq = esc_seq(c.wc < 256 ? static_cast<int>(c.wc) : 256, &state, &count) != 0;
    if ((seq && (flags & 0x20)) || (!seq && is_cf(c.wc) && (flags & 0x40)) || (!seq && is_ldc(c.wc) && (flags & 0x80)))
      continue;
    all.insert(all.end(), s.get() + c.at, s.get() + c.at + c.len);
    ends.push_back(all.size());
  }
  const int dstbytes = length(in.len[1], static_cast<int>(all.size()), false);
  size_t keep = 0;
  for (size_t e : ends)
    if (static_cast<int>(e) <= dstbytes)
      keep = e;
    else
      break;
  Bytes want(all.begin(), all.begin() + static_cast<long>(keep));
  Dst d(dstbytes);
  check(ZSSmbsfilter(d.get(), s.get(), srcbytes, dstbytes, flags) == static_cast<int>(keep));
  check(d.holds(want, static_cast<int>(keep) < dstbytes));
}

// Decoding into wide characters, encoding back, counting and stripping.
void wide_forms(const Input& in) {
  const int la = static_cast<int>(in.a.size());
  Block s(in.a, la + kPadding);
  const int srcbytes = length(in.len[0], la, false);
  std::vector<Char> cs = chars(s.get(), srcbytes);
  const int slots = length(in.len[1], static_cast<int>(cs.size()) + 1, false);
  {
    const size_t k = slots < 1 ? 0 : std::min(cs.size(), static_cast<size_t>(slots - 1));
    std::unique_ptr<zsswc[]> w(new zsswc[static_cast<size_t>(slots > 0 ? slots : 1)]);
    w[0] = 0x55555555;
    check(ZSSmbs_n2wcs_n(w.get(), s.get(), srcbytes, slots) == static_cast<int>(k));
    for (size_t i = 0; i < k; ++i) check(w[i] == cs[i].wc);
    if (slots > 0)
      check(w[k] == 0);
    else
      check(w[0] == 0x55555555);
  }
  Wide w;
  for (const Char& c : cs) w.push_back(c.wc);
  {
    // ZSSmblen_n counts the whole characters; a cut one is not counted.
    int count = 0;
    for (int i = 0; i < srcbytes && s.get()[i];) {
      if (s.get()[i] != 0x9B) {
        ++i;
      } else {
        if (srcbytes - i < 4 || !s.get()[i + 1] || !s.get()[i + 2] || !s.get()[i + 3]) break;
        i += 4;
      }
      ++count;
    }
    check(ZSSmblen_n(s.get(), srcbytes) == count);
  }
  {
    const int nchars = length(in.len[2], static_cast<int>(w.size()), true);
    Bytes enc;
    for (size_t i = 0; static_cast<int>(i) < nchars && i < w.size(); ++i) {
      Bytes b = encode({w[i]});
      enc.insert(enc.end(), b.begin(), b.end());
    }
    const int dstbytes = length(in.len[3], static_cast<int>(enc.size()), false);
    Bytes want;
    for (size_t i = 0; static_cast<int>(i) < nchars && i < w.size(); ++i) {
      Bytes b = encode({w[i]});
      if (static_cast<int>(want.size() + b.size()) > dstbytes) break;
      want.insert(want.end(), b.begin(), b.end());
    }
    Wide z = w;
    z.push_back(0);
    Dst d(dstbytes);
    check(ZSSwcs_n2mbs_n(d.get(), z.data(), nchars, dstbytes) == static_cast<int>(want.size()));
    check(d.holds(want, static_cast<int>(want.size()) < dstbytes));
  }
  {
    Wide z = w;
    z.push_back(0);
    size_t end = 0;
    for (size_t i = 0; i < w.size(); ++i)
      if (!ZSSwc_isspace(w[i])) end = i + 1;
    ZSSwcsstrip(z.data());
    check(z[end] == 0 && std::equal(w.begin(), w.begin() + static_cast<long>(end), z.begin()));
  }
}

void sized_external(const Input& in) {
  Bytes text(in.a);
  text.push_back(0);
  Bytes all;
  std::vector<size_t> ends;
  const unsigned char* p = text.data();
  for (size_t i = 0; p[i];) {
    unsigned char b[4];
    int n;
    if (p[i] != 0x9B) {
      n = iso() ? (b[0] = p[i], 1) : ext_bytes(p[i], b);
      ++i;
    } else if (p[i + 1] && p[i + 2] && p[i + 3]) {
      zsswc wc = d4(p + i);
      if (iso() && !special(wc) && ZSSget_charinfo(wc) < 0) {  // no character: the byte 155
        b[0] = 0x9B;
        n = 1;
        ++i;
      } else {
        n = iso() ? (b[0] = special(wc) ? ' ' : static_cast<unsigned char>(wc), 1) : ext_bytes(wc, b);
        i += 4;
      }
    } else if (iso()) {
      b[0] = 0x9B;
      n = 1;
      ++i;
    } else {
      break;  // a cut character ends the text
    }
    if (n > 0) {
      all.insert(all.end(), b, b + n);
      ends.push_back(all.size());
    }
  }
  const int size = length(in.len[0], static_cast<int>(all.size()) + 1, false);
  size_t keep = 0;
  for (size_t e : ends)
    if (static_cast<int>(e) < size)
      keep = e;
    else
      break;
  Dst d(size);
  check(ZSSzssmbs2extmbs_sized(d.text(), text.data(), size) == (size < 1 ? 0 : static_cast<int>(keep)));
  check(d.holds(Bytes(all.begin(), all.begin() + static_cast<long>(keep)), size >= 1));
}

// Whether a character runs right to left: the current set's flag when it holds
// the character, else that of the first set in slot order; the same answer
// whatever was asked before.
void right_to_left(const Input& in) {
  std::vector<Char> cs = chars(in.a.data(), static_cast<int>(in.a.size()));
  auto model = [](zsswc wc) -> int {
    if (wc <= 154) return 0;
    auto holds = [wc](const zss_charset* set) {
      for (int i = 0; set && i < set->nranges; ++i)
        if (wc >= set->ranges[i].zss_min && wc <= set->ranges[i].zss_max) return true;
      return false;
    };
    if (holds(curset)) return curset->flags & 1;
    for (int i = 0; zss.sets && i < zss.sets->nsets && i < 256; ++i)
      if (zss.sets->sets[i] != curset && holds(zss.sets->sets[i])) return zss.sets->sets[i]->flags & 1;
    return 0;
  };
  std::vector<int> first;
  for (const Char& c : cs) first.push_back(ZSSisBIDI_wc(c.wc));
  for (size_t i = cs.size(); i-- > 0;) check(ZSSisBIDI_wc(cs[i].wc) == first[i] && first[i] == model(cs[i].wc));
  Block s(in.a, static_cast<int>(in.a.size()) + kPadding);
  const int n = length(in.len[0], static_cast<int>(in.a.size()), false);
  int any = 0;
  for (const Char& c : chars(s.get(), n)) any |= model(c.wc);
  check(ZSSisBIDI(s.get(), n) == any);
}

void replicate(const Input& in) {
  std::vector<Char> cs = chars(in.a.data(), static_cast<int>(in.a.size()));
  const zsswc wc = cs.empty() ? 'x' : cs[0].wc;
  const int n = length(in.len[0], 9, false);
  Bytes want;
  if (wc < 256) {
    want.assign(static_cast<size_t>(std::max(n, 0)), static_cast<unsigned char>(wc));
  } else {
    for (int k = 0; k < n / 4; ++k) {
      Bytes b = encode({wc});
      want.insert(want.end(), b.begin(), b.end());
    }
    for (int k = 0; k < std::max(n, 0) % 4; ++k) want.push_back(' ');
  }
  Dst d(n);
  ZSSmbs_replicate(d.get(), wc, n);
  check(d.holds(want, false));
}

// The two-byte locale's length-bounded collation compare.
void bounded_compare(const Input& in) {
  if (iso() || (locale.flags & ZSS_LOC_SINGLEBYTE)) return;
  Bytes a(in.a), b(in.b);
  a.push_back(0);
  b.push_back(0);
  const int n = length(in.len[0], static_cast<int>(std::max(a.size(), b.size())), true);
  int want = 0;
  for (int ia = 0, ib = 0;;) {
    if (ia >= n || ib >= n) break;
    auto take = [n](const Bytes& s, int i, zsswc* wc) -> int {  // bytes taken, 0: the budget runs out
      if (s[static_cast<size_t>(i)] != 0x9B) return *wc = s[static_cast<size_t>(i)], 1;
      int avail = std::min(n - i, 4);
      for (int k = 1; k < avail; ++k)
        if (s[static_cast<size_t>(i + k)] == 0) return *wc = 0, k;
      if (n - i < 4) return 0;
      return *wc = d4(s.data() + i), 4;
    };
    zsswc x = 0, y = 0;
    int ka = take(a, ia, &x), kb = take(b, ib, &y);
    if (ka == 0 || kb == 0 || (x == 0 && y == 0)) break;
    uint32_t wx = x ? ZSSwc_weight(x) : 0, wy = y ? ZSSwc_weight(y) : 0;
    if (wx != wy) {
      want = wx > wy ? 1 : -1;
      break;
    }
    if (x == 0 || y == 0) break;
    ia += ka;
    ib += kb;
  }
  check(ZSSmbs_strncmp(a.data(), b.data(), n) == want);
}

// Cleaning internal text: within n bytes and up to the NUL, a character that no
// range of the current set holds and that is not special becomes spaces; a
// four-byte character cut by n or a NUL, and all after it, become spaces.
void clean_internal(const Input& in) {
  if (!curset) return;
  const int la = static_cast<int>(in.a.size());
  Block s(in.a, la + kPadding);
  const int n = length(in.len[0], la, false);
  Bytes want(s.get(), s.get() + s.size);
  int first = 0;
  for (int i = 0; i < n && want[static_cast<size_t>(i)];) {
    const unsigned char* p = want.data() + i;
    if (p[0] != 0x9B) {
      if (!range_of_zss(p[0]) && !special(p[0])) {
        if (!first) first = i + 1;
        want[static_cast<size_t>(i)] = ' ';
      }
      ++i;
      continue;
    }
    if (n - i < 4 || !p[1] || !p[2] || !p[3]) {
      if (!first) first = i + 1;
      for (int j = i; j < n && want[static_cast<size_t>(j)]; ++j) want[static_cast<size_t>(j)] = ' ';
      break;
    }
    const zsswc wc = d4(p);
    if (!range_of_zss(wc) && !special(wc)) {
      if (!first) first = i + 1;
      memset(want.data() + i, ' ', 4);
    }
    i += 4;
  }
  check(ZSSzssmbs_clean(s.get(), n) == first);
  check(std::equal(want.begin(), want.end(), s.get()));
}

// The characters of a text up to its NUL; false when one is cut.
bool whole_chars(const Bytes& t, Wide* w) {
  w->clear();
  for (size_t i = 0; i < t.size() && t[i];) {
    if (t[i] != 0x9B) {
      w->push_back(t[i++]);
      continue;
    }
    if (i + 3 >= t.size() || !t[i + 1] || !t[i + 2] || !t[i + 3]) return false;
    w->push_back(d4(t.data() + i));
    i += 4;
  }
  return true;
}

// Equality of the first n characters.
void equal_n(const Input& in) {
  Wide a, b;
  if (!whole_chars(in.a, &a) || !whole_chars(in.b, &b)) return;
  Bytes x(in.a), y(in.b);
  x.push_back(0);
  y.push_back(0);
  for (int pass = 0; pass < 2; ++pass) {
    const int n = length(in.len[pass], static_cast<int>(std::max(a.size(), b.size())), true);
    int want = 1;
    for (int i = 0; i < n; ++i) {
      const zsswc ca = static_cast<size_t>(i) < a.size() ? a[static_cast<size_t>(i)] : 0;
      const zsswc cb = static_cast<size_t>(i) < b.size() ? b[static_cast<size_t>(i)] : 0;
      if (ca != cb) {
        want = 0;
        break;
      }
      if (ca == 0) break;
    }
    check(ZSSmbseq_n(x.data(), y.data(), n) == want);
    check(ZSSmbseq_n(x.data(), x.data(), n) == 1);
  }
  check(ZSSmbseq(x.data(), y.data()) == (a == b ? 1 : 0));
}

// The comparisons with two lengths, in a multibyte locale: by weights,
// ZSSmbs_Strcmp up to a NUL or the end of a length (the string that ends
// first is smaller), ZSSmbs_strcmp_len over the lengths only (a NUL weighs 0).
void compare_lengths(const Input& in) {
  if (iso() || (locale.flags & ZSS_LOC_SINGLEBYTE)) return;
  const int la = static_cast<int>(in.a.size()), lb = static_cast<int>(in.b.size());
  Block a(in.a, la + kPadding), b(in.b, lb + kPadding);
  const int alen = std::min(length(in.len[0], la, false), la + kPadding);
  const int blen = std::min(length(in.len[1], lb, false), lb + kPadding);
  // The characters within a length, NULs as 0; false when one is cut.
  auto units = [](const unsigned char* s, int len, Wide* w) {
    w->clear();
    for (int i = 0; i < len;) {
      if (s[i] != 0x9B) {
        w->push_back(s[i++]);
        continue;
      }
      if (len - i < 4 || !s[i + 1] || !s[i + 2] || !s[i + 3]) return false;
      w->push_back(d4(s + i));
      i += 4;
    }
    return true;
  };
  Wide wa, wb;
  if (!units(a.get(), alen, &wa) || !units(b.get(), blen, &wb)) return;
  auto weight = [](zsswc c) { return c ? ZSSwc_weight(c) : 0u; };
  int want_len = 0;
  for (size_t k = 0;; ++k) {
    if (k >= wa.size() || k >= wb.size()) {
      want_len = wa.size() == wb.size() ? 0 : k >= wa.size() ? -1 : 1;
      break;
    }
    if (weight(wa[k]) != weight(wb[k])) {
      want_len = weight(wa[k]) > weight(wb[k]) ? 1 : -1;
      break;
    }
  }
  check(ZSSmbs_strcmp_len(a.get(), b.get(), alen, blen) == want_len);
  auto upto_nul = [](Wide w) {
    w.erase(std::find(w.begin(), w.end(), zsswc{0}), w.end());
    return w;
  };
  const Wide ca = upto_nul(wa), cb = upto_nul(wb);
  int want = 0;
  for (size_t k = 0;; ++k) {
    const bool enda = k >= ca.size(), endb = k >= cb.size();
    if (enda || endb) {
      want = enda && endb ? 0 : enda ? -1 : 1;
      break;
    }
    if (weight(ca[k]) != weight(cb[k])) {
      want = weight(ca[k]) > weight(cb[k]) ? 1 : -1;
      break;
    }
  }
  check(ZSSmbs_Strcmp(a.get(), b.get(), alen, blen) == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    const std::string inst = fuzz_support::test_installation(
        "zss_iface", {"lib/zss_c6.2", "lib/zss_locale6.2", "lib/locale/ja", "lib/locale/he"});
    setenv("TSE", inst.c_str(), 1);
    ZSSset_default_locale();
    ZSSdontreadunicode();
    return true;
  }();
  (void)ready;
  if (size < 7 || size > 512) return 0;
  static int current = -1;
  const int loc = data[1] % 3;
  if (loc != current) {
    if (ZSSsetlocale(kLocales[loc], quiet) != 0) fuzz_support::refuse("zss_iface", "a locale cannot be selected");
    current = loc;
  }
  zss_set_error_handler(quiet);
  Input in;
  memcpy(in.len, data + 2, 4);
  Bytes text;
  size_t split = 0;
  for (size_t i = 7; i < size; ++i) {
    if (i - 7 == data[6] % (size - 6)) split = text.size();
    if (data[i] < 0x40)
      text.insert(text.end(), kPieces[data[i] % kPieceCount].begin(), kPieces[data[i] % kPieceCount].end());
    else
      text.push_back(data[i]);
  }
  if (split == 0 && data[6] % (size - 6) == size - 7) split = text.size();
  in.a.assign(text.begin(), text.begin() + static_cast<long>(split));
  in.b.assign(text.begin() + static_cast<long>(split), text.end());
  if (in.a.empty()) in.a = in.b;
  switch (data[0] % 21) {
    case 0: padded_compare(in); break;
    case 1: case_change(in, false); break;
    case 2: case_change(in, true); break;
    case 3: width(in); break;
    case 4: to_external(in); break;
    case 5: to_internal(in, false); break;
    case 6: to_internal(in, true); break;
    case 7: round_trip(in); break;
    case 8: clean(in); break;
    case 9: reverse(in); break;
    case 10: field_reverse(in); break;
    case 11: bidi(in); break;
    case 12: filter(in); break;
    case 13: wide_forms(in); break;
    case 14: sized_external(in); break;
    case 15: right_to_left(in); break;
    case 16: replicate(in); break;
    case 17: bounded_compare(in); break;
    case 18: clean_internal(in); break;
    case 19: equal_n(in); break;
    default: compare_lengths(in); break;
  }
  return 0;
}
