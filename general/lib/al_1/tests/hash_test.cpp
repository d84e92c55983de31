/*
 * Tests a chained hash table whose records carry their own link field and key. Creating a table
 * records the link and key offsets from a sample record. hash_link then files each record into a
 * bucket chosen by a multiplicative hash of the key bytes, or by the key's first byte. Each chain
 * is kept in ascending key order, newest first among equal keys. The search, walk, loop and
 * destroy calls all follow those chains, which is what the expected orders and bucket numbers
 * below rest on.
 */
#include "hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mal.h"

namespace {

// Test record: link chains records within a bucket, and name and word are the two key layouts
// exercised, a pointer to text and text held in the record.
struct Rec {
  int id;
  Rec* link;
  const char* name;  // key by pointer
  char word[8];      // key as array
};

// Allocates with al_malloc; records are released by mal_free, by a callback or by hash_destroy.
// word keeps at most seven bytes of the name.
Rec* make(int id, const char* name) {
  auto* r = static_cast<Rec*>(al_malloc(sizeof(Rec)));
  r->id = id;
  r->name = name;
  strncpy(r->word, name, sizeof r->word - 1);
  return r;
}

// Builds a name-keyed table. s serves only as a sample whose field addresses give the offsets the
// table stores, so it need not outlive the call. extra adds flags such as HASH_FIRSTBYTE.
hash_tbl* ptr_table(uint32_t n, uint32_t extra = 0) {
  Rec s{};
  return creat_hash_tbl(&s, &s.link, &s.name, n, HASH_KEYPTR | extra, nullptr);
}

// Walks every chain through the link field; returns UINT32_MAX when the record is in no bucket.
uint32_t bucket_holding(hash_tbl* t, Rec* r) {
  for (uint32_t b = 0; b < t->nbuckets; ++b)
    for (void* p = t->buckets[b]; p; p = static_cast<Rec*>(p)->link)
      if (p == r) return b;
  return UINT32_MAX;
}

// Key function for HASH_KEYFUNC tables: the table calls it to reach a record's key.
const char* name_of(const void* rec) { return static_cast<const Rec*>(rec)->name; }

// HASH_ALLOCFN is used only while creating and is not kept in flags. The bucket array follows the
// header in the same block, and every bucket starts empty.
TEST(Hash, HeaderRecordsOffsetsAndDropsAllocFlag) {
  Rec s{};
  hash_tbl* t = creat_hash_tbl(&s, &s.link, &s.word, 7, HASH_KEYARRAY | HASH_ALLOCFN, al_malloc);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->flags, uint32_t{HASH_KEYARRAY});
  EXPECT_EQ(t->link_offset, static_cast<int32_t>(offsetof(Rec, link)));
  EXPECT_EQ(t->key_offset, static_cast<int32_t>(offsetof(Rec, word)));
  EXPECT_EQ(t->nbuckets, 7u);
  EXPECT_EQ(reinterpret_cast<char*>(t->buckets), reinterpret_cast<char*>(t) + sizeof(hash_tbl));
  for (uint32_t b = 0; b < 7; ++b) EXPECT_EQ(t->buckets[b], nullptr);
  clean_hash(t);
}

// Refused in turn: zero buckets, no key kind, two key kinds, an allocator flag without a function,
// and an allocator that returns null.
TEST(Hash, RefusedTables) {
  Rec s{};
  EXPECT_EQ(creat_hash_tbl(&s, &s.link, &s.name, 0, HASH_KEYPTR, nullptr), nullptr);
  EXPECT_EQ(creat_hash_tbl(&s, &s.link, &s.name, 16, 0, nullptr), nullptr);
  EXPECT_EQ(creat_hash_tbl(&s, &s.link, &s.name, 16, HASH_KEYPTR | HASH_KEYARRAY, nullptr), nullptr);
  EXPECT_EQ(creat_hash_tbl(&s, &s.link, &s.name, 16, HASH_KEYPTR | HASH_ALLOCFN, nullptr), nullptr);
  auto refuse = [](size_t) -> void* { return nullptr; };
  EXPECT_EQ(creat_hash_tbl(&s, &s.link, &s.name, 16, HASH_KEYPTR | HASH_ALLOCFN, refuse), nullptr);
  // Flag 1 fixes the count, so 0 is accepted there.
  hash_tbl* t = creat_hash_tbl(&s, &s.link, &s.name, 0, HASH_KEYPTR | HASH_FIRSTBYTE, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->nbuckets, 128u);
  clean_hash(t);
}

