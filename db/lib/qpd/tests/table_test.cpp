// Table loading: the edge cases of the table file on fixture files, with their
// messages, tdb_errno and traces; modes; references linked in either order.
#include <sys/stat.h>

#include "qpd_test.h"
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "byteorder.h"
#include "server.h"
#include "stream.h"

namespace {

using Table = qpdtest::Dict;

TEST_F(Table, RowOfExactly3066BytesLoadsOneMoreIsRefused) {
  dd_table* t = ddtable("tqdde100");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->row_length, 3072);
  EXPECT_EQ(ddtable("tqdde101"), nullptr);
  EXPECT_EQ(tdb_errno, 512);
  EXPECT_TRUE(reports_.has("table tqdde101 exceeds max rowlength (=3072)")) << reports_.joined();
  EXPECT_EQ(local_ddtable("tqdde101"), nullptr);  // nothing cached
}

TEST_F(Table, KeyOf248BytesIsRefused) {
  EXPECT_EQ(ddtable("tqdde102"), nullptr);
  EXPECT_EQ(tdb_errno, 512);
  EXPECT_TRUE(reports_.has("table tqdde102 exceeds max indexlength (=247) for index 1")) << reports_.joined();
}

TEST_F(Table, MissingFileSectionAndUninitialisedDictionary) {
  EXPECT_EQ(ddtable("tqdde199"), nullptr);  // no file
  EXPECT_EQ(tdb_errno, 513);
  tdb_errno = 0;
  EXPECT_EQ(ddtable("tqdde130"), nullptr);  // no F section
  EXPECT_EQ(tdb_errno, 512);
  EXPECT_EQ(local_ddtable("tqdde130"), nullptr);
  // A D section before the F lines is skipped.
  dd_table* t = ddtable("tqdde131");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ncols, 3);
  // Names that are never looked up.
  for (const char* n : {"", " qdde131", "tqdde13", "tqdde1310", "tqd.e131"}) EXPECT_EQ(ddtable(n), nullptr) << n;
}

TEST_F(Table, UninitialisedDictionarySaysSo) {
  dd_info.alloc = nullptr;
  std::string err = testsupport::stderr_of([] { EXPECT_EQ(ddtable("tqdde100"), nullptr); });
  EXPECT_EQ(err, "local_DD uninitialized (call init_local_dd)\n");
}

TEST_F(Table, MissingDomainKeyPartAndChildColumn) {
  EXPECT_EQ(ddtable("tqdde144"), nullptr);
  EXPECT_EQ(tdb_errno, 512);
  EXPECT_TRUE(reports_.has("search domain 'qdnosuch' failed")) << reports_.joined();
  tdb_errno = 0;
  EXPECT_EQ(ddtable("tqdde145"), nullptr);
  EXPECT_EQ(tdb_errno, 512);
  EXPECT_TRUE(reports_.has("column tqdde145.nosuch not found in DD")) << reports_.joined();
  tdb_errno = 0;
  EXPECT_EQ(ddtable("tqdde146"), nullptr);
  EXPECT_EQ(tdb_errno, 512);
  EXPECT_TRUE(reports_.has("Can't find child column - dictionary may contain conflicting versions or could be "
                           "corrupted"));
  tdb_errno = 0;
  EXPECT_EQ(ddtable("tqdde147"), nullptr);
  EXPECT_EQ(tdb_errno, 512);
  EXPECT_TRUE(reports_.has("Column offset too large or too small.")) << reports_.joined();
  // A failed table leaves no shortcut behind: the next lookup reads it again and fails again.
  EXPECT_EQ(ddtable_local("tqdde147"), nullptr);
  EXPECT_EQ(ddcolumn("tqdde147.ca"), nullptr);
}

TEST_F(Table, KeysCombinedColumnsArraysAndDefaults) {
  dd_table* t = ddtable("tqdde103");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ncols, 9 + 2 + 2);
  dd_column* ix1 = ddcolumn("tqdde103._index1");
  ASSERT_NE(ix1, nullptr);
  EXPECT_EQ(ix1->length, 14);  // 2, then 4 + 8 through the combined column
  EXPECT_EQ(_tdb_key_size(key_desc(t, 1)->parts), 14);
  EXPECT_EQ(tdb_max_key_size_of_table(t), 14);
  dd_column* arr = ddcolumn("tqdde103.arr");
  EXPECT_EQ(arr->length, 30);
  EXPECT_EQ(arr->flags, DDC_ARRAY);
  const unsigned char* row = t->default_row;
  dd_column* nums = ddcolumn("tqdde103.nums");
  const unsigned char sevens[12] = {0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0, 7};
  EXPECT_EQ(memcmp(row + nums->offset, sevens, 12), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row) + ddcolumn("tqdde103.txt")->offset, 5), "abcde");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row) + ddcolumn("tqdde103.blank")->offset, 5), "     ");
  // A DEF before the column's N is lost.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row) + ddcolumn("tqdde103.lost")->offset, 5), "     ");
  char text[64];
  defa_domain(t, nums, text);
  EXPECT_STREQ(text, "7");
  defa_domain(t, ddcolumn("tqdde103.txt"), text);
  EXPECT_STREQ(text, "abcde");
  EXPECT_EQ(t->key1_column, ddcolumn("tqdde103.cs"));
}

TEST_F(Table, ExcludedLastColumnAndIndexWithoutKey) {
  dd_table* t = nullptr;
  std::string err = testsupport::stderr_of([&] { t = ddtable("tqdde141"); });
  EXPECT_EQ(err, "Illegal key 2\n");
  ASSERT_NE(t, nullptr) << tdb_errno << reports_.joined();
  EXPECT_EQ(t->implicit_offset, 6);  // behind ca and cb, before the excluded column
  EXPECT_EQ(t->row_length, 12);
  // The excluded column's default lies under _dlock, which stays 0.
  const unsigned char want[6] = {0, 0, 0, 0, 0xFF, 0xFF};
  EXPECT_EQ(memcmp(t->default_row + 6, want, 6), 0);
  dd_column* ix2 = ddcolumn("tqdde141._index2");
  ASSERT_NE(ix2, nullptr);
  EXPECT_EQ(ix2->length, 0);
  EXPECT_EQ(ix2->flags & DDC_EXCLUDED, DDC_EXCLUDED);
  // Index columns are numbered 2 and 1 (two keys): key 3 has none.
  ASSERT_NE(ddcolumn("tqdde141._index1"), nullptr);
  EXPECT_EQ(ddcolumn("tqdde141._index1")->length, 4);
  EXPECT_EQ(ddcolumn("tqdde141._index3"), nullptr);
  EXPECT_STREQ(t->ref_text_u, "Utext");
  EXPECT_STREQ(t->ref_text_d, "Dtext");
  dd_column* all[1024];
  dd_column* cols[] = {ix2, ddcolumn("tqdde141._index1"), nullptr};
  list_all_columns(all, cols);
  EXPECT_EQ(all[0], ddcolumn("tqdde141.ca"));
  EXPECT_EQ(all[1], nullptr);
}

