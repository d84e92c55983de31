// The LZW coder on streams over strings: exact bytes, the reset rule replayed
// from the code stream, the decoder's limits, errors, arguments and reports.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "compress.h"
#include "compress_support.h"
#include "log.h"
#include "lzw.h"
#include "resource.h"
#include "testsupport.h"
#include "user.h"

namespace {

using namespace compress_test;

struct Coder {
  lzw::Tables t;
  explicit Coder(bool debug = false) { lzw::alloc_tables(&t, debug); }
  ~Coder() { lzw::free_tables(&t); }

  int compress(const std::string& in, uint32_t flags, std::string* out, int32_t hsize = lzw::kHashSize) {
    Source src{in};
    Sink sink;
    STREAM* i = open_source(&src);
    STREAM* o = open_sink(&sink);
    int r = lzw::lzw_compress(i, o, flags, hsize, &t);
    sclose(i);
    if (sclose(o) != 0 && r == 0) r = -1;
    *out = sink.data;
    return r;
  }

  // Reads the header unless flags has CMP_NOHDR, then expands.
  int expand(const std::string& z, uint32_t flags, std::string* out) {
    Source src{z};
    Sink sink;
    STREAM* i = open_source(&src);
    STREAM* o = open_sink(&sink);
    int r = (flags & CMP_NOHDR) ? 0 : lzw::read_header(i, "in", &flags);
    if (r == 0) r = lzw::lzw_decompress(i, o, flags, &t);
    sclose(i);
    sclose(o);
    *out = sink.data;
    return r;
  }
};

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += char(b);
  return s;
}

std::string hex(const std::string& s) {
  std::string h;
  char b[4];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02X ", c);
    h += b;
  }
  return h;
}

// The written bytes of small inputs, built by hand: codes of 9 bits, least
// significant bit first; "aaa" is the codes 97 and 257.
TEST(CompressBytes, SmallInputsAndHeaders) {
  struct Case {
    const char* args;
    std::string in;
    std::string out;
  } cases[] = {
      {"-c", "", bytes({0x1F, 0x9D, 0x90})},
      {"-c", "a", bytes({0x1F, 0x9D, 0x90, 0x61, 0x00})},
      {"-c", "aaa", bytes({0x1F, 0x9D, 0x90, 0x61, 0x02, 0x02})},
      {"-b 12", "a", bytes({0x1F, 0x9D, 0x8C, 0x61, 0x00})},
      {"-b12", "aaa", bytes({0x1F, 0x9D, 0x8C, 0x61, 0x02, 0x02})},
      {"-C", "a", bytes({0x1F, 0x9D, 0x10, 0x61, 0x00})},
      {"-b20", "a", bytes({0x1F, 0x9D, 0x90, 0x61, 0x00})},
      {"-C -b9", "ab", bytes({0x1F, 0x9D, 0x09, 0x61, 0xC4, 0x00})},
      {"-n", "aaa", bytes({0x61, 0x02, 0x02})},
  };
  Coder c;
  for (const Case& k : cases) {
    std::vector<std::string> words = {"compress"};
    std::istringstream is(k.args);
    for (std::string w; is >> w;) words.push_back(w);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    std::vector<char*> files(argv.size() + 1);
    uint32_t flags, options;
    char msg[CMP_MESSAGE_SIZE];
    ASSERT_EQ(parse_compress_arguments(int(argv.size()), argv.data(), files.data(), &flags, &options, msg), 0);
    std::string out;
    c.compress(k.in, flags, &out);
    EXPECT_EQ(hex(out), hex(k.out)) << k.args << " '" << k.in << "'";
  }
}

