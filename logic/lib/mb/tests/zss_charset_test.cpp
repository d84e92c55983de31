// Character-set file, range lookups and arithmetic, allocation hooks and Windows
// character sets, on the sets that tools/mkzss writes into the test installation.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "mal.h"
#include "zss.h"
#include "testsupport.h"
#include "zss_testing.h"

using namespace zss_testing;

namespace {

class Charsets : public ::testing::Test {
 protected:
  void SetUp() override {
    reports.clear();
    zss_set_error_handler(record);
  }
  Installation inst_;
};

zss_range range(uint8_t in_op, uint32_t in_operand, uint8_t out_op, uint32_t out_operand, uint32_t base) {
  zss_range r{};
  r.in_op = in_op;
  r.in_operand = in_operand;
  r.out_op = out_op;
  r.out_operand = out_operand;
  r.base = base;
  return r;
}

}  // namespace

TEST_F(Charsets, ReadsTheInstallationFile) {
  ASSERT_EQ(ZSSread_compiled_data("lib/zss_c6.2", 0, 0), 0);
  EXPECT_TRUE(reports.empty());
  ASSERT_EQ(ZSSget_nsets(), 3);
  struct Want {
    const char* name;
    const char* description;
    int wincharset, nranges, max_bytes;
  } want[] = {
      {"ISO88591", "ISO 8859-1 CodePage 1252", 0, 1, 1},
      {"CP932", "two-byte test set", 128, 3, 2},
      {"CP1255", "right-to-left test set", 177, 3, 1},
  };
  for (int i = 0; i < 3; ++i) {
    const zss_charset* cs = ZSSget_setinfo(i);
    ASSERT_NE(cs, nullptr) << i;
    EXPECT_EQ(cs->number, i);
    EXPECT_STREQ(cs->name, want[i].name);
    EXPECT_STREQ(cs->description, want[i].description);
    EXPECT_EQ(cs->wincharset, want[i].wincharset) << i;
    EXPECT_EQ(cs->nranges, want[i].nranges) << i;
    EXPECT_EQ(cs->max_ext_bytes, want[i].max_bytes) << i;
    EXPECT_EQ(cs->flags, 0);
    EXPECT_EQ(zss_find_set(want[i].name), i);
  }
  EXPECT_EQ(ZSSget_setinfo(3), nullptr);
  EXPECT_EQ(ZSSget_setinfo(-1), nullptr);
  EXPECT_EQ(zss_find_set("NOSUCH"), -1);

  // The two-byte ranges of set 1, as the builder wrote them.
  const zss_range& r = ZSSget_setinfo(1)->ranges[1];
  EXPECT_EQ(r.ext_min, 0x8140u);
  EXPECT_EQ(r.ext_max, 0x81FCu);
  EXPECT_EQ(r.zss_min, 0x9B010140u);
  EXPECT_EQ(r.zss_max, 0x9B0101FCu);
  EXPECT_EQ(r.intr_min, 0x0140u);
  EXPECT_EQ(r.ext_bytes, 2);
  EXPECT_EQ(r.font, 2);
  EXPECT_EQ(r.base, 0x9B010000u);
  EXPECT_EQ(r.in_op, 1);
  EXPECT_EQ(r.out_op, 2);
  EXPECT_EQ(r.in_operand, 0x8000u);
  EXPECT_EQ(r.in_expr, nullptr);
  EXPECT_EQ(r.out_expr, nullptr);

  // Both indexes are sorted.
  const zss_charset* rtl = ZSSget_setinfo(2);
  EXPECT_EQ(rtl->by_zss[0]->zss_min, 1u);
  EXPECT_EQ(rtl->by_zss[1]->zss_min, 0xF7u);
  EXPECT_EQ(rtl->by_zss[2]->zss_min, 0x9B3021E0u);
  EXPECT_EQ(rtl->by_font[2]->font, 2);
}

