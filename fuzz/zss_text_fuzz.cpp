// Internal text as the report definitions carry it (escape sequences, four-byte
// characters, control features, line drawing): the width, filter, display and
// reversal walks stay within their buffers, read the same characters as the
// decoder, and every reversal gives back each character whole.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "zss.h"
#include "zss_fuzz_support.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

// A buffer of exactly n bytes on the heap, so that a write beyond it is caught.
std::vector<unsigned char> exact(size_t n) { return std::vector<unsigned char>(n, 0x55); }

// The characters of the decoded text, sorted; with unpaired, each bracket as the
// opening one of its pair (the bidirectional algorithm mirrors them).
std::vector<zsswc> sorted(std::vector<zsswc> w, bool unpaired) {
  if (unpaired)
    for (zsswc& c : w) c = c == ')' ? '(' : c == ']' ? '[' : c == '}' ? '{' : c == '>' ? '<' : c;
  std::sort(w.begin(), w.end());
  return w;
}

std::vector<zsswc> decoded(const unsigned char* s, int n) {
  std::vector<zsswc> w(static_cast<size_t>(n) + 1);
  const int k = ZSSmbs_n2wcs_n(w.data(), s, n, n + 1);
  w.resize(static_cast<size_t>(k));
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zss_fuzz::install();
  if (size < 4 || size > 4096) return 0;
  // The first four bytes choose the sizes and flags of the calls.
  const int dstbytes = data[0] % 48;
  const int columns = int(data[1] % 24) - 2;
  const int flags = data[2];
  unicode_l2d = data[3] & 1;
  std::vector<unsigned char> text(data + 4, data + size);
  text.push_back(0);
  const unsigned char* s = text.data();
  const int n = static_cast<int>(strlen(reinterpret_cast<const char*>(s)));

  // The decoded form, and from it what each walk must find.
  const std::vector<zsswc> w = decoded(s, n);
  int state = 0, count = 0, cols = 0;
  std::vector<zsswc> outside;  // the characters outside escape sequences
  for (zsswc c : w) {
    if (esc_seq(c < 256 ? static_cast<int>(c) : 256, &state, &count) != 0) continue;
    outside.push_back(c);
    cols += ZSSwc_width(c);
  }
  check(ZSSmbs_width_n(s, n) == cols);
  int whole = 0;  // bytes of the whole characters
  for (zsswc c : w) whole += c < 256 ? 1 : 4;

  // The filter without sequences gives the characters outside them.
  {
    std::vector<zsswc> want = outside;
    want.push_back(0);
    std::vector<unsigned char> mb(static_cast<size_t>(whole) + 1), got(static_cast<size_t>(whole) + 1);
    const int bytes = ZSSwcs2mbs(mb.data(), want.data());
    check(ZSSmbsfilter(got.data(), s, n, whole + 1, 0x20) == bytes);
    check(memcmp(got.data(), mb.data(), static_cast<size_t>(bytes) + 1) == 0);
    std::vector<unsigned char> small = exact(static_cast<size_t>(dstbytes));
    check(ZSSmbsfilter(small.data(), s, n, dstbytes, flags) <= dstbytes);
  }

  // The display writes within dst and ends there.
  {
    std::vector<unsigned char> dst = exact(static_cast<size_t>(dstbytes));
    char* end = nullptr;
    char* d = reinterpret_cast<char*>(dst.data());
    check(ZSSdisplay(d, s, n, dstbytes, columns, &end, '*', flags) >= 0);
    check(end >= d && end <= d + dstbytes);
  }

  // Each reversal keeps every character whole.
  for (int kind = 0; kind < 3; ++kind) {
    std::vector<unsigned char> out = exact(static_cast<size_t>(whole) + 1);
    if (kind == 0) ZSSreverse_zssmbs(out.data(), s, n);
    if (kind == 1) ZSSfield_reverse_zssmbs(out.data(), s, n);
    if (kind == 2) ZSSbidi_reverse_zssmbs(out.data(), s, n);
    const int len = static_cast<int>(strnlen(reinterpret_cast<char*>(out.data()), out.size()));
    check(len == whole);
    check(sorted(decoded(out.data(), len), kind == 2) == sorted(w, kind == 2));
  }

  // Positions and indexes stay within the text.
  for (int i = -1; i < 4; ++i) {
    ZSSmbs_scrpos(s, n, i);
    ZSSmbs_strpos(s, n, i);
    const int off = ZSSmbs_index_off(s, n, i < 0 ? 0 : i);
    check(off <= n);
  }
  unicode_l2d = 1;
  return 0;
}