// A reference writer built from the format alone: a dictionary of strings,
// then codes packed in groups of `width` bytes, the open group padded with
// zero bits when the width grows. Inputs here reach no check point.
std::string reference(const std::string& in, int maxbits, bool block) {
  std::map<std::string, int32_t> dict;
  for (int c = 0; c < 256; ++c) dict[std::string(1, char(c))] = c;
  const int32_t maxmax = int32_t(1) << maxbits;
  int32_t next = block ? 257 : 256;
  std::string out = bytes({0x1F, 0x9D, (block ? 0x80 : 0) | maxbits});
  int width = 9;
  int32_t largest = 511;
  std::vector<uint8_t> group;
  int used = 0;  // bits of the group
  auto flush = [&](size_t n) {
    out.append(reinterpret_cast<const char*>(group.data()), n);
    group.clear();
    used = 0;
  };
  auto put = [&](int32_t code) {
    group.resize(size_t(width), 0);
    for (int b = 0; b < width; ++b, ++used)
      if (code >> b & 1) group[size_t(used / 8)] |= uint8_t(1 << (used % 8));
    if (used == width * 8) flush(size_t(width));
    if (next > largest) {  // the next free code no longer fits the width
      if (used) flush(size_t(width));
      ++width;
      largest = width == maxbits ? maxmax : (int32_t(1) << width) - 1;
    }
  };
  std::string w;
  for (char ch : in) {
    std::string wc = w + ch;
    if (dict.count(wc)) {
      w = wc;
      continue;
    }
    put(dict[w]);
    if (next < maxmax) dict[wc] = next++;
    w = std::string(1, ch);
  }
  if (!w.empty()) put(dict[w]);
  if (used) flush(size_t((used + 7) / 8));
  return out;
}

TEST(CompressBytes, WidthChangesPadTheGroup) {
  Coder c;
  const std::string inputs[] = {text(9000, 5), binary(6000), random_bytes(3000, 9), std::string(5000, 'z')};
  for (const std::string& in : inputs)
    for (int bits : {9, 10, 12, 16})
      for (bool block : {true, false}) {
        std::string out;
        c.compress(in, uint32_t(bits) | (block ? CMP_BLOCK : 0), &out);
        EXPECT_EQ(out, reference(in, bits, block)) << in.size() << " bytes, " << bits << " bits, block " << block;
      }
}

// Without a header the same codes follow, as long as no check point is reached.
TEST(CompressBytes, NoHeaderIsTheSameCodes) {
  Coder c;
  std::string in = text(8000, 4), with, without;
  c.compress(in, 0x90, &with);
  c.compress(in, 0x90 | CMP_NOHDR, &without);
  EXPECT_EQ(without, with.substr(3));
  std::string back;
  EXPECT_EQ(c.expand(without, 0x90 | CMP_NOHDR, &back), 0);
  EXPECT_EQ(back, in);
}

// The hash size changes the speed, never the bytes; a small hash chosen for a
// short file grows when the input turns out longer.
TEST(CompressBytes, HashSizeNeverChangesTheBytes) {
  Coder c;
  for (const std::string& in : {text(120000, 6), binary(90000), random_bytes(70000, 7)}) {
    std::string want;
    c.compress(in, 0x90, &want);
    for (int32_t hs : {5003, 9001, 18013, 35023, 50021}) {
      std::string got;
      c.compress(in, 0x90, &got, hs);
      EXPECT_TRUE(got == want) << in.size() << " bytes with hash " << hs;
    }
  }
  EXPECT_EQ(lzw::hash_size_for(-1), 69001);
  EXPECT_EQ(lzw::hash_size_for(0), 5003);
  EXPECT_EQ(lzw::hash_size_for(4095), 5003);
  EXPECT_EQ(lzw::hash_size_for(4096), 9001);
  EXPECT_EQ(lzw::hash_size_for(32767), 35023);
  EXPECT_EQ(lzw::hash_size_for(46999), 50021);
  EXPECT_EQ(lzw::hash_size_for(47000), 69001);
}

struct Replay {
  int checks = 0;
  int resets = 0;
};

