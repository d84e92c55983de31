// Fixture builder: writes the binary text-library files of the test installation
// at build time, so that nothing binary is kept in the source tree.
//
//   lib/zss_c<release>             compiled character sets (version 10): the ISO
//                                  8859-1 set, a two-byte set and a right-to-left set
//   lib/unicode/<set>.N2U / .U2N   the Unicode maps of those three sets
//   lib/zss_fixtures/<name>        further character-set files for the tests: a set
//                                  with code-conversion expressions (alone, and
//                                  behind the three sets) and files the reader
//                                  must refuse
//
// Usage: mkzss <installation directory> <release>
//
// The files are written with this program's own big-endian encoder, built from
// the file format and independent of the library's reader and writer.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void u16(Bytes& b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void u32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

void str(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

struct Range {
  uint32_t ext_min, ext_max, zss_min, zss_max, intr_min, intr_max;
  unsigned ext_bytes, font;
  uint32_t base;
  unsigned in_op, out_op;
  uint32_t in_operand, out_operand;
  std::string in_expr, out_expr;
};

struct Set {
  unsigned number;
  std::string name, description;
  unsigned max_ext_bytes;
  std::vector<Range> ranges;
};

// A range without operation: internal = external + base, intrinsic = external.
Range plain(uint32_t lo, uint32_t hi, unsigned bytes, unsigned font, uint32_t base) {
  return {lo, hi, lo + base, hi + base, lo, hi, bytes, font, base, 0, 0, 0, 0, "", ""};
}

Bytes header(unsigned version, unsigned count) {
  Bytes b;
  u16(b, version);
  u16(b, count);
  b.insert(b.end(), 832, 0);
  return b;
}

void put_set(Bytes& b, const Set& s) {
  u16(b, s.number);
  u16(b, static_cast<unsigned>(s.ranges.size()));
  u16(b, s.max_ext_bytes);
  str(b, s.name);
  str(b, s.description);
  for (const Range& r : s.ranges) {
    for (uint32_t v : {r.ext_min, r.ext_max, r.zss_min, r.zss_max, r.intr_min, r.intr_max}) u32(b, v);
    u16(b, r.ext_bytes);
    u16(b, r.font);
    u32(b, r.base);
    u16(b, r.in_op);
    u16(b, r.out_op);
    u32(b, r.in_operand);
    u32(b, r.out_operand);
    str(b, r.in_expr);
    str(b, r.out_expr);
  }
}

Bytes charset_file(const std::vector<Set>& sets, unsigned version = 10) {
  Bytes b = header(version, static_cast<unsigned>(sets.size()));
  for (const Set& s : sets) put_set(b, s);
  return b;
}

// ---- The sets -----------------------------------------------------------------------

Set iso_set() { return {0, "ISO88591", "ISO 8859-1 CodePage 1252", 1, {plain(1, 255, 1, 1, 0)}}; }

// Two-byte set: ASCII, and two-byte characters with the lead bytes 0x81 and 0x82
// (trail bytes 0x40-0xFC) as internal characters of set byte 1 through the
// subtract and add operations.
Set two_byte_set() {
  Set s{1, "CP932", "two-byte test set", 2, {plain(1, 0x7F, 1, 1, 0)}};
  for (uint32_t lead : {0x81u, 0x82u}) {
    const uint32_t lo = lead << 8 | 0x40, hi = lead << 8 | 0xFC;
    const uint32_t base = 0x9B010000u;
    s.ranges.push_back({lo, hi, lo - 0x8000 + base, hi - 0x8000 + base, lo - 0x8000, hi - 0x8000, 2, 2, base, 1, 2,
                        0x8000, 0x8000, "", ""});
  }
  return s;
}

// Right-to-left set: ASCII, the Hebrew letters 0xE0-0xFA as four-byte internal
// characters in a right-to-left font, and 0xFF as the division sign 0xF7.
Set rtl_set() {
  Set s{2, "CP1255", "right-to-left test set", 1, {plain(1, 0x7F, 1, 1, 0)}};
  s.ranges.push_back(plain(0xE0, 0xFA, 1, 2, 0x9B302100u));
  s.ranges.push_back({0xFF, 0xFF, 0xF7, 0xF7, 0xF7, 0xF7, 1, 1, 0, 1, 2, 8, 8, "", ""});
  return s;
}

// Set with code-conversion expressions: external 0x80-0xFF are the internal
// characters 0x9B050180-0x9B0501FF.
Set expr_set() {
  Set s{1, "EXPR", "set with code-conversion expressions", 1, {plain(1, 0x7F, 1, 1, 0)}};
  s.ranges.push_back({0x80, 0xFF, 0x9B050180u, 0x9B0501FFu, 0x180, 0x1FF, 1, 1, 0x9B050000u, 5, 5, 0, 0, "$$ + 256",
                      "$$ - 256"});
  return s;
}

// ---- Unicode maps ----------------------------------------------------------------------

struct Maps {
  std::vector<uint16_t> n2u = std::vector<uint16_t>(65535, 0);
  std::vector<uint16_t> u2n = std::vector<uint16_t>(65535, 0);
  void pair(unsigned native, unsigned uni) {
    n2u[native] = static_cast<uint16_t>(uni);
    u2n[uni] = static_cast<uint16_t>(native);
  }
};

Maps iso_maps() {
  Maps m;
  for (unsigned c = 1; c < 256; ++c) m.pair(c, c);
  return m;
}

Maps two_byte_maps() {
  Maps m;
  for (unsigned c = 1; c < 0x80; ++c) m.pair(c, c);
  for (unsigned lead : {0x81u, 0x82u}) {
    m.n2u[lead] = 0xFFFF;  // lead byte of a two-byte character
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
      m.pair(lead << 8 | trail, (lead == 0x81 ? 0x4E00 : 0x4F00) + trail - 0x40);
  }
  return m;
}

Maps rtl_maps() {
  Maps m;
  for (unsigned c = 1; c < 0x80; ++c) m.pair(c, c);
  for (unsigned c = 0xE0; c <= 0xFA; ++c) m.pair(c, 0x05D0 + c - 0xE0);
  m.pair(0xFF, 0x00F7);
  return m;
}

Bytes table_bytes(const std::vector<uint16_t>& t) {
  Bytes b;
  for (uint16_t v : t) u16(b, v);
  return b;
}

// ---- Output --------------------------------------------------------------------------------

bool make_dir(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST; }

// Written under a temporary name and renamed, so a file is complete or absent.
bool write_file(const std::string& path, const Bytes& b) {
  const std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
  ok = fclose(f) == 0 && ok;
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) remove(tmp.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: mkzss <installation directory> <release>\n");
    return 2;
  }
  const std::string lib = std::string(argv[1]) + "/lib";
  const std::string release = argv[2];
  bool ok = make_dir(argv[1]) && make_dir(lib) && make_dir(lib + "/unicode") && make_dir(lib + "/zss_fixtures");

  ok = ok && write_file(lib + "/zss_c" + release, charset_file({iso_set(), two_byte_set(), rtl_set()}));
  const struct {
    const char* name;
    Maps maps;
  } maps[] = {{"ISO88591", iso_maps()}, {"CP932", two_byte_maps()}, {"CP1255", rtl_maps()}};
  for (const auto& m : maps) {
    ok = ok && write_file(lib + "/unicode/" + m.name + ".N2U", table_bytes(m.maps.n2u));
    ok = ok && write_file(lib + "/unicode/" + m.name + ".U2N", table_bytes(m.maps.u2n));
  }

  const std::string fix = lib + "/zss_fixtures/";
  ok = ok && write_file(fix + "expr", charset_file({iso_set(), expr_set()}));
  {
    Set s = expr_set();
    s.number = 3;  // behind the three sets of the installation
    ok = ok && write_file(fix + "with_expr", charset_file({iso_set(), two_byte_set(), rtl_set(), s}));
  }
  ok = ok && write_file(fix + "version11", charset_file({iso_set()}, 11));
  {
    Set s = iso_set();
    s.number = 300;  // beyond the 256 slots of the set table
    ok = ok && write_file(fix + "bad_setno", charset_file({s}));
  }
  {
    Set s = iso_set();
    s.number = 1;  // not below the count of one set
    ok = ok && write_file(fix + "bad_count", charset_file({s}));
  }
  {
    Set s = two_byte_set();
    s.number = 0;
    s.ranges[1].ext_max = 0x8250;  // runs into the next range
    ok = ok && write_file(fix + "bad_overlap", charset_file({s}));
  }
  {
    Set s = two_byte_set();
    s.number = 0;
    std::swap(s.ranges[1], s.ranges[2]);  // not in ascending external order
    ok = ok && write_file(fix + "bad_order", charset_file({s}));
  }
  {
    Set s = iso_set();
    s.ranges.push_back(plain(0x100, 0x110, 2, 1, 0));
    s.ranges.back().zss_min = 0x80;  // internal characters that the first range holds
    s.ranges.back().zss_max = 0x90;
    s.max_ext_bytes = 2;
    ok = ok && write_file(fix + "bad_internal", charset_file({s}));
  }
  {
    Set s = iso_set();
    s.description = std::string(1024, 'd');  // longer than the reader's buffer
    ok = ok && write_file(fix + "bad_string", charset_file({s}));
  }
  {
    Bytes b = charset_file({iso_set(), two_byte_set()});
    b.resize(b.size() - 30);  // cut inside the last range
    ok = ok && write_file(fix + "truncated", b);
  }
  {
    Bytes b = charset_file({iso_set()});
    b[836 + 2] = 0xFF;  // 65535 ranges claimed, one present
    b[836 + 3] = 0xFF;
    ok = ok && write_file(fix + "bad_rangecount", b);
  }
  if (!ok) {
    fprintf(stderr, "mkzss: cannot write the files below %s: %s\n", lib.c_str(), strerror(errno));
    return 1;
  }
  return 0;
}