TEST(ZssRanges, Arithmetic) {
  struct Case {
    zss_range r;
    uint32_t ext;
    zsswc internal;
  } cases[] = {
      {range(1, 0x20, 2, 0x20, 0x9B010100), 0x41, 0x9B010121},  // subtract in, add out
      {range(2, 0x20, 1, 0x20, 0x9B010100), 0x41, 0x9B010161},
      {range(3, 0x0F, 4, 0x40, 0), 0x4A, 0x0A},
      {range(0, 0x99, 0, 0x99, 0x100), 0x41, 0x141},  // no operation
      {range(7, 0x99, 9, 0x99, 0x100), 0x41, 0x141},  // any other value: none
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calc_in(c.ext, &c.r), c.internal);
    EXPECT_EQ(calc_ext_intrinsic(c.ext, &c.r), c.internal - c.r.base);
    EXPECT_EQ(calc_zss_intrinsic(c.internal, &c.r), c.internal - c.r.base);
    EXPECT_EQ(calc_zss_from_intrinsic(c.internal - c.r.base, &c.r), c.internal);
  }
  EXPECT_EQ(calc_out(0x9B010121, &cases[0].r), 0x41u);
  EXPECT_EQ(calc_out(0x9B010161, &cases[1].r), 0x41u);
  EXPECT_EQ(calc_out(0x0A, &cases[2].r), 0x4Au);
  EXPECT_EQ(calc_out(0x141, &cases[3].r), 0x41u);
}

TEST_F(Charsets, Lookups) {
  ASSERT_EQ(ZSSread_compiled_data("lib/zss_c6.2", 0, 0), 0);
  curset = ZSSget_setinfo(1);
  EXPECT_EQ(zss_find_in_range(0x41), &curset->ranges[0]);
  EXPECT_EQ(zss_find_in_range(0x8240), &curset->ranges[2]);
  EXPECT_EQ(zss_find_in_range(0x81), nullptr);   // a lead byte alone
  EXPECT_EQ(zss_find_in_range(0x81FD), nullptr); // between two ranges
  EXPECT_EQ(zss_find_in_range_id(2, 0xE5)->base, 0x9B302100u);
  EXPECT_EQ(zss_find_in_range_id(3, 0x41), nullptr);
  EXPECT_EQ(zss_find_out_range(0x9B010150), &curset->ranges[1]);
  EXPECT_EQ(zss_find_out_range(0x9B3021E0), nullptr);
  EXPECT_EQ(zss_find_out_range_id(2, 0x9B3021E0), &ZSSget_setinfo(2)->ranges[1]);
  EXPECT_EQ(zss_find_out_range_id(-1, 0x41), nullptr);
  EXPECT_EQ(zss_find_i_range(0x0150, 2), &curset->ranges[1]);
  EXPECT_EQ(zss_find_i_range(0x0150, 1), nullptr);
  EXPECT_EQ(zss_find_i_range(0x41, 1), &curset->ranges[0]);

  zss_charset* set = nullptr;
  zss_range* r = nullptr;
  EXPECT_EQ(zss_find_zss(0x9B3021E5, &set, &r), 2);  // in another set than the current one
  EXPECT_EQ(set, ZSSget_setinfo(2));
  EXPECT_EQ(r, &set->ranges[1]);
  EXPECT_EQ(zss_find_zss(0x9B010150, &set, &r), 1);
  EXPECT_EQ(zss_find_zss(0xE9, &set, &r), 0);  // only the ISO set holds it
  EXPECT_EQ(zss_find_zss(0x9B7F7F7F, &set, &r), -1);
  EXPECT_EQ(set, nullptr);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(ZSSget_charinfo(0x9B3021E5), 2);
}

TEST_F(Charsets, RefusedFiles) {
  ASSERT_EQ(ZSSread_compiled_data("lib/zss_c6.2", 0, 0), 0);
  const zss_settable* good = zss.sets;
  struct Case {
    const char* fixture;
    std::vector<std::string> messages;
  } cases[] = {
      {"version11", {"(Unknown locale) *** Error in ZSSread_compiled_data:\nBad header\n"}},
      {"bad_setno", {"(Unknown locale) *** Error in ZSSread_compiled_data:\nCan't open or read lib/zss_fixtures/bad_setno\n"}},
      {"bad_count", {"(Unknown locale) *** Error in ZSSread_compiled_data:\nCan't open or read lib/zss_fixtures/bad_count\n"}},
      {"bad_overlap",
       {"(Unknown locale) *** Error in ZSSread_compiled_data:\nCan't open or read lib/zss_fixtures/bad_overlap\n"}},
      {"bad_order", {"(Unknown locale) *** Error in ZSSread_compiled_data:\nCan't open or read lib/zss_fixtures/bad_order\n"}},
      {"bad_internal",
       {"(Unknown locale) *** Error in ZSSread_compiled_data:\nCan't open or read lib/zss_fixtures/bad_internal\n"}},
      {"bad_string",
       {"(Unknown locale) *** Error in ZSSread_compiled_data:\nCan't open or read lib/zss_fixtures/bad_string\n"}},
      {"truncated", {}},  // a read error: no message, the caller reports
      {"bad_rangecount", {}},
      {"missing", {}},
  };
  for (const Case& c : cases) {
    reports.clear();
    EXPECT_EQ(ZSSread_compiled_data((std::string("lib/zss_fixtures/") + c.fixture).c_str(), 0, 0), -1) << c.fixture;
    EXPECT_EQ(messages(), c.messages) << c.fixture;
    EXPECT_EQ(zss.sets, good) << c.fixture;
    for (const auto& r : reports) EXPECT_EQ(r.first, 2);
  }
  EXPECT_EQ(zss_errno, 24);
}

