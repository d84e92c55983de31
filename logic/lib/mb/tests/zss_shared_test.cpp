// Character sets, locales and Unicode maps loaded into the installation's
// shared-memory region (created by the stand-in service tools/shmmgr) and found
// there by a second process; and what that process does with them after
// another local user damaged them.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "hash.h"
#include "log.h"
#include "otheruser_region.h"
#include "shm.h"
#include "shmdir.h"
#include "testsupport.h"
#include "user.h"
#include "yy.h"
#include "zss.h"
#include "zss_testing.h"

using namespace zss_testing;

// The second process: finds everything in the region. Its traces go to the
// standard output that the test reads.
TESTSUPPORT_ROLE(zss_shared_peer) {
  dup2(1, 2);
  if (link_shm() != 0) return 2;
  DEBUG_LEVEL = 0x100000;
  if (ZSSsetlocale("ja", record) != 0 || !reports.empty()) return 3;
  if (ZSSis_shared() != (ZSS_SHARED_SETS | ZSS_SHARED_LOCALES)) return 4;
  char out[8];
  if (ZSSzssmbs2extmbs_sized(out, u("\x9B\x01\x01\x40"), sizeof out) != 2 || strcmp(out, "\x81\x40") != 0) return 5;
  unsigned short units[2];
  if (ZSSextmbs_n2unicode_n(units, "\x81\x40", sizeof units, 2, 0) != 2 || units[0] != 0x4E00) return 6;
  unlink_shm();
  return 0;
}

