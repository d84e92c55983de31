// Memory groups: the m_help.log report and the corruption checks that end the
// process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "fatal.h"
#include "install.h"
#include "mal.h"
#include "registry.h"
#include "tz.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// A private installation with a log folder, set as TSE.
class TempTse {
 public:
  // Without the log folder the report has nowhere to go; NothingWithoutALogFolder passes false to
  // check that m_help then neither writes nor creates anything.
  explicit TempTse(bool with_log = true) {
    if (with_log) inst_.mkdir("log");
  }
  // Path of the report file the library appends to under this installation; read() returns its
  // whole text, newlines included.
  fs::path log() const { return inst_ / "log/m_help.log"; }
  std::string read() const { return inst_.read("log/m_help.log"); }

 private:
  testsupport::TempInstall inst_{"mal_tse"};
};

// Cuts text into lines that keep their trailing newline, so each one compares directly to report
// strings ending in "\n"; a last piece without a newline still counts. For "a\nb" the result is
// {"a\n", "b"}; empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Formats an address the way the report prints it: 0x followed by lowercase hex digits with no
// padding. A null pointer therefore gives 0x0, as in the report's "next (0x0)".
std::string hex(const void* p) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
  return buf;
}

// Same format for an address held as an integer, which is how the chunk starts below are computed.
std::string hex(uintptr_t a) { return hex(reinterpret_cast<const void*>(a)); }

// "<program> <local time without its newline>:\n" for a time in [t0, t1].
bool is_header(const std::string& line, time_t t0, time_t t1) {
  // The report stamps its time somewhere between t0 and t1, so every second in that range is
  // tried. tolm_ctime takes a 32-bit time, hence the narrowing to int32_t.
  for (time_t t = t0; t <= t1; ++t) {
    int32_t v = int32_t(t);
    std::string when(tolm_ctime(&v));
    when.pop_back();
    if (line == std::string(BasePrognameGet()) + " " + when + ":\n") return true;
  }
  return false;
}

// Each line the report hands to the hook, in order. Tests clear it before installing hook and
// remove the hook with m_help_hook(nullptr) after the call.
std::vector<std::string> hooked;
void hook(const char* line) { hooked.emplace_back(line); }

// Shorthand for mal_allocater without a descriptor; id matters only for flags that name a reserved
// group.
char* plain(int flags, long n, int32_t id = 0) { return static_cast<char*>(mal_allocater(n, flags, id, nullptr)); }
// The block header sits directly in front of the payload, so stepping back one mal_block_hdr
// reaches it; this is meaningful only for blocks allocated with a header.
mal_block_hdr* hdr(void* p) { return static_cast<mal_block_hdr*>(p) - 1; }