TEST_F(Charsets, WrongVersionFailsTheStartUp) {
  inst_.use_charsets("version11");
  ZSSset_default_locale();
  EXPECT_EQ(ZSSsetlocale("ISO-8859-1", record), -1);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].first, 2);
  EXPECT_EQ(reports[0].second, "(ISO-8859-1) *** Error in ZSSread_compiled_data:\nBad header\n");
  EXPECT_EQ(reports[1].first, 1);
  EXPECT_EQ(reports[1].second, "(ISO-8859-1) *** Error in ZSSsetlocale:\nCan't open or read lib/zss_c6.2\n");
  // The built-in default is current again, so text still converts.
  EXPECT_STREQ(locale.name, "ISO-8859-1");
  EXPECT_EQ(is_iso88591, 1);
  ASSERT_NE(curset, nullptr);
  EXPECT_STREQ(curset->description, "default charset");
}

// Ranges whose codes convert through expressions of the expression engine.
TEST_F(Charsets, ExpressionRanges) {
  ASSERT_EQ(ZSSread_compiled_data("lib/zss_fixtures/expr", 0, 0), 0);
  EXPECT_TRUE(reports.empty());
  const zss_range& r = ZSSget_setinfo(1)->ranges[1];
  EXPECT_EQ(r.in_op, 5);
  EXPECT_STREQ(r.in_expr, "$$ + 256");
  EXPECT_STREQ(r.out_expr, "$$ - 256");
  EXPECT_EQ(calc_in(0x80, &r), 0x9B050180u);
  EXPECT_EQ(calc_in(0xFF, &r), 0x9B0501FFu);
  EXPECT_EQ(calc_ext_intrinsic(0x80, &r), 0x180u);
  EXPECT_EQ(calc_out(0x9B0501A0, &r), 0xA0u);

  // Text through the set of a locale.
  inst_.use_charsets("expr");
  inst_.write("lib/zss_locale6.2", "ex: EXPR, C\n");
  inst_.write("lib/locale/ex", "iso8859-1 1\n");
  ZSSset_default_locale();
  ASSERT_EQ(ZSSsetlocale("ex", record), 0);
  reports.clear();
  unsigned char internal[16];
  EXPECT_EQ(ZSSextmbs_n2zssmbs_n(internal, "a\x80\xFF", 99, sizeof internal, 0), 9);
  EXPECT_EQ(bytes(internal, 10), (Bytes{'a', 0x9B, 0x05, 0x01, 0x80, 0x9B, 0x05, 0x01, 0xFF, 0}));
  char external[16];
  EXPECT_EQ(ZSSzssmbs2extmbs_sized(external, internal, sizeof external), 3);
  EXPECT_STREQ(external, "a\x80\xFF");
  EXPECT_TRUE(reports.empty());
}

// A range whose expression the engine reports as faulty (here a pattern
// with a back reference to no group) cannot convert: the file is refused.
TEST_F(Charsets, RangeExpressionWithAnErrorRefusesTheFile) {
  Bytes file = file_bytes(inst_.path("lib/zss_fixtures/expr"));
  const std::string good = "$$ + 256", bad = "$$in\"\\1\"";  // as long as the text it replaces
  auto at = std::search(file.begin(), file.end(), good.begin(), good.end());
  ASSERT_NE(at, file.end());
  std::copy(bad.begin(), bad.end(), at);
  testsupport::write_file(inst_.path("lib/zss_fixtures/expr_error"), std::string(file.begin(), file.end()));
  std::string err = testsupport::stderr_of([] {
    EXPECT_EQ(ZSSread_compiled_data("lib/zss_fixtures/expr_error", 0, 0), -1);
  });
  EXPECT_EQ(err, "Regular expression error nr 25 (\\<nr> not found) in '\\1'\n\n");
  EXPECT_EQ(messages(), (std::vector<std::string>{"(Unknown locale) *** Error in ZSSread_compiled_data:\nCan't open "
                                                  "or read lib/zss_fixtures/expr_error\n"}));
  EXPECT_EQ(ZSSread_compiled_data("lib/zss_fixtures/expr", 0, 0), 0);
}