TEST(ZssShared, LoadedOnceFoundByOthers) {
  Installation inst;
  testsupport::Child service;
  ASSERT_TRUE(testsupport::start_standin(service, {testsupport::tool("shmmgr")}));

  ASSERT_EQ(link_shm(), 0);
  sds_set_alloc(shm_brk);  // this process fills the directory, as the service would
  sds_set_base(tshellptrs[4]);
  zss_set_error_handler(record);
  std::string err = testsupport::stderr_of([] { EXPECT_EQ(ZSSload_in_shared_memory(1), 0); });
  EXPECT_NE(err.find("ZSS: loading charactersets...\n"), std::string::npos) << err;
  EXPECT_NE(err.find("ZSS: loading locales...\n"), std::string::npos) << err;
  EXPECT_TRUE(reports.empty()) << reports[0].second;
  EXPECT_NE(tshellptrs[4], 0u);

  testsupport::Child peer;
  ASSERT_TRUE(peer.start_role("zss_shared_peer"));
  std::string text = peer.rest();
  EXPECT_EQ(peer.wait(), 0) << text;
  EXPECT_NE(text.find("ZSS: Found charactersets in shared memory\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Found locales in shared memory\n"), std::string::npos) << text;
  EXPECT_NE(text.find("UNI: Found unicode mapping table\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("ZSS: loading"), std::string::npos) << text;

  unlink_shm();
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(), 0);
  shm_unlink_objects();
}

// The loading process in a region of 64 KiB, in which no Unicode map fits (so
// none goes there), with all but ZSS_LEAVE bytes taken when that is set; a
// full region gives no block, as the service's allocation handler has it.
// Prints the load's result, the bytes it took and the number of locales that
// the process then knows.
TESTSUPPORT_ROLE(zss_small_region_loader) {
  if (link_shm() != 0) return 2;
  sds_set_alloc(shm_brk);
  sds_set_base(tshellptrs[4]);
  SetShmBrkErrHandler([] { return 1; });
  shm_stat st{};
  ShmStatGet(&st);
  if (const char* leave = getenv("ZSS_LEAVE")) {
    const uint32_t keep = uint32_t(strtoul(leave, nullptr, 10));
    if (st.left > keep) shm_brk(int32_t(st.left - keep));
    ShmStatGet(&st);
  }
  const uint32_t start = st.left;
  zss_set_error_handler(record);
  const int rc = ZSSload_in_shared_memory(0);
  ShmStatGet(&st);
  int locales = 0;
  ZSSenumerate_locales([](zss_locale*, void* n) { return ++*static_cast<int*>(n), 1; }, &locales);
  printf("%d %u %d\n", rc, start - st.left, locales);
  unlink_shm();
  return 0;
}

// A load into the region that does not go in whole (a set, a locale or the
// registration of a table finds the region full) fails: no success is
// reported for tables that other processes would not find, or would find
// without some of their locales; and the process keeps every locale it read.
TEST(ZssShared, ALoadThatDoesNotGoInWholeFails) {
  Installation inst;
  auto load = [](long leave, long* used, int* locales) {
    testsupport::Child service;
    EXPECT_TRUE(testsupport::start_standin(service, {testsupport::tool("shmmgr"), "65536"}));
    testsupport::Child loader;
    std::vector<std::string> env;
    if (leave >= 0) env.push_back("ZSS_LEAVE=" + std::to_string(leave));
    EXPECT_TRUE(loader.start_role("zss_small_region_loader", env));
    const std::string out = loader.rest();
    EXPECT_EQ(loader.wait(), 0) << out;
    service.signal(SIGTERM);
    service.wait();
    int rc = 99;
    if (sscanf(out.c_str(), "%d %ld %d", &rc, used, locales) != 3) ADD_FAILURE() << out;
    return rc;
  };
  long used = 0;
  int all = 0;
  ASSERT_EQ(load(-1, &used, &all), 0);
  ASSERT_GT(used, 0);
  ASSERT_GT(all, 1);
  // Every 8 bytes short of the full load with ZSS_FULL_SCAN set (some 1,900
  // loads); else the last 64 bytes and a sample below them.
  const bool full = getenv("ZSS_FULL_SCAN") != nullptr;
  std::string zeros, fewer;
  for (long leave = used - 8; leave >= 0; leave -= (full || leave > used - 72) ? 8 : 509) {
    long u = 0;
    int n = 0;
    if (load(leave, &u, &n) != -1) zeros += " " + std::to_string(leave);
    if (n != all) fewer += " " + std::to_string(leave) + ":" + std::to_string(n);
  }
  EXPECT_EQ(zeros, "") << "of " << used;
  EXPECT_EQ(fewer, "") << "of " << all;
  shm_unlink_objects();
}

TEST(ZssShared, WithoutTheRegion) {
  Installation inst;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ZSSread_compiled_data("lib/zss_c6.2", 1, 1), -1);
  EXPECT_EQ(ZSSread_locales(1, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZSS: no shared memory available\nZSS: no shared memory\n");
}

// ---- what another user did to the tables ------------------------------------------
//
// The region is open to every local user. After another user changed the
// tables that the loading process put there, a process that looks for them
// takes none it cannot follow as it stands: it reports the region once, reads
// the files, and its text functions give what they give without the region.

namespace {

std::string hex(const void* p, int n) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  const auto* b = static_cast<const unsigned char*>(p);
  for (int i = 0; i < n; ++i) {
    h += digits[b[i] >> 4];
    h += digits[b[i] & 15];
  }
  return h;
}

// The result of a conversion into buf: its return value and the bytes written.
std::string result(int rc, const void* buf, int size) {
  return std::to_string(rc) + ":" + hex(buf, std::clamp(rc, 0, size));
}

// The reports recorded, one line each, and none recorded any more.
template <typename Line>
void report_lines(Line line) {
  for (auto [severity, message] : reports) {
    std::replace(message.begin(), message.end(), '\n', '|');
    line("report " + std::to_string(severity) + " " + message);
  }
  reports.clear();
}

// What the text functions make of a few external texts under each locale of the
// installation and in each of its sets, one line each ("= ..."), with the
// reports they give.
std::string probe() {
  static const char ext[] = "Az~\x81\x40\x82\xFC\xE0\xFA\xFF\xE9\x7F";
  const int len = int(sizeof ext) - 1;
  std::string out;
  auto line = [&](const std::string& text) { out += "= " + text + "\n"; };
  for (const char* name : {"ja", "he", "ISO-8859-1"}) {
    reports.clear();
    const int rc = ZSSsetlocale(name, record);
    line(std::string("locale ") + name + " " + std::to_string(rc) + " set " + (curset ? curset->name : "-") + " " +
         locale.name + " " + locale.nlsname + " " + locale.setname + " flags " + std::to_string(locale.flags) +
         " bounds " + std::to_string(ZSSmin()) + " " + std::to_string(ZSSmax()) + " " + std::to_string(ZSSfmin()) +
         " " + std::to_string(ZSSfmax()) + " " + std::to_string(ZSS_1B_min()) + " " + std::to_string(ZSS_1B_max()));
    unsigned char in[128] = {};
    const int n = ZSSextmbs_n2zssmbs_n(in, ext, len, sizeof in, 1);
    line("internal " + result(n, in, sizeof in));
    char back[128] = {};
    line("external " + result(ZSSzssmbs_n2extmbs_n(back, in, std::max(n, 0), sizeof back), back, sizeof back));
    unsigned short units[64] = {};
    line("ucs2 " + result(ZSSextmbs_n2unicode_n(units, ext, sizeof units, len, 1), units, sizeof units));
    char utf8[256] = {};
    line("utf8 " + result(ZSSzssmbs_n2utf8_n(utf8, in, sizeof utf8, std::max(n, 0), 0), utf8, sizeof utf8));
    line("width " + std::to_string(ZSSmbs_width(in)) + " rtl " + std::to_string(ZSSisBIDI(in, std::max(n, 0))));
    report_lines(line);
  }
  reports.clear();
  for (int set = 0; set < ZSSget_nsets(); ++set) {
    const zss_charset* cs = ZSSget_setinfo(set);
    if (!cs) continue;
    unsigned char in[128] = {};
    const int n = ZSSextmbs_n2zssmbs_n_id(in, ext, len, sizeof in, 1, set);
    char back[128] = {};
    const int m = ZSSzssmbs_n2extmbs_n_id(back, in, std::max(n, 0), sizeof back, set);
    line("set " + std::to_string(set) + " " + cs->name + " " + cs->description + " ranges " +
         std::to_string(cs->nranges) + " flags " + std::to_string(cs->flags) + " " + result(n, in, sizeof in) + " " +
         result(m, back, sizeof back));
  }
  std::vector<std::string> names;
  ZSSenumerate_locales(
      [](zss_locale* r, void* arg) {
        static_cast<std::vector<std::string>*>(arg)->push_back(std::string(r->name) + " " + std::to_string(r->set));
        return 1;
      },
      &names);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) line("locale record " + n);
  report_lines(line);
  return out;
}

// The lines of the probe in a process's output.
std::string probe_lines(const std::string& text) {
  std::string lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, 2, "= ") == 0) lines += text.substr(at, end - at + 1);
    at = end + 1;
  }
  return lines;
}

}  // namespace