TEST_F(Table, RelationGroupsRangesAndColumnLists) {
  dd_table* t = ddtable("tqdde143");
  ASSERT_NE(t, nullptr);
  auto pos = [&](const char* n) { return int16_t(ddcolumn(n) - t->columns); };
  // One L group (ca, then bc flattened to cb, cc), then cd alone.
  ASSERT_NE(t->relations, nullptr);
  std::vector<int16_t> rel(t->relations, t->relations + 1 + 4 + 2);
  EXPECT_EQ(rel, (std::vector<int16_t>{2, 3, pos("tqdde143.ca"), pos("tqdde143.cb"), pos("tqdde143.cc"), 1,
                                       pos("tqdde143.cd")}));
  // A section: cb, cc, ca sorted by offset and merged into one range of 4 + 2 + 5.
  ASSERT_NE(t->a_ranges, nullptr);
  EXPECT_EQ(t->a_ranges[0].offset, 0);
  EXPECT_EQ(t->a_ranges[0].length, 11);
  EXPECT_EQ(t->a_ranges[1].length, 0);
  EXPECT_EQ(ddcolumn("tqdde143.ca")->flags, DDC_FMARK | DDC_ASECTION);
  ASSERT_NE(t->s_columns, nullptr);
  EXPECT_EQ(t->s_columns[0], ddcolumn("tqdde143.cd"));
  EXPECT_EQ(t->s_columns[1], ddcolumn("tqdde143.ca"));
  EXPECT_EQ(t->s_columns[2], nullptr);
  dd_column* mk = ddcolumn("tqdde143.mk");
  EXPECT_EQ(mk->type, DDT_COMBINED);
  EXPECT_EQ(mk->parts, nullptr);
  EXPECT_EQ(mk->length, 0);
}

TEST_F(Table, ReferencesLinkInEitherOrder) {
  for (bool other_first : {false, true}) {
    SCOPED_TRACE(other_first);
    init_local_dd();
    const char* first = other_first ? "tqdde111" : "tqdde110";
    const char* second = other_first ? "tqdde110" : "tqdde111";
    ASSERT_NE(ddtable(first), nullptr);
    int n = -1;
    dd_from_ref** links = ddto_ref_list(std::string(first).append(".key").c_str(), &n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(links[0], nullptr);  // the referencing table is not loaded yet
    ASSERT_NE(ddtable(second), nullptr);
    for (const char* t : {"tqdde110", "tqdde111"}) {
      const char* o = strcmp(t, "tqdde110") ? "tqdde110" : "tqdde111";
      dd_from_ref** l = ddto_ref_list(std::string(t).append(".key").c_str(), &n);
      ASSERT_EQ(n, 1);
      ASSERT_NE(l[0], nullptr) << t;
      EXPECT_EQ(l[0], ddfrom_ref(std::string(o).append(".other").c_str()));
      EXPECT_EQ(l[0]->column, ddcolumn(std::string(o).append(".other").c_str()));
      EXPECT_EQ(l[0]->table, ddtable(o));
    }
  }
  dd_from_ref* r = ddfrom_ref("tqdde110.other");
  EXPECT_STREQ(r->ref_name, "tqdde111.key");
  EXPECT_STREQ(r->rf_text, "RFtext");
  EXPECT_EQ(r->refm, 0x6A);
  EXPECT_EQ(ddtable("tqdde110")->in_refs[0].mode, 0x11B5);
  EXPECT_EQ(ddfrom_ref("tqdde111.other")->refm, 2);
  EXPECT_EQ(ddcolumn("tqdde110.other")->flags, DDC_OUTREF);
}

TEST_F(Table, ReferencesBeyondTheCountAndModeBeforeReferenceAreIgnored) {
  dd_table* t = ddtable("tqdde148");
  ASSERT_NE(t, nullptr) << reports_.joined();
  ASSERT_EQ(t->nout, 1);
  EXPECT_STREQ(t->out_refs[0].name, "tqdde148.cb");
  EXPECT_EQ(t->out_refs[0].refm, 1);
  EXPECT_EQ(ddcolumn("tqdde148.ca")->flags, 0);
}

TEST_F(Table, NewDefinitionsMode) {
  init_dd_mode(3);
  dd_table* n = ddtable("tqdde120");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->ncols, 2 + 2);  // the ".new" file has two columns
  EXPECT_EQ(n->mode_bits, DD_NEW);
  EXPECT_EQ(dd_info.new_loaded, 1u);
  // A table with only its current file is refused in this mode.
  tdb_errno = 0;
  EXPECT_EQ(ddtable("tqdde121"), nullptr);
  EXPECT_EQ(tdb_errno, 513);
  init_dd_mode(1);
  dd_table* c = ddtable("tqdde120");
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, n);
  EXPECT_EQ(c->ncols, 1 + 2);
  EXPECT_NE(ddtable("tqdde121"), nullptr);
  init_dd_mode(3);
  EXPECT_EQ(ddtable_local("tqdde120"), n);  // both stay cached, each for its mode
  EXPECT_EQ(ddtable_local("tqdde121"), nullptr);
  init_dd_mode(1);
  EXPECT_EQ(ddtable_local("tqdde120"), c);
}

TEST_F(Table, NewTableWhoseDomainsOnlyExistAsNewDefinitions) {
  init_dd_mode(3);
  dd_table* t = ddtable("tqdde150");
  ASSERT_NE(t, nullptr) << reports_.joined();
  EXPECT_EQ(t->columns[t->ncols - 1].domain, dddomain("qnn"));
}

TEST_F(Table, ModesAndTheirMessage) {
  EXPECT_EQ(get_dd_mode(), 1);
  init_dd_mode(4);
  EXPECT_EQ(get_dd_mode(), 1);
  EXPECT_EQ(dd_info.mode, uint32_t(DD_LOCAL | DD_CURRENT | DD_LOADREFS));
  init_dd_mode(3);
  EXPECT_EQ(get_dd_mode(), 3);
  EXPECT_EQ(dd_info.mode & DD_LOADREFS, uint32_t(DD_LOADREFS));
  init_dd_mode(7);
  EXPECT_TRUE(reports_.has("Illegal dd_mode 7 set.")) << reports_.joined();
  EXPECT_EQ(get_dd_mode(), 3);
}