// Replays the reset rule from a block-mode stream: the output count is the
// header plus the whole groups written so far; once the table is full, the
// first code boundary whose input count reaches the check point is a check,
// the next one 10000 bytes further. There code 256 must follow exactly when
// the ratio did not rise; a reset starts the ratio again from 0.
// With counts, the compressor went on from them: its totals start there.
Replay replay(const std::string& z, const lzw::Counts& from = {}) {
  Replay rp;
  CodeList cl = read_codes(z);
  EXPECT_TRUE(cl.ok);
  const int32_t maxmax = int32_t(1) << cl.maxbits;
  int64_t bytes_out = from.out + 3;
  int in_group = 0;
  int width = 9;
  int32_t largest = 511;
  int32_t next = 257;
  bool fresh = true;
  int64_t ratio = 0;
  int64_t checkpoint = from.in + 10000;
  const std::vector<Code>& codes = cl.codes;
  for (size_t k = 0; k < codes.size(); ++k) {
    const Code& c = codes[k];
    EXPECT_EQ(c.width, width) << "code " << k;
    if (++in_group == 8) {
      bytes_out += width;
      in_group = 0;
    }
    if (c.code == 256) {
      if (in_group) bytes_out += width;
      in_group = 0;
      width = 9;
      largest = 511;
      next = 257;
      fresh = true;
      continue;
    }
    if (fresh)
      fresh = false;
    else if (next < maxmax)
      ++next;
    if (next > largest) {
      if (in_group) bytes_out += width;
      in_group = 0;
      ++width;
      largest = width == cl.maxbits ? maxmax : (int32_t(1) << width) - 1;
    }
    if (k + 1 == codes.size()) break;
    const bool clear_follows = codes[k + 1].code == 256;
    const int64_t in = from.in + c.in_count + 1;  // the byte that ended this code has been read
    if (next >= maxmax && in >= checkpoint) {
      checkpoint = in + 10000;
      ++rp.checks;
      int64_t rat = in < (int64_t(1) << 23) ? (in << 8) / bytes_out
                                             : ((bytes_out >> 8) ? in / (bytes_out >> 8) : INT32_MAX);
      const bool reset = rat <= ratio;
      EXPECT_EQ(clear_follows, reset) << "check at input " << in << ", ratio " << rat << " after " << ratio;
      if (reset) ++rp.resets;
      ratio = reset ? 0 : rat;
    } else {
      EXPECT_FALSE(clear_follows) << "code 256 at input " << in << " outside a check";
    }
  }
  return rp;
}

TEST(CompressResetRule, CodeStreamShowsEachCheck) {
  Coder c;
  struct Case {
    std::string in;
    uint32_t flags;
  } cases[] = {{changing_text(1200000), 0x90}, {text(400000, 8), 0x8C}, {changing_text(600000), 0x8A}};
  for (const Case& k : cases) {
    std::string z;
    ASSERT_EQ(c.compress(k.in, k.flags, &z), 0);
    Replay rp = replay(z);
    EXPECT_GE(rp.resets, 1) << k.in.size() << " bytes, flags " << k.flags;
    EXPECT_GT(rp.checks, rp.resets);
    std::string back;
    EXPECT_EQ(c.expand(z, 0, &back), 0);
    EXPECT_TRUE(back == k.in);
  }
}

// A 9-bit table that is full continues with 10-bit codes (the width grows
// once code 511 is taken), and a reset returns to 9 bits.
TEST(CompressResetRule, NineBitsGrowToTenWhenFull) {
  Coder c;
  std::string in = text(60000, 3), z, back;
  ASSERT_EQ(c.compress(in, 0x89, &z), 0);
  CodeList cl = read_codes(z);
  ASSERT_TRUE(cl.ok);
  int widest = 0;
  for (const Code& k : cl.codes) {
    widest = std::max(widest, k.width);
    EXPECT_LE(k.code, 511);
  }
  EXPECT_EQ(widest, 10);
  EXPECT_EQ(c.expand(z, 0, &back), 0);
  EXPECT_TRUE(back == in);
}