// A process of the installation, attached to the region when ZSS_PEER_REGION
// is set: the probe, with traces and reports on its standard output; then, with
// the region, the result of loading the sets into it ("load <status>").
TESTSUPPORT_ROLE(zss_probe_peer) {
  dup2(1, 2);
  log_set_dest(2);
  const bool region = getenv("ZSS_PEER_REGION") != nullptr;
  if (region && link_shm() != 0) return 2;
  if (region) sds_set_base(tshellptrs[4]);
  DEBUG_LEVEL = 0x100000;
  const std::string out = probe();
  fputs(out.c_str(), stdout);
  if (region) {
    char file[64];
    GetZssOFilename(file);
    printf("load %d\n", ZSSread_compiled_data(file, 1, 0));
  }
  fflush(stdout);
  if (region) unlink_shm();
  return 0;
}

namespace {

using testsupport::RegionWriter;

uint32_t a(const void* p) { return shm_addr::addr(p); }
uint32_t region_end(const RegionWriter& w) { return w.base() + w.get32(w.base() + 116); }

// What the loading process put into the region, as its addresses.
struct Loaded {
  zss_settable* sets;
  hash_tbl* locales;
  zss_locale* ja;
  uint32_t ja_bucket;     // the place of the bucket that holds ja
  uint32_t empty_bucket;  // the place of a bucket that holds no locale
  uint32_t map_entry;     // the place of the file directory's address of CP932.N2U
  uint32_t spare;         // 4096 zero bytes for the damage
  zss_charset* set(int i) const { return sets->sets[i]; }
};

// The place of the file directory's entry value for a file's base name.
uint32_t entry_value(const char* base_name) {
  for (uint32_t h = tshellptrs[4]; h; h = shm_addr::at<sds_host>(h)->next)
    for (uint32_t b = shm_addr::at<sds_host>(h)->first; b; b = shm_addr::at<sds_block>(b)->next) {
      sds_block* block = shm_addr::at<sds_block>(b);
      for (uint32_t i = 0; i < block->count; ++i)
        if (!strcmp(block->e[i].name, base_name)) return a(&block->e[i].value);
    }
  return 0;
}

void* found(const Installation& inst, const char* rel) {
  struct stat st;
  if (stat(inst.path(rel).c_str(), &st) != 0) return nullptr;
  return sds_search(rel, &st);
}

// The range of the expression set that converts through expressions, and the
// number token of its compiled "$$ + 256".
const zss_range& expr_range(const Loaded& l) { return l.set(3)->ranges[1]; }
uint32_t number_token(const Loaded& l) {
  auto* t = reinterpret_cast<const yy_token*>(expr_range(l).in_compiled);
  while (t->code != YY_TK_END && t->code != YY_TK_LONG) ++t;
  return t->code == YY_TK_LONG ? a(&t->value.l) : 0;
}

struct TableDamage {
  const char* name;
  const char* reader;  // the one that finds it; NULL: nothing damaged
  std::function<void(const RegionWriter&, const Loaded&)> fn;
};
void PrintTo(const TableDamage& d, std::ostream* os) { *os << d.name; }

class DamagedTables : public ::testing::TestWithParam<TableDamage> {
 protected:
  void SetUp() override {
    inst_.use_charsets("with_expr");
    region_.start();
  }
  void TearDown() override { region_.stop(); }
  // Loads the tables into the region as the service would, and notes where they lie.
  void load(Loaded* l) {
    sds_set_alloc(shm_brk);
    sds_set_base(tshellptrs[4]);
    zss_set_error_handler(record);
    ASSERT_EQ(ZSSload_in_shared_memory(0), 0);
    l->sets = zss.sets;
    l->locales = static_cast<hash_tbl*>(found(inst_, "lib/zss_locale6.2"));
    l->ja = ZSSfind_locale("ja");
    ASSERT_TRUE(shm_holds(l->sets, sizeof *l->sets));
    ASSERT_TRUE(l->locales && shm_holds(l->locales, sizeof *l->locales));
    ASSERT_TRUE(l->ja && shm_holds(l->ja, sizeof *l->ja));
    ASSERT_TRUE(l->sets->nsets == 4 && l->set(3) && l->set(3)->nranges == 2 && number_token(*l));
    for (uint32_t b = 0; b < l->locales->nbuckets; ++b) {
      bool holds_ja = false;
      for (auto* r = static_cast<zss_locale*>(l->locales->buckets[b]); r; r = r->next) holds_ja |= r == l->ja;
      if (holds_ja) l->ja_bucket = a(&l->locales->buckets[b]);
      if (!l->locales->buckets[b]) l->empty_bucket = a(&l->locales->buckets[b]);
    }
    ASSERT_TRUE(l->ja_bucket && l->empty_bucket);
    ASSERT_NE(found(inst_, "lib/unicode/CP932.N2U"), nullptr);
    l->map_entry = entry_value("CP932.N2U");
    ASSERT_NE(l->map_entry, 0u);
    l->spare = a(shm_brk(4096));
    sds_set_alloc(nullptr);
  }
  // The output of the probe in another process, with the region or without.
  static std::string peer(bool region) {
    testsupport::Child peer;
    std::vector<std::string> env;
    if (region) env.push_back("ZSS_PEER_REGION=1");
    if (!peer.start_role("zss_probe_peer", env)) return "cannot start";
    std::string text = peer.rest();
    const int status = peer.wait();
    return status == 0 ? text : "status " + std::to_string(status) + ": " + text;
  }
  Installation inst_;
  testsupport::RegionService region_;
};

}  // namespace

