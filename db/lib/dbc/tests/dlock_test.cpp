// Delayed locks on one session table of ttadv330: ids by key, the growth of the
// block array and of the key hash, generations ended by the transaction, the
// first id of a generation, key changes of a kept copy and the trace.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "dbc.h"
#include "dbc_dlock.h"
#include "install.h"
#include "log.h"
#include "mal.h"
#include "qpd.h"
#include "reports.h"
#include "testsupport.h"
#include "user.h"

namespace {

class Dlock : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TSE", testsupport::test_install().c_str(), 1);
    strcpy(user_info.pacc, "b61");
    init_local_dd();
    table_ = ddtable("ttadv330");
    ASSERT_NE(table_, nullptr);
    key_ = key_desc(table_, 1);
    ASSERT_NE(key_, nullptr);
    crep_ = ddcolumn("ttadv330.crep");
    plen_ = ddcolumn("ttadv330.plen");
    ASSERT_TRUE(crep_ && plen_);
    trans_.sessions = &session_;
    trans_.id = 1;
    session_.trans = &trans_;
    session_.tables = &st_;
    tc_.table = table_;
    st_.session = &session_;
    st_.tc = &tc_;
    st_.in_use = &ic_;
    cc_.state = &state_;
    ic_.st = &st_;
    ic_.cc = &cc_;
    ic_.valid = 255;
  }
  // A row whose key differs by n (crep "r%04d"), with plen.
  std::string row(int n, int plen = 0) {
    std::string r(size_t(table_->row_length), ' ');
    char v[16];
    snprintf(v, sizeof v, "r%04d", n);
    memcpy(&r[crep_->offset], v, strlen(v));
    r[plen_->offset] = char(plen >> 8);
    r[plen_->offset + 1] = char(plen);
    return r;
  }
  static const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
  int put(const std::string& r) { return put_dlock_row(&ic_, bytes(r)); }
  int plen_of(const dlock_entry* e) { return int16_t(e->row[plen_->offset] << 8 | e->row[plen_->offset + 1]); }
  dlock_hdr* hdr() { return static_cast<dlock_hdr*>(st_.dlocks); }

  dd_table* table_ = nullptr;
  dd_key* key_ = nullptr;
  dd_column* crep_ = nullptr;
  dd_column* plen_ = nullptr;
  tdb_trans trans_{};
  tdb_session session_{};
  table_company tc_{};
  session_table st_{};
  cursor_state state_{};
  company_cursor cc_{};
  internal_cursor ic_{};
};

