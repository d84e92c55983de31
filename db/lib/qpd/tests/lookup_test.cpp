// Lookups by name: column-name syntax, columns, keys, domains, enumerate
// keywords, the reference chain search.
#include "qpd_test.h"

namespace {

using Lookup = qpdtest::Dict;

// The cases encode the syntax: an eight-character table name whose letters and digits sit where
// they do in "ttadv330", then '.', then a column name of 2 to 8 characters. The column name starts
// with a letter or '_' and may hold '_' and '.' but not '-'. An empty name and nullptr both give
// 0.
TEST_F(Lookup, ColumnNameSyntax) {
  const struct {
    const char* name;
    int ok;
  } cases[] = {
      {"ttadv330.clan", 1},      {"ttadv330._index1", 1}, {"ttadv330.ab", 1},       {"ttadv330.abcdefgh", 1},
      {"ttadv330.a", 0},         {"ttadv330.abcdefghi", 0}, {"ttadvx30.clan", 0},   {"ttad1330.clan", 0},
      {"ttadv330:clan", 0},      {"ttadv330.1lan", 0},    {"ttadv330.cl-n", 0},     {"ttadv330.c.a_1", 1},
      {"", 0},
  };
  // The name is streamed on failure so that the failing case shows in the output.
  for (const auto& c : cases) EXPECT_EQ(check_syntax_column_name(c.name), c.ok) << c.name;
  EXPECT_EQ(check_syntax_column_name(nullptr), 0);
}

TEST_F(Lookup, ColumnsAndKeys) {
  dd_column* c = ddcolumn("ttadv330.crep");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->length, 9);
  EXPECT_EQ(ddcolumn_by_ddtable(ddtable("ttadv330"), "crep"), c);
  EXPECT_EQ(ddtable_from_columnname("ttadv330.crep"), ddtable("ttadv330"));
  EXPECT_STREQ(ddtablename_from_column(c, nullptr), "ttadv330");
  // Eight table characters plus the terminating zero.
  char buf[9];
  EXPECT_STREQ(ddtablename_from_columnname("ttadv331.layt", buf), "ttadv331");
  EXPECT_EQ(ddcolumn("ttadv330.nosuch"), nullptr);
  // A bare table name is not a column name, so no column is found.
  EXPECT_EQ(ddcolumn("ttadv330"), nullptr);
  EXPECT_EQ(ddcolumn(nullptr), nullptr);
  // Key numbers start at 1: ttadv330 has only key 1, which is keys[0].
  EXPECT_EQ(key_desc(ddtable("ttadv330"), 2), nullptr);
  EXPECT_EQ(key_desc(ddtable("ttadv330"), 1), &ddtable("ttadv330")->keys[0]);
  EXPECT_EQ(search_key_parts(ddtable("ttadv330"), 1)[0], ddcolumn("ttadv330.clan"));
  // crep is one of key 1's parts and desc is not.
  EXPECT_EQ(is_key_part(search_key_parts(ddtable("ttadv330"), 1), ddcolumn("ttadv330.crep")), 1);
  EXPECT_EQ(is_key_part(search_key_parts(ddtable("ttadv330"), 1), ddcolumn("ttadv330.desc")), 0);
  // get_nr_columns of key 1's part list gives 7.
  EXPECT_EQ(get_nr_columns(search_key_parts(ddtable("ttadv330"), 1)), 7);
}

TEST_F(Lookup, BadColumnNamesReadNoFile) {
  // Syntax failures never reach the table files: nothing gets cached.
  for (const char* n : {"tqdde100.b", "tqdde100.bigbigbig", "tqdd1100.big"}) EXPECT_EQ(ddcolumn(n), nullptr) << n;
  // local_ddtable looks only at tables already loaded; none was loaded because every name above
  // failed its syntax check.
  EXPECT_EQ(local_ddtable("tqdde100"), nullptr);
  // A valid column name loads its table, which local_ddtable then finds.
  EXPECT_NE(ddcolumn("tqdde100.big"), nullptr);
  EXPECT_NE(local_ddtable("tqdde100"), nullptr);
  EXPECT_EQ(local_ddtable("tqdde100.big"), nullptr);  // a full column name is not a table name
}

TEST_F(Lookup, ModeChangeHidesAndShowsCachedTables) {
  dd_table* t = ddtable("ttadv341");
  ASSERT_NE(t, nullptr);
  // In mode 3, ddtable_local does not find the table that was loaded in mode 1.
  init_dd_mode(3);
  EXPECT_EQ(ddtable_local("ttadv341"), nullptr);
  init_dd_mode(1);
  // Back in mode 1 the same pointer returns, so the cached table was kept rather than reloaded.
  EXPECT_EQ(ddtable_local("ttadv341"), t);
}