TEST_P(DamagedTables, ReportedOnceAndTheFilesGiveTheSame) {
  Loaded l{};
  ASSERT_NO_FATAL_FAILURE(load(&l));
  testsupport::as_other_user_in_region([&](const RegionWriter& w) { GetParam().fn(w, l); });
  const std::string from_files = peer(false), from_region = peer(true);
  const std::string lines = probe_lines(from_files);
  EXPECT_NE(lines.find("= set 3 EXPR "), std::string::npos) << from_files;
  EXPECT_EQ(probe_lines(from_region), lines) << from_region;
  // A damaged region takes no load either, as no region would.
  EXPECT_NE(from_region.find(GetParam().reader ? "\nload -1\n" : "\nload 0\n"), std::string::npos) << from_region;
  if (!GetParam().reader) {
    EXPECT_EQ(from_region.find("Cannot link"), std::string::npos) << from_region;
    for (const char* trace : {"ZSS: Found charactersets in shared memory\n", "Found locales in shared memory\n",
                              "UNI: Found unicode mapping table\n"})
      EXPECT_NE(from_region.find(trace), std::string::npos) << trace << from_region;
    return;
  }
  const std::string report = std::string(GetParam().reader) +
                             ": Cannot link to shared memory (errno 22). Check whether shared memory is loaded.\n";
  const size_t at = from_region.find(report);
  ASSERT_NE(at, std::string::npos) << from_region;
  EXPECT_EQ(from_region.find("Cannot link"), at + strlen(GetParam().reader) + 2) << from_region;
  EXPECT_EQ(from_region.find("Cannot link", at + report.size()), std::string::npos) << from_region;
}