// A range expression that compiles but cannot be evaluated (the grammar finds
// its syntax error, or its types do not fit, only when it runs) would turn
// every code of its range into the same character: the file is refused when it
// is read, with the engine's message.
TEST_F(Charsets, RangeExpressionThatCannotBeEvaluatedRefusesTheFile) {
  struct Case {
    std::string text;  // as long as "$$ + 256", which it replaces
    const char* message;
  } cases[] = {
      {"$$ + 25)", "Syntax error in expression: value 0 assumed\n"},
      {"$$ + \"a\"", "Incompatible types in expression with operator '+'\n"},
      {"($$ + 25", "Syntax error in expression: value 0 assumed\n"},
  };
  const Bytes original = file_bytes(inst_.path("lib/zss_fixtures/expr"));
  for (const Case& c : cases) {
    for (const std::string good : {"$$ + 256", "$$ - 256"}) {
      Bytes file = original;
      auto at = std::search(file.begin(), file.end(), good.begin(), good.end());
      ASSERT_NE(at, file.end());
      ASSERT_EQ(c.text.size(), good.size());
      std::copy(c.text.begin(), c.text.end(), at);
      testsupport::write_file(inst_.path("lib/zss_fixtures/expr_eval"), std::string(file.begin(), file.end()));
      reports.clear();
      std::string err = testsupport::stderr_of([] {
        EXPECT_EQ(ZSSread_compiled_data("lib/zss_fixtures/expr_eval", 0, 0), -1);
      });
      EXPECT_EQ(err, c.message) << c.text << " for " << good;
      EXPECT_EQ(messages(), (std::vector<std::string>{"(Unknown locale) *** Error in ZSSread_compiled_data:\nCan't "
                                                      "open or read lib/zss_fixtures/expr_eval\n"}))
          << c.text << " for " << good;
    }
  }
  reports.clear();
  std::string err = testsupport::stderr_of([] { EXPECT_EQ(ZSSread_compiled_data("lib/zss_fixtures/expr", 0, 0), 0); });
  EXPECT_EQ(err, "");
  EXPECT_TRUE(reports.empty());
}

TEST_F(Charsets, WriterReproducesTheFileByteForByte) {
  ASSERT_EQ(ZSSread_compiled_data("lib/zss_c6.2", 0, 0), 0);
  const std::string out = inst_.path("written");
  ASSERT_EQ(ZSSwrite_compiled_data(out.c_str()), 0);
  Bytes got = file_bytes(out);
  EXPECT_EQ(got, file_bytes(inst_.path("lib/zss_c6.2")));
  // Header by hand: version 10, three sets, 832 reserved zero bytes, then set 0
  // with one range and one external byte, its name and description.
  Bytes head = {0, 10, 0, 3};
  head.insert(head.end(), 832, 0);
  for (unsigned char b : {0, 0, 0, 1, 0, 1}) head.push_back(b);
  for (char c : std::string("ISO88591")) head.push_back(static_cast<unsigned char>(c));
  head.push_back(0);
  ASSERT_GE(got.size(), head.size());
  EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(head.size())), head);
  // The first range: 1-255 everywhere, one byte, font 1, base 0, no operations,
  // two empty expressions.
  Bytes r = {0, 0, 0, 1, 0, 0, 0, 255, 0, 0, 0, 1, 0, 0, 0, 255, 0, 0, 0, 1, 0, 0, 0, 255,
             0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  size_t at = head.size() + strlen("ISO 8859-1 CodePage 1252") + 1;
  EXPECT_EQ(Bytes(got.begin() + static_cast<long>(at), got.begin() + static_cast<long>(at + r.size())), r);

  EXPECT_EQ(ZSSwrite_compiled_data(inst_.path("no/such/dir/file").c_str()), -1);
}

// A table written over an existing one replaces it whole: the old file's
// rights stay, and a write that fails part-way (here at the file-size limit)
// leaves the old table byte for byte, no file of its own beside it.
TEST_F(Charsets, AWriteOverATableReplacesItWholeOrNotAtAll) {
  ASSERT_EQ(ZSSread_compiled_data("lib/zss_c6.2", 0, 0), 0);
  const Bytes table = file_bytes(inst_.path("lib/zss_c6.2"));
  const std::string out = inst_.path("kept");
  {
    FILE* f = fopen(out.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("an older table", f);
    fclose(f);
  }
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit small{8, 8};
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) return 2;
    return ZSSwrite_compiled_data(out.c_str()) == -1 ? 0 : 1;
  }));
  EXPECT_EQ(child.wait(), 0);
  const std::string older = "an older table";
  EXPECT_EQ(file_bytes(out), Bytes(older.begin(), older.end()));
  ASSERT_EQ(ZSSwrite_compiled_data(out.c_str()), 0);
  EXPECT_EQ(file_bytes(out), table);
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(inst_.path("")))
    files += e.path().filename().string().rfind("kept", 0) == 0;
  EXPECT_EQ(files, 1u);
}