TEST(Hash, BucketsFollowTheDocumentedHash) {
  // With HASH_FIRSTBYTE the bucket is the key's first byte, so "abc" and "axe" both start with 'a'
  // (97) and share bucket 97 of the fixed 128.
  hash_tbl* first = ptr_table(5, HASH_FIRSTBYTE);
  Rec* abc = make(1, "abc");
  Rec* axe = make(2, "axe");
  hash_link(first, abc);
  hash_link(first, axe);
  EXPECT_EQ(bucket_holding(first, abc), 97u);
  EXPECT_EQ(bucket_holding(first, axe), 97u);
  hash_destroy(first, nullptr);

  struct Case {
    const char* key;
    uint32_t n;
    uint32_t bucket;
  };
  // h = ((2*b0*b1 + b2)*b3 + b4)..., unsigned 32-bit.
  const uint32_t long_key = ((2u * 'w' * 'r' + 'a') * 'p' + 'p') * 'e' + 'd';
  // Worked: "ab" gives 2*97*98 = 19012, and 19012 - 37*512 = 68; "a" alone gives 2*97 = 194; ""
  // gives 0; "abc" gives 19012 + 99 = 19111, so bucket 111 of 1000.
  const Case cases[] = {
      {"ab", 512, 68},
      {"a", 512, 194},
      {"", 7, 0},
      {"abc", 1000, (2u * 97 * 98 + 99) % 1000},
      {"wrapped", 911, long_key % 911},
      // Wraps past 32 bits.
      {"\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8", 4093,
       static_cast<uint32_t>((((2ull * 0xff * 0xfe + 0xfd) * 0xfc + 0xfb) * 0xfa + 0xf9) * 0xf8 % (1ull << 32)) %
           4093},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    hash_tbl* t = ptr_table(c.n);
    Rec* r = make(0, c.key);
    hash_link(t, r);
    EXPECT_EQ(bucket_holding(t, r), c.bucket);
    hash_destroy(t, nullptr);
  }
  EXPECT_EQ(ptr_table(1u << 31), nullptr);  // more than the allocator gives
}

// With one bucket, every record lands in one chain, so the order of the whole chain can be
// checked.
TEST(Hash, ChainSortedNewestFirstAmongEqualKeys) {
  hash_tbl* t = ptr_table(1);  // one chain holds everything
  Rec* b1 = make(1, "b");
  Rec* a = make(2, "a");
  Rec* b2 = make(3, "b");
  Rec* ab = make(4, "ab");
  Rec* hi = make(5, "\xe9");  // unsigned: after every ASCII key
  for (Rec* r : {b1, a, b2, ab, hi}) hash_link(t, r);
  std::vector<int> order;
  for (void* p = t->buckets[0]; p; p = static_cast<Rec*>(p)->link) order.push_back(static_cast<Rec*>(p)->id);
  // Ascending by key: a, ab, b, b, then the high byte, compared as unsigned. Of the two "b"
  // records, the later one (id 3) comes first.
  EXPECT_EQ(order, (std::vector<int>{2, 4, 3, 1, 5}));

  // The search returns the newest of the equal keys, and hash_next moves to the next equal one. It
  // gives null at a different key.
  EXPECT_EQ(hash_search(t, "b"), b2);
  EXPECT_EQ(hash_next(t, b2), b1);
  EXPECT_EQ(hash_next(t, b1), nullptr);
  EXPECT_EQ(hash_psearch(t, "b"), b2);
  EXPECT_EQ(hash_pnext(t, b2), b1);
  EXPECT_EQ(hash_asearch(t, "ab"), ab);
  EXPECT_EQ(hash_next(t, ab), nullptr);
  EXPECT_EQ(hash_search(t, "0"), nullptr);   // smaller than every key: stops at once
  EXPECT_EQ(hash_search(t, "aa"), nullptr);  // between a and ab
  EXPECT_EQ(hash_search(t, "zz"), nullptr);  // behind every ASCII key, before 0xE9
  EXPECT_EQ(hash_search(t, "\xe9"), hi);

  // Unlinking matches the record itself, not its key, so a second call and a stranger with an
  // equal key both leave the chain unchanged.
  hash_unlink(t, b2);
  EXPECT_EQ(hash_search(t, "b"), b1);
  hash_unlink(t, b2);  // not there: nothing happens
  Rec* stranger = make(9, "b");
  hash_unlink(t, stranger);  // equal key, other record: nothing happens
  EXPECT_EQ(hash_search(t, "b"), b1);
  mal_free(stranger);
  mal_free(b2);
  hash_destroy(t, nullptr);
}

