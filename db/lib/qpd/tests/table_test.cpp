// Table loading: the edge cases of the table file on fixture files, with their
// messages, tdb_errno and traces; modes; references linked in either order.
#include <sys/stat.h>

#include "qpd_test.h"
#include <algorithm>
#include <memory>
#include <vector>

#include "byteorder.h"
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