TEST_F(Table, LoadingReferencingTablesToo) {
  ASSERT_NE(ddtable("tqdde110"), nullptr);
  EXPECT_EQ(local_ddtable("tqdde111"), nullptr);
  init_local_dd();
  init_dd_mode(4);
  ASSERT_NE(ddtable("tqdde110"), nullptr);
  EXPECT_NE(local_ddtable("tqdde111"), nullptr);  // the table that refers to it
  int n = 0;
  dd_from_ref** l = ddto_ref_list("tqdde110.key", &n);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(l[0], ddfrom_ref("tqdde111.other"));
}

TEST_F(Table, TraceOfTheSource) {
  DEBUG_LEVEL = 0x8000;
  std::string err = testsupport::stderr_of([] { EXPECT_NE(ddtable("tqdde131"), nullptr); });
  EXPECT_NE(err.find("Table dump " + testsupport::test_install() + "/dict/dtqdde/dtqdde131 load from disk\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Domain dump " + testsupport::test_install() + "/dict/dqd.pd/dqd.pd load from disk\n"),
            std::string::npos)
      << err;
  DEBUG_LEVEL = 0;
}

// What a loaded table holds, record by record (no addresses).
std::string contents(dd_table* t) {
  if (!t) return "none";
  int ranges = 0;
  for (const dd_range* r = t->a_ranges; r && r->length; ++r) ++ranges;
  int parts = 0, key_parts = 0;
  for (int i = 0; i < t->ncols; ++i)
    if (t->columns[i].type == DDT_COMBINED) parts += get_nr_columns(t->columns[i].parts);
  for (int i = 0; i < t->nkeys; ++i) key_parts += get_nr_columns(t->keys[i].parts);
  int links = -1;
  ddto_ref_list((std::string(t->name) + ".").c_str(), &links);
  const bool slots = ddto_ref_list((std::string(t->name) + ".").c_str(), &links) != nullptr;
  return "columns " + std::to_string(t->ncols) + " keys " + std::to_string(t->nkeys) + "/" +
         std::to_string(key_parts) + " parts " + std::to_string(parts) + " ranges " + std::to_string(ranges) +
         " s " + std::to_string(get_nr_columns(t->s_columns)) + " relations " + std::to_string(!!t->relations) +
         " key1 " + std::to_string(!!t->key1_column) + " out " + std::to_string(t->nout) + " in " +
         std::to_string(t->nin) + " slots " + std::to_string(slots ? links : -1) + " default " +
         std::to_string(!!t->default_row);
}

long allocations = 0, failing_from = -1;
void* failing_alloc(unsigned n) {
  if (failing_from >= 0 && allocations++ >= failing_from) return nullptr;
  return calloc(1, n);
}

// A dictionary whose allocator runs out at any allocation of a table's load
// (domain lists, records, lists, ranges, reference slots) gives no table, with
// 501, and caches nothing: with memory again, the next call loads it whole.
// Never a table with its row ranges, S list or in-references missing.
TEST_F(Table, RunningOutOfMemoryAtAnyAllocationLoadsNothing) {
  for (const char* name : {"tqdde143", "tqdde110"}) {
    SCOPED_TRACE(name);
    failing_from = -1;
    init_global_dd(failing_alloc);
    const std::string whole = contents(ddtable(name));
    ASSERT_NE(whole, "none");
    int refused = 0;
    for (long n = 0;; ++n) {
      SCOPED_TRACE(n);
      init_global_dd(failing_alloc);
      allocations = 0;
      failing_from = n;
      tdb_errno = 0;
      dd_table* t = ddtable(name);
      failing_from = -1;
      if (t) {
        EXPECT_EQ(contents(t), whole);
        break;  // it fits from here on
      }
      ++refused;
      EXPECT_EQ(tdb_errno, 501);
      EXPECT_EQ(local_ddtable(name), nullptr);
      EXPECT_EQ(contents(ddtable(name)), whole);
    }
    EXPECT_GT(refused, 10);
  }
  init_local_dd();
}

TEST_F(Table, CountItems) {
  const char text[] =
      ":H    head\nF\n:N    x\n:REFR y\n:REFM 1\nF\n:REFR z\nI\n:I    1\nI\nL\n:L    q\nR\n:REFC a\n:REFC b\n";
  STREAM* s = sopenFixedByteArray(const_cast<char*>(text), int32_t(sizeof text - 1), "r");
  ASSERT_NE(s, nullptr);
  char line[128];
  sgets(line, sizeof line, s);  // the header line
  EXPECT_EQ(count_items(s, "F;I"), 4);
  EXPECT_EQ(count_items(s, "F,REFR"), 2);
  sgets(line, sizeof line, s);
  EXPECT_EQ(count_items(s, "F,REFR"), 2);
  EXPECT_EQ(count_items(s, "REFC"), 2);
  EXPECT_EQ(count_items(s, "F"), 1);
  EXPECT_STREQ(sgets(line, sizeof line, s), ":N    x");  // the position is restored
  sclose(s);
}

// The text holds the whole installation directory and environment value,
// however long: a cut one names another installation, or no package
// combination.
TEST_F(Table, DictionaryEnvironmentTextIsNeverCut) {
  const std::string tse = "/tmp/" + std::string(700, 'T');
  setenv("TSE", tse.c_str(), 1);
  char host[256] = "";
  GetHostName(host, sizeof host);
  std::string want = "/tmp/" + std::string(700, 't') + "@" + host + " b61";
  for (char& c : want) c = char(tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(std::string(qpdDDGetEnv()), want);
}

TEST_F(Table, DictionaryEnvironmentTextOfALongRemoteValue) {
  const std::string rem(1100, 'r');
  setenv("TSE_REM", rem.c_str(), 1);
  EXPECT_EQ(std::string(qpdDDGetEnv()), rem + " b61");
}

TEST_F(Table, DictionaryEnvironmentText) {
  setenv("TSE_REM", "farhost", 1);
  EXPECT_STREQ(qpdDDGetEnv(), "farhost b61");
  unsetenv("TSE_REM");
  EXPECT_STREQ(qpdDDGetEnv(), "farhost b61");  // made once
}

}  // namespace