TEST(Hash, SearchStopsAtFirstNotSmallerKey) {
  // A record with a bigger key at the head of the chain hides nothing behind it:
  // the walk stops there. Linked by hand out of order to see where it stops.
  hash_tbl* t = ptr_table(1);
  Rec* m = make(1, "m");
  Rec* c = make(2, "c");
  t->buckets[0] = m;
  m->link = c;
  EXPECT_EQ(hash_search(t, "c"), nullptr);
  EXPECT_EQ(hash_search(t, "m"), m);
  hash_destroy(t, nullptr);
}

// One array-keyed and one function-keyed table over the same record type. The function pointer is
// passed in the key argument and kept as keyfn.
TEST(Hash, ArrayAndFunctionKeys) {
  Rec s{};
  hash_tbl* arr = creat_hash_tbl(&s, &s.link, &s.word, 13, HASH_KEYARRAY, nullptr);
  hash_tbl* fn = creat_hash_tbl(&s, &s.link, reinterpret_cast<void*>(name_of), 13, HASH_KEYFUNC, nullptr);
  ASSERT_NE(arr, nullptr);
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn->keyfn, &name_of);
  Rec* r1 = make(1, "key");
  Rec* r2 = make(2, "key");
  hash_link(arr, r1);
  hash_link(fn, r2);
  EXPECT_EQ(hash_search(arr, "key"), r1);
  EXPECT_EQ(hash_search(fn, "key"), r2);
  EXPECT_EQ(hash_psearch(fn, "key"), r2);
  // The whole key is compared, so "ke" does not match "key".
  EXPECT_EQ(hash_search(arr, "ke"), nullptr);
  hash_destroy(arr, nullptr);
  hash_destroy(fn, nullptr);
}

// hash_seq steps through records bucket by bucket and reports each record's bucket in *bucket.
TEST(Hash, SeqVisitsBucketByBucket) {
  hash_tbl* t = ptr_table(512);
  uint32_t bucket = 77;
  // On an empty table it returns null and sets the bucket to nbuckets, whatever value it held
  // before.
  EXPECT_EQ(hash_seq(t, nullptr, &bucket), nullptr);
  EXPECT_EQ(bucket, 512u);

  Rec* ab = make(1, "ab");   // bucket 68
  Rec* ab2 = make(2, "ab");  // bucket 68, linked later: first
  Rec* a = make(3, "a");     // bucket 194
  for (Rec* r : {ab, a, ab2}) hash_link(t, r);
  std::vector<std::pair<int, uint32_t>> seen;
  for (void* p = hash_seq(t, nullptr, &bucket); p; p = hash_seq(t, p, &bucket))
    seen.emplace_back(static_cast<Rec*>(p)->id, bucket);
  EXPECT_EQ(seen, (std::vector<std::pair<int, uint32_t>>{{2, 68}, {1, 68}, {3, 194}}));
  EXPECT_EQ(bucket, 512u);
  hash_destroy(t, nullptr);
}

// Frees each record it is given and returns 1, which loop_hash_ext passes on when the walk
// completes.
int free_and_count(void* rec, void* arg) {
  ++*static_cast<int*>(arg);
  mal_free(rec);
  return 1;
}