// A write that fails removes only a file of its own: a link in place of the
// file (here to a device without room) or a device node stays.
TEST_F(Charsets, AFailedWriteLeavesALinkOrDeviceInPlace) {
  ASSERT_EQ(ZSSread_compiled_data("lib/zss_c6.2", 0, 0), 0);
  struct stat st {};
  if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full";
  const std::string link = inst_.path("full");
  ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
  EXPECT_EQ(ZSSwrite_compiled_data(link.c_str()), -1);
  EXPECT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const std::string node = inst_.path("fullnode");
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {  // only with the right to make nodes
    EXPECT_EQ(ZSSwrite_compiled_data(node.c_str()), -1);
    EXPECT_EQ(lstat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

TEST_F(Charsets, WindowsCharacterSetFromNameOrDescription) {
  // Sets written by the writer and read back: the character set is derived on reading.
  static char n1[] = "CP1255", n2[] = "THAISET", n3[] = "PLAIN", d1[] = "x", d2[] = "Thai CodePage 874",
              d3[] = "no code page";
  static zss_range rng = {1, 255, 1, 255, 1, 255, 1, 1, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr};
  static zss_range* idx[1] = {&rng};
  static zss_charset sets[3] = {{0, n1, d1, 1, &rng, idx, idx, 1, 1, 0},
                                {1, n2, d2, 1, &rng, idx, idx, 1, 1, 0},
                                {2, n3, d3, 1, &rng, idx, idx, 1, 1, 0}};
  static zss_settable table{};
  for (int i = 0; i < 3; ++i) table.sets[i] = &sets[i];
  table.nsets = 3;
  zss.sets = &table;
  ASSERT_EQ(ZSSwrite_compiled_data(inst_.path("lib/three").c_str()), 0);
  ASSERT_EQ(ZSSread_compiled_data("lib/three", 0, 0), 0);
  EXPECT_EQ(ZSSget_setinfo(0)->wincharset, 177);
  EXPECT_EQ(ZSSget_setinfo(1)->wincharset, 222);
  EXPECT_EQ(ZSSget_setinfo(2)->wincharset, 1);
}

TEST(ZssWin32, CodePages) {
  EXPECT_EQ(zss_codepage2charset(874), 222);
  EXPECT_EQ(zss_codepage2charset(1252), 0);
  EXPECT_EQ(zss_codepage2charset(1361), 130);
  EXPECT_EQ(zss_codepage2charset(437), 1);
  EXPECT_EQ(zss_locale2charset("HEBREW"), 177);
  EXPECT_EQ(zss_locale2charset("hebrew"), 1);
  EXPECT_EQ(zss_locale2charset(nullptr), 1);

  // Without a current set the variable LOCALE decides, once.
  setenv("LOCALE", "THAI", 1);
  EXPECT_EQ(zss_get_win32charset(), 222);
  const unsigned char* map = zss_get_CharWidthZeroMap();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map[209], 1);
  EXPECT_EQ(map[210], 0);
  EXPECT_EQ(map[238], 1);
  EXPECT_EQ(zss_count_CharsWidthZero("a\xD1\xD4\xE7z"), 3);
  setenv("LOCALE", "GREEK", 1);
  EXPECT_EQ(zss_get_win32charset(), 222);  // kept from the first call
}

TEST(ZssAlloc, Hooks) {
  static int calls = 0;
  ZSSset_alloc([](unsigned n) -> void* {
    ++calls;
    return zss_malloc(n);
  });
  char* copy = ZSSstrsave("abc");
  EXPECT_STREQ(copy, "abc");
  EXPECT_EQ(calls, 1);
  ZSSset_alloc([](unsigned) -> void* { return nullptr; });
  EXPECT_EQ(ZSSstrsave("abc"), nullptr);
  ZSSset_alloc(zss_malloc);
  EXPECT_STREQ(zss_strsave("xy"), "xy");

  auto* p = static_cast<unsigned char*>(zss_pool_alloc(100));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);
  p = static_cast<unsigned char*>(zss_pool_realloc(p, 5000));
  ASSERT_NE(p, nullptr);
  zss_free_pool();
  EXPECT_NE(zss_pool_alloc(10), nullptr);  // a new pool
}