TEST(Crc, StandardCheckValue) {
  EXPECT_EQ(tdb_crc32(0, "123456789", 9), 0xCBF43926u);
  // Chained over pieces as over the whole.
  EXPECT_EQ(tdb_crc32(tdb_crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
  EXPECT_EQ(crc_table[0], 0u);
  EXPECT_EQ(crc_table[1], 0x77073096u);
  EXPECT_EQ(crc_table[255], 0x2D02EF8Du);
  EXPECT_EQ(hash_size_primes[0], 13u);
  EXPECT_EQ(hash_size_primes[26], 805306357u);
  EXPECT_EQ(hash_size_primes[27], 0u);
}

// The same key read twice gives one id; the second row replaces the copy.
TEST_F(Dlock, SameKeySameId) {
  EXPECT_EQ(put(row(1, 10)), 1);
  EXPECT_EQ(put(row(2, 20)), 2);
  EXPECT_EQ(put(row(1, 11)), 1);
  EXPECT_EQ(hdr()->count, 2);
  const dlock_entry* e = get_dlock_row(&ic_, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(plen_of(e), 11);
  EXPECT_EQ(e->id, 1u);
  EXPECT_EQ(hdr()->row_len, table_->implicit_offset);
  EXPECT_EQ(hdr()->entry_size % 4, 0);
  EXPECT_GE(hdr()->entry_size, 9 + table_->implicit_offset);
  // The stored CRC is that of the key-1 bytes in key order.
  std::string keybytes;
  const std::string r = row(1, 11);
  for (dd_column* const* p = key_->parts; *p; ++p) keybytes.append(r, (*p)->offset, (*p)->length);
  EXPECT_EQ(e->crc, tdb_crc32(0, keybytes.data(), keybytes.size()));
  for (int bad : {0, 3, -1}) {
    tdb_errno = 0;
    EXPECT_EQ(get_dlock_row(&ic_, bad), nullptr) << bad;
    EXPECT_EQ(tdb_errno, 206);
  }
}

TEST_F(Dlock, BlocksAndHashGrow) {
  const struct {
    int rows;
    int capacity;
    uint32_t buckets;
  } steps[] = {{13, 8, 13}, {14, 8, 23}, {80, 8, 97}, {81, 16, 97}, {200, 32, 383}};
  int done = 0;
  for (const auto& s : steps) {
    for (; done < s.rows; ++done) ASSERT_EQ(put(row(done)), done + 1);
    EXPECT_EQ(hdr()->capacity, s.capacity) << s.rows;
    EXPECT_EQ(hash_size_primes[hdr()->hash->prime], s.buckets) << s.rows;
    EXPECT_EQ(hdr()->hash->nelems, s.rows);
  }
  // After the growth every copy is found by id and by key, chains in id order.
  for (int i = 0; i < done; ++i) {
    const dlock_entry* e = get_dlock_row(&ic_, i + 1);
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(memcmp(e->row, row(i).data(), size_t(table_->implicit_offset)), 0) << i;
    EXPECT_EQ(put(row(i, 7)), i + 1);
  }
  const dlock_hash* h = hdr()->hash;
  for (uint32_t b = 0; b < hash_size_primes[h->prime]; ++b)
    for (const dlock_node* n = h->buckets[b]; n && n->next; n = n->next) EXPECT_LT(n->entry->id, n->next->entry->id);
}

// The end of the transaction ends the generation: old ids are no longer valid and
// new ones go on rising; the cursors lose their delayed-lock id and lock marks.
TEST_F(Dlock, GenerationsEndWithTheTransaction) {
  EXPECT_EQ(put(row(1)), 1);
  EXPECT_EQ(put(row(2)), 2);
  state_.dlock = 2;
  state_.flags = CS_CURRENT | CS_LOCKED | CS_TABLE_LOCKED;
  ASSERT_NE(trans_.dlock_group, 0);
  dlock_on_transaction_end(&trans_);
  EXPECT_EQ(trans_.dlock_group, 0);
  EXPECT_EQ(state_.dlock, 0);
  EXPECT_EQ(state_.flags, CS_CURRENT);
  EXPECT_EQ(get_dlock_row(&ic_, 1), nullptr);
  EXPECT_EQ(tdb_errno, 206);
  EXPECT_EQ(put(row(1)), 3);
  EXPECT_EQ(put(row(5)), 4);
  EXPECT_EQ(get_dlock_row(&ic_, 2), nullptr);
  ASSERT_NE(get_dlock_row(&ic_, 3), nullptr);
  dlock_on_transaction_end(&trans_);
  rm_dlock(&st_);
  EXPECT_EQ(st_.dlocks, nullptr);
}

// A cursor check that fails at the end of the transaction stops the walk over
// the cursors' lock state, not the end of the generations: the table after
// the failing one hands out new ids, and its old ones name nothing.
TEST_F(Dlock, GenerationsEndAlsoWhereACursorCheckFails) {
  EXPECT_EQ(put(row(1)), 1);
  EXPECT_EQ(put(row(2)), 2);
  // A table before this one whose cursor is no longer valid.
  table_company tc{};
  tc.table = table_;
  session_table bad{};
  internal_cursor gone{};
  company_cursor gone_cc{};
  gone.st = &bad;
  gone.cc = &gone_cc;
  gone.valid = 0;
  bad.session = &session_;
  bad.tc = &tc;
  bad.in_use = &gone;
  bad.next = &st_;
  session_.tables = &bad;
  const std::string err = testsupport::stderr_of([&] { dlock_on_transaction_end(&trans_); });
  EXPECT_NE(err.find("Cursor check in server"), std::string::npos) << err;
  session_.tables = &st_;
  EXPECT_EQ(get_dlock_row(&ic_, 1), nullptr);
  EXPECT_EQ(get_dlock_row(&ic_, 2), nullptr);
  EXPECT_EQ(put(row(5)), 3);
  EXPECT_EQ(put(row(1)), 4);
  const dlock_entry* e = get_dlock_row(&ic_, 3);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(memcmp(e->row, row(5).data(), size_t(table_->implicit_offset)), 0);
  dlock_on_transaction_end(&trans_);
  rm_dlock(&st_);
}

TEST_F(Dlock, FirstIdOfAGeneration) {
  EXPECT_EQ(init_dlock_offset(&ic_, 1000), -1);  // no table yet
  EXPECT_EQ(put(row(1)), 1);
  EXPECT_EQ(init_dlock_offset(&ic_, 1000), -1);  // copies held
  dlock_on_transaction_end(&trans_);
  EXPECT_EQ(init_dlock_offset(&ic_, 1000), 0);
  EXPECT_EQ(put(row(1)), 1000);
  EXPECT_EQ(put(row(2)), 1001);
  dlock_on_transaction_end(&trans_);
}

// Ids are positive: a first id below 1 is refused (0 is no lock, -1 a failure),
// and the ids stop at the largest one (a lock past it fails, 517, instead of
// wrapping to a negative id).
TEST_F(Dlock, IdsStayPositive) {
  EXPECT_EQ(put(row(1)), 1);
  dlock_on_transaction_end(&trans_);
  for (int first : {0, -1, -5, INT32_MIN}) EXPECT_EQ(init_dlock_offset(&ic_, first), -1) << first;
  EXPECT_EQ(put(row(1)), 2);  // the refusals changed nothing
  dlock_on_transaction_end(&trans_);
  ASSERT_EQ(init_dlock_offset(&ic_, INT32_MAX - 1), 0);
  EXPECT_EQ(put(row(1)), INT32_MAX - 1);
  EXPECT_EQ(put(row(2)), INT32_MAX);
  EXPECT_EQ(put(row(1)), INT32_MAX - 1);  // a kept key keeps its id
  tdb_errno = 0;
  EXPECT_EQ(put(row(3)), -1);
  EXPECT_EQ(tdb_errno, 517);
  ASSERT_NE(get_dlock_row(&ic_, INT32_MAX), nullptr);
  dlock_on_transaction_end(&trans_);
  EXPECT_EQ(put(row(3)), -1);  // no id is left
  EXPECT_EQ(init_dlock_offset(&ic_, 1), 0);
  EXPECT_EQ(put(row(3)), 1);
  dlock_on_transaction_end(&trans_);
  rm_dlock(&st_);
}

// An updated copy moves to the chain of its new key; a fixed put of its id takes
// the row and clears the updated mark.
TEST_F(Dlock, UpdatedCopiesFollowTheirKey) {
  EXPECT_EQ(put(row(1)), 1);
  EXPECT_EQ(put(row(2)), 2);
  dlock_entry* e = get_dlock_row(&ic_, 1);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(dlock_update_row(&ic_, e, bytes(row(9, 3))), 0);
  EXPECT_EQ(e->flags & DLOCK_UPDATED, DLOCK_UPDATED);
  EXPECT_EQ(plen_of(e), 3);
  EXPECT_EQ(put(row(9)), 1);  // found under its new key
  EXPECT_EQ(put(row(1)), 3);  // the old key is free again
  EXPECT_EQ(put_dlock_row_fixed(&ic_, bytes(row(9, 4)), 1), 1);
  EXPECT_EQ(e->flags & DLOCK_UPDATED, 0);
  EXPECT_EQ(plen_of(e), 4);
  EXPECT_EQ(put_dlock_row_fixed(&ic_, bytes(row(4)), 0), 4);  // no id: a new lock
  EXPECT_EQ(put_dlock_row_fixed(&ic_, bytes(row(4)), 77), -1);
  EXPECT_EQ(tdb_errno, 206);
  dlock_on_transaction_end(&trans_);
}

// A table without key 1 has nothing that tells a row kept already: every row
// read gets a copy and an id of its own. Every row got the first row's id, its
// copy overwritten by each later row.
TEST_F(Dlock, WithoutKey1EveryRowHasItsOwnCopy) {
  dd_table keyless = *table_;
  keyless.nkeys = 0;
  ASSERT_EQ(key_desc(&keyless, 1), nullptr);
  tc_.table = &keyless;
  for (int i = 1; i <= 30; ++i) ASSERT_EQ(put(row(i, i)), i);
  for (int i = 1; i <= 30; ++i) {
    dlock_entry* e = get_dlock_row(&ic_, i);
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(memcmp(e->row, row(i, i).data(), size_t(table_->implicit_offset)), 0) << i;
  }
  dlock_entry* e = get_dlock_row(&ic_, 7);
  ASSERT_EQ(dlock_update_row(&ic_, e, bytes(row(7, 70))), 0);
  EXPECT_EQ(put_dlock_row_fixed(&ic_, bytes(row(8, 80)), 8), 8);
  EXPECT_EQ(plen_of(get_dlock_row(&ic_, 7)), 70);
  EXPECT_EQ(plen_of(get_dlock_row(&ic_, 8)), 80);
  EXPECT_EQ(put(row(7)), 31);
  dlock_on_transaction_end(&trans_);
  EXPECT_EQ(put(row(1)), 32);
  dlock_on_transaction_end(&trans_);
  rm_dlock(&st_);
}

TEST_F(Dlock, TraceOfTheTable) {
  put(row(1));
  put(row(2));
  const std::string err = testsupport::stderr_of([&] { dump_dlock(&ic_); });
  char head[160];
  snprintf(head, sizeof head, "Dump delayed locks of ttadv330000 (%p) size %d total 2 start 0\n",
           static_cast<void*>(hdr()), table_->implicit_offset);
  EXPECT_EQ(err.rfind(head, 0), 0u) << err;
  EXPECT_NE(err.find("\n[ 0:  0] "), std::string::npos) << err;
  EXPECT_NE(err.find("\n[ 0:  1] "), std::string::npos) << err;
  EXPECT_NE(err.find("Dump of dlocks in hash structure (no_elems=2)\n"), std::string::npos) << err;
  const dlock_entry* e = get_dlock_row(&ic_, 2);
  char slot[32], line[64];
  snprintf(slot, sizeof slot, "Slot %3u\n", unsigned(e->crc % 13));
  snprintf(line, sizeof line, "l:_dlock:  2,st:0,crc:%08x ", unsigned(e->crc));
  EXPECT_NE(err.find(slot), std::string::npos) << err;
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_NE(err.find("'r0002    '"), std::string::npos) << err;
  dlock_on_transaction_end(&trans_);
}

TEST_F(Dlock, RowCursorNeedsACompany) {
  testsupport::Reports reports;
  std::string record = row(1);
  tdb_cursor c{};
  c.table = table_;
  c.binds = reinterpret_cast<int_bind*>(&record[0]);  // no binds: the record is the row
  c.compnr = int16_t(-1);
  c.internals = &ic_;
  cc_.logical = 0;
  put_compnr_in_row(table_, reinterpret_cast<uint8_t*>(&record[0]), 65535);
  internal_cursor* out = nullptr;
  EXPECT_EQ(tdb_determine_row_cursor(&out, &c), -1);
  EXPECT_EQ(tdb_errno, 519);
  EXPECT_TRUE(reports.has("Unknown compnr for dlock on 'ttadv330'."));
  c.compnr = 0;
  ASSERT_EQ(tdb_determine_row_cursor(&out, &c), 0);
  EXPECT_EQ(out, &ic_);
  put_compnr_in_row(table_, reinterpret_cast<uint8_t*>(&record[0]), 0);
  c.compnr = int16_t(-1);
  out = nullptr;
  ASSERT_EQ(tdb_determine_row_cursor(&out, &c), 0);  // the row's company
  EXPECT_EQ(out, &ic_);
  // A company is a number 0 to 999: a row's company above it names no cursor
  // (one was opened for it), neither does the cursor's.
  for (const int comp : {1000, 65534}) {
    put_compnr_in_row(table_, reinterpret_cast<uint8_t*>(&record[0]), comp);
    tdb_errno = 0;
    out = nullptr;
    EXPECT_EQ(tdb_determine_row_cursor(&out, &c), -1) << comp;
    EXPECT_EQ(tdb_errno, 519) << comp;
    EXPECT_EQ(out, nullptr) << comp;
    EXPECT_EQ(c.internals, &ic_) << comp;
  }
  EXPECT_TRUE(reports.has("Unknown compnr 1000 for dlock on 'ttadv330'."));
}

}  // namespace