namespace {

// Table files that break the counts of their records, in a copy of the test
// installation.
class Limits : public qpdtest::Dict {
 protected:
  void SetUp() override {
    qpdtest::Dict::SetUp();
    inst_ = std::make_unique<testsupport::TempInstall>("qpdlimits", std::vector<std::string>{"lib/fd6.2.b61", "dict/dqd.pd"});
  }
  void table(const std::string& name, const std::string& text) {
    inst_->write("dict/" + ("d" + name).substr(0, 6) + "/d" + name, text);
  }
  std::unique_ptr<testsupport::TempInstall> inst_;
};

TEST_F(Limits, CountsThatDoNotFitTheirFieldsAreCorrupt) {
  table("tqlim100", "F\n:N    tqlim100.ca\n:DO   qds5\n:DEP  256\n");
  table("tqlim101", "F\n:N    tqlim101.ca\n:DO   qdb\n:DEP  255\n");
  std::string many;
  for (int i = 0; i < 1023; ++i) many += "F\n:N    tqlim102.c" + std::to_string(i) + "\n:DO   qdb\n";
  table("tqlim102", many);
  table("tqlim103", ":REFU " + std::string(40, 'u') + "\nF\n:N    tqlim103.ca\n:DO   qdb\n:RF   x\n:REFM 1\n");
  tdb_errno = 0;
  EXPECT_EQ(ddtable("tqlim100"), nullptr);  // depth 256
  EXPECT_EQ(tdb_errno, 512);
  dd_table* t = ddtable("tqlim101");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->columns[t->ncols - 1].length, 255);
  tdb_errno = 0;
  EXPECT_EQ(ddtable("tqlim102"), nullptr);  // 1023 columns and the two implicit ones
  EXPECT_EQ(tdb_errno, 512);
  t = ddtable("tqlim103");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(t->ref_text_u), std::string(13, 'u'));  // cut at its field
  EXPECT_EQ(t->nout, 0);  // RF and REFM without a reference
}

// A table file and a domain file that are FIFOs (reached from any input field
// through its table or its package), where an open would wait for a writer
// for ever, are refused at once: no table (513), no domains of the package.
TEST_F(Limits, FilesThatAreFifosAreRefusedWithoutWaiting) {
  inst_->mkdir("dict/dtqfif");
  inst_->mkdir("dict/dqf.pd");
  ASSERT_EQ(mkfifo((*inst_ / "dict/dtqfif/dtqfifo00").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((*inst_ / "dict/dqf.pd/dqf.pd").c_str(), 0600), 0);
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    tdb_errno = 0;
    if (ddtable("tqfifo00") != nullptr || tdb_errno != 513) return 10 + tdb_errno % 100;
    if (read_domain_list("qf") != nullptr) return 2;
    dd_domain_list* l = read_domain_list("qf");  // the empty list kept for the package
    return l && l->count == 0 ? 0 : 3;
  }));
  EXPECT_EQ(child.wait(3000), 0);
}

// A line of the longest length (8190 characters) ends at its own line feed;
// a longer one goes on as the next line: the columns after it are there.
TEST_F(Limits, LinesUpToTheLongestLengthKeepTheColumnsAfterThem) {
  const size_t lengths[] = {8189, 8190, 8191};
  for (int i = 0; i < 3; ++i) {
    const std::string name = "tqlim11" + std::to_string(i);
    SCOPED_TRACE(name);
    const size_t n = lengths[i];
    // An RF line of n characters without a reference; at 8191 the last is the next line's "F".
    std::string text = "F\n:N    " + name + ".ca\n:DO   qdb\n:RF   " + std::string(std::min(n, size_t(8190)) - 6, 'r');
    text += n > 8190 ? "F\n" : "\nF\n";
    text += ":N    " + name + ".cb\n:DO   qdl\nI\n:I    1\n:KEYF " + name + ".cb\n";
    table(name, text);
    tdb_errno = 0;
    dd_table* t = ddtable(name.c_str());
    ASSERT_NE(t, nullptr) << tdb_errno << reports_.joined();
    EXPECT_EQ(t->ncols, 2 + 2 + 1);
    ASSERT_NE(ddcolumn((name + ".cb").c_str()), nullptr);
    EXPECT_EQ(t->nkeys, 1);
  }
}

// REFM and RF in a later column without a reference of its own belong to the
// latest out-reference.
TEST_F(Limits, ReferenceModeInALaterColumnGoesToTheLatestReference) {
  table("tqlim120", "F\n:N    tqlim120.ca\n:DO   qdl\n:REFR tqdde111.key\nF\n:N    tqlim120.cb\n:DO   qdl\n"
                    ":REFM 1cn\n:RF   later\n");
  dd_table* t = ddtable("tqlim120");
  ASSERT_NE(t, nullptr) << reports_.joined();
  ASSERT_EQ(t->nout, 1);
  EXPECT_STREQ(t->out_refs[0].name, "tqlim120.ca");
  EXPECT_EQ(t->out_refs[0].refm, 0x6A);
  EXPECT_STREQ(t->out_refs[0].rf_text, "later");
}

// A relation group keeps a plain column even when it is excluded; combined
// columns stand for their parts.
TEST_F(Limits, RelationGroupsKeepExcludedPlainColumns) {
  table("tqlim130", "F\n:N    tqlim130.ca\n:DO   qdl\nF\n:N    tqlim130.cb\n:DO   qdi\n:DB   \n"
                    "F\n:N    tqlim130.cc\n:DO   qds5\nF\n:N    tqlim130.bc\n:C    tqlim130.ca      tqlim130.cc\n"
                    "I\n:I    1\n:KEYF tqlim130.ca\nL\n:L    tqlim130.bc      tqlim130.cb\n");
  dd_table* t = ddtable("tqlim130");
  ASSERT_NE(t, nullptr) << reports_.joined();
  ASSERT_NE(ddcolumn("tqlim130.cb"), nullptr);
  ASSERT_EQ(ddcolumn("tqlim130.cb")->flags & DDC_EXCLUDED, DDC_EXCLUDED);
  auto pos = [&](const char* n) { return int16_t(ddcolumn(n) - t->columns); };
  ASSERT_NE(t->relations, nullptr);
  std::vector<int16_t> rel(t->relations, t->relations + 5);
  EXPECT_EQ(rel, (std::vector<int16_t>{1, 3, pos("tqlim130.ca"), pos("tqlim130.cc"), pos("tqlim130.cb")}));
}

// Combined columns whose parts never end (two that name each other) are
// refused at load.
TEST_F(Limits, CombinedColumnsThatNameEachOtherAreRefused) {
  table("tqlim140", "F\n:N    tqlim140.ca\n:DO   qdl\nF\n:N    tqlim140.x1\n:C    tqlim140.x2      tqlim140.ca\n"
                    "F\n:N    tqlim140.x2\n:C    tqlim140.x1\nI\n:I    1\n:KEYF tqlim140.x1\n");
  tdb_errno = 0;
  EXPECT_EQ(ddtable("tqlim140"), nullptr);
  EXPECT_EQ(tdb_errno, 512);
  EXPECT_TRUE(reports_.has("Can't find child column - dictionary may contain conflicting versions or could be "
                           "corrupted")) << reports_.joined();
}