TEST_F(Lookup, Domains) {
  EXPECT_EQ(dddomain("qdstate"), nullptr);  // the cache only
  // The _with_read form loads the domain when the cache lacks it, and later plain lookups return
  // the same pointer.
  dd_domain* d = dddomain_with_read("qdstate");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dddomain("qdstate"), d);
  EXPECT_EQ(d->type, DDT_ENUM);
  EXPECT_EQ(dddomain_list_from_domain(d), dddomain_list("qd"));
  EXPECT_STREQ(dddomainname_from_domain(d, nullptr), "qdstate");
  // The built-in domain of _dlock belongs to no list.
  ASSERT_NE(ddtable("tqdde149"), nullptr);
  // The _dlock and _compnr columns carry built-in domains named "Dom.dlock" and "Dom.compnr".
  // Their list name is the empty string.
  dd_column* dl = ddcolumn("tqdde149._dlock");
  EXPECT_STREQ(dl->domain->name, "Dom.dlock");
  EXPECT_EQ(dl->domain->digv, 11);
  EXPECT_STREQ(dddomainname_from_domain(dl->domain, nullptr), "");
  EXPECT_STREQ(ddcolumn("tqdde149._compnr")->domain->name, "Dom.compnr");
  // Unlinking the list removes both the list and its domains from cache lookups.
  unlink_domain_list("qd");
  EXPECT_EQ(dddomain_list("qd"), nullptr);
  EXPECT_EQ(dddomain("qdstate"), nullptr);
}

// A keyword is written "domain.keyword"; on a match the constant's value is stored through the
// pointer.
TEST_F(Lookup, EnumerateKeywords) {
  int32_t v = -1;
  EXPECT_EQ(dddomain_from_enum_keyw("qdstate.closed", &v), nullptr);  // the list is not cached yet
  ASSERT_NE(read_domain_list("qd"), nullptr);
  EXPECT_EQ(dddomain_from_enum_keyw("qdstate.closed", &v), dddomain("qdstate"));
  EXPECT_EQ(v, 2);
  EXPECT_EQ(dddomain_from_enum_keyw("qdflags.blue", &v), dddomain("qdflags"));
  EXPECT_EQ(v, 4);
  EXPECT_EQ(dddomain_from_enum_keyw("qdstate.nosuch", &v), nullptr);
  EXPECT_EQ(dddomain_from_enum_keyw("qdl.x", &v), nullptr);  // not an enumerate domain
  // A domain name without a keyword part matches nothing.
  EXPECT_EQ(dddomain_from_enum_keyw("qdstate", &v), nullptr);
  // The value pointer may be nullptr when only the domain is wanted.
  EXPECT_EQ(dddomain_from_enum_keyw("qdstate.open", nullptr), dddomain("qdstate"));
}

TEST_F(Lookup, DomainAttributes) {
  dd_domain* d = dddomain_with_read("qddiv");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->value, 100);
  EXPECT_EQ(d->digv, 9);
  EXPECT_EQ(d->diga, 2);
  EXPECT_EQ(d->rn, 3);
  EXPECT_EQ(d->a, 'Y');
  char* a[5];
  // The five texts come back in the order label, long text, option, info, format.
  extract_dom_attributes(d, a);
  EXPECT_STREQ(a[0], "Label");
  EXPECT_STREQ(a[1], "Long");
  EXPECT_STREQ(a[2], "Opt");
  EXPECT_STREQ(a[3], "Inf");
  EXPECT_STREQ(a[4], "%d");
  // Domains without texts share one packed block.
  EXPECT_EQ(dddomain("qdl")->attrs, dddomain("qdi")->attrs);
  EXPECT_EQ(dddomain("qdl")->attrs, dd_info.empty_attrs);
  // The low byte of qdup's value holds 'u'.
  EXPECT_EQ(dddomain("qdup")->value & 0xFF, 'u');
  EXPECT_EQ(dddomain("qdup")->length, 4);
  EXPECT_NE(dddomain("qdranged")->range, nullptr);
  EXPECT_EQ(dddomain("qdl")->range, nullptr);
}

TEST_F(Lookup, ReferenceRoute) {
  ASSERT_NE(ddtable("tqdde110"), nullptr);
  ASSERT_NE(ddtable("tqdde111"), nullptr);
  dd_from_ref* route[20] = {};
  // A reachable column gives 1 and leaves the reference to follow in route[0]. A column that no
  // chain reaches gives -1.
  EXPECT_EQ(ref_route(ddtable("tqdde110"), ddcolumn("tqdde111.key"), nullptr, route, 0, 3), 1);
  EXPECT_EQ(route[0], ddfrom_ref("tqdde110.other"));
  // With the referencing column as the path.
  dd_column* path[] = {ddcolumn("tqdde110.other"), nullptr};
  EXPECT_EQ(ref_route(ddtable("tqdde110"), ddcolumn("tqdde111.key"), path, route, 1, 3), 1);
  EXPECT_EQ(route[0], ddfrom_ref("tqdde110.other"));
  // No chain to a table that nothing refers to.
  ASSERT_NE(ddtable("tqdde100"), nullptr);
  EXPECT_EQ(ref_route(ddtable("tqdde110"), ddcolumn("tqdde100.big"), nullptr, route, 0, 3), -1);
  // A path of more than 19 columns is refused.
  dd_column* longpath[22];
  // 21 columns plus the terminating nullptr, over the 19-column limit.
  for (int i = 0; i < 21; ++i) longpath[i] = ddcolumn("tqdde110.other");
  longpath[21] = nullptr;
  EXPECT_EQ(ref_route(ddtable("tqdde110"), ddcolumn("tqdde111.key"), longpath, route, 0, 3), -1);
}

}  // namespace