// 9-bit codes packed by hand; in block mode 256 ends a group (padded to 9 bytes).
std::string pack9(std::initializer_list<int32_t> codes, bool header = true, bool block = true) {
  std::string out = header ? bytes({0x1F, 0x9D, 0x90}) : "";
  std::vector<uint8_t> g(9, 0);
  int used = 0;
  auto flush = [&](size_t n) {
    out.append(reinterpret_cast<char*>(g.data()), n);
    g.assign(9, 0);
    used = 0;
  };
  for (int32_t code : codes) {
    for (int b = 0; b < 9; ++b, ++used)
      if (code >> b & 1) g[size_t(used / 8)] |= uint8_t(1 << (used % 8));
    if (used == 72 || (block && code == 256)) flush(9);
  }
  if (used) flush(size_t((used + 7) / 8));
  return out;
}

TEST(CompressDecoder, LimitsOfTheCodeStream) {
  struct Case {
    const char* what;
    std::string z;
    int result;
    std::string out;
  } cases[] = {
      {"first code above 255", pack9({300}), 14, ""},
      {"first code 256", pack9({256, 97}), 14, ""},
      {"code after a reset above 255", pack9({97, 98, 256, 258}), 14, "ab"},
      {"code above the next free code", pack9({97, 259}), 14, "a"},
      {"the code being defined", pack9({97, 257, 258}), 0, "aaaaaa"},
      {"reset then text", pack9({97, 98, 256, 99, 100, 257}), 0, "abcdcd"},
      {"header only", pack9({}), 0, ""},
      {"a byte inside a code", pack9({}) + bytes({0x61}), 0, ""},
      {"data ending inside a group", pack9({97, 98}), 0, "ab"},
      {"a last byte shorter than a code", pack9({97, 98, 257, 99, 100, 101, 102}).substr(0, 7), 0, "abab"},
  };
  Coder c;
  for (const Case& k : cases) {
    std::string out;
    EXPECT_EQ(c.expand(k.z, 0, &out), k.result) << k.what;
    EXPECT_EQ(out, k.out) << k.what;
  }
  // Without block mode 256 is a string like any other.
  std::string out;
  EXPECT_EQ(c.expand(pack9({97, 98, 256}, false, false), 0x10 | CMP_NOHDR, &out), 0);
  EXPECT_EQ(out, "abab");
}

TEST(CompressDecoder, HeaderChecks) {
  log_set_dest(2);
  struct Case {
    std::string z;
    int result;
    const char* message;
  } cases[] = {
      {bytes({0x1F, 0x9D}), 8, "in: not in compressed format"},
      {bytes({0x1F}), 8, "in: not in compressed format"},
      {"", 8, "in: not in compressed format"},
      {bytes({0x1F, 0x8B, 0x08, 0x00}), 8, "in: not in compressed format"},
      {bytes({0x1F, 0x9D, 0x88}), 8, "in: not in compressed format"},
      {bytes({0x1F, 0x9D, 0x91}), 9, "in: compressed with 17 bits, can only handle 16 bits"},
      {bytes({0x1F, 0x9D, 0x9F}), 9, "in: compressed with 31 bits, can only handle 16 bits"},
  };
  Coder c;
  for (const Case& k : cases) {
    std::string out;
    int r = 0;
    std::string err = testsupport::stderr_of([&] { r = c.expand(k.z, 0x90, &out); });
    EXPECT_EQ(r, k.result) << hex(k.z);
    EXPECT_NE(err.find(k.message), std::string::npos) << err;
  }
  // A header gives block mode and width; a 12-bit file reads with the default flags.
  std::string z, back, in = text(50000, 9);
  c.compress(in, 0x0C, &z);
  EXPECT_EQ(c.expand(z, 0x90, &back), 0);
  EXPECT_TRUE(back == in);
}

// The stream's error flag, not its end: both coders give 8.
TEST(CompressErrors, ReadErrors) {
  Coder c;
  std::string in = text(100000, 10), z;
  c.compress(in, 0x90, &z);
  for (bool expanding : {false, true}) {
    Source src{expanding ? z : in};
    src.fail_at = 20000;
    Sink sink;
    STREAM* i = open_source(&src);
    STREAM* o = open_sink(&sink);
    uint32_t flags = 0x90;
    int r = expanding ? lzw::read_header(i, "in", &flags) : 0;
    ASSERT_EQ(r, 0);
    r = expanding ? lzw::lzw_decompress(i, o, flags, &c.t) : lzw::lzw_compress(i, o, flags, 69001, &c.t);
    EXPECT_EQ(r, 8) << expanding;
    EXPECT_EQ(errno, EIO);
    sclose(i);
    sclose(o);
  }
}

