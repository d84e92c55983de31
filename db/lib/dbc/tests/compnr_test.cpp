// Company-number mapping: the file's lines, inheritance by key prefix, conflicts
// and the SEND_COMPNR body.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "byteorder.h"
#include "dbc_commu.h"
#include "dbc_compnr.h"
#include "log.h"
#include "tdb.h"
#include "testsupport.h"
#include "written.h"

namespace {

compnr_spec* parse(std::string text) {
  STREAM* s = sopenFixedByteArray(&text[0], int32_t(text.size()), "r");
  compnr_spec* l = compnr_parse(s);
  sclose(s);
  return l;
}

template <size_t N>
std::string bytes(const char (&a)[N]) {
  return std::string(a, N - 1);
}

const CompnrData* find(compnr_spec* l, const char* key) {
  for (; l; l = l->next)
    if (strcmp(l->key, key) == 0) return &l->data;
  return nullptr;
}

TEST(Compnr, PrefixKeysInheritPairs) {
  compnr_spec* l = parse("# mapping\ntc:100:1,2\ntccom:200:1\ntc :300:7\n\ntccom012:400:9\nttaad:100\n");
  ASSERT_NE(l, nullptr);
  const CompnrData* tc = find(l, "tc");
  const CompnrData* tccom = find(l, "tccom");
  ASSERT_TRUE(tc && tccom);
  EXPECT_EQ(compnrLogicToPhysic(tccom, 1), 200);
  EXPECT_EQ(compnrLogicToPhysic(tccom, 2), 100);
  EXPECT_EQ(compnrLogicToPhysic(tc, 1), 100);
  EXPECT_EQ(compnrLogicToPhysic(tc, 7), 7);  // "tc " is another key
  // An 8-character key takes the pairs of its 5-character prefix (and through it the 2).
  const CompnrData* eight = find(l, "tccom012");
  EXPECT_EQ(compnrLogicToPhysic(eight, 9), 400);
  EXPECT_EQ(compnrLogicToPhysic(eight, 1), 200);
  EXPECT_EQ(compnrLogicToPhysic(eight, 2), 100);
  EXPECT_EQ(compnrIsPhysic(tc, 1), 0);
  EXPECT_EQ(compnrIsPhysic(tc, 100), 1);
  int16_t* logicals = nullptr;
  ASSERT_EQ(compnrGetLogicCompnrs(tc, 100, &logicals), 2);
  EXPECT_EQ(logicals[0], 1);
  EXPECT_EQ(logicals[1], 2);
  // A key without logical numbers is made and holds no pair.
  const CompnrData* none = find(l, "ttaad");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->pairs, nullptr);
}

TEST(Compnr, EqualPairsGetNoPhysicalEntry) {
  compnr_spec* l = parse("tccom:100:100\ntccom:100:100\n");
  const CompnrData* m = find(l, "tccom");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->pairs->count, 1);
  EXPECT_EQ(compnrIsPhysic(m, 100), 1);
  int16_t* list = nullptr;
  EXPECT_EQ(compnrGetLogicCompnrs(m, 100, &list), 0);
  EXPECT_EQ(m->phys, nullptr);
}

TEST(Compnr, ConflictsDropTheWholeFile) {
  const std::vector<std::string> files = {
      "tc:100:1\ntc:200:1\n",  // one logical number, two physical numbers
      "tc:100:1\ntc:1:5\n",    // a logical number used as a physical one
      "tc:100:1\ntc:5:100\n",  // a physical number used as a logical one
  };
  for (const std::string& f : files) {
    tdb_errno = 0;
    EXPECT_EQ(parse(f), nullptr) << f;
    EXPECT_EQ(tdb_errno, 401) << f;
  }
}

// The conflict report names the whole line, every number of it (the report
// to standard error, in a child process of its own).
TEST(Compnr, ConflictReportShowsTheLineAsRead) {
  testsupport::OutputCapture err;
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    log_set_dest(2);
    return parse("tc:100:1,2\ntc:200:3,2,4\n") == nullptr ? 0 : 1;
  }));
  EXPECT_EQ(child.wait(), 0);
  const std::string text = err.text();
  EXPECT_NE(text.find("\ntc:200:3,2,4 (phys = 200, log = 002):"), std::string::npos) << text;
}

// The tail of a line over 254 bytes is not read as a line of its own, also
// when the line holds a NUL byte before it; a line of exactly 254 bytes ends
// where it ends (the next line is read).
TEST(Compnr, OverlongLineTailIsDropped) {
  struct Case {
    std::string head;  // the line's first 254 bytes, then "xx:5:6\n" when over long
    bool overlong;
  };
  const std::string pad(246, ' ');
  const std::vector<Case> cases = {
      {"tc:100:1" + pad, true},
      {"tc:100:1" + std::string(1, '\0') + std::string(245, ' '), true},
      {"tc:100:1" + std::string(245, ' ') + std::string(1, '\0'), true},
      {"tc:100:1" + pad, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.head.size(), 254u);
    const std::string text = c.head + (c.overlong ? "xx:5:6\n" : "\nxx:5:6\n") + "tz:100:3\n";
    compnr_spec* l = parse(text);
    EXPECT_EQ(find(l, "xx") != nullptr, !c.overlong) << c.head.find('\0');
    ASSERT_NE(find(l, "tz"), nullptr);
    const CompnrData* tc = find(l, "tc");
    ASSERT_NE(tc, nullptr);
    EXPECT_EQ(compnrLogicToPhysic(tc, 1), 100);
    compnr_free_specs(l);
  }
}

