// Every table of the test installation's dictionary loads with the layout that
// the fixture builder computed from its description (dict/layout.txt).
#include <sstream>

#include "qpd_test.h"

namespace {

// One "col" line of layout.txt: name, offset, length, depth, type and flags, then the part names
// when the column is combined.
struct ColumnLayout {
  std::string name;
  int offset, length, depth, type, flags;
  std::vector<std::string> parts;
};

// One "table" line of layout.txt together with the col and key lines that follow it. Each key
// pairs its number with its part names.
struct TableLayout {
  std::string name;
  int row_length, implicit, ncols, nkeys;
  std::vector<ColumnLayout> cols;
  std::vector<std::pair<int, std::vector<std::string>>> keys;
};

// Reads layout.txt line by line and dispatches on the first word. Lines with any other first word
// are skipped. Each col and key line belongs to the latest table line, so a table line must come
// first.
std::vector<TableLayout> read_layout() {
  std::vector<TableLayout> out;
  std::istringstream in(testsupport::read_file(testsupport::test_install() + "/dict/layout.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string w;
    ls >> w;
    if (w == "table") {
      TableLayout t;
      ls >> t.name >> t.row_length >> t.implicit >> t.ncols >> t.nkeys;
      out.push_back(t);
    } else if (w == "col") {
      ColumnLayout c;
      ls >> c.name >> c.offset >> c.length >> c.depth >> c.type >> c.flags;
      for (std::string p; ls >> p;) c.parts.push_back(p);
      out.back().cols.push_back(c);
    } else if (w == "key") {
      int no;
      ls >> no;
      std::vector<std::string> parts;
      for (std::string p; ls >> p;) parts.push_back(p);
      out.back().keys.push_back({no, parts});
    }
  }
  return out;
}

// Walks a nullptr-terminated list; a nullptr list gives an empty vector.
std::vector<std::string> names(dd_column** list) {
  std::vector<std::string> v;
  for (; list && *list; ++list) v.push_back((*list)->name);
  return v;
}

using RoundTrip = qpdtest::Dict;

TEST_F(RoundTrip, EveryTableLoadsWithTheBuildersLayout) {
  const std::vector<TableLayout> layouts = read_layout();
  // Ensures a missing or cut-short layout file cannot let the loop pass with nothing checked.
  ASSERT_GE(layouts.size(), 10u);
  for (const TableLayout& want : layouts) {
    SCOPED_TRACE(want.name);
    dd_table* t = ddtable(want.name.c_str());
    ASSERT_NE(t, nullptr) << "tdb_errno " << tdb_errno << "\n" << reports_.joined();
    EXPECT_STREQ(t->name, want.name.c_str());
    EXPECT_EQ(t->row_length, want.row_length);
    EXPECT_EQ(t->implicit_offset, want.implicit);
    EXPECT_EQ(t->nkeys, want.nkeys);
    // This is an ASSERT because the loop below indexes want.cols by t->ncols.
    ASSERT_EQ(t->ncols, want.ncols);
    for (int i = 0; i < t->ncols; ++i) {
      const dd_column& c = t->columns[i];
      const ColumnLayout& w = want.cols[size_t(i)];
      SCOPED_TRACE(w.name);
      EXPECT_STREQ(c.name, w.name.c_str());
      EXPECT_EQ(c.offset, w.offset);
      EXPECT_EQ(c.length, w.length);
      EXPECT_EQ(c.depth, w.depth);
      EXPECT_EQ(c.type, w.type);
      EXPECT_EQ(c.flags, w.flags);
      // Combined columns are compared by part names. Every other column except _dlock and _compnr
      // needs a domain. c.name + 9 skips the eight-character table name and its dot, as in
      // "ttadv330._dlock".
      if (c.type == DDT_COMBINED)
        EXPECT_EQ(names(c.parts), w.parts);
      else if (strcmp(c.name + 9, "_dlock") && strcmp(c.name + 9, "_compnr"))
        EXPECT_NE(c.domain, nullptr);
    }
    ASSERT_EQ(size_t(t->nkeys), want.keys.size());
    for (size_t k = 0; k < want.keys.size(); ++k) {
      // The key is looked up by the number in the file, not by its position in the list.
      dd_key* key = key_desc(t, want.keys[k].first);
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(names(key->parts), want.keys[k].second);
    }
    // The default row: _dlock 0, _compnr -1.
    const unsigned char* d = t->default_row;
    // _dlock takes the four bytes at implicit_offset. Their OR is 0 only when all four are zero.
    EXPECT_EQ(d[t->implicit_offset] | d[t->implicit_offset + 1] | d[t->implicit_offset + 2] |
                  d[t->implicit_offset + 3],
              0);
    // _compnr is the next two bytes, and -1 fills both with 0xFF.
    EXPECT_EQ(d[t->implicit_offset + 4], 0xFF);
    EXPECT_EQ(d[t->implicit_offset + 5], 0xFF);
  }
}

TEST_F(RoundTrip, ReportTablesHaveTheirReadersKeys) {
  dd_table* t = ddtable("ttadv332");
  ASSERT_NE(t, nullptr);
  ASSERT_NE(key_desc(t, 2), nullptr);
  EXPECT_EQ(names(key_desc(t, 2)->parts),
            (std::vector<std::string>{"ttadv332.cpac", "ttadv332.vers", "ttadv332.rele", "ttadv332.cust",
                                      "ttadv332.cmod", "ttadv332.crep", "ttadv332.srto", "ttadv332.fldn"}));
  // key1_column is the first part of key 1, cpac.
  EXPECT_EQ(t->key1_column, ddcolumn("ttadv332.cpac"));
  dd_column* rc = ddcolumn("ttadv330.Refcntu");
  ASSERT_NE(rc, nullptr);
  EXPECT_EQ(ddtable("ttadv330")->refcntu_column, rc);
  EXPECT_EQ(ddtable("ttadv330")->refcntd_column, ddcolumn("ttadv330.Refcntd"));
  // Without an A section the row ranges leave out the two counters: one range
  // behind them up to the implicit columns.
  const dd_range* r = ddtable("ttadv330")->a_ranges;
  ASSERT_NE(r, nullptr);
  // The range starts at offset 8, just past the two counters, and runs up to implicit_offset. A
  // second entry of length 0 ends the list.
  EXPECT_EQ(r[0].offset, 8);
  EXPECT_EQ(r[0].length, ddtable("ttadv330")->implicit_offset - 8);
  EXPECT_EQ(r[1].length, 0);
  dd_column* tcus = ddcolumn("ttadv111.tcus");
  ASSERT_NE(tcus, nullptr);
  // 160 bytes over a depth of 40 gives elements of 4 bytes each.
  EXPECT_EQ(tcus->length, 160);
  EXPECT_EQ(tcus->depth, 40);
  EXPECT_EQ(tcus->flags & DDC_ARRAY, DDC_ARRAY);
  // Loading these tables must log no report at all.
  EXPECT_EQ(reports_.count(), 0u) << reports_.joined();
}

}  // namespace