TEST(MalReport, AllSectionsForAKnownState) {
  TempTse tse;
  // The report's header loads the time zone, which keeps a copy of the
  // installation directory in the default group: make that happen first, so
  // that it is the default group's first block.
  int32_t now = 0;
  tolm_ctime(&now);
  // The copy is a block with a header in the default group; its chunk starts 16 bytes in front of
  // that header, which gives cd below.
  const char* tse_copy = get_tse();
  // First block of group A: its static chunk lies 16 bytes in front.
  char* pa = plain(1, 8);
  // A plain block in the default group; the default group's second details line shows its free
  // area starting right behind it.
  char* pd = plain(2, 8);
  // 5000 bytes round up to a 5120-byte (5K) chunk, which fixes the 5K and the cg + 5120 bounds in
  // the report.
  int32_t g = mal_reserve_id(0, 5000);
  char* p0 = plain(4, 8, g);
  // Three freeable 40-byte blocks take 64 bytes each with their 24-byte headers. Freeing the
  // middle one leaves one block on the free list and two on the used list, newest first, so u2
  // links next to u1.
  char* u1 = plain(0x34, 40, g);
  char* f = plain(0x34, 40, g);
  char* u2 = plain(0x34, 40, g);
  mal_free(f);
  // Each chunk starts 16 bytes in front of its first block: ca from group A's payload, cd from the
  // header of the installation copy, cg from p0's payload.
  uintptr_t ca = uintptr_t(pa) - 16, cd = uintptr_t(hdr(const_cast<char*>(tse_copy))) - 16, cg = uintptr_t(p0) - 16;
  hooked.clear();
  m_help_hook(hook);
  time_t t0 = time(nullptr);
  // Flags are echoed in octal. With 017 the report holds totals, the free and used chunk lists and
  // per-group block listings: the 15 lines in want after the time header.
  m_help(017);
  time_t t1 = time(nullptr);
  m_help_hook(nullptr);

  std::string text = tse.read();
  std::vector<std::string> lines = split_lines(text);
  // The hook must get exactly the lines written to the file, in the same order.
  EXPECT_EQ(hooked, lines);
  // One time header plus the 15 lines of want.
  ASSERT_EQ(lines.size(), 16u) << text;
  EXPECT_TRUE(is_header(lines[0], t0, t1)) << lines[0];
  // The group's first chunk: 5120 bytes of a 65536-byte mapping, the rest pooled.
  std::vector<std::string> want = {
      "*** m_help called from '" + std::string(BasePrognameGet()) + "' with flags 017\n",
      "total 13K current 13K free 59K\n",
      "free blocks:\n",
      "     (" + hex(cg + 5120) + "-" + hex(cg + 65536) + ":59K) next (0x0) sum 59K\n",
      "used blocks:\n",
      "     0 (" + hex(ca) + "-" + hex(ca + 4112) + ":4K) next (0x0) sum 4K tot 4K\n",
      "     0 (" + hex(cd) + "-" + hex(cd + 4112) + ":4K) next (0x0) sum 4K tot 8K\n",
      "     " + std::to_string(g) + " (" + hex(cg) + "-" + hex(cg + 5120) + ":5K) next (0x0) sum 5K tot 13K\n",
      "Details of group 0 (32K): free_list (0x0:0:0K) free_base (" + hex(pa + 8) +
          ":4088:3K) used_list (0x0:0:0K)\n",
      "Details of group 0 (32K): free_list (0x0:0:0K) free_base (" + hex(pd + 8) + ":4040:3K) used_list (" +
          hex(hdr(const_cast<char*>(tse_copy))) + ":48:0K)\n",
      "used (" + hex(cd + 16) + "-" + hex(cd + 64) + ":48:0K) adrs (" + hex(tse_copy) + ") next (0x0) prev (0x0)\n",
      "Details of group " + std::to_string(g) + " (5K): free_list (" + hex(hdr(f)) + ":64:0K) free_base (" +
          hex(cg + 216) + ":4904:4K) used_list (" + hex(hdr(u2)) + ":128:0K)\n",
      "free (" + hex(hdr(f)) + "-" + hex(f + 40) + ":64:0K) adrs (" + hex(f) + ") next (0x0) prev (0x0)\n",
      "used (" + hex(hdr(u2)) + "-" + hex(u2 + 40) + ":64:0K) adrs (" + hex(u2) + ") next (" + hex(hdr(u1)) +
          ") prev (0x0)\n",
      "used (" + hex(hdr(u1)) + "-" + hex(u1 + 40) + ":64:0K) adrs (" + hex(u1) + ") next (0x0) prev (" +
          hex(hdr(u2)) + ")\n",
  };
  // The numbers trace as follows. Total 13K is 4112 + 4112 + 5120 = 13344 bytes. Group A's free
  // base of 4088 is 4112 - 16 - 8. The default group's 4040 also drops the 48-byte copy. Group g's
  // free base cg + 216 is 16 + 8 + 3 * 64, which leaves 5120 - 216 = 4904.
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i + 1], want[i]) << i;
  // Appended: a second call adds its own header.
  m_help(0);
  // m_help(0) appends its time and flags lines and only the three per-group details lines, five
  // lines in all.
  EXPECT_EQ(split_lines(tse.read()).size(), lines.size() + 2 + 3);
}

struct ChunkSizeCase {
  uint32_t reserve, change;
  const char* line_reserved;
  const char* line_changed;
};

void PrintTo(const ChunkSizeCase& c, std::ostream* os) { *os << c.reserve << "->" << c.change; }

class MalReportChunkSize : public ::testing::TestWithParam<ChunkSizeCase> {};

// Each m_help(0) writes five lines here: time, flags, and the details of the two built-in groups
// and of group 1. So lines[4] is group 1 before the size change and lines[9] after it.
TEST_P(MalReportChunkSize, RoundedToMultiplesOf1024) {
  TempTse tse;
  const ChunkSizeCase& c = GetParam();
  int32_t g = mal_reserve_id(0, c.reserve);
  ASSERT_EQ(g, 1);
  m_help(0);
  ASSERT_EQ(mal_change_block_size_of_id(g, c.change), 0);
  m_help(0);
  std::vector<std::string> lines = split_lines(tse.read());
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[1], "*** m_help called from '" + std::string(BasePrognameGet()) + "' with flags 00\n");
  EXPECT_EQ(lines[2], "Details of group 0 (32K): \n");
  EXPECT_EQ(lines[3], "Details of group 0 (32K): \n");
  EXPECT_EQ(lines[4], c.line_reserved);
  EXPECT_EQ(lines[9], c.line_changed);
}