// Returns 0 at its second call, which stops loop_hash_ext at once with that result; otherwise it
// returns 7.
int stop_at_two(void* rec, void* arg) {
  auto* seen = static_cast<std::vector<int>*>(arg);
  seen->push_back(static_cast<Rec*>(rec)->id);
  return seen->size() == 2 ? 0 : 7;
}

TEST(Hash, LoopHashExt) {
  hash_tbl* t = ptr_table(3);
  int count = 0;
  // An empty table gives 1 without calling anything, so a null callback is accepted there.
  EXPECT_EQ(loop_hash_ext(t, free_and_count, &count), 1);  // empty table
  EXPECT_EQ(loop_hash_ext(t, nullptr, nullptr), 1);
  for (int i = 0; i < 10; ++i) hash_link(t, make(i, i % 2 ? "odd" : "even"));

  std::vector<int> seen;
  EXPECT_EQ(loop_hash_ext(t, stop_at_two, &seen), 0);
  EXPECT_EQ(seen.size(), 2u);
  seen.clear();
  auto all = [](void* rec, void* arg) {
    static_cast<std::vector<int>*>(arg)->push_back(static_cast<Rec*>(rec)->id);
    return 5;
  };
  EXPECT_EQ(loop_hash_ext(t, all, &seen), 5);  // the last result
  EXPECT_EQ(seen.size(), 10u);

  // Freeing each record during the walk still visits them all.
  EXPECT_EQ(loop_hash_ext(t, free_and_count, &count), 1);
  EXPECT_EQ(count, 10);
  clean_hash(t);
}

// loop_hash and hash_destroy pass only the record, so the collected ids go through this global.
std::vector<int>* g_seen;
void remember(void* rec) { g_seen->push_back(static_cast<Rec*>(rec)->id); }

TEST(Hash, LoopHashAndDestroyVisitInTableOrder) {
  hash_tbl* t = ptr_table(512);
  loop_hash(t, nullptr);
  for (Rec* r : {make(1, "a"), make(2, "ab"), make(3, "ab")}) hash_link(t, r);
  std::vector<int> seen;
  g_seen = &seen;
  loop_hash(t, remember);
  // "ab" hashes to bucket 68 and "a" to bucket 194. Within bucket 68, id 3 is newer than id 2, so
  // the order is 3, 2, 1.
  EXPECT_EQ(seen, (std::vector<int>{3, 2, 1}));
  seen.clear();
  hash_destroy(t, remember);
  EXPECT_EQ(seen, (std::vector<int>{3, 2, 1}));
}

// A destroy function that looks into its own table (a record that finds or
// unlinks its relatives) meets only the records not yet destroyed.
hash_tbl* g_dying;
std::vector<std::string>* g_found;
// By the time its destroy function runs, each record is already out of the table: a search cannot
// return it, unlinking it does nothing, and hash_seq lists only the records still linked.
void look_around(void* rec) {
  auto* r = static_cast<Rec*>(rec);
  EXPECT_NE(hash_search(g_dying, r->name), r) << r->name;
  hash_unlink(g_dying, r);  // already out: nothing
  std::string alive;
  uint32_t b = 0;
  for (void* p = hash_seq(g_dying, nullptr, &b); p; p = hash_seq(g_dying, p, &b))
    alive += static_cast<Rec*>(p)->name;
  g_found->push_back(alive);
}

TEST(Hash, DestroyFunctionSeesOnlyTheRecordsStillAlive) {
  hash_tbl* t = ptr_table(1);
  for (Rec* r : {make(1, "a"), make(2, "b"), make(3, "c")}) hash_link(t, r);
  std::vector<std::string> found;
  g_dying = t;
  g_found = &found;
  hash_destroy(t, look_around);
  // Chain order is a, b, c, so destroying a leaves "bc", destroying b leaves "c", and destroying c
  // leaves nothing.
  EXPECT_EQ(found, (std::vector<std::string>{"bc", "c", ""}));
}

}  // namespace