// Many logical numbers onto one physical number: a mapping is kept as long as
// its 16-bit counts hold it (the pair list and the physical entry grow to the
// largest count); one more pair than that fails as memory does (501, no mapping).
TEST(Compnr, MappingsUpToTheLargestCountAreKept) {
  struct Case {
    int logicals;
    bool kept;
  };
  for (const Case c : {Case{16384, true}, Case{16385, true}, Case{32767, true}, Case{32768, false}}) {
    // The logical numbers 2, 3, ... (as 16-bit numbers) onto 1, lines of at most 250 bytes.
    std::string text, line = "k:1:";
    for (int i = 2; i < 2 + c.logicals; ++i) {
      const std::string x = std::to_string(int16_t(i));
      if (line.size() + x.size() + 1 > 250) {
        line.back() = '\n';
        text += line;
        line = "k:1:";
      }
      line += x + ",";
    }
    line.back() = '\n';
    text += line;
    tdb_errno = 0;
    compnr_spec* l = parse(text);
    if (!c.kept) {
      EXPECT_EQ(l, nullptr) << c.logicals;
      EXPECT_EQ(tdb_errno, 501) << c.logicals;
      continue;
    }
    const CompnrData* m = find(l, "k");
    ASSERT_NE(m, nullptr) << c.logicals;
    ASSERT_NE(m->pairs, nullptr) << c.logicals;
    EXPECT_EQ(m->pairs->count, c.logicals);
    const int16_t last = int16_t(2 + c.logicals - 1);
    EXPECT_EQ(compnrLogicToPhysic(m, last), 1) << c.logicals;
    EXPECT_EQ(compnrIsPhysic(m, last), 0) << c.logicals;
    int16_t* list = nullptr;
    ASSERT_EQ(compnrGetLogicCompnrs(m, 1, &list), c.logicals);
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(list[c.logicals - 1], last);
    compnr_free_specs(l);
  }
}

// A key that takes over the pairs of its prefix past the largest count: the
// whole file fails (501, no mapping), as a line past it does, instead of a
// mapping without the pairs that found no room (their companies mapped to
// themselves).
TEST(Compnr, InheritancePastTheLargestCountFailsTheFile) {
  struct Case {
    int own;
    bool kept;
  };
  for (const Case c : {Case{12767, true}, Case{12768, false}}) {
    std::string text;
    // n logical numbers from `from` onto phys, lines of at most 250 bytes.
    auto lines = [&](const char* key, int phys, int from, int n) {
      const std::string head = std::string(key) + ":" + std::to_string(phys) + ":";
      std::string line = head;
      for (int i = from; i < from + n; ++i) {
        const std::string x = std::to_string(i);
        if (line.size() + x.size() + 1 > 250) {
          line.back() = '\n';
          text += line;
          line = head;
        }
        line += x + ",";
      }
      line.back() = '\n';
      text += line;
    };
    lines("tc", 1, 10, 20000);
    lines("tccom", 2, 30000, c.own);
    tdb_errno = 0;
    compnr_spec* l = parse(text);
    if (!c.kept) {
      EXPECT_EQ(l, nullptr) << c.own;
      EXPECT_EQ(tdb_errno, 501) << c.own;
      continue;
    }
    const CompnrData* m = find(l, "tccom");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->pairs->count, 32767);
    EXPECT_EQ(compnrLogicToPhysic(m, 10), 1);  // the last pair taken over
    EXPECT_EQ(compnrLogicToPhysic(m, 30000), 2);
    compnr_free_specs(l);
  }
}

// SEND_COMPNR: code 13, the environment text (installation @ host, the file's
// time in UTC), then the entries newest line first, each with its key, its
// physical companies (the inherited ones before its own) and their logical
// numbers, all most significant byte first.
TEST(Compnr, SendCompnrBytes) {
  testsupport::TempInstall inst("compnr_send", {"lib"});
  const std::string file = inst.path() + "/lib/compnr6.2";
  testsupport::write_file(file, "tccom:100:1,2\ntc:200:3\nttaad001:100:5\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  struct tm g;
  ASSERT_NE(gmtime_r(&st.st_mtime, &g), nullptr);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  char when[32];
  snprintf(when, sizeof when, "%02d%02d%02d %02d:%02d:%02d", g.tm_year % 100, g.tm_mon + 1, g.tm_mday, g.tm_hour,
           g.tm_min, g.tm_sec);
  const std::string env = inst.path() + "@" + host + " " + when;
  EXPECT_STREQ(compnrGetEnv(), env.c_str());

  std::string want = "\x0D" + env + std::string(1, '\0');
  want += bytes("\0\0\0\x03");
  want += bytes("ttaad001\0" "\0\0\0\x01" "\x00\x64\x00\x01\x00\x05");
  want += bytes("tc\0" "\0\0\0\x01" "\x00\xC8\x00\x01\x00\x03");
  want += bytes("tccom\0" "\0\0\0\x02" "\x00\xC8\x00\x01\x00\x03" "\x00\x64\x00\x02\x00\x01\x00\x02");
  const std::vector<uint8_t> got =
      bytes_written([](STREAM* s) { EXPECT_EQ(client_send_send_compnr(tdb_commu_block(), s), 0); });
  EXPECT_EQ(testsupport::to_hex(std::string(got.begin(), got.end())), testsupport::to_hex(want));
}

}  // namespace