TEST(CompressErrors, WriteErrors) {
  log_set_dest(2);
  Coder c;
  std::string in = text(100000, 12), z;
  c.compress(in, 0x90, &z);
  for (bool expanding : {false, true}) {
    Source src{expanding ? z : in};
    Sink sink;
    sink.limit = 8192;
    STREAM* i = open_source(&src);
    STREAM* o = open_sink(&sink);
    uint32_t flags = 0x90;
    if (expanding) {
      ASSERT_EQ(lzw::read_header(i, "in", &flags), 0);
    }
    int r = 0;
    std::string err = testsupport::stderr_of([&] {
      r = expanding ? lzw::lzw_decompress(i, o, flags, &c.t) : lzw::lzw_compress(i, o, flags, 69001, &c.t);
    });
    EXPECT_EQ(r, 7) << expanding;
    EXPECT_NE(err.find("An error occured when writing to output stream"), std::string::npos) << err;
    sclose(i);
    sclose(o);
  }
}

TEST(CompressReport, Ratios) {
  struct Case {
    int64_t num, den;
    const char* text;
  } cases[] = {{1, 2, "50.00%"},    {-1, 3, "-33.33%"}, {0, 0, "0.00%"},       {5, 1, "500.00%"},
               {1, 10000, "0.01%"}, {-1, 100, "-1.00%"}, {-7, 10000, "-0.07%"}, {2, 3, "66.66%"}};
  for (const Case& k : cases) {
    std::string s = testsupport::stderr_of([&] { lzw::print_ratio(stderr, k.num, k.den); });
    EXPECT_EQ(s, k.text) << k.num << "/" << k.den;
  }
}

TEST(CompressReport, VerboseAndDebugOutput) {
  std::string out;
  {
    Coder c;
    std::string err = testsupport::stderr_of([&] { c.compress("aaa", 0x90 | CMP_VERBOSE, &out); });
    EXPECT_EQ(err, "Compression: -100.00%");  // 3 bytes in, 6 out
    err = testsupport::stderr_of([&] { c.compress("aaa", 0x90 | CMP_VERBOSE | CMP_STDOUT, &out); });
    EXPECT_EQ(err, "");
  }
  Coder d(true);
  std::string err = testsupport::stderr_of([&] { d.compress("abababab", 0x990, &out); });
  EXPECT_EQ(err,
            "   97    98   257   259    98 8 chars in, 5 codes (9 bytes) out, compression factor: 88.88%"
            "\tCompression as in compact: -12.50%\tLargest code (of last block) was 260 (9 bits)\n"
            "  257: \"ab\"\n  258: \"ba\"\n  259: \"aba\"\n  260: \"abab\"\n");
  Source src{out};
  src.pos = 3;
  STREAM* i = open_source(&src);
  err = testsupport::stderr_of([&] { EXPECT_EQ(lzw::print_codes(i, 0x990, &d.t), 0); });
  sclose(i);
  EXPECT_EQ(err,
            "   97    98   257   259    98 \n"
            "  257:    97 b \"ab\"\n  258:    98 a \"ba\"\n  259:   257 a \"aba\"\n  260:   259 b \"abab\"\n");
  // Escapes in the strings, and the change of width.
  std::string in = "\\\n";
  for (int i = 0; i < 300; ++i) in += char(i % 256);
  err = testsupport::stderr_of([&] { d.compress(in, 0x990, &out); });
  EXPECT_NE(err.find("  257: \"\\\\\\n\"\n"), std::string::npos);
  EXPECT_NE(err.find("\nChange to 10 bits\n"), std::string::npos);
}

