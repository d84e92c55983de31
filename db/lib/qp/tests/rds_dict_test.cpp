// Row stores over dictionary tables of the test installation.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "byteorder.h"
#include "mal.h"
#include "qp_int.h"
#include "qpd.h"
#include "tdb.h"
#include "testsupport.h"
#include "user.h"

namespace {

// Runs the store functions that read the data dictionary against table ttadv330 of the test
// installation. SetUp points TSE at that installation, unsets TSE_REM, sets the user's pacc and
// language and loads the local dictionary before it looks up the table, so every test starts with
// a non-null table. One test maps single dictionary columns to store columns. The others open the
// update-action store and the refcount-action store built from the table, check their layouts and
// pass rows through them: a round trip through the stream form for the first, two folded puts for
// the second.
struct RdsDict : ::testing::Test {
  void SetUp() override {
    setenv("TSE", testsupport::test_install().c_str(), 1);
    unsetenv("TSE_REM");
    strcpy(user_info.pacc, "b61");
    user_info.language = '2';
    init_local_dd();
    t = ddtable("ttadv330");
    ASSERT_NE(t, nullptr);
  }
  dd_table* t = nullptr;
};

TEST_F(RdsDict, ColumnsFromDictionaryColumns) {
  dd_column c{};
  dd_domain d{};
  d.length = 9;
  c.domain = &d;
  c.depth = 1;
  // Each case gives a dictionary type and depth, then the store type, element size and depth
  // expected. The 9-byte sizes come from the domain length of 9, and the last case, depth 0, comes
  // out with depth 1.
  struct {
    int type, depth, rtype, size, rdepth;
  } cases[] = {{1, 1, 1, 1, 1}, {11, 1, 1, 1, 1}, {2, 1, 2, 2, 1}, {7, 1, 3, 4, 1}, {12, 1, 3, 4, 1},
               {4, 1, 4, 4, 1}, {5, 3, 5, 8, 3}, {6, 1, 7, 9, 1}, {14, 2, 6, 9, 2}, {6, 0, 7, 9, 1}};
  for (auto& k : cases) {
    c.type = uint8_t(k.type);
    c.depth = uint8_t(k.depth);
    rdscol r;
    // The offset argument, 12, is copied unchanged into r.offset for every case.
    ASSERT_EQ(ddcol_to_rdscol(&r, &c, 12, 0), 0) << k.type;
    EXPECT_EQ(r.type, k.rtype) << k.type;
    EXPECT_EQ(r.size, k.size) << k.type;
    EXPECT_EQ(r.depth, k.rdepth) << k.type;
    EXPECT_EQ(r.offset, 12);
  }
  d.length = 8;
  c.type = 6;
  c.depth = 1;
  rdscol r;
  // With domain length 8, type 6 turns into a string when the last argument is 0 and into a long
  // when it is 3.
  ddcol_to_rdscol(&r, &c, 0, 0);
  EXPECT_EQ(r.type, RDS_STRING);
  ddcol_to_rdscol(&r, &c, 0, 3);
  EXPECT_EQ(r.type, RDS_LONG);
  // Type 13 has no mapping, so the call returns -1 and reports an illegal condition on stderr.
  c.type = 13;
  std::string err = testsupport::stderr_of([&] { EXPECT_EQ(ddcol_to_rdscol(&r, &c, 0, 0), -1); });
  EXPECT_NE(err.find("Illegal condition at QP_RDS:"), std::string::npos);
}

TEST_F(RdsDict, UpdateActionStore) {
  rds_col_map* map = nullptr;
  int count = 0;
  rds* r = rds_open_update_actions(t, &map, &count);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(r->flags & 0xE, unsigned(RDS_REDUCED));
  EXPECT_TRUE(r->flags & RDS_OWN_MAL);
  // The map ends with an entry whose col is null. With three leading columns and m mapped ones,
  // nr_cols is 3 + m and count is m + 1, which is the nr_cols - 2 checked here.
  EXPECT_EQ(count, r->nr_cols - 2);
  // The three leading columns are 4-byte longs at offsets 0, 4 and 8, so the mapped columns start
  // at 12.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r->col[i].type, RDS_LONG);
    EXPECT_EQ(r->col[i].offset, 4 * i);
  }
  int off = 12, prev = -1;
  // Mapped columns follow in rising dictionary-offset order and are packed. Each starts where the
  // previous one ended, size times depth later, and the last end is the row size.
  for (int i = 0; map[i].col; ++i) {
    EXPECT_EQ(map[i].rds_col, 3 + i);
    const rdscol& c = r->col[3 + i];
    EXPECT_EQ(c.offset, off);
    EXPECT_GT(int(map[i].col->offset), prev);
    prev = map[i].col->offset;
    off += c.size * c.depth;
  }
  EXPECT_EQ(map[count - 1].col, nullptr);
  EXPECT_EQ(r->row_size, off);
  // A row goes through the stream form and back.
  std::vector<uint8_t> row(size_t(r->row_size), ' ');
  // The row is blanks except the three leading longs, which are zeroed with the last byte of the
  // first set to 1.
  memset(row.data(), 0, 12);
  row[3] = 1;
  ASSERT_EQ(rds_put_seq(r, row.data()), 0);
  STREAM* s = sopenVariableByteArray("w", 4096, 0);
  rds_write_to_sp(r, s);
  unsigned char* data;
  int32_t len;
  getByteArrayProperties(s, &data, &len);
  std::vector<uint8_t> form(data, data + len);
  sclose(s);
  // A second store opened without a map reads the stream form, and the row it gives back must
  // equal the row put.
  rds* b = rds_open_update_actions(t, nullptr, nullptr);
  s = sopenFixedByteArray(form.data(), int32_t(form.size()), "r");
  ASSERT_EQ(rds_read_from_sp(b, s), 0);
  sclose(s);
  rds_start_get_seq(b);
  std::vector<uint8_t> out(size_t(r->row_size));
  ASSERT_EQ(rds_get_seq(b, out.data()), 0);
  EXPECT_EQ(out, row);
  // The map is freed with mal_free, separately from the two stores.
  mal_free(map);
  rds_close(b);
  rds_close(r);
}