// Combined columns of two tables that name each other, each its table's key:
// whichever table is asked for first, both are refused with 512 and neither is
// cached (a table kept with a combined column of the other's failed load would
// stand for no columns at all); asked for again, they are refused again.
TEST_F(Limits, CombinedColumnsOfTwoTablesThatNameEachOtherAreRefused) {
  table("tqcyc001", "F\n:N    tqcyc001.aa\n:C    tqcyc002.bb\nF\n:N    tqcyc001.xx\n:DO   qdl\n"
                    "I\n:I    1\n:KEYF tqcyc001.aa\n");
  table("tqcyc002", "F\n:N    tqcyc002.bb\n:C    tqcyc001.aa\nF\n:N    tqcyc002.yy\n:DO   qdl\n"
                    "I\n:I    1\n:KEYF tqcyc002.bb\n");
  for (const char* first : {"tqcyc001", "tqcyc002"}) {
    SCOPED_TRACE(first);
    init_local_dd();
    testsupport::Reports reports;
    for (int round = 0; round < 2; ++round) {
      tdb_errno = 0;
      EXPECT_EQ(ddtable(first), nullptr);
      EXPECT_EQ(tdb_errno, 512);
      EXPECT_EQ(local_ddtable("tqcyc001"), nullptr);
      EXPECT_EQ(local_ddtable("tqcyc002"), nullptr);
    }
    EXPECT_EQ(ddcolumn("tqcyc001.aa"), nullptr);
    EXPECT_EQ(ddcolumn("tqcyc002.bb"), nullptr);
    EXPECT_TRUE(reports.has("Can't find child column - dictionary may contain conflicting versions or could be "
                            "corrupted")) << reports.joined();
  }
}

// Combined columns across tables that do not name each other load in either
// order with the lengths and offsets of their parts: one whose part is a
// combined column of another table that comes later in that table's name order
// (resolved when it is taken, while its table is still being read), and one
// whose part is a plain column of the table that asks.
TEST_F(Limits, CombinedColumnsAcrossTablesLoadInEitherOrder) {
  table("tqcyc003", "F\n:N    tqcyc003.cc\n:C    tqcyc004.zz\nF\n:N    tqcyc003.xx\n:DO   qdl\n"
                    "I\n:I    1\n:KEYF tqcyc003.cc\n");
  table("tqcyc004", "F\n:N    tqcyc004.aa\n:C    tqcyc003.xx\nF\n:N    tqcyc004.y1\n:DO   qdl\n"
                    "F\n:N    tqcyc004.y2\n:DO   qds5\nF\n:N    tqcyc004.zz\n:C    tqcyc004.y1      tqcyc004.y2\n"
                    "I\n:I    1\n:KEYF tqcyc004.zz\n");
  for (const char* first : {"tqcyc003", "tqcyc004"}) {
    SCOPED_TRACE(first);
    init_local_dd();
    ASSERT_NE(ddtable(first), nullptr) << reports_.joined();
    const dd_column* cc = ddcolumn("tqcyc003.cc");
    const dd_column* aa = ddcolumn("tqcyc004.aa");
    ASSERT_NE(cc, nullptr);
    ASSERT_NE(aa, nullptr);
    EXPECT_EQ(cc->length, 4 + 5);
    EXPECT_EQ(cc->offset, ddcolumn("tqcyc004.y1")->offset);
    EXPECT_EQ(_tdb_key_size(key_desc(ddtable("tqcyc003"), 1)->parts), 9);
    EXPECT_EQ(aa->length, 4);
    EXPECT_EQ(aa->offset, ddcolumn("tqcyc003.xx")->offset);
  }
}

}  // namespace