TEST(CompressArguments, Cases) {
  struct Case {
    std::vector<const char*> args;
    int result;
    uint32_t flags;
    uint32_t options;
    std::vector<std::string> files;
    const char* message;
  } cases[] = {
      {{}, 0, 0x90, 0, {}, ""},
      {{"-b", "12", "a"}, 0, 0x8C, 0, {"a"}, ""},
      {{"-b12", "a"}, 0, 0x8C, 0, {"a"}, ""},
      {{"a", "-b"}, 1, 0x90, 0, {"a"}, "Missing maxbits\n"},
      {{"-b", "20"}, 0, 0x90, 0, {}, ""},
      {{"-b3"}, 0, 0x89, 0, {}, ""},
      {{"-b", "-c"}, 0, 0x89, 0, {}, ""},
      {{"-x", "a"}, 1, 0x90, 0, {}, "Unknown flag: 'x'; "},
      {{"-cx"}, 1, 0x490, 0, {}, "Unknown flag: 'x'; "},
      {{"-V", "-x", "a"}, 0, 0x90, 2, {}, ""},
      {{"a", "-v", "b"}, 0, 0x90, 2, {"a"}, ""},
      {{"-h", "a"}, 0, 0x90, 4, {}, ""},
      {{"-dcfn", "a", "b"}, 0, 0x6D0, 1, {"a", "b"}, ""},
      {{"-C", "-F"}, 0, 0x50, 0, {}, ""},
      {{"-D"}, 0, 0x990, 0, {}, ""},
      {{"-u", "-q"}, 0, 0x90, 0, {}, ""},
      {{"-qu"}, 0, 0x190, 0, {}, ""},
      {{"-b9c", "x"}, 0, 0x89, 0, {"x"}, ""},
      {{"-", "a"}, 0, 0x90, 0, {"a"}, ""},
  };
  for (const Case& k : cases) {
    std::vector<char*> argv = {const_cast<char*>("compress")};
    for (const char* a : k.args) argv.push_back(const_cast<char*>(a));
    std::vector<char*> files(argv.size() + 1, reinterpret_cast<char*>(1));
    uint32_t flags = 0, options = 0;
    char msg[CMP_MESSAGE_SIZE];
    std::string where = k.args.empty() ? "(none)" : k.args[0];
    EXPECT_EQ(parse_compress_arguments(int(argv.size()), argv.data(), files.data(), &flags, &options, msg),
              k.result)
        << where;
    EXPECT_EQ(flags, k.flags) << where;
    EXPECT_EQ(options, k.options) << where;
    EXPECT_STREQ(msg, k.message) << where;
    size_t n = 0;
    while (files[n]) ++n;
    ASSERT_EQ(n, k.files.size()) << where;
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(files[i], k.files[i]) << where;
  }
}

// The resource of the user environment reaches the module's buffer size.
TEST(CompressResource, BufferSizeFromTheUserEnvironment) {
  setenv("TSE", testsupport::test_install().c_str(), 1);
  setenv("TSE_USER", "alice", 1);
  unsetenv("USER_MEANS_OSUSER");
  log_set_progname("/usr/bin/lanmor", 2);
  ASSERT_EQ(init_user(), 0);
  EXPECT_EQ(compress_iobuf_size, 0);
  ASSERT_EQ(al_setres_by_name("compress_iobuf_size", "1234", 0), 0);
  EXPECT_EQ(compress_iobuf_size, 1234);

  TempDir dir;
  std::string a = dir / "a";
  write_file(a, text(50000));
  STREAM* s = nullptr;
  int64_t size = 0;
  ASSERT_EQ(lzw::open_file(a.c_str(), true, &s, &size), 0);
  EXPECT_EQ(s->bufsize, 1234);
  EXPECT_EQ(size, 50000);
  sclose(s);
  compress_iobuf_size = 0;
  ASSERT_EQ(lzw::open_file(a.c_str(), true, &s, &size), 0);
  EXPECT_EQ(s->bufsize, 32768);
  sclose(s);
  write_file(a, "abc");
  ASSERT_EQ(lzw::open_file(a.c_str(), true, &s, &size), 0);
  EXPECT_EQ(s->bufsize, 3);
  sclose(s);
}