TEST_F(RdsDict, RefcountStoreGroupsOnKeyOne) {
  rds* r = rds_open_refcount_actions(t);
  ASSERT_NE(r, nullptr);
  dd_column* parts[1024];
  // parts receives the columns of key 1, ended by a null pointer. The loop sums their lengths into
  // size, the key bytes of a row.
  list_all_columns(parts, key_desc(t, 1)->parts);
  int k = 0, size = 0;
  while (parts[k]) size += parts[k++]->length;
  // The k key columns are followed by two 4-byte counters, which is why both the row size and the
  // reduced size are size + 8.
  EXPECT_EQ(r->nr_cols, k + 2);
  EXPECT_EQ(r->row_size, size + 8);
  EXPECT_EQ(r->reduce_size, size + 8);
  ASSERT_NE(r->group, nullptr);
  EXPECT_EQ(r->group->count, 2);
  EXPECT_EQ(r->group->funcs[0].func, RDS_F_REFCNTD);
  EXPECT_EQ(r->group->funcs[1].func, RDS_F_REFCNTU);
  // The group keys are columns 1 to k, ended by a 0 at keys[k].
  EXPECT_EQ(r->group->keys[k - 1], k);
  EXPECT_EQ(r->group->keys[k], 0);
  // Two puts of one key fold into one counter row.
  std::vector<uint8_t> row(size_t(r->row_size), ' ');
  // Both counters start at 1: each is a big-endian long with only its last byte set.
  memset(row.data() + size, 0, 8);
  row[size + 3] = 1;
  row[size + 7] = 1;
  // Both puts carry the same key bytes, so the second folds into the first row. tot_entry stays 1
  // and each counter then reads 4.
  ASSERT_EQ(rds_put_group(r, row.data(), 1 | 8), 0);
  ASSERT_EQ(rds_put_group(r, row.data(), 1 | 8), 0);
  EXPECT_EQ(r->tot_entry, 1);
  rds_start_get_seq(r);
  std::vector<uint8_t> out(row.size());
  ASSERT_EQ(rds_get_seq(r, out.data()), 0);
  EXPECT_EQ(rds_get_long(&r->col[k], out.data()), 4);
  EXPECT_EQ(rds_get_long(&r->col[k + 1], out.data()), 4);
  rds_close(r);
}

}  // namespace