// A size of 0 gives a 4K chunk. Other sizes round up to the next multiple of 1024, so 1 gives 1K,
// 1025 gives 2K and 5000 gives 5K, and a change to 0 gives 4K again.
INSTANTIATE_TEST_SUITE_P(Cases, MalReportChunkSize,
                         ::testing::Values(ChunkSizeCase{0, 1, "Details of group 1 (4K): \n",
                                                         "Details of group 1 (1K): \n"},
                                           ChunkSizeCase{1024, 1025, "Details of group 1 (1K): \n",
                                                         "Details of group 1 (2K): \n"},
                                           ChunkSizeCase{5000, 0, "Details of group 1 (5K): \n",
                                                         "Details of group 1 (4K): \n"}));

TEST(MalReport, NothingWithoutALogFolder) {
  TempTse tse(false);
  hooked.clear();
  m_help_hook(hook);
  m_help(017);
  m_help_hook(nullptr);
  EXPECT_TRUE(hooked.empty());
  // Neither the report file nor the missing log folder is created.
  EXPECT_FALSE(fs::exists(tse.log()));
  EXPECT_FALSE(fs::exists(tse.log().parent_path()));
}

TEST(MalReport, LogCreatedWithMode0666) {
  TempTse tse;
  // With the umask cleared, the file's mode is exactly what the library asks for at creation; the
  // old mask is restored right after.
  mode_t old = umask(0);
  m_help(0);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(tse.log().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

// A FIFO at the log's name is no log: the report is not written and nothing
// waits for a reader, in m_help and in the end of a corruption.
TEST(MalReport, FifoAtTheLogNameIsRefusedWithoutWaiting) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempTse tse;
  // A FIFO with no reader, so an open that waits for one would block the child.
  ASSERT_EQ(mkfifo(tse.log().c_str(), 0600), 0);
  // The first child exits 0 only if m_help returns and the hook got no line. If the child blocked,
  // the alarm would kill it by signal and the exit-code check would fail.
  EXPECT_EXIT(
      {
        alarm(30);  // the old open waited here for ever
        hooked.clear();
        m_help_hook(hook);
        m_help(017);
        _exit(hooked.empty() ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  // 0x1003 is not 8-aligned, so freeing it is a corruption. The child must still reach its end,
  // with status 1 and the stderr message, without hanging on the FIFO.
  EXPECT_EXIT(
      {
        alarm(30);
        mal_free(reinterpret_cast<void*>(uintptr_t(0x1003)));
      },
      ::testing::ExitedWithCode(1), "Free error - error log in file");
  struct stat st;
  // lstat is used rather than stat so the check is about the name itself: it must still be the
  // FIFO, not replaced by a regular file.
  ASSERT_EQ(lstat(tse.log().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// An installation folder whose log name does not fit the report's path buffer
// gets no report: the name cut short would be another file.
TEST(MalReport, LogNameTooLongIsNotCutShort) {
  testsupport::TempDir dir("mal_long");
  std::string tse = dir.path();
  // Folders of 200 bytes until "<tse>/log/m_help.log" is one byte too long for
  // a path of PATH_MAX bytes with its NUL.
  const size_t want = 4096 - std::string("/log/m_help.log").size();
  while (tse.size() < want) tse += "/" + std::string(std::min<size_t>(200, want - tse.size() - 1), 'd');
  // The loop above adds "/" and up to 200 'd's per pass, with the last pass adding only enough to
  // bring the length to exactly 4081. The log path is then 4096 bytes and needs 4097 with its NUL.
  ASSERT_EQ(tse.size(), want);
  fs::create_directories(tse + "/log");
  SetTse(tse.c_str());
  ASSERT_STREQ(GetTse(), tse.c_str());
  hooked.clear();
  m_help_hook(hook);
  // The log folder must stay empty: no file may appear under a shortened name.
  m_help(1);
  m_help_hook(nullptr);
  EXPECT_TRUE(hooked.empty());
  EXPECT_TRUE(fs::is_empty(tse + "/log"));
}

// The overleap_ variants take a file name and line first and otherwise the arguments of the plain
// calls; this test runs each of them once.
TEST(MalReport, OtherSwitches) {
  EXPECT_EQ(set_alloc_error_hook(nullptr), 0);
  put_cntr_overleap_on();
  cntr_overleap();
  EXPECT_NE(is_cntr_overleap_off(), 0);
  put_cntr_overleap_off();
  EXPECT_NE(is_cntr_overleap_off(), 0);
  int32_t g = overleap_mal_reserve_id(__FILE__, __LINE__, 0, 0);
  char* p = static_cast<char*>(overleap_mal_allocater(__FILE__, __LINE__, 8, 0x34, g, nullptr));
  p = static_cast<char*>(overleap_mal_realloc(__FILE__, __LINE__, p, 100));
  char* s = overleap_mal_strsave(__FILE__, __LINE__, "ab", 4, g);
  EXPECT_STREQ(s, "ab");
  EXPECT_EQ(memcmp(overleap_mal_memsave(__FILE__, __LINE__, "cd", 2, 4, g), "cd", 2), 0);
  mal_entry_pool* pool = overleap_mal_create_entry(__FILE__, __LINE__, 2, 8, g);
  void* e = overleap_mal_new_entry(__FILE__, __LINE__, pool);
  EXPECT_EQ(overleap_mal_free_entry(__FILE__, __LINE__, pool, e), 0);
  overleap_mal_free(__FILE__, __LINE__, p);
  // The block freed just above now reads as kind 3.
  EXPECT_EQ(mal_mem_info(p, nullptr, nullptr), 3);
  EXPECT_EQ(overleap_mal_reset_id(__FILE__, __LINE__, g), 0);
  EXPECT_EQ(overleap_mal_free_id(__FILE__, __LINE__, g), 0);
}

// Each case sets up a corrupt state in this process; the call that finds it
// runs in a forked child, which must end with status 1 after its report.
struct CorruptCase {
  const char* name;
  int check;  // the line number the report gives for the check
  // Sets up the state, returns the call's pointer and the id the report names.
  void (*setup)(void** p, int32_t* id);
  // Runs in the forked child and must end the process.
  void (*call)(void* p);
};

void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

// Pool made by a pool case's setup for its call, since the call gets no pool argument.
mal_entry_pool* pool_for_case = nullptr;

const CorruptCase kCorruptCases[] = {
    {"misaligned", 1,
     [](void** p, int32_t* id) {
       *p = plain(0x32, 16) + 4;
       *id = 0;
     },
     [](void* p) { mal_free(p); }},
    {"unknown_group", 2,
     [](void** p, int32_t* id) {
       *p = plain(0x32, 16);
       // 4711 is no reserved group, so the free finds no owner (check 2).
       hdr(*p)->id = *id = 4711;
     },
     [](void* p) { mal_free(p); }},
    {"successor", 3,
     [](void** p, int32_t* id) {
       *id = mal_reserve_id(0, 0);
       char* a = plain(0x34, 16, *id);
       *p = plain(0x34, 16, *id);
       // Used blocks are linked newest first: p's next is a. Clearing a's prev breaks the link
       // that freeing p checks (check 3).
       hdr(a)->prev = nullptr;
     },
     [](void* p) { mal_free(p); }},
    {"predecessor", 4,
     [](void** p, int32_t* id) {
       *id = mal_reserve_id(0, 0);
       *p = plain(0x34, 16, *id);
       // The newer block's next should point back to p; clearing it trips check 4 when p is freed.
       hdr(plain(0x34, 16, *id))->next = nullptr;
     },
     [](void* p) { mal_free(p); }},
    {"freed_twice", 4,
     [](void** p, int32_t* id) {
       *id = mal_reserve_id(0, 0);
       plain(0x34, 16, *id);
       *p = plain(0x34, 16, *id);
       // A block after p keeps it from being the newest. The first free therefore puts p on the
       // free list instead of handing its bytes back, and the second free fails the same check as
       // a broken predecessor.
       plain(4, 8, *id);
       mal_free(*p);
     },
     [](void* p) { mal_free(p); }},
    {"realloc_unknown_group", 5,
     [](void** p, int32_t* id) {
       *p = plain(0x32, 16);
       // -3 is no group; realloc reports it under check 5.
       hdr(*p)->id = *id = -3;
     },
     [](void* p) { mal_realloc(p, 100); }},
    {"realloc_misaligned", 1,
     [](void** p, int32_t* id) {
       *p = plain(0x32, 16) + 1;
       *id = 0;
     },
     [](void* p) { mal_realloc(p, 100); }},
    {"pool_one_byte_entries", 6,
     [](void** p, int32_t* id) {
       static unsigned char store[256];
       // Fields in order are entries, count, entry size, first free and group id. mal_create_entry
       // accepts at most 255 entries of size 1, so this hand-made pool of 256 trips check 6.
       static mal_entry_pool pool = {store, 256, 1, -1, 5};
       pool_for_case = &pool;
       *p = nullptr;
       *id = 5;
     },
     [](void*) { mal_new_entry(pool_for_case); }},
    {"pool_too_many_entries", 6,
     [](void** p, int32_t* id) {
       // 65536 entries are one more than the 65535 that two-byte links accept. The pool made here
       // is used as it is, and its first new entry trips check 6.
       pool_for_case = mal_create_entry(65536, 4, 0);
       *p = nullptr;
       *id = 0;
     },
     [](void*) { mal_new_entry(pool_for_case); }},
    {"pool_foreign_pointer", 7,
     [](void** p, int32_t* id) {
       static unsigned char store[8];
       static unsigned char outside[8];
       // outside lies in no part of the pool's store, so freeing it as an entry trips check 7. The
       // pool's group -1 is the id the report names.
       static mal_entry_pool pool = {store, 2, 4, -1, -1};
       pool_for_case = &pool;
       *p = outside;
       *id = -1;
     },
     [](void* p) { mal_free_entry(pool_for_case, p); }},
    {"pool_bad_link", 8,
     [](void** p, int32_t* id) {
       *id = mal_reserve_id(0, 0);
       pool_for_case = mal_create_entry(3, 1, *id);
       mal_new_entry(pool_for_case);
       // After the first entry is taken, the second holds the link to the next free entry. 9
       // points past a 3-entry pool, and the next mal_new_entry follows it into check 8.
       unsigned char* second = static_cast<unsigned char*>(pool_for_case->entries) + 1;
       *second = 9;
       *p = second;
     },
     [](void*) { mal_new_entry(pool_for_case); }},
};

class MalCorruption : public ::testing::TestWithParam<CorruptCase> {};

// setup runs in this process, so the forked child inherits the corrupt state. The report line ends
// in "in free" for every case, realloc and pools included.
TEST_P(MalCorruption, ReportsAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempTse tse;
  const CorruptCase& c = GetParam();
  void* p = nullptr;
  int32_t id = 0;
  c.setup(&p, &id);
  time_t t0 = time(nullptr);
  EXPECT_EXIT(c.call(p), ::testing::ExitedWithCode(1),
              "Free error - error log in file \"" + tse.log().string() + "\"");
  time_t t1 = time(nullptr);
  std::vector<std::string> lines = split_lines(tse.read());
  // Expected order: the corruption line, then m_help(7)'s time and flags lines, then at least its
  // totals and first details lines.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_TRUE(is_header(lines[0], t0, t1)) << lines[0];
  EXPECT_EQ(lines[1],
            "mal.cpp: " + std::to_string(c.check) + " bad mem " + hex(p) + " id " + std::to_string(id) + " in free.\n");
  // m_help(7) follows with its own header.
  EXPECT_TRUE(is_header(lines[2], t0, t1)) << lines[2];
  EXPECT_EQ(lines[3], "*** m_help called from '" + std::string(BasePrognameGet()) + "' with flags 07\n");
  EXPECT_EQ(lines[4].rfind("total ", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5].rfind("Details of group 0 (32K): free_list (", 0), 0u) << lines[5];
}

// The end of a corruption runs the emergency handlers too.
void announce(intptr_t arg) { fprintf(stderr, "emergency %ld\n", static_cast<long>(arg)); }

// add_emergency is called inside the child, so only the child's handler list grows; its output
// must be the last stderr line, after the free error.
TEST(MalCorruptionEnd, TheEmergencyHandlersRun) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempTse tse;
  EXPECT_EXIT(
      {
        add_emergency(announce, 3);
        mal_free(reinterpret_cast<void*>(uintptr_t(0x1003)));
      },
      ::testing::ExitedWithCode(1), "Free error - error log in file [^\n]*\n(.*\n)*emergency 3\n$");
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Cases, MalCorruption, ::testing::ValuesIn(kCorruptCases),
                         [](const ::testing::TestParamInfo<CorruptCase>& i) { return std::string(i.param.name); });

}  // namespace