namespace {

// A table name is part of the logical name of its file: a character of the
// name syntax in it (';' alternatives, "${" a variable, '/', ...) could lead
// to any file. Such names are never looked up, also when the file they would
// reach holds a table.
TEST_F(Limits, NamesWithCharactersOfTheNameSyntaxAreNeverLookedUp) {
  const std::string text = "F\n:N    tqlim120.ca\n:DO   qdb\n";
  inst_->write("zzzzz", text);
  table("tqlim120", text);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(inst_->path().c_str()), 0);
  for (const char* n : {"ab;zzzzz", "a${TSE}x", "tt/tst01", "tt tst01", "tt:tst01", "tt!tst01"})
    EXPECT_EQ(ddtable(n), nullptr) << n;
  EXPECT_NE(ddtable("tqlim120"), nullptr);
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace

namespace {

// The same for the package of a domain name, which names its domain file.
TEST_F(Limits, PackagesWithCharactersOfTheNameSyntaxAreNeverRead) {
  inst_->write("x.pd", testsupport::read_file(inst_->path() + "/dict/dqd.pd"));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(inst_->path().c_str()), 0);
  for (const char* pkg : {";x", "$x", "/x", " x"}) EXPECT_EQ(read_domain_list(pkg), nullptr) << pkg;
  EXPECT_NE(read_domain_list("qd"), nullptr);
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace

namespace {

// A combined column whose part is a combined column later in name order has
// the offset of its first part and the length of all its columns, also when
// that part comes first; a key over it is held to the key limit by that length.
TEST_F(Limits, CombinedPartsLaterInNameOrderCountWhole) {
  const std::string plain = "F\n:N    T.ca\n:DO   qdl\nF\n:N    T.cb\n:DO   qdi\nF\n:N    T.cc\n:DO   qds5\n"
                            "F\n:N    T.zz\n:C    T.cb      T.cc\n";
  struct Case {
    const char* name;
    const char* parts;  // of T.aa
    int length, offset;
  } cases[] = {
      {"tqlim150", "T.ca      T.zz", 11, 0},
      {"tqlim151", "T.zz      T.ca", 11, 4},
      {"tqlim152", "T.zz", 7, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = plain + "F\n:N    T.aa\n:C    " + c.parts + "\nI\n:I    1\n:KEYF T.aa\n";
    for (size_t at; (at = text.find("T.")) != std::string::npos;) text.replace(at, 1, c.name);
    table(c.name, text);
    dd_table* t = ddtable(c.name);
    ASSERT_NE(t, nullptr) << reports_.joined();
    const dd_column* aa = ddcolumn((std::string(c.name) + ".aa").c_str());
    ASSERT_NE(aa, nullptr);
    EXPECT_EQ(aa->length, c.length);
    EXPECT_EQ(aa->offset, c.offset);
    EXPECT_EQ(tdb_max_key_size_of_table(t), c.length);
  }
  // 4 bytes and a combined column of 50 x 5 bytes: 254, beyond the key limit.
  std::string text = "F\n:N    tqlim153.ca\n:DO   qdl\nF\n:N    tqlim153.aa\n:C    tqlim153.ca      tqlim153.zz\n";
  std::string zz;
  for (int i = 0; i < 50; ++i) {
    const std::string n = "tqlim153.s" + std::to_string(10 + i);
    text += "F\n:N    " + n + "\n:DO   qds5\n";
    zz += n + std::string(17 - n.size(), ' ');  // name fields are 17 characters wide
  }
  text += "F\n:N    tqlim153.zz\n:C    " + zz + "\nI\n:I    1\n:KEYF tqlim153.aa\n";
  table("tqlim153", text);
  tdb_errno = 0;
  EXPECT_EQ(ddtable("tqlim153"), nullptr);
  EXPECT_EQ(tdb_errno, 512);
  EXPECT_TRUE(reports_.has("table tqlim153 exceeds max indexlength (=247) for index 1")) << reports_.joined();
}

}  // namespace

namespace {

// A referencing column stands for at most 255 columns: one of 255 parts (two
// combined columns of 200 and 55) loads, one of 256 is refused with 512.
TEST_F(Limits, ReferencingColumnOfMoreThan255ColumnsIsRefused) {
  for (const int parts : {255, 256}) {
    const std::string name = parts == 255 ? "tqlim160" : "tqlim161";
    SCOPED_TRACE(name);
    std::string text, inner, outer;
    auto field = [](const std::string& n) { return n + std::string(17 - n.size(), ' '); };
    for (int i = 0; i < parts; ++i) {
      const std::string n = name + ".c" + std::to_string(i);
      text += "F\n:N    " + n + "\n:DO   qdb\n";
      (i < 200 ? inner : outer) += field(n);
    }
    text += "F\n:N    " + name + ".in\n:C    " + inner + "\n";
    text += "F\n:N    " + name + ".rf\n:C    " + field(name + ".in") + outer + "\n:REFR tqdde111.key\n:REFM 1cn\n";
    text += "I\n:I    1\n:KEYF " + name + ".c0\n";
    table(name, text);
    tdb_errno = 0;
    dd_table* t = ddtable(name.c_str());
    const std::string said = "referencing column " + name + ".rf stands for 256 columns (at most 255)";
    if (parts == 255) {
      ASSERT_NE(t, nullptr) << tdb_errno << reports_.joined();
      ASSERT_EQ(t->nout, 1);
      dd_column* flat[1024];
      list_column_columns(t->out_refs[0].column, flat);
      int n = 0;
      while (flat[n]) ++n;
      EXPECT_EQ(n, 255);
    } else {
      EXPECT_EQ(t, nullptr);
      EXPECT_EQ(tdb_errno, 512);
      EXPECT_TRUE(reports_.has(said)) << reports_.joined();
    }
  }
}

// A combined column of 15 levels (c01 takes c02, ..., c15 takes a plain
// column) is followed whole by every row helper: its key, index column and
// flattened list hold the plain column. One of 16 levels, whose plain column
// lies beyond what the helpers follow from a list, is refused.
TEST_F(Limits, CombinedColumnsNestUpToWhatTheRowHelpersFollow) {
  for (int levels : {15, 16}) {
    SCOPED_TRACE(levels);
    const std::string name = "tqnst0" + std::to_string(levels);
    auto col = [&](int i) { return name + (i > levels ? ".pp" : (i < 10 ? ".c0" : ".c") + std::to_string(i)); };
    std::string text = "F\n:N    " + name + ".pp\n:DO   qdl\n";
    for (int i = 1; i <= levels; ++i) text += "F\n:N    " + col(i) + "\n:C    " + col(i + 1) + "\n";
    text += "I\n:I    1\n:KEYF " + col(1) + "\n";
    table(name, text);
    tdb_errno = 0;
    dd_table* t = ddtable(name.c_str());
    if (levels == 16) {
      EXPECT_EQ(t, nullptr);
      EXPECT_EQ(tdb_errno, 512);
      continue;
    }
    ASSERT_NE(t, nullptr) << reports_.joined();
    const dd_column* pp = ddcolumn((name + ".pp").c_str());
    dd_column* flat[1024];
    list_column_columns(ddcolumn(col(1).c_str()), flat);
    EXPECT_EQ(flat[0], pp);
    EXPECT_EQ(_tdb_key_size(key_desc(t, 1)->parts), 4);
    const dd_column* ix = ddcolumn((name + "._index1").c_str());
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(ix->length, 4);
    char row[16] = {0, 0, 0, 5}, key[16] = {};
    EXPECT_EQ(tdb_extract_key(key, row, key_desc(t, 1)) - key, 4);
  }
}

}  // namespace

namespace {

std::string field(const std::string& name) { return name + std::string(DD_NAME_FIELD - name.size(), ' '); }

// A key whose part is a combined column of another table still being read
// (tqpnd002 loads tqpnd001 for its first combined column, before its own cq is
// resolved) counts that column whole, whichever table is asked for first: the
// key's index column has its parts and length, and a key beyond 247 bytes
// through it is refused.
TEST_F(Limits, KeyPartsOfATableStillBeingReadCountWhole) {
  struct Case {
    const char* p;
    const char* q;
    const char* domain;  // of q's xx and yy
    int key;             // the length of p's key 1; 0: refused
  } cases[] = {{"tqpnd001", "tqpnd002", "qds5", 5 + 5 + 4}, {"tqpnd003", "tqpnd004", "qds124", 0}};
  for (const Case& c : cases) {
    const std::string p = c.p, q = c.q;
    table(q, "F\n:N    " + q + ".aa\n:C    " + p + ".zz\nF\n:N    " + q + ".cq\n:C    " + field(q + ".xx") + q +
                 ".yy\nF\n:N    " + q + ".xx\n:DO   " + c.domain + "\nF\n:N    " + q + ".yy\n:DO   " + c.domain +
                 "\nI\n:I    1\n:KEYF " + q + ".xx\n");
    table(p, "F\n:N    " + p + ".zz\n:DO   qdl\nF\n:N    " + p + ".kk\n:DO   qdl\nI\n:I    1\n:KEYF " +
                 field(q + ".cq") + p + ".kk\n");
    for (const std::string& first : {q, p}) {
      SCOPED_TRACE(first);
      init_local_dd();
      tdb_errno = 0;
      ddtable(first.c_str());
      dd_table* t = ddtable_local(p.c_str());
      if (!c.key) {
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(tdb_errno, 512);
        continue;
      }
      ASSERT_NE(t, nullptr) << reports_.joined();
      EXPECT_EQ(_tdb_key_size(key_desc(t, 1)->parts), c.key);
      const dd_column* ix = ddcolumn((p + "._index1").c_str());
      ASSERT_NE(ix, nullptr);
      EXPECT_EQ(ix->length, c.key);
      EXPECT_EQ(get_nr_columns(ix->parts), 3);
    }
  }
}

// An index column stands for its key only once the keys are read: as a part
// of a key or a combined column it has no length to count (a key of 248 bytes
// through one was taken, and a combined column got the key number as its
// length). Such a table is refused.
TEST_F(Limits, IndexColumnsAreNoPartsOfKeysOrCombinedColumns) {
  table("tqidx001", "F\n:N    tqidx001.b1\n:DO   qds124\nF\n:N    tqidx001.b2\n:DO   qds124\nI\n:I    1\n:KEYF " +
                        field("tqidx001._index2") + "tqidx001.b2\nI\n:I    2\n:KEYF tqidx001.b1\n");
  table("tqidx002", "F\n:N    tqidx002.b1\n:DO   qds124\nF\n:N    tqidx002.b2\n:DO   qdl\nF\n:N    tqidx002.cc\n:C    " +
                        field("tqidx002._index1") + "tqidx002.b2\nI\n:I    1\n:KEYF tqidx002.b1\n");
  tdb_errno = 0;
  EXPECT_EQ(ddtable("tqidx001"), nullptr);
  EXPECT_EQ(tdb_errno, 512);
  EXPECT_TRUE(reports_.has("column tqidx001._index2 not found in DD")) << reports_.joined();
  tdb_errno = 0;
  EXPECT_EQ(ddtable("tqidx002"), nullptr);
  EXPECT_EQ(tdb_errno, 512);
  EXPECT_TRUE(reports_.has("Can't find child column")) << reports_.joined();
}


// A combined column stands for bytes of a row: its parts together hold at most
// what a row's columns may (3066 bytes), as every buffer of a row's values
// does. One whose parts add up to more (a part named twice) is refused.
TEST_F(Limits, CombinedColumnsHoldNoMoreThanARow) {
  table("tqrep001", "F\n:N    tqrep001.ca\n:DO   qds3066\nF\n:N    tqrep001.cc\n:C    tqrep001.ca\n");
  table("tqrep002", "F\n:N    tqrep002.ca\n:DO   qds3066\nF\n:N    tqrep002.cc\n:C    " + field("tqrep002.ca") +
                        "tqrep002.ca\n");
  ASSERT_NE(ddtable("tqrep001"), nullptr) << reports_.joined();
  EXPECT_EQ(ddcolumn("tqrep001.cc")->length, 3066);
  tdb_errno = 0;
  EXPECT_EQ(ddtable("tqrep002"), nullptr);
  EXPECT_EQ(tdb_errno, 512);
  EXPECT_TRUE(reports_.has("table tqrep002 exceeds max rowlength (=3072)")) << reports_.joined();
}


// Runs fn on a thread of a 1 MB stack (an eighth of the main thread's), where a
// recursion that the data decides overflows soon.
void on_small_stack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t(1) << 20);
  pthread_t th;
  auto body = [](void* f) -> void* {
    (*static_cast<const std::function<void()>*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&th, &attr, body, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
}

// Table i of a chain of 3000 (tqcha000 to tqchd999).
std::string chain_table(int i) {
  return std::string("tqch") + char('a' + i / 1000) + char('0' + i / 100 % 10) + char('0' + i / 10 % 10) +
         char('0' + i % 10);
}

// Tables whose keys name a column of the next one: each load asks for the next
// while it is being read. However long the chain, the load ends in a refusal
// (512) once more than 32 tables would be loaded at once, and the process goes
// on; a table whose chain stays within that loads.
TEST_F(Limits, AChainOfTablesLoadingEachOtherEndsInARefusal) {
  const int n = 3000;
  for (int i = 0; i < n; ++i) {
    std::string text = "F\n:N    " + chain_table(i) + ".pp\n:DO   qdl\n";
    if (i + 1 < n) text += "I\n:I    1\n:KEYF " + chain_table(i + 1) + ".pp\n";
    table(chain_table(i), text);
  }
  on_small_stack([&] {
    tdb_errno = 0;
    EXPECT_EQ(ddtable(chain_table(0).c_str()), nullptr);
    EXPECT_EQ(tdb_errno, 512);
    EXPECT_TRUE(reports_.has("more than 32 tables loaded at once")) << reports_.joined();
    EXPECT_EQ(ddtable(chain_table(n - 33).c_str()), nullptr);  // 33 tables at once
    dd_table* t = ddtable(chain_table(n - 32).c_str());        // 32
    ASSERT_NE(t, nullptr) << reports_.joined();
    EXPECT_EQ(key_desc(t, 1)->parts[0], ddcolumn((chain_table(n - 31) + ".pp").c_str()));
  });
}

// In the load-referencing-tables mode the tables of a chain of 3000 references
// (each table referred to by the next) all load with the first, one after the
// other, and every in-reference slot is filled.
TEST_F(Limits, ReferencingTablesOfAChainLoadOneAfterTheOther) {
  const int n = 3000;
  for (int i = 0; i < n; ++i) {
    const std::string t = chain_table(i);
    std::string text = "F\n:N    " + t + ".pp\n:DO   qdl\n";
    if (i > 0) text += ":REFR " + chain_table(i - 1) + ".pp\n:REFM 1\n";
    text += "I\n:I    1\n:KEYF " + t + ".pp\n";
    if (i + 1 < n) text += "R\n:REFC " + field(chain_table(i + 1) + ".pp") + "1\n";
    table(t, text);
  }
  init_dd_mode(4);
  on_small_stack([&] {
    tdb_errno = 0;
    ASSERT_NE(ddtable(chain_table(0).c_str()), nullptr) << reports_.joined();
    EXPECT_EQ(tdb_errno, 0);
  });
  for (int i = 0; i + 1 < n; ++i) {
    int count = 0;
    dd_from_ref** links = ddto_ref_list((chain_table(i) + ".").c_str(), &count);
    ASSERT_EQ(count, 1) << i;
    ASSERT_NE(links[0], nullptr) << i;
    EXPECT_EQ(links[0], ddfrom_ref((chain_table(i + 1) + ".pp").c_str())) << i;
  }
  EXPECT_NE(local_ddtable(chain_table(n - 1).c_str()), nullptr);
}


// In the new-definitions mode a table is new by its own file (or a domain list
// of the new definitions that its columns take), not by a table it names: a
// table with only its current file is refused although its combined column
// takes a column of a table that has a ".new" file, and a table of a ".new"
// file loads although its A and S lists name a column of a table that has only
// its current file.
TEST_F(Limits, TablesAreNewByTheirOwnFilesNotByTablesTheyName) {
  table("tqnew001", "F\n:N    tqnew001.ca\n:DO   qdl\nF\n:N    tqnew001.cc\n:C    tqnew002.ca\n");
  inst_->write("dict/dtqnew/dtqnew002.new", "F\n:N    tqnew002.ca\n:DO   qdl\n");
  inst_->write("dict/dtqnew/dtqnew003.new", "F\n:N    tqnew003.ca\n:DO   qdl\nA\n:A    " + field("tqnew004.ca") +
                                                "tqnew003.ca\nS\n:S    " + field("tqnew004.ca") + "tqnew003.ca\n");
  table("tqnew004", "F\n:N    tqnew004.ca\n:DO   qdl\n");
  init_dd_mode(3);
  tdb_errno = 0;
  EXPECT_EQ(ddtable("tqnew001"), nullptr);
  EXPECT_EQ(tdb_errno, 513);
  EXPECT_NE(ddtable("tqnew002"), nullptr);  // cached by then, also as a part: the same
  EXPECT_EQ(ddtable("tqnew001"), nullptr);
  tdb_errno = 0;
  dd_table* t = ddtable("tqnew003");
  ASSERT_NE(t, nullptr) << tdb_errno << reports_.joined();
  EXPECT_EQ(dd_info.new_loaded, 1u);
  EXPECT_EQ(get_nr_columns(t->s_columns), 1);
  EXPECT_EQ(local_ddtable("tqnew004"), nullptr);
}


// A table file that is no regular file: a FIFO, whose open would wait for a
// writer for ever, and a device. The table is refused as having no file (513)
// at once, with a message that names the file; nothing is cached.
TEST_F(Limits, ATableFileThatIsNoRegularFileIsRefusedAtOnce) {
  inst_->mkdir("dict/dtqfif");
  ASSERT_EQ(mkfifo((inst_->path() + "/dict/dtqfif/dtqfif001").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/null", (inst_->path() + "/dict/dtqfif/dtqfif002").c_str()), 0);
  for (const char* name : {"tqfif001", "tqfif002"}) {
    SCOPED_TRACE(name);
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([&] {
      testsupport::Reports reports;
      tdb_errno = 0;
      if (ddtable(name) != nullptr || tdb_errno != 513 || local_ddtable(name) != nullptr) return 1;
      if (!reports.has(inst_->path() + "/dict/dtqfif/d" + name + " is no regular file")) return 2;
      return 0;
    }));
    EXPECT_EQ(child.wait(testsupport::kWaitMs), 0);
  }
}


// A table loaded while another one is read (tqstl002, for the combined column
// of tqstl001, which refers to it) takes no reference of the other into its
// in-reference slot before the other is loaded: when the other's load fails
// (its allocator runs out at any later allocation) and it loads later, the slot
// holds its reference, not one of the failed load that names no table.
TEST_F(Limits, ReferencesOfAFailedLoadAreNotLinked) {
  table("tqstl001", "F\n:N    tqstl001.xx\n:DO   qdl\n:REFR tqstl002.kk\nF\n:N    tqstl001.cc\n:C    tqstl002.yy\n"
                    "I\n:I    1\n:KEYF tqstl001.xx\nS\n:S    tqstl001.xx\n");
  table("tqstl002", "F\n:N    tqstl002.kk\n:DO   qdl\nF\n:N    tqstl002.yy\n:DO   qdl\nI\n:I    1\n:KEYF tqstl002.kk\n"
                    "R\n:REFC " + field("tqstl001.xx") + "1\n");
  int kept = 0;
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    failing_from = -1;
    init_global_dd(failing_alloc);
    allocations = 0;
    failing_from = n;
    dd_table* t = ddtable("tqstl001");
    failing_from = -1;
    if (t) break;
    if (!ddtable_local("tqstl002")) continue;  // failed before the other was kept
    ++kept;
    ASSERT_NE(ddtable("tqstl001"), nullptr);
    int count = 0;
    dd_from_ref** slots = ddto_ref_list("tqstl002.", &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(slots[0], ddfrom_ref("tqstl001.xx"));
    ASSERT_NE(slots[0], nullptr);
    EXPECT_EQ(slots[0]->table, ddtable_local("tqstl001"));
  }
  EXPECT_GT(kept, 0);
  init_local_dd();
}


// An empty (or blank) line with more of the table after it (sub-records, or a
// section) is corrupt: the parse would end at it and take the table without its
// later columns and keys. The table is refused (512) with a report naming the
// file and the line; empty lines at the end of a file change nothing.
TEST_F(Limits, AnEmptyLineInsideTheFileIsCorrupt) {
  const struct {
    const char* text;  // each "#" stands for the table's number
    int empty_line;    // 0: loads with its 2 columns and 1 key
  } cases[] = {
      {"F\n:N    tqbln00#.ca\n:DO   qdl\n\nF\n:N    tqbln00#.cb\n:DO   qdl\nI\n:I    1\n:KEYF tqbln00#.cb\n", 4},
      {"F\n:N    tqbln00#.ca\n:DO   qdl\n \t\nF\n:N    tqbln00#.cb\n:DO   qdl\nI\n:I    1\n:KEYF tqbln00#.cb\n", 4},
      {"F\n:N    tqbln00#.ca\n\n\n:DO   qdl\nF\n:N    tqbln00#.cb\n:DO   qdl\nI\n:I    1\n:KEYF tqbln00#.cb\n", 3},
      {"F\n:N    tqbln00#.ca\n:DO   qdl\nF\n:N    tqbln00#.cb\n:DO   qdl\n\nI\n:I    1\n:KEYF tqbln00#.cb\n", 7},
      {"F\n:N    tqbln00#.ca\n:DO   qdl\nF\r\n:N    tqbln00#.cb\r\n:DO   qdl\r\nI\n:I    1\n:KEYF tqbln00#.cb\n"
       "\n\n \n",
       0},
  };
  int number = 0;
  for (const auto& c : cases) {
    const std::string digit = std::to_string(++number);
    const std::string name = "tqbln00" + digit;
    std::string text = c.text;
    for (size_t at; (at = text.find('#')) != std::string::npos;) text.replace(at, 1, digit);
    SCOPED_TRACE(name);
    table(name, text);
    testsupport::Reports reports;
    tdb_errno = 0;
    dd_table* t = ddtable(name.c_str());
    if (c.empty_line == 0) {
      ASSERT_NE(t, nullptr) << reports.joined();
      EXPECT_EQ(t->ncols, 2 + 2 + 1);
      EXPECT_EQ(t->nkeys, 1);
      continue;
    }
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(tdb_errno, 512);
    EXPECT_EQ(local_ddtable(name.c_str()), nullptr);
    EXPECT_TRUE(reports.has(inst_->path() + "/dict/dtqbln/d" + name + " line " + std::to_string(c.empty_line) +
                            ": empty line inside the table definition of " + name))
        << reports.joined();
  }
}

}  // namespace