TEST(CompressFiles, SuffixChecksOfOpen) {
  log_set_dest(2);
  STREAM* s = nullptr;
  int64_t size = 0;
  std::string err = testsupport::stderr_of([&] { EXPECT_EQ(lzw::open_file("x.Z", true, &s, &size), 3); });
  EXPECT_NE(err.find("x.Z already has .Z suffix -- no change"), std::string::npos) << err;
  err = testsupport::stderr_of([&] { EXPECT_EQ(lzw::open_file("x.Zip", false, &s, &size), 4); });
  EXPECT_NE(err.find("x.Zip has no .Z suffix -- no decompress"), std::string::npos) << err;
  err = testsupport::stderr_of([&] { EXPECT_EQ(lzw::open_file("/nonexistent/x", true, &s, &size), 5); });
  EXPECT_NE(err.find("Could not open /nonexistent/x"), std::string::npos) << err;
  EXPECT_EQ(s, nullptr);
}

int confirm_answer = 'n';
std::string confirmed;
std::string ofile_while_asked;
int confirm_fn(const char* name) {
  confirmed = name;
  const char* o = get_ofile();
  ofile_while_asked = o ? o : "(null)";
  return confirm_answer;
}

TEST(CompressFiles, ConfirmAndOutputName) {
  TempDir dir;
  std::string a = dir / "a", in = text(20000);
  write_file(a, in);
  std::vector<char*> files = {a.data(), nullptr};
  for (int answer : {int('n'), int('x'), 0}) {
    confirm_answer = answer;
    EXPECT_EQ(process_compress_filelist(files.data(), 0x90, 0, confirm_fn), 10);
    EXPECT_EQ(confirmed, a + ".Z");
    EXPECT_EQ(ofile_while_asked, a + ".Z");  // named before it is asked for
    EXPECT_TRUE(exists(a));
    EXPECT_FALSE(exists(a + ".Z"));
  }
  confirm_answer = 'Y';
  EXPECT_EQ(process_compress_filelist(files.data(), 0x90, 0, confirm_fn), 0);
  EXPECT_FALSE(exists(a));
  EXPECT_STREQ(get_ofile(), (a + ".Z").c_str());
  confirm_answer = 'y';
  EXPECT_EQ(process_compress_filelist(files.data(), 0x90, CMP_OPT_DECOMPRESS, confirm_fn), 0);
  EXPECT_EQ(confirmed, a);
  EXPECT_EQ(ofile_while_asked, a);
  EXPECT_EQ(read_file(a), in);
  // Standard output is no output file.
  EXPECT_EQ(process_compress_filelist(files.data(), 0x90 | CMP_STDOUT, 0, nullptr), 0);
  EXPECT_EQ(get_ofile(), nullptr);
  // After a run that saved nothing, the output's name; after one whose output
  // name is a symbolic link, the file that now holds the output.
  std::string b = dir / "b";
  write_file(b, random_bytes(3000));
  write_file(dir / "t.Z", "old");
  ASSERT_EQ(symlink("t.Z", (b + ".Z").c_str()), 0);
  std::vector<char*> bfiles = {b.data(), nullptr};
  EXPECT_EQ(process_compress_filelist(bfiles.data(), 0x90, 0, nullptr), 2);
  EXPECT_STREQ(get_ofile(), (b + ".Z").c_str());
  EXPECT_EQ(read_file(dir / "t.Z"), "old");
  EXPECT_EQ(process_compress_filelist(bfiles.data(), 0x90 | CMP_FORCE, 0, nullptr), 0);
  char* real = realpath((dir / "t.Z").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_STREQ(get_ofile(), real);
  free(real);
  EXPECT_NE(read_file(dir / "t.Z"), "old");
}

// A run whose input has gone by the time its output opens (another run on the
// same file has replaced it with its output) leaves that output alone: 7, the
// output whole.
std::string finished_output;
int finish_other_run(const char* output) {
  std::string in = output;
  in.resize(in.size() - 2);
  write_file(output, finished_output);
  unlink(in.c_str());
  return 'y';
}

TEST(CompressFiles, AnInputReplacedByAnotherRunLeavesItsOutput) {
  TempDir dir;
  std::string a = dir / "a";
  write_file(a, text(20000));
  finished_output = "the other run's whole output";
  std::vector<char*> files = {a.data(), nullptr};
  log_set_dest(2);
  int r = -1;
  std::string err = testsupport::stderr_of([&] { r = process_compress_filelist(files.data(), 0x90, 0, finish_other_run); });
  EXPECT_EQ(r, 7);
  EXPECT_NE(err.find("Could not open " + a + ".Z. Skipping file"), std::string::npos) << err;
  ASSERT_TRUE(exists(a + ".Z"));
  EXPECT_EQ(read_file(a + ".Z"), finished_output);
}

// Input, code and output counts are 64 bits: compressing on from counts near
// and past 2 GiB and 4 GiB gives totals that are the start plus what this input
// added, the ratio checks of block mode replayed on the totals, the report on
// the totals, and the result 2 exactly when more bytes were written in all than
// read.
TEST(CompressCounters, TotalsBeyondTwoGiB) {
  constexpr int64_t k2G = int64_t(1) << 31, k4G = int64_t(1) << 32;
  struct Case {
    const char* what;
    uint32_t flags;
    lzw::Counts from;
    std::string in;
    int result;
  } cases[] = {
      {"from zero", 0x190, {}, changing_text(600000), 0},
      {"input passes 2 GiB", 0x18C, {k2G - 200000, 7, int64_t(1) << 24}, changing_text(600000), 0},
      {"codes and output pass 2 GiB", 0x18A, {k4G * 2, k2G - 5, k2G - 8}, changing_text(600000), 0},
      {"input passes 4 GiB, output past it", 0x110, {k4G - 100000, k2G - 5, k4G + 1000000}, text(300000, 4), 2},
      {"output passes the input", 0x110, {k4G, 0, k4G - 1000}, random_bytes(200000, 6), 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Coder c;
    Source src{k.in};
    Sink sink;
    STREAM* i = open_source(&src);
    STREAM* o = open_sink(&sink);
    lzw::Counts counts = k.from;
    int r = -1;
    const std::string err =
        testsupport::stderr_of([&] { r = lzw::lzw_compress(i, o, k.flags, lzw::kHashSize, &c.t, &counts); });
    sclose(i);
    ASSERT_EQ(sclose(o), 0);
    const CodeList cl = read_codes(sink.data);
    ASSERT_TRUE(cl.ok);
    const int64_t in = k.from.in + int64_t(k.in.size()), out = k.from.out + int64_t(sink.data.size());
    EXPECT_EQ(counts.in, in);
    EXPECT_EQ(counts.out, out);
    int64_t codes = 0;  // a reset is no code of the data
    for (const Code& x : cl.codes) codes += !(cl.block && x.code == 256);
    EXPECT_EQ(counts.codes, k.from.codes + codes);
    EXPECT_EQ(r, k.result);
    EXPECT_EQ(r, out > in ? 2 : 0);
    const std::string want = testsupport::stderr_of([&] {
      fputs("Compression: ", stderr);
      lzw::print_ratio(stderr, in - out, in);
    });
    EXPECT_EQ(err, want);
    std::string expanded;
    EXPECT_EQ(c.expand(sink.data, k.flags, &expanded), 0);
    EXPECT_EQ(expanded, k.in);
    if (k.flags & CMP_BLOCK) {
      // The checks fall where the totals put them.
      EXPECT_GT(replay(sink.data, k.from).checks, 0);
    } else {
      // Without block mode the counts decide nothing: the codes are those of a fresh start.
      std::string fresh;
      const int fr = c.compress(k.in, k.flags & ~uint32_t(CMP_VERBOSE), &fresh);
      EXPECT_EQ(fr, fresh.size() > k.in.size() ? 2 : 0);
      EXPECT_EQ(sink.data, fresh);
    }
  }
}

}  // namespace