INSTANTIATE_TEST_SUITE_P(
    ZssShared, DamagedTables,
    ::testing::Values(
        TableDamage{"Intact", nullptr, [](const RegionWriter&, const Loaded&) {}},
        // The set table and its sets.
        TableDamage{"SetOutsideTheRegion", "ZSSread_compiled_data",
                    [](const RegionWriter& w, const Loaded& l) { w.put64(a(&l.sets->sets[1]), 0x1000); }},
        TableDamage{"SetInsideAnotherSet", "ZSSread_compiled_data",
                    [](const RegionWriter& w, const Loaded& l) { w.put64(a(&l.sets->sets[2]), a(l.set(1)) + 8); }},
        TableDamage{"MoreSetsThanSlots", "ZSSread_compiled_data",
                    [](const RegionWriter& w, const Loaded& l) { w.put32(a(&l.sets->nsets), 300); }},
        TableDamage{"SetInAnotherSlot", "ZSSread_compiled_data",
                    [](const RegionWriter& w, const Loaded& l) { w.put32(a(&l.set(1)->number), 2); }},
        TableDamage{"SetNameLongerThanTheFileHolds", "ZSSread_compiled_data",
                    [](const RegionWriter& w, const Loaded& l) {
                      memset(w.at(l.spare, 1500), 'x', 1500);
                      w.put64(a(&l.set(1)->name), l.spare);
                    }},
        TableDamage{"SetNameWithoutItsEnd", "ZSSread_compiled_data",
                    [](const RegionWriter& w, const Loaded& l) {
                      const uint32_t end = region_end(w) - 64;
                      memset(w.at(end, 64), 'x', 64);
                      w.put64(a(&l.set(1)->name), end);
                    }},
        TableDamage{"RangeCountBeyondSixteenBits", "ZSSread_compiled_data",
                    [](const RegionWriter& w, const Loaded& l) { w.put32(a(&l.set(1)->nranges), 0x10000); }},
        TableDamage{"RangeCountBeyondTheRanges", "ZSSread_compiled_data",
                    [](const RegionWriter& w, const Loaded& l) {
                      w.put32(a(&l.set(1)->nranges), uint32_t(l.set(1)->nranges + 2));
                    }},
        TableDamage{"RangesInsideTheSetTable", "ZSSread_compiled_data",
                    [](const RegionWriter& w, const Loaded& l) { w.put64(a(&l.set(1)->ranges), a(l.sets) + 8); }},
        TableDamage{"IndexEntryAtARangeOfAnotherSet", "ZSSread_compiled_data",
                    [](const RegionWriter& w, const Loaded& l) {
                      w.put64(a(&l.set(1)->by_zss[0]), a(&l.set(2)->ranges[0]));
                    }},
        TableDamage{"FontIndexNamingARangeTwice", "ZSSread_compiled_data",
                    [](const RegionWriter& w, const Loaded& l) {
                      w.put64(a(&l.set(1)->by_font[1]), a(l.set(1)->by_font[0]));
                    }},
        TableDamage{"RangesOverlapping", "ZSSread_compiled_data",
                    [](const RegionWriter& w, const Loaded& l) {
                      w.put32(a(&l.set(1)->ranges[1].ext_max), l.set(1)->ranges[2].ext_min);
                    }},
        TableDamage{"CompiledExpressionChanged", "ZSSread_compiled_data",
                    [](const RegionWriter& w, const Loaded& l) {
                      w.put32(number_token(l), w.get32(number_token(l)) + 1);
                    }},
        TableDamage{"CompiledExpressionOutsideTheRegion", "ZSSread_compiled_data",
                    [](const RegionWriter& w, const Loaded& l) { w.put64(a(&expr_range(l).out_compiled), 0x3000); }},
        // The locale table.
        TableDamage{"LocaleLinkedToItself", "ZSSread_locales",
                    [](const RegionWriter& w, const Loaded& l) { w.put64(a(&l.ja->next), a(l.ja)); }},
        TableDamage{"LocaleTableWithAKeyFunction", "ZSSread_locales",
                    [](const RegionWriter& w, const Loaded& l) {
                      w.put32(a(&l.locales->flags), HASH_KEYFUNC);
                      w.put64(a(&l.locales->keyfn), 0x1234);
                    }},
        TableDamage{"LocaleBucketsElsewhere", "ZSSread_locales",
                    [](const RegionWriter& w, const Loaded& l) { w.put64(a(&l.locales->buckets), l.spare); }},
        TableDamage{"MoreLocaleBucketsThanWritten", "ZSSread_locales",
                    [](const RegionWriter& w, const Loaded& l) { w.put32(a(&l.locales->nbuckets), 0x10000000); }},
        TableDamage{"LocaleOutsideTheRegion", "ZSSread_locales",
                    [](const RegionWriter& w, const Loaded& l) { w.put64(l.ja_bucket, 0x1000); }},
        TableDamage{"LocaleInTwoChains", "ZSSread_locales",
                    [](const RegionWriter& w, const Loaded& l) { w.put64(l.empty_bucket, a(l.ja)); }},
        TableDamage{"LocaleOfAnotherSet", "ZSSread_locales",
                    [](const RegionWriter& w, const Loaded& l) { w.put32(a(&l.ja->set), 2); }},
        TableDamage{"LocaleWithAFontList", "ZSSread_locales",
                    [](const RegionWriter& w, const Loaded& l) {
                      w.put64(a(&l.ja->fonts), 0x5000);
                      w.put32(a(&l.ja->nfonts), 3);
                    }},
        TableDamage{"LocaleFactorBeyondFour", "ZSSread_locales",
                    [](const RegionWriter& w, const Loaded& l) { w.put32(a(&l.ja->int_factor), 9); }},
        TableDamage{"LocaleNameWithoutItsEnd", "ZSSread_locales",
                    [](const RegionWriter& w, const Loaded& l) {
                      const uint32_t end = region_end(w) - 64;
                      memset(w.at(end, 64), 'x', 64);
                      w.put64(a(&l.ja->nlsname), end);
                    }},
        // A Unicode map of the file directory.
        TableDamage{"MapRunningBehindTheRegion", "UNIread_mapping_table",
                    [](const RegionWriter& w, const Loaded& l) { w.put32(l.map_entry, region_end(w) - 4096); }},
        TableDamage{"MapNotAligned", "UNIread_mapping_table",
                    [](const RegionWriter& w, const Loaded& l) { w.put32(l.map_entry, w.get32(l.map_entry) + 1); }}),
    [](const ::testing::TestParamInfo<TableDamage>& i) { return std::string(i.param.name); });
